// The built-in reverb: preset set-up and the per-chunk processing of the send buffer (dry return,
// pre-filter, early reflections, late network, DC-blocked output). The channel mixer starts the
// send buffer, the mixer preparation calls Setup and the render loop calls Process once per chunk.
#include "soundlib/mixer/MixerReverb.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "soundlib/mixer/MixBuffer.hpp"
#include "zrk/base/numeric.hpp"

namespace Korvane {

// Setup indexes this table by m_preset after forcing it below PresetCount (29, the array size), so
// a row's position is its preset number.
const std::array<ReverbPreset, 29> ReverbPresets = {{
    {-1000, -200, 1.3f, 0.9f, 0, 0.002f, 0, 0.01f, 100, 75, "GM Plate"},
    {-1000, -600, 1.1f, 0.83f, -400, 0.005f, 500, 0.01f, 100, 100, "GM Small Room"},
    {-1000, -600, 1.3f, 0.83f, -1000, 0.01f, -200, 0.02f, 100, 100, "GM Medium Room"},
    {-1000, -600, 1.5f, 0.83f, -1600, 0.02f, -1000, 0.04f, 100, 100, "GM Large Room"},
    {-1000, -600, 1.8f, 0.7f, -1300, 0.015f, -800, 0.03f, 100, 100, "GM Medium Hall"},
    {-1000, -600, 1.8f, 0.7f, -2000, 0.03f, -1400, 0.06f, 100, 100, "GM Large Hall"},
    {-1000, -100, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 100, 100, "Generic"},
    {-1000, -6000, 0.17f, 0.1f, -1204, 0.001f, 207, 0.002f, 100, 100, "Padded Cell"},
    {-1000, -454, 0.4f, 0.83f, -1646, 0.002f, 53, 0.003f, 100, 100, "Room"},
    {-1000, -1200, 1.49f, 0.54f, -370, 0.007f, 1030, 0.011f, 100, 60, "Bathroom"},
    {-1000, -6000, 0.5f, 0.1f, -1376, 0.003f, -1104, 0.004f, 100, 100, "Living Room"},
    {-1000, -300, 2.31f, 0.64f, -711, 0.012f, 83, 0.017f, 100, 100, "Stone Room"},
    {-1000, -476, 4.32f, 0.59f, -789, 0.02f, -289, 0.03f, 100, 100, "Auditorium"},
    {-1000, -500, 3.92f, 0.7f, -1230, 0.02f, -2, 0.029f, 100, 100, "Concert Hall"},
    {-1000, 0, 2.91f, 1.3f, -602, 0.015f, -302, 0.022f, 100, 100, "Cave"},
    {-1000, -698, 7.24f, 0.33f, -1166, 0.02f, 16, 0.03f, 100, 100, "Arena"},
    {-1000, -1000, 10.05f, 0.23f, -602, 0.02f, 198, 0.03f, 100, 100, "Hangar"},
    {-1000, -4000, 0.3f, 0.1f, -1831, 0.002f, -1630, 0.03f, 100, 100, "Carpeted Hallway"},
    {-1000, -300, 1.49f, 0.59f, -1219, 0.007f, 441, 0.011f, 100, 100, "Hallway"},
    {-1000, -237, 2.7f, 0.79f, -1214, 0.013f, 395, 0.02f, 100, 100, "Stone Corridor"},
    {-1000, -270, 1.49f, 0.86f, -1204, 0.007f, -4, 0.011f, 100, 100, "Alley"},
    {-1000, -3300, 1.49f, 0.54f, -2560, 0.162f, -613, 0.088f, 79, 100, "Forest"},
    {-1000, -800, 1.49f, 0.67f, -2273, 0.007f, -2217, 0.011f, 50, 100, "City"},
    {-1000, -2500, 1.49f, 0.21f, -2780, 0.3f, -2014, 0.1f, 27, 100, "Mountains"},
    {-1000, -1000, 1.49f, 0.83f, -10000, 0.061f, 500, 0.025f, 100, 100, "Quarry"},
    {-1000, -2000, 1.49f, 0.5f, -2466, 0.179f, -2514, 0.1f, 21, 100, "Plain"},
    {-1000, 0, 1.65f, 1.5f, -1363, 0.008f, -1153, 0.012f, 100, 100, "Parking Lot"},
    {-1000, -1000, 2.81f, 0.14f, 429, 0.014f, 648, 0.021f, 80, 60, "Sewer Pipe"},
    {-1000, -4000, 1.49f, 0.1f, -449, 0.007f, 1700, 0.011f, 100, 100, "Underwater"},
}};

namespace {

// Each mask is its ring length minus one, so index & mask wraps a position; the constructor sizes
// every line as mask + 1.
constexpr std::uint32_t EarlyMask = 8191;
constexpr std::uint32_t AllpassMask = 127;
constexpr std::uint32_t LateInputMask = 4095;
constexpr std::uint32_t LateMask = 2047;
// Upper bound on the frames ProcessReflectionsAndLate handles in one inner block.
constexpr std::uint32_t BlockFrames = 64;

// Delay in percent of the late delay, then gains left-from-left, right-from-right, right-from-left,
// left-from-right (Q15).
constexpr std::int32_t TapTable[8][5] = {
    {0, 9830, 6554, 0, 0},
    {10, 6554, 13107, 0, 0},
    {24, -9830, 13107, 0, 0},
    {36, 13107, -6554, 0, 0},
    {54, 16384, 16384, -1638, -1638},
    {61, -13107, 8192, -328, -328},
    {73, -11468, -11468, -3277, 3277},
    {87, 13107, -9830, 4916, -4916},
};

// Every delay line stores int16 frames, so values passed between stages are clamped to the 16-bit
// range here.
std::int32_t Sat(std::int64_t x) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(x, INT16_MIN, INT16_MAX));
}

// Q15 multiply that keeps the one product that would overflow (1.0 x 1.0) at full scale.
std::int32_t MulQ(std::int64_t a, std::int64_t b) {
  // Worked: 32768 x 32768 (1.0 x 1.0) is 2^30, and (2^30 / 65536) * 2 would give 32768, which does
  // not fit int16. So every product whose quotient is 16384 returns 32767. Dividing by 65536 and
  // then doubling always yields an even result.
  const std::int64_t product = a * b;
  if (product >= (std::int64_t{1} << 30) && product <= (std::int64_t{1} << 30) + 65535)
    return 32767;
  return static_cast<std::int32_t>((product / 65536) * 2);
}

// Gain in Q15 with the 1.0 x 1.0 product kept just below full scale.
std::int32_t MulQ15Limited(std::int64_t gain, std::int64_t value) {
  // Only exactly 2^30 maps to 32767. Other products divide by 32768, truncating toward zero; for
  // example 16384 x 1000 gives 500.
  const std::int64_t product = gain * value;
  if (product == (std::int64_t{1} << 30))
    return 32767;
  return static_cast<std::int32_t>(product / 32768);
}

// Saturates a sum of two Q15 products to int16 and otherwise divides by 32768 toward zero; for
// example 28672 x 1000 + 4096 x 1000 = 32768000 gives 1000.
std::int32_t MatrixSum(std::int64_t sum) {
  if (sum <= -(std::int64_t{1} << 30) - 32768)
    return -32768;
  if (sum >= (std::int64_t{1} << 30))
    return 32767;
  return static_cast<std::int32_t>(sum / 32768);
}

// Turns each double-valued coefficient in Setup into an integer, saturating at the int32 limits.
std::int32_t Round(double x) { return zrk::saturate_round_to_int32(x); }

}  // namespace

// Every 2000 mB is a factor of ten: -600 gives about 0.501 and -1000 about 0.316.
double MillibelToLinear(std::int32_t millibel) {
  if (millibel == 0)
    return 1.0;
  if (millibel < -99999)
    return 0.0;
  return std::pow(10.0, millibel / 2000.0);
}

// w is the cosine of 5 kHz in radians per sample. The std::max keeps the square root's argument
// from going negative. Both callers skip gains near 1.0, where 1 - g2 would be zero.
std::int32_t ReverbLowPassCoefficient(double gain, std::uint32_t mixRate) {
  if (mixRate == 0)
    return 0;
  const double w = std::cos(2.0 * std::numbers::pi * 5000.0 / mixRate);
  const double g2 = gain * gain;
  const double root = std::sqrt(std::max(0.0, g2 * (2.0 * (1.0 - w) + (w * w - 1.0) * g2)));
  return Round(32768.0 * (1.0 - w * g2 - root) / (1.0 - g2));
}

// Lines are allocated once here, filled with zeroed frames; ClearState later only refills them and
// never resizes them.
MixerReverb::MixerReverb()
    : m_earlyLine(EarlyMask + 1),
      m_allpassLine(AllpassMask + 1),
      m_lateInputLine(LateInputMask + 1),
      m_lineA(LateMask + 1),
      m_lineB(LateMask + 1),
      m_lineC(LateMask + 1),
      m_lineD(LateMask + 1) {}

// Only the first call in a chunk fills the buffer from the offsets, and later calls in the same
// chunk leave it as it is. The flag stays set until Process clears it at the end of the chunk.
void MixerReverb::PrepareSendBuffer(std::int32_t* sendBuffer, std::int32_t& leftOffset, std::int32_t& rightOffset,
                                    std::uint32_t frames) {
  if (!m_sendStarted)
    FillWithDecayingOffsets(sendBuffer, frames, leftOffset, rightOffset);
  m_sendStarted = true;
}

void MixerReverb::Setup(bool force, std::int32_t& leftOffset, std::int32_t& rightOffset, std::uint32_t mixRate) {
  if (m_preset >= PresetCount)
    m_preset = 0;
  if (m_preset != m_lastPreset || force) {
    m_lastPreset = m_preset;
    const ReverbPreset& preset = ReverbPresets[m_preset];
    const double rate = mixRate;

    // Quiet rooms are lifted so that the louder of the two levels reaches -6 dB.
    std::int32_t reflections = preset.reflections, reverb = preset.reverb;
    // Worked: Mountains has reflections -2780 and reverb -2014. The lift is 1414, giving -1366 and
    // -600. Rooms whose louder level is already at or above -600 are left alone.
    if (std::max(reflections, reverb) < -600) {
      const std::int32_t lift = -600 - std::max(reflections, reverb);
      reflections += lift;
      reverb += lift;
    }

    // Density 100 gives (7931 + 8192) * 2 = 32246, and density 60 gives (4759 + 8192) * 2 = 25902.
    // ProcessEarlyInput applies the result as g / 65536, so 32246 is about 0.49.
    const std::int32_t allpass = (Round(preset.density * 79.31) + 8192) * 2;
    m_earlyAllpass[0] = m_earlyAllpass[1] = allpass;
    // Diffusion 100 gives 0.51 * 32767, about 16711, and diffusion 21 gives about 7392.
    // ProcessReflectionsAndLate reads only entries 0 and 1.
    const std::int32_t diffusion = std::min(Round((preset.diffusion * 0.0036 + 0.15) * 32767), 32512);
    std::fill(std::begin(m_diffusion), std::end(m_diffusion), diffusion);

    // Delays that do not fit the lines move their excess into the next stage.
    std::int64_t lateDelay = Round(rate * preset.reverbDelay);
    std::int64_t earlyDelay = Round(rate * std::min(preset.reflectionsDelay, 0.1f));
    std::int64_t decayLength = Round(rate * preset.decayTime);
    const std::int64_t earlyLimited = std::clamp<std::int64_t>(earlyDelay, 96, 7500);
    lateDelay += earlyDelay - earlyLimited;
    earlyDelay = earlyLimited;
    const std::int64_t lateLimited = std::clamp<std::int64_t>(lateDelay, 128, 3800);
    decayLength += lateDelay - lateLimited;
    lateDelay = lateLimited;

    // Worked: tap 3 (36%) with lateDelay 528 and earlyDelay 96 gives (19008 + 50) / 100 = 190,
    // plus 96, for 286 frames. The gains are copied unchanged from TapTable.
    for (std::size_t k = 0; k < m_taps.size(); ++k) {
      m_taps[k].delay = static_cast<std::uint32_t>((TapTable[k][0] * lateDelay + 50) / 100 + earlyDelay);
      for (int g = 0; g < 4; ++g)
        m_taps[k].gains[g] = TapTable[k][g + 1];
    }

    const double length = static_cast<double>(decayLength);
    // Worked: length 9440 gives 0.001^0.5, about 0.0316, which becomes 1036 in Q15. Any length at
    // or below 4720 gives 0.001, which becomes 33. The cap 32752 keeps the feedback gain below
    // 1.0.
    const double decay = std::pow(0.001, length > 4720 ? 4720 / length : 1.0);
    m_decay[0] = m_decay[1] = std::min(Round(decay * 32768), 32752);
    const double hfLength = length * preset.decayHFRatio;
    const double hfDecay = std::pow(0.001, hfLength > 4720 ? 4720 / hfLength : 1.0);
    const double h2 = hfDecay * hfDecay;
    // An HF decay near 1.0 uses the floor coefficient 256. Only filters 0 and 3 get a coefficient,
    // and ProcessReflectionsAndLate feeds back only those two states. Filters 1 and 2 get 0, and
    // with MulQ(x, 0) = 0 they simply copy their input.
    const std::int32_t damping = h2 > 0.999999 ? 256 : std::clamp(ReverbLowPassCoefficient(h2, mixRate), 256, 32512);
    m_damping[0] = damping;
    m_damping[1] = 0;
    m_damping[2] = 0;
    m_damping[3] = damping;

    const double roomHF = MillibelToLinear(preset.roomHF);
    // roomHF 0 mB is exactly 1.0 and gives coefficient 0, which makes both one-pole stages pass
    // their input unchanged.
    m_roomHF[0] = m_roomHF[1] = roomHF > 0.999999 ? 0 : ReverbLowPassCoefficient(roomHF, mixRate);

    // Levels at or below -9000 mB silence that stage. Otherwise the gain is Q15: -600 gives 16423,
    // and 0 gives 32768, which is held in int32.
    m_reflectionsGain = reflections > -9000 ? Round(MillibelToLinear(reflections) * 32768) : 0;
    m_lateGain = reverb > -9000 ? Round(MillibelToLinear(reverb) * 32768) : 0;

    // A fixed 7:1 mix (0.875 and 0.125 in Q15) of the two channels of each line-C tap.
    m_matrix[0] = 28672;
    m_matrix[1] = 4096;
    m_matrix[2] = 4096;
    m_matrix[3] = 28672;
    m_lateDelay = static_cast<std::uint32_t>(lateDelay);
    m_tailLength = static_cast<std::uint32_t>(std::clamp<std::int64_t>(decayLength, 0, UINT32_MAX));
    // A forced set-up also drops any ringing tail and zeroes the lines and the caller's offsets. A
    // plain preset change keeps the lines running with the new coefficients.
    if (force) {
      m_tailLeft = 0;
      ClearState(leftOffset, rightOffset);
    }
  }
  // After the last send the room rings for at least five seconds.
  m_tailLength = static_cast<std::uint32_t>(std::max<std::uint64_t>(m_tailLength, std::uint64_t{5} * mixRate));
}

// Clears only per-signal state (filters, ring positions, lines, the caller's offsets, the send
// flag). Coefficients and m_tailLeft are left untouched.
void MixerReverb::ClearState(std::int32_t& leftOffset, std::int32_t& rightOffset) {
  m_sendStarted = false;
  leftOffset = rightOffset = 0;
  for (int side = 0; side < 2; ++side) {
    m_preFilter[side] = 0;
    m_outputAccumulator[side] = 0;
    m_outputPrevious[side] = 0;
    m_earlyLowPass[side] = 0;
  }
  std::fill(std::begin(m_dampingState), std::end(m_dampingState), 0);
  m_earlyWrite = m_allpassPos = m_lateInputPos = m_latePos = 0;
  for (std::vector<Frame>* line :
       {&m_earlyLine, &m_allpassLine, &m_lateInputLine, &m_lineA, &m_lineB, &m_lineC, &m_lineD})
    std::fill(line->begin(), line->end(), Frame{});
}

void MixerReverb::Process(std::int32_t* mainBuffer, std::int32_t* sendBuffer, std::int32_t& leftOffset,
                          std::int32_t& rightOffset, std::uint32_t frames) {
  // Every stage below treats the buffers as at most MixBufferFrames stereo frames.
  frames = std::min(frames, MixBufferFrames);
  const bool sent = m_sendStarted;
  // A chunk with no send is processed only while tail frames remain, and its send buffer is filled
  // the same way PrepareSendBuffer would fill it.
  if (!sent) {
    if (m_tailLeft == 0)
      return;
    FillWithDecayingOffsets(sendBuffer, frames, leftOffset, rightOffset);
  }

  // Worked at depth 8: m_reflectionsGain 16423 gives 131384 >> 4 = 8211, and products above 524287
  // saturate to 32767. m_lateGain 32768 gives 16384, so outputGains becomes {2063, 1039, 1039,
  // 2063}.
  const std::int64_t depth = m_depth;
  const std::int64_t reflectionsProduct = depth * m_reflectionsGain;
  const std::int32_t reflectionsGain =
      reflectionsProduct > 524287 ? 32767 : static_cast<std::int32_t>(reflectionsProduct >> 4);
  const std::int32_t lateGain = static_cast<std::int32_t>(std::min<std::int64_t>((depth * m_lateGain) >> 4, 65536));
  const std::int32_t outputGains[4] = {(lateGain + 127) >> 3, (lateGain + 255) >> 4, (lateGain + 255) >> 4,
                                       (lateGain + 127) >> 3};

  // The dry part of the send returns to the main mix, a little softer in a deep room.
  const std::int64_t level = std::min(std::max(m_reflectionsGain, m_lateGain), 32768);
  const std::int64_t k = 36 - depth;
  const std::int64_t s = k <= 15 ? 8 : std::min<std::int64_t>(k / 2, 16);
  const std::int64_t factor = 16 - (((16 - s) * level) >> 15);
  // This must run before the stages below, which overwrite sendBuffer in place with the wet
  // signal.
  for (std::uint32_t i = 0; i < frames * 2; ++i)
    mainBuffer[i] = static_cast<std::int32_t>(mainBuffer[i] + factor * (sendBuffer[i] >> 4));

  // Order matters: ProcessEarlyInput writes the chunk at m_earlyWrite without advancing it, and
  // ProcessReflectionsAndLate reads relative to it and then advances it.
  ProcessPreFilter(sendBuffer, frames);
  ProcessEarlyInput(sendBuffer, frames);
  ProcessReflectionsAndLate(sendBuffer, frames, reflectionsGain, outputGains);
  ProcessOutput(mainBuffer, sendBuffer, frames);

  // A chunk with a send restarts the countdown. The sendless chunk that uses up the tail clears
  // every line, so the next send starts from silence. Clearing m_sendStarted lets the next chunk's
  // first PrepareSendBuffer refill the buffer.
  if (sent) {
    m_tailLeft = m_tailLength;
  } else if (m_tailLeft <= frames) {
    ClearState(leftOffset, rightOffset);
    m_tailLeft = 0;
  } else {
    m_tailLeft -= frames;
  }
  m_sendStarted = false;
}

void MixerReverb::ProcessPreFilter(std::int32_t* send, std::uint32_t frames) {
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (int side = 0; side < 2; ++side) {
      // The shift by 12 brings the 32-bit mix into the 16-bit working range. y = x + c * (x -
      // previous output), so c = 0 passes x unchanged.
      const std::int64_t x = send[i * 2 + side] >> 12;
      const std::int64_t y = x + (((x - m_preFilter[side]) * m_roomHF[side]) >> 15);
      m_preFilter[side] = zrk::saturate_cast_int64_to_int32(y);
      send[i * 2 + side] = m_preFilter[side];
    }
  }
}

void MixerReverb::ProcessEarlyInput(const std::int32_t* send, std::uint32_t frames) {
  for (std::uint32_t i = 0; i < frames; ++i) {
    // The read slot is the one written on the previous frame, because the position advances before
    // the write.
    const Frame delayed = m_allpassLine[m_allpassPos];
    m_allpassPos = (m_allpassPos + 1) & AllpassMask;
    Frame written, out;
    for (int side = 0; side < 2; ++side) {
      const std::int32_t x = Sat(send[i * 2 + side]);
      // One-pole with the m_roomHF coefficient: y = x + c * (previous - x), so c = 0 gives y = x.
      const std::int32_t y = Sat(x + std::int64_t{MulQ(Sat(std::int64_t{m_earlyLowPass[side]} - x), m_roomHF[side])});
      m_earlyLowPass[side] = y;
      const std::int64_t g = m_earlyAllpass[side];
      const std::int64_t a = side == 0 ? delayed.left : delayed.right;
      // Allpass-style pair: w = y - g * a and o = g * w + a, with g / 65536 (32246 is about 0.49).
      const std::int32_t w = Sat(y - g * a / 65536);
      const std::int32_t o = Sat(w * g / 65536 + a);
      (side == 0 ? written.left : written.right) = static_cast<std::int16_t>(w);
      (side == 0 ? out.left : out.right) = static_cast<std::int16_t>(o);
    }
    m_allpassLine[m_allpassPos] = written;
    // Each chunk's output starts at m_earlyWrite + i, which is the same origin the taps in
    // ProcessReflectionsAndLate use.
    m_earlyLine[(m_earlyWrite + i) & EarlyMask] = out;
  }
}

void MixerReverb::ProcessReflectionsAndLate(std::int32_t* send, std::uint32_t frames, std::int32_t reflectionsGain,
                                            const std::int32_t (&outputGains)[4]) {
  const std::int64_t g1 = m_diffusion[0], g2 = m_diffusion[1];
  std::uint32_t done = 0;
  while (done < frames) {
    // Blocks never cross the end of the late-input ring, so its indexes need no wrap inside.
    const std::uint32_t readPos = (m_lateInputPos - m_lateDelay) & LateInputMask;
    const std::uint32_t block =
        std::min({frames - done, BlockFrames, LateInputMask + 1 - m_lateInputPos, LateInputMask + 1 - readPos});
    for (std::uint32_t n = 0; n < block; ++n) {
      const std::uint32_t i = done + n;
      // Early reflections.
      std::int64_t sums[2][2] = {};
      // Taps 0..3 sum into sums[0] and taps 4..6 into sums[1]. The first group is saturated on its
      // own before the second is added.
      for (std::size_t t = 0; t < 7; ++t) {
        const Tap& tap = m_taps[t];
        // Uses n, not i, because m_earlyWrite is advanced after each block, so this reads
        // tap.delay frames before the current frame.
        const Frame in = m_earlyLine[(m_earlyWrite + n - tap.delay) & EarlyMask];
        std::int64_t(&sum)[2] = sums[t < 4 ? 0 : 1];
        sum[0] += std::int64_t{tap.gains[0]} * in.left + std::int64_t{tap.gains[3]} * in.right;
        sum[1] += std::int64_t{tap.gains[2]} * in.left + std::int64_t{tap.gains[1]} * in.right;
      }
      const std::int32_t earlyL = Sat(sums[1][0] / 32768 + Sat(sums[0][0] / 32768));
      const std::int32_t earlyR = Sat(sums[1][1] / 32768 + Sat(sums[0][1] / 32768));
      // Stored here and read back m_lateDelay frames later through readPos.
      m_lateInputLine[m_lateInputPos + n] = {static_cast<std::int16_t>(earlyL), static_cast<std::int16_t>(earlyR)};
      // The reflections are left scaled up by reflectionsGain / 8; ProcessOutput adds the send
      // without dividing back.
      std::int64_t outL = std::int64_t{earlyL} * (reflectionsGain / 8);
      std::int64_t outR = std::int64_t{earlyR} * (reflectionsGain / 8);

      // Late reverberation.
      const std::uint32_t j = m_latePos;
      const Frame input = m_lateInputLine[readPos + n];
      // Line D holds earlier late outputs. The fixed distances 1546 and 2026 wrap inside the
      // 2048-frame ring.
      const Frame tapNear = m_lineD[(j - 1546) & LateMask];
      const Frame tapFar = m_lineD[(j - 2026) & LateMask];
      const std::int32_t dampIn[4] = {tapNear.left, tapNear.right, tapFar.left, tapFar.right};
      for (int f = 0; f < 4; ++f)
        m_dampingState[f] =
            Sat(dampIn[f] + std::int64_t{MulQ(Sat(std::int64_t{m_dampingState[f]} - dampIn[f]), m_damping[f])});
      // Only the near tap's left (state 0) and the far tap's right (state 3) feed back, each
      // scaled by the decay gain.
      const std::int32_t dL = MulQ15Limited(m_decay[0], m_dampingState[0]);
      const std::int32_t dR = MulQ15Limited(m_decay[1], m_dampingState[3]);
      const std::int32_t xL = Sat(input.left / 4 + dL);
      const std::int32_t xR = Sat(input.right / 4 + dR);

      // First allpass, on line A, with distances 298 and 446 frames. Its outputs go to line C for
      // the matrix taps.
      const std::int64_t aL = m_lineA[(j - 298) & LateMask].left;
      const std::int64_t aR = m_lineA[(j - 446) & LateMask].right;
      const std::int32_t wL = Sat(xL - aL * g1 / 65536);
      const std::int32_t wR = Sat(xR - aR * g2 / 65536);
      m_lineA[j] = {static_cast<std::int16_t>(wL), static_cast<std::int16_t>(wR)};
      const std::int32_t yL = Sat(aL + g1 * wL / 65536);
      const std::int32_t yR = Sat(aR + g2 * wR / 65536);
      m_lineC[j] = {static_cast<std::int16_t>(yL), static_cast<std::int16_t>(yR)};
      const std::int32_t pL = Sat(std::int64_t{xL} + yL);
      const std::int32_t pR = Sat(std::int64_t{xR} + yR);

      const Frame c1 = m_lineC[(j - 1366) & LateMask];
      const Frame c2 = m_lineC[(j - 1622) & LateMask];
      // Each matrix output mixes one line-C tap across both channels, using the distances 1366 and
      // 1622.
      const std::int32_t mL = MatrixSum(std::int64_t{m_matrix[0]} * c1.left + std::int64_t{m_matrix[1]} * c1.right);
      const std::int32_t mR = MatrixSum(std::int64_t{m_matrix[2]} * c2.left + std::int64_t{m_matrix[3]} * c2.right);

      // Second allpass, on line B, with distances 842 and 1294 frames. Its output goes to line D,
      // which feeds the taps above on later frames.
      const std::int64_t bL = m_lineB[(j - 842) & LateMask].left;
      const std::int64_t bR = m_lineB[(j - 1294) & LateMask].right;
      const std::int32_t vL = Sat(mL - g1 * bL / 65536);
      const std::int32_t vR = Sat(mR - g2 * bR / 65536);
      m_lineB[j] = {static_cast<std::int16_t>(vL), static_cast<std::int16_t>(vR)};
      const std::int32_t tL = static_cast<std::int32_t>(g1 * vL / 65536);
      const std::int32_t tR = static_cast<std::int32_t>(g2 * vR / 65536);
      const std::int32_t lateL = Sat(bL + tL), lateR = Sat(bR + tR);
      m_lineD[j] = {static_cast<std::int16_t>(lateL), static_cast<std::int16_t>(lateR)};

      const std::int32_t oL = Sat(std::int64_t{Sat(std::int64_t{Sat(std::int64_t{c1.left} + pL)} - mL)} + lateL);
      const std::int32_t oR = Sat(std::int64_t{Sat(std::int64_t{Sat(std::int64_t{c1.right} + pR)} - mR)} + lateR);
      const std::int32_t o2L = Sat(std::int64_t{Sat(std::int64_t{Sat(std::int64_t{c2.left} + pL)} - mL)} + tL);
      const std::int32_t o2R = Sat(std::int64_t{Sat(std::int64_t{Sat(std::int64_t{c2.right} + pR)} - mR)} + tR);
      outL += std::int64_t{oL} * outputGains[0] + std::int64_t{oR} * outputGains[1];
      outR += std::int64_t{o2L} * outputGains[2] + std::int64_t{o2R} * outputGains[3];
      // The send buffer now holds the wet signal that ProcessOutput adds to the mix.
      send[i * 2] = static_cast<std::int32_t>(outL);
      send[i * 2 + 1] = static_cast<std::int32_t>(outR);
      // Advances once per frame, independently of the block boundaries.
      m_latePos = (j + 1) & LateMask;
    }
    // Because blocks stop at the ring end, the mask only ever turns 4096 back into 0.
    m_lateInputPos = (m_lateInputPos + block) & LateInputMask;
    m_earlyWrite = (m_earlyWrite + block) & EarlyMask;
    done += block;
  }
}

void MixerReverb::ProcessOutput(std::int32_t* mainBuffer, const std::int32_t* send, std::uint32_t frames) {
  // A leaky differentiator and integrator: the wet signal reaches the mix without its DC part.
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (int side = 0; side < 2; ++side) {
      const std::int64_t x = send[i * 2 + side];
      const std::int64_t previous = m_outputPrevious[side];
      // Worked: a step from 0 to 1000 gives acc = 1000, since -1000 / 1024 truncates to 0. The
      // leak then lowers acc by acc / 512 each frame (999, ...), so a constant input fades out of
      // the mix.
      std::int64_t acc = m_outputAccumulator[side] + (x - previous) + (previous - x) / 1024;
      acc = zrk::saturate_cast_int64_to_int32(acc);
      mainBuffer[i * 2 + side] = WrappingAdd(mainBuffer[i * 2 + side], static_cast<std::int32_t>(acc));
      acc -= acc / 512;
      m_outputAccumulator[side] = static_cast<std::int32_t>(acc);
      m_outputPrevious[side] = static_cast<std::int32_t>(x);
    }
  }
}

}  // namespace Korvane
