// Pitch: note <-> period conversion under the three pitch models (Amiga periods, linear slides,
// frequencies), the playback frequency of a period, and every pitch-changing command (slides,
// fine and extra-fine slides, tone portamento, semitone note slides, their MIDI forwarding).
// Called by the per-tick effect processing, the per-channel tick preparation, the note trigger and
// the song-length simulation.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "soundlib/engine/EngineHelpers.hpp"
#include "soundlib/model/ModPeriodTable.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/model/Tuning.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "zrk/base/numeric.hpp"

namespace Korvane {

namespace {

// Periods of the lowest octave, C to B.
constexpr std::array<std::uint32_t, 12> BasePeriods = {1712, 1616, 1524, 1440, 1356, 1280,
                                                       1208, 1140, 1076, 1016, 960,  907};

// Twice the ProTracker periods of its lowest octave; rows 0..7 finetune 0..7, rows 8..15 -8..-1.
constexpr std::uint16_t FinetunePeriods[16][12] = {
    {1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 907},
    {1700, 1604, 1514, 1430, 1348, 1274, 1202, 1134, 1070, 1010, 954, 900},
    {1688, 1592, 1504, 1418, 1340, 1264, 1194, 1126, 1064, 1004, 948, 894},
    {1676, 1582, 1492, 1408, 1330, 1256, 1184, 1118, 1056, 996, 940, 888},
    {1664, 1570, 1482, 1398, 1320, 1246, 1176, 1110, 1048, 990, 934, 882},
    {1652, 1558, 1472, 1388, 1310, 1238, 1168, 1102, 1040, 982, 926, 874},
    {1640, 1548, 1460, 1378, 1302, 1228, 1160, 1094, 1032, 974, 920, 868},
    {1628, 1536, 1450, 1368, 1292, 1220, 1150, 1086, 1026, 968, 914, 862},
    {1814, 1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960},
    {1800, 1700, 1604, 1514, 1430, 1350, 1272, 1202, 1134, 1070, 1010, 954},
    {1788, 1688, 1592, 1504, 1418, 1340, 1264, 1194, 1126, 1064, 1004, 948},
    {1774, 1676, 1582, 1492, 1408, 1330, 1256, 1184, 1118, 1056, 996, 940},
    {1762, 1664, 1570, 1482, 1398, 1320, 1246, 1176, 1110, 1048, 988, 934},
    {1750, 1652, 1558, 1472, 1388, 1310, 1238, 1168, 1102, 1040, 982, 926},
    {1736, 1640, 1548, 1460, 1378, 1302, 1228, 1160, 1094, 1032, 974, 920},
    {1724, 1628, 1536, 1450, 1368, 1292, 1220, 1150, 1086, 1026, 968, 914},
};

// FastTracker 2's Amiga periods, eight finetune steps per semitone.
constexpr std::array<std::uint16_t, 104> XmAmigaPeriods = {
    907, 900, 894, 887, 881, 875, 868, 862, 856, 850, 844, 838, 832, 826, 820, 814, 808, 802, 796, 791, 785,
    779, 774, 768, 762, 757, 752, 746, 741, 736, 730, 725, 720, 715, 709, 704, 699, 694, 689, 684, 678, 675,
    670, 665, 660, 655, 651, 646, 640, 636, 632, 628, 623, 619, 614, 610, 604, 601, 597, 592, 588, 584, 580,
    575, 570, 567, 563, 559, 555, 551, 547, 543, 538, 535, 532, 528, 524, 520, 516, 513, 508, 505, 502, 498,
    494, 491, 487, 484, 480, 477, 474, 470, 467, 463, 460, 457, 453, 450, 447, 443, 440, 437, 434, 431};

// Lookup tables built once, in fixed point where 65536 means a ratio of 1.0. xmLinearFrequency is
// read by GetFrequencyFromPeriod. The coarse and fine ratio tables are read by SlideFrequency for
// slides that are neither Amiga nor XM. Each step of the coarse tables is 1/192 octave and each
// step of the fine tables is 1/768 octave.
struct PitchTables {
  // Entry i is floor(535232 * 2^(-i/768)), so entries fall as i grows. GetFrequencyFromPeriod
  // indexes this table by period % 768 and applies the octave as a right shift.
  std::array<std::uint32_t, 768> xmLinearFrequency{};  // one octave in 1/768-octave steps
  // Entry i is round(65536 * 2^(±i/192)), so coarseUp[192] would double a value. SlideFrequency
  // indexes these by slide magnitude / 4, and its cap of 1020 keeps the index at most 255.
  std::array<std::uint32_t, 256> coarseUp{}, coarseDown{};
  // Entry i is 2^(±i/768) in 16.16. SlideFrequency reads these only for magnitudes under 16, and
  // since it returns early on a zero amount, it reaches indices 1 to 15.
  std::array<std::uint32_t, 16> fineUp{}, fineDown{};

  PitchTables() {
    for (int i = 0; i < 768; ++i)
      xmLinearFrequency[i] = static_cast<std::uint32_t>(std::floor(535232.0 * std::exp2(-i / 768.0)));
    for (int i = 0; i < 256; ++i) {
      coarseUp[i] = static_cast<std::uint32_t>(std::lround(65536.0 * std::exp2(i / 192.0)));
      coarseDown[i] = static_cast<std::uint32_t>(std::lround(65536.0 * std::exp2(-i / 192.0)));
    }
    for (int i = 0; i < 16; ++i) {
      fineUp[i] = static_cast<std::uint32_t>(std::lround(65536.0 * std::exp2(i / 768.0)));
      fineDown[i] = static_cast<std::uint32_t>(std::lround(65536.0 * std::exp2(-i / 768.0)));
    }
    // The stored table differs from the rounded powers in three entries.
    fineDown[0] = 65535;
    // These overrides must come after the loop that fills fineDown, or the loop would overwrite
    // them.
    fineDown[11] = 64888;
    fineDown[15] = 64645;
  }
};

// Returns the one shared instance, built on the first call. C++ runs the initialization of a
// function-local static only once, even when callers race.
const PitchTables& Tables() {
  static const PitchTables tables;
  return tables;
}

// For these module types, PortamentoUp and PortamentoDown treat parameters of 0xE0 and above as
// ordinary slides. The command wrappers also pass fineForms as false for them.
constexpr std::uint32_t ModTypeNoFinePitchSlides = ModTypeMod | ModTypeXm | ModTypeMed | ModTypeMtm | ModTypeDtm |
                                                   ModTypeMt2 | ModTypeAmfAsylum | ModTypeDigi | ModTypeStp;

// Clamps to the int32 range instead of wrapping, so a long slide stops at the limits.
std::int32_t SaturateToInt32(std::int64_t value) { return zrk::saturate_cast_int64_to_int32(value); }

}  // namespace

// When this holds, a channel's period holds a frequency, and a larger value means a higher pitch.
// That reverses the comparisons and slide directions in GetNoteFromPeriod, SlideFrequency and
// TonePortamento.
bool CSoundFile::PitchIsFrequency() const {
  return m_playBehaviour[CompatPeriodIsFrequency] && !IsTypeIn(ModTypeTransposeFinetune);
}

// Accepts notes 1 to 250 and returns 0 outside that range. The octave and semitone are split from
// note-1, so note 13 gives octave 1 and semitone 0.
std::uint32_t CSoundFile::GetPeriodFromNote(std::uint32_t note, std::int32_t finetune, std::uint32_t c5Rate) const {
  if (note < 1 || note > 250)
    return 0;
  const std::uint32_t octave = (note - 1) / 12;
  const std::uint32_t n = (note - 1) % 12;
  if (!IsTypeIn(ModTypeTransposeFinetune)) {
    if (IsTypeIn(ModTypeDtm | ModTypeMdl))
      return (BasePeriods[n] * 16) >> octave;
    // A zero rate falls back to 8363, so the division below never sees a zero rate.
    if (c5Rate == 0)
      c5Rate = 8363;
    // coarseUp[16*n] is 2^(n/12) in 16.16. Note 1 at rate 8363 gives 65536*8363 >> 21 = 261, and
    // each octave doubles the result.
    if (PitchIsFrequency()) {
      // 128-bit: a high octave shifted and multiplied by a large rate exceeds 64 bits.
      const unsigned __int128 f =
          ((static_cast<unsigned __int128>(Tables().coarseUp[16 * n]) << octave) * c5Rate) >> 21;
      // Saturates at the uint32 maximum instead of truncating the high bits.
      return f > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(f);
    }
    // Linear slides ignore the rate. Note 1 gives 1712*32 = 54784, and each octave halves it.
    if (m_SongFlags & SongLinearSlides)
      return (BasePeriods[n] * 32) >> octave;
    // Amiga period = BasePeriods*32*8363 / (rate << octave). The rate is capped so that the
    // shifted divisor stays within 32 bits. Note 13 at rate 8363 gives 1712*32*8363 / 16726 =
    // 27392.
    const std::uint64_t divisor = static_cast<std::uint64_t>(std::min(c5Rate, 0xFFFFFFFFu >> octave)) << octave;
    return zrk::saturate_cast_uint64_to_uint32(static_cast<std::uint64_t>(BasePeriods[n]) * 32 * 8363 / divisor);
  }
  // XM and MTM path. noteIndex is note-13, floored at 0, so notes 1 to 13 all give index 0.
  if (IsTypeIn(ModTypeXm | ModTypeMtm)) {
    const std::int32_t noteIndex = std::max<std::int32_t>(static_cast<std::int32_t>(note) - 1, 12) - 12;
    std::int32_t f = finetune;
    if (IsTypeIn(ModTypeMtm))
      f *= 16;
    if (m_playBehaviour[CompatFinetuneSteps])
      f = static_cast<std::int32_t>(std::floor(f / 8.0)) * 8;
    if (m_SongFlags & SongLinearSlides)
      return static_cast<std::uint32_t>(std::max((120 - noteIndex) * 64 - f / 2, 1));
    // Interpolates between two adjacent table entries in sixteenths. i is f/16 truncated toward
    // zero, b is the semitone times 8, and p2 is the neighbour on the side of f's sign. With
    // noteIndex 0 and f 0, the weight is 0 and p1 = 856, giving 856*16*2 = 27392. That matches the
    // Amiga path's value for note 13.
    const std::int32_t i = f / 16;
    const std::int32_t b = (noteIndex % 12) * 8;
    const std::int32_t p1 = XmAmigaPeriods[std::clamp(b + i + 8, 0, 103)];
    const std::int32_t p2 = XmAmigaPeriods[f < 0 ? std::max(b + i + 7, 0) : std::min(b + i + 9, 103)];
    const std::int32_t weight = std::abs(f) & 15;
    return static_cast<std::uint32_t>((((16 - weight) * p1 + weight * p2) * 2) >> (noteIndex / 12));
  }
  // Other transposing types. The finetune byte's high nibble picks the row. Row 0 uses the fuller
  // MODPeriodTable (times 4) wherever the note falls inside it. Row 0, note 13 via the fallback
  // gives 1712*32 >> 1 = 27392.
  const std::uint32_t row = static_cast<std::uint8_t>(finetune) >> 4;
  if (row == 0 && note >= MODPeriodTableFirstNote && note < MODPeriodTableFirstNote + MODPeriodTable.size())
    return MODPeriodTable[note - MODPeriodTableFirstNote] * 4u;
  return (static_cast<std::uint32_t>(FinetunePeriods[row][n]) * 32) >> octave;
}

// Performs a lower_bound binary search over notes 1 to 120, calling GetPeriodFromNote at each
// probe. It returns the first note that is not lower in pitch than the period. A period between
// two notes therefore yields the higher note. A period above every note's pitch yields 121, which
// is then capped at NoteMax. A period of 0 returns 0 at once.
std::uint32_t CSoundFile::GetNoteFromPeriod(std::uint32_t period, std::int32_t finetune, std::uint32_t c5Rate) const {
  if (period == 0)
    return 0;
  // This offset applies to every lookup in the search, not only to the final note.
  if (m_playBehaviour[CompatNoteFromPeriodOffset])
    finetune += 64;
  const bool isFrequency = PitchIsFrequency();
  // First note whose pitch is at or above the period's pitch.
  std::uint32_t first = 1, count = 120;
  while (count > 0) {
    const std::uint32_t step = count / 2;
    const std::uint32_t mid = first + step;
    const std::uint32_t p = GetPeriodFromNote(mid, finetune, c5Rate);
    // A probe returning 0 counts as too low, so the search moves upward past it.
    const bool lower = p == 0 || (isFrequency ? p < period : p > period);
    if (lower) {
      first = mid + 1;
      count -= step + 1;
    } else {
      count = step;
    }
  }
  return std::min<std::uint32_t>(first, NoteMax);
}

std::uint32_t CSoundFile::GetFrequencyFromPeriod(std::uint32_t period, std::uint32_t c5Rate,
                                                 std::int32_t periodFraction) const {
  if (period == 0)
    return 0;
  if (IsTypeIn(ModTypeXm | ModTypeMtm)) {
    // Amiga XM periods divide a constant directly.
    if (!(m_SongFlags & SongLinearSlides))
      return 229079296u / period;
    std::uint32_t shift;
    // Both branches give the same result for period 7680, with a shift of 12. That produces
    // xmLinearFrequency[0]*64 >> 12 = 535232*64 / 4096 = 8363.
    if (m_playBehaviour[CompatNoteFromPeriodOffset]) {
      period %= 65536;
      shift = static_cast<std::uint32_t>(14 - (9983 - static_cast<std::int32_t>(period)) / 768) & 31;
    } else {
      shift = period / 768 + 2;
    }
    // A long slide down has no clamp: shifting by the operand width or more leaves nothing.
    if (shift >= 32)
      return 0;
    return (Tables().xmLinearFrequency[period % 768] * 64u) >> shift;
  }
  // Transposing types also divide a constant by the period.
  if (IsTypeIn(ModTypeTransposeFinetune))
    return 227001280u / period;
  // Frequency grows linearly with the period here, offset by the sample rate, and the result is
  // saturated into uint32.
  if (IsTypeIn(ModType669))
    return zrk::saturate_cast_int64_to_uint32((static_cast<std::int64_t>(period) - 8363 + c5Rate) * 16);
  if (c5Rate == 0)
    c5Rate = 8363;
  // The divisor is the period in 1/256 units plus the signed fraction. Capping the period at
  // 0xFFFFFF keeps the shift in range. A negative fraction can drive the divisor to zero or below,
  // which returns 0.
  const std::int64_t divisor =
      static_cast<std::int64_t>(std::min<std::uint32_t>(period, 0xFFFFFF)) * 256 + periodFraction;
  if (divisor <= 0)
    return 0;
  std::int64_t numerator;
  // The numerator depends on the pitch model. In the frequency model the period already is a
  // frequency, so it is only rescaled: 8363 with no fraction gives 8363*256/16 = 133808.
  if (IsTypeIn(ModTypeDtm | ModTypeMdl))
    numerator = static_cast<std::int64_t>(c5Rate) * 3506176;
  else if (PitchIsFrequency())
    return zrk::saturate_cast_int64_to_uint32(divisor / 16);
  else if (!(m_SongFlags & SongLinearSlides))
    numerator = 14317456LL * 4096;  // 1712 x 8363: the C-5 period at the reference rate, in 1/16 Hz
  else
    numerator = static_cast<std::int64_t>(c5Rate) * 7012352;
  return zrk::saturate_cast_int64_to_uint32(numerator / divisor);
}

namespace {
// Silences a note whose pitch slid out of range.
void CutSlidNote(ChannelState& chn) {
  // Only marks the note to fade with a zero fade volume and a fast ramp. The caller decides what
  // happens to the period.
  chn.flags |= ChnNoteFade | ChnFastVolumeRamp;
  chn.fadeOutVolume = 0;
}
}  // namespace

// A positive amount raises the pitch in every model. The units of period and amount depend on the
// model. A zero amount or a zero period leaves everything untouched.
void CSoundFile::SlideFrequency(ChannelState& chn, std::int32_t& period, std::int32_t amount, bool fromTonePortamento) {
  if (amount == 0 || period == 0)
    return;
  const bool isFrequency = PitchIsFrequency();
  // In 669 and FAR the frequency grows with the period value, so the amount is added instead of
  // subtracted.
  if (IsTypeIn(ModType669)) {
    period = SaturateToInt32(static_cast<std::int64_t>(period) + static_cast<std::int64_t>(amount) * 20);
  } else if (IsTypeIn(ModTypeFar)) {
    period = SaturateToInt32(static_cast<std::int64_t>(period) + static_cast<std::int64_t>(amount) * 36318 / 1024);
  } else if (!(m_SongFlags & SongLinearSlides)) {
    // The frequency becomes f*14317456 / (14317456 - amount*f). f=8363 with amount 4 gives
    // 8363*14317456 / 14284004 = 8382.
    if (m_playBehaviour[CompatPeriodIsFrequency]) {
      // The frequency moves as the equivalent Amiga period would.
      const std::int64_t f = period;
      const std::int64_t denominator =
          amount > 0 ? 14317456 - static_cast<std::int64_t>(amount) * f
                     : 14317456 + static_cast<std::int64_t>(-static_cast<std::int64_t>(amount)) * f;
      // A non-positive denominator means the equivalent period has reached zero. Tone portamento
      // then pins the value at the maximum, so its target check clamps it. Any other slide cuts
      // the note instead.
      if (denominator <= 0) {
        if (fromTonePortamento) {
          period = 0x7FFFFFFF;
        } else {
          period = 0;
          CutSlidNote(chn);
          return;
        }
      } else {
        period = static_cast<std::int32_t>(std::min<std::int64_t>(f * 14317456 / denominator, 0x7FFFFFFF));
      }
    } else {
      // Amiga and XM periods fall as the pitch rises, so the amount is subtracted.
      period = SaturateToInt32(static_cast<std::int64_t>(period) - amount);
    }
  } else if (IsTypeIn(ModTypeXm)) {
    period = SaturateToInt32(static_cast<std::int64_t>(period) - amount);
  } else {
    // Other linear types multiply by a power of two. An amount of 64 uses coarseDown[16] =
    // 2^(-1/12), which is one semitone. "Falling" is true for a rising pitch in period mode, or a
    // falling pitch in frequency mode. Adding 0x8000 before the shift rounds to nearest.
    const std::int32_t magnitude = std::min(std::abs(amount), 1020);
    const PitchTables& t = Tables();
    const bool falling = (amount > 0) != isFrequency;  // the period value falls
    std::uint32_t ratio;
    if (magnitude < 16)
      ratio = falling ? t.fineDown[magnitude] : t.fineUp[magnitude];
    else
      ratio = falling ? t.coarseDown[magnitude / 4] : t.coarseUp[magnitude / 4];
    const std::int64_t scaled = (static_cast<std::int64_t>(period) * ratio + 0x8000) >> 16;
    std::int32_t newPeriod = SaturateToInt32(scaled);
    // If rounding cancels a small slide, the value still moves by one in the pitch direction. The
    // increase stops at the int32 maximum and the decrease stops at 1.
    if (newPeriod == period) {
      // Small slides still move by one in their direction.
      if ((amount > 0) == isFrequency) {
        if (newPeriod != 0x7FFFFFFF)
          ++newPeriod;
      } else {
        newPeriod = std::max(newPeriod - 1, 1);
      }
    }
    period = newPeriod;
  }
  // Every model floors the value at 1. Only S3M cuts the note as well, and not during tone
  // portamento.
  if (period < 1) {
    period = 1;
    // Scream Tracker 3 cuts a note that slides above the highest pitch.
    if (IsTypeIn(ModTypeS3m) && !fromTonePortamento)
      CutSlidNote(chn);
  }
}

namespace {

// All tuning-step changes in this file pass through here, so RowStateRecalcTuningNow is set with
// each one.
void AddSteps(ChannelState& chn, std::int32_t steps) {
  chn.tuningSteps += steps;
  chn.rowState |= RowStateRecalcTuningNow;
}
}  // namespace

// Out-of-range channels are ignored.
void CSoundFile::AddTuningSteps(std::uint16_t channel, std::int32_t steps) {
  if (channel < MaxPlayingChannels)
    AddSteps(m_PlayState.channels[channel], steps);
}

// Applies only on the row's first tick, so the steps are added once per row.
void CSoundFile::ExtraFineTuningSlide(std::uint16_t channel, std::int32_t steps) {
  if (channel < MaxPlayingChannels && (m_SongFlags & SongFirstTick))
    AddSteps(m_PlayState.channels[channel], steps);
}

// Spreads the amount over the row's ticks. Tick t's running total is round((t+1)*amount/speed),
// and only the difference from what was already applied is added. An amount of 5 at speed 3 adds
// 2, 1 and 2 steps, reaching 5 on the last tick. A speed of 0 counts as 1.
void CSoundFile::FineTuningSlide(PlaybackState& state, std::uint16_t channel, std::int32_t amount) {
  if (channel >= MaxPlayingChannels)
    return;
  ChannelState& chn = state.channels[channel];
  // The fine memory holds what this row's spread slide applied so far.
  if (state.tickCount == 0)
    chn.finePortamentoMemory = 0;
  const std::int32_t applied = static_cast<std::int8_t>(chn.finePortamentoMemory);
  const std::int32_t speed = std::max<std::int32_t>(static_cast<std::int32_t>(state.speed), 1);
  const std::int32_t total =
      static_cast<std::int32_t>(std::lround((1.0 + state.tickCount) * amount / static_cast<double>(speed)));
  AddSteps(chn, total - applied);
  chn.finePortamentoMemory = static_cast<std::uint8_t>(static_cast<std::int8_t>(total));
}

// A zero parameter recalls the up memory. A nonzero one is stored, and it also goes into the down
// memory unless the memories are separate. For tuning instruments, 0xF0 to 0xFF spread their low
// nibble over the row, 0xE0 to 0xEF add it once on the first tick, and any other value adds that
// many steps on each call.
void CSoundFile::PortamentoUp(PlaybackState& state, std::uint16_t channel, std::uint8_t param, bool volumeColumn) {
  if (channel >= MaxPlayingChannels)
    return;
  ChannelState& chn = state.channels[channel];
  if (param == 0) {
    param = chn.pitchSlideUpMemory;
  } else {
    chn.pitchSlideUpMemory = param;
    if (!m_playBehaviour[CompatSeparatePitchSlideMemory])
      chn.pitchSlideDownMemory = param;
  }
  const bool firstTick = IsNoteFirstTick(chn);
  if (InstrumentRecord::UsesTuning(chn.instrument)) {
    if (param >= 0xF0 && !volumeColumn)
      FineTuningSlide(state, channel, param - 0xF0);
    else if (param >= 0xE0 && !volumeColumn) {
      if (firstTick)
        AddSteps(chn, param - 0xE0);
    } else {
      AddSteps(chn, param);
    }
    return;
  }
  // Set before the fine-slide check, so it applies to every PLM slide up. PortamentoDown sets
  // 0xFFFF instead.
  if (IsTypeIn(ModTypePlm))
    chn.portamentoTarget = 1;
  // F1 to FF are fine slides (times 4 units) and E1 to EF are extra-fine slides (times 1). Exactly
  // E0 or F0 does nothing and returns. For DBM, values E0 to F0 fall through to an ordinary slide.
  if (!volumeColumn && !IsTypeIn(ModTypeNoFinePitchSlides) && param >= 0xE0 &&
      !(IsTypeIn(ModTypeDbm) && param <= 0xF0)) {
    if (param >= 0xF1)
      FinePortamentoUp(chn, param & 0x0F);
    else if (param >= 0xE1 && param <= 0xEF)
      ExtraFinePortamentoUp(chn, param & 0x0F);
    return;
  }
  // Ordinary slides run on later ticks, or on the first tick as well in the listed cases.
  // Parameter 0x10 gives amount 64, which is one semitone in the table-based linear mode.
  if (!firstTick || (state.speed == 1 && m_playBehaviour[CompatSlideOnFirstTickAtSpeedOne]) ||
      IsTypeIn(ModType669 | ModTypeOkt) || (IsTypeIn(ModTypeMed) && (m_SongFlags & SongFastVolumeSlides)))
    SlideFrequency(chn, chn.period, static_cast<std::int32_t>(param) * 4, false);
}

// Mirrors PortamentoUp with negated amounts and its own memory.
void CSoundFile::PortamentoDown(PlaybackState& state, std::uint16_t channel, std::uint8_t param, bool volumeColumn) {
  if (channel >= MaxPlayingChannels)
    return;
  ChannelState& chn = state.channels[channel];
  if (param == 0) {
    param = chn.pitchSlideDownMemory;
  } else {
    chn.pitchSlideDownMemory = param;
    if (!m_playBehaviour[CompatSeparatePitchSlideMemory])
      chn.pitchSlideUpMemory = param;
  }
  const bool firstTick = IsNoteFirstTick(chn);
  if (InstrumentRecord::UsesTuning(chn.instrument)) {
    if (param >= 0xF0 && !volumeColumn)
      FineTuningSlide(state, channel, -(param - 0xF0));
    else if (param >= 0xE0 && !volumeColumn) {
      if (firstTick)
        AddSteps(chn, -(param - 0xE0));
    } else {
      AddSteps(chn, -static_cast<std::int32_t>(param));
    }
    return;
  }
  if (IsTypeIn(ModTypePlm))
    chn.portamentoTarget = 0xFFFF;
  if (!volumeColumn && !IsTypeIn(ModTypeNoFinePitchSlides) && param >= 0xE0 &&
      !(IsTypeIn(ModTypeDbm) && param <= 0xF0)) {
    if (param >= 0xF1)
      FinePortamentoDown(chn, param & 0x0F);
    else if (param >= 0xE1 && param <= 0xEF)
      ExtraFinePortamentoDown(chn, param & 0x0F);
    return;
  }
  if (!firstTick || (state.speed == 1 && m_playBehaviour[CompatSlideOnFirstTickAtSpeedOne]) ||
      IsTypeIn(ModType669 | ModTypeOkt) || (IsTypeIn(ModTypeMed) && (m_SongFlags & SongFastVolumeSlides)))
    SlideFrequency(chn, chn.period, -static_cast<std::int32_t>(param) * 4, false);
}

// Forwards the stored memory rather than the raw parameter, so a zero parameter sends the recalled
// value.
void CSoundFile::PortamentoUpCommand(std::uint16_t channel, std::uint8_t param, bool volumeColumn) {
  if (channel >= MaxPlayingChannels)
    return;
  PortamentoUp(m_PlayState, channel, param, volumeColumn);
  SendPitchSlideToPlugin(channel, m_PlayState.channels[channel].pitchSlideUpMemory,
                         !volumeColumn && !IsTypeIn(ModTypeNoFinePitchSlides));
}

void CSoundFile::PortamentoDownCommand(std::uint16_t channel, std::uint8_t param, bool volumeColumn) {
  if (channel >= MaxPlayingChannels)
    return;
  PortamentoDown(m_PlayState, channel, param, volumeColumn);
  SendPitchSlideToPlugin(channel, -static_cast<std::int32_t>(m_PlayState.channels[channel].pitchSlideDownMemory),
                         !volumeColumn && !IsTypeIn(ModTypeNoFinePitchSlides));
}

namespace {
// XM keeps up in the high and down in the low nibble of a memory byte; MT2 keeps the whole byte.
std::uint8_t FineSlideValue(const CSoundFile& sndFile, std::uint8_t& memory, std::uint8_t param, bool up) {
  // Types other than XM and MT2 return the parameter unchanged and keep no memory.
  if (sndFile.IsTypeIn(ModTypeXm)) {
    param = SplitNibbleMemory(memory, param, up);
  } else if (sndFile.IsTypeIn(ModTypeMt2)) {
    if (param != 0)
      memory = param;
    else
      param = memory;
  }
  return param;
}
}  // namespace

// Applies once, on the note's first tick. The unit is 4 times that of an extra-fine slide.
void CSoundFile::FinePortamentoUp(ChannelState& chn, std::uint8_t param) {
  param = FineSlideValue(*this, chn.finePortamentoMemory, param, true);
  if (IsNoteFirstTick(chn) && chn.period != 0 && param != 0)
    SlideFrequency(chn, chn.period, static_cast<std::int32_t>(param) * 4, false);
}

void CSoundFile::ExtraFinePortamentoUp(ChannelState& chn, std::uint8_t param) {
  // MT2 shares the fine memory between fine and extra-fine slides, while other types keep a
  // separate extra-fine memory.
  std::uint8_t& memory = IsTypeIn(ModTypeMt2) ? chn.finePortamentoMemory : chn.extraFinePortamentoMemory;
  param = FineSlideValue(*this, memory, param, true);
  if (IsNoteFirstTick(chn) && chn.period != 0 && param != 0)
    SlideFrequency(chn, chn.period, param, false);
}

namespace {
// Caps the period at 65535 for XM, or for plain Amiga periods when not in the frequency model.
// Only the fine and extra-fine slides down call this.
void CapSlidDownPeriod(const CSoundFile& sndFile, ChannelState& chn) {
  const bool cap = sndFile.IsTypeIn(ModTypeXm) ||
                   (!sndFile.m_playBehaviour[CompatPeriodIsFrequency] && !(sndFile.m_SongFlags & SongLinearSlides));
  if (cap && chn.period > 65535)
    chn.period = 65535;
}
}  // namespace

void CSoundFile::FinePortamentoDown(ChannelState& chn, std::uint8_t param) {
  param = FineSlideValue(*this, chn.finePortamentoMemory, param, false);
  if (IsNoteFirstTick(chn) && chn.period != 0 && param != 0) {
    SlideFrequency(chn, chn.period, -static_cast<std::int32_t>(param) * 4, false);
    CapSlidDownPeriod(*this, chn);
  }
}

void CSoundFile::ExtraFinePortamentoDown(ChannelState& chn, std::uint8_t param) {
  std::uint8_t& memory = IsTypeIn(ModTypeMt2) ? chn.finePortamentoMemory : chn.extraFinePortamentoMemory;
  param = FineSlideValue(*this, memory, param, false);
  if (IsNoteFirstTick(chn) && chn.period != 0 && param != 0) {
    SlideFrequency(chn, chn.period, -static_cast<std::int32_t>(param), false);
    CapSlidDownPeriod(*this, chn);
  }
}

// Returns what moved this call: signed tuning steps, the period amount, or 0. Under shared memory
// (or for PLM), a zero speed recalls the up memory and the result is written to both memories. A
// zero speed otherwise keeps the previous portamentoSpeed.
std::int32_t CSoundFile::TonePortamento(PlaybackState& state, std::uint16_t channel, std::uint16_t speed) {
  if (channel >= MaxPlayingChannels)
    return 0;
  ChannelState& chn = state.channels[channel];
  chn.flags |= ChnPortamento;
  if ((!(m_SongFlags & SongItCompatibleGxx) && m_playBehaviour[CompatSlideToNoteSharesMemory]) ||
      IsTypeIn(ModTypePlm)) {
    if (speed == 0)
      speed = chn.pitchSlideUpMemory;
    chn.pitchSlideUpMemory = chn.pitchSlideDownMemory = static_cast<std::uint8_t>(speed);
  }
  if (speed != 0)
    chn.portamentoSpeed = speed;
  speed = chn.portamentoSpeed;
  const bool firstTick = IsNoteFirstTick(chn);

  // The move for tick t is (t+1)*speed/songSpeed, scaled by the tuning's fine steps when it has
  // any, and capped at the steps remaining. Speed 6 at song speed 3 on tick 0 gives 2 steps before
  // scaling.
  if (InstrumentRecord::UsesTuning(chn.instrument)) {
    const std::int32_t remaining = chn.portamentoTuningSteps;
    if (remaining == 0)
      return 0;
    std::int64_t slide =
        (1 + static_cast<std::int64_t>(state.tickCount)) * speed / std::max<std::uint32_t>(state.speed, 1);
    const std::uint32_t fineSteps = chn.instrument->m_tuning->FineStepCount();
    if (fineSteps > 0)
      slide *= fineSteps;
    const std::int32_t step = static_cast<std::int32_t>(std::min<std::int64_t>(slide, std::abs(remaining)));
    const std::int32_t signedStep = remaining < 0 ? -step : step;
    chn.portamentoTuningSteps -= signedStep;
    AddSteps(chn, signedStep);
    return signedStep;
  }
  // An OPL voice with a note in this row does not slide at all.
  if (m_playBehaviour[CompatOplSlideToNoteJumps] && (chn.flags & ChnOplVoice) && chn.rowCell.IsNote())
    return 0;

  bool slides = !firstTick || IsTypeIn(ModType669 | ModTypeDbm) ||
                (state.speed == 1 && m_playBehaviour[CompatSlideOnFirstTickAtSpeedOne]) ||
                (IsTypeIn(ModTypeMed) && (m_SongFlags & SongFastVolumeSlides));
  std::int32_t amount = static_cast<std::int32_t>(speed) * 4;
  // 669 uses half the usual amount. PLM speeds from F0 up become a fine slide that happens only on
  // the first tick.
  if (IsTypeIn(ModType669)) {
    amount = static_cast<std::int32_t>(speed) * 2;
  } else if (IsTypeIn(ModTypePlm) && speed >= 0xF0) {
    amount = (speed - 0xF0) * 4;
    slides = firstTick;
  }
  const bool isFrequency = PitchIsFrequency();
  // Needs both a period and a nonzero target. An overshoot is clamped to the target. Example:
  // period 400, target 380, speed 8 gives amount 32, so 368 is clamped to 380. Once the latch flag
  // is set, later calls take the first branch and are clamped back onto the target.
  if (chn.period != 0 && chn.portamentoTarget != 0 && slides) {
    bool reached = false;
    if (chn.period < chn.portamentoTarget || (chn.rowState & RowStatePortaReached)) {
      SlideFrequency(chn, chn.period, isFrequency ? amount : -amount, true);
      if (chn.period >= chn.portamentoTarget) {
        chn.period = chn.portamentoTarget;
        reached = true;
      }
    } else if (chn.period > chn.portamentoTarget) {
      SlideFrequency(chn, chn.period, isFrequency ? -amount : amount, true);
      if (chn.period <= chn.portamentoTarget) {
        chn.period = chn.portamentoTarget;
        reached = true;
        if (m_playBehaviour[CompatSlideTargetLatch])
          chn.rowState |= RowStatePortaReached;
      }
    } else {
      reached = true;
    }
    if (reached && (m_playBehaviour[CompatSlideTargetCleared] || IsTypeIn(ModTypeMod)))
      chn.portamentoTarget = 0;
    // Returns the full amount even when clamping shortened the move.
    return amount;
  }
  // On ticks with no slide, a channel already at its target still has the target cleared under the
  // same rules.
  if (chn.period == chn.portamentoTarget && (IsTypeIn(ModTypeMod) || m_playBehaviour[CompatSlideTargetCleared]))
    chn.portamentoTarget = 0;
  return 0;
}

// Forwards to the MIDI plugin only when something moved, the flag allows it, and the instrument
// has a nonzero pitch wheel depth.
void CSoundFile::TonePortamentoCommand(std::uint16_t channel, std::uint16_t speed) {
  const std::int32_t amount = TonePortamento(m_PlayState, channel, speed);
  if (amount == 0 || m_playBehaviour[CompatNoPluginExtraFineSlide] || channel >= MaxPlayingChannels)
    return;
  const ChannelState& chn = m_PlayState.channels[channel];
  if (chn.instrument == nullptr || chn.instrument->m_midiPitchWheelDepth == 0)
    return;
  if (IMixPlugin* plugin = GetChannelMidiPlugin(chn))
    plugin->MidiPortamento(amount, chn.GetPluginNote(m_playBehaviour[CompatLastNoteIsRawNote]),
                           chn.instrument->m_midiPitchWheelDepth, channel);
}

// IT-style types map the low nibble through ItSpeeds, so nibble 3 gives 8, and they ignore a note
// delay. Other types use vol*16, doubled to vol*32 for XM when the effect column also slides to a
// note. A delayed start can zero that speed.
CSoundFile::VolumeColumnPortaSpeed CSoundFile::GetVolumeColumnPortaSpeed(const PatternCell& cell,
                                                                         std::uint32_t startTick) const {
  static constexpr std::uint16_t ItSpeeds[16] = {0, 1, 4, 8, 16, 32, 64, 96, 128, 255, 255, 255, 255, 255, 255, 255};
  constexpr std::uint32_t itStyle = ModTypeIt | ModTypeUlt | ModTypeAms | ModTypeMdl | ModTypeOkt | ModTypeDmf |
                                    ModTypeDbm | ModTypeMt2 | ModTypePsm | ModTypeJ2b | ModTypeZrkm | ModTypeImf;
  VolumeColumnPortaSpeed result;
  if (IsTypeIn(itStyle)) {
    result.speed = ItSpeeds[cell.vol & 0x0F];
    return result;
  }
  result.speed = static_cast<std::uint16_t>(cell.vol * 16);
  if (IsTypeIn(ModTypeXm) && cell.command == EffectType::SlideToNote) {
    result.speed = static_cast<std::uint16_t>(cell.vol * 32);
    result.doubled = true;
  }
  if (m_playBehaviour[CompatDelayCancelsSlideToNote] && startTick != 0)
    result.speed = 0;
  return result;
}

// In the memory, the high nibble is the tick interval and the low nibble is the semitone count.
// Each nibble is updated only when the parameter's matching nibble is nonzero. For param 0x31, the
// counter starts at 3 and the one-semitone step happens on tick 3. OKT instead acts on the first
// tick, and on later ticks only when the interval is 1.
void CSoundFile::NoteSlide(ChannelState& chn, std::uint8_t param, bool up, bool retrigger) {
  const bool firstTick = IsNoteFirstTick(chn);
  bool act;
  if (firstTick) {
    if (param & 0xF0)
      chn.noteSlideMemory = static_cast<std::uint8_t>((param & 0xF0) | (chn.noteSlideMemory & 0x0F));
    if (param & 0x0F)
      chn.noteSlideMemory = static_cast<std::uint8_t>((chn.noteSlideMemory & 0xF0) | (param & 0x0F));
    chn.noteSlideCounter = static_cast<std::uint8_t>(chn.noteSlideMemory >> 4);
    act = IsTypeIn(ModTypeOkt);
  } else if (IsTypeIn(ModTypeOkt)) {
    act = (chn.noteSlideMemory >> 4) == 1;
  } else {
    act = chn.noteSlideCounter != 0 && --chn.noteSlideCounter == 0;
  }
  if (!act)
    return;
  chn.noteSlideCounter = static_cast<std::uint8_t>(chn.noteSlideMemory >> 4);
  const std::int32_t step = up ? (chn.noteSlideMemory & 0x0F) : -(chn.noteSlideMemory & 0x0F);
  // Tuning instruments move by whole semitones of fine steps. Other instruments round-trip through
  // the note number. A result below note 1 maps to note 0, for which GetPeriodFromNote returns 0.
  if (InstrumentRecord::UsesTuning(chn.instrument)) {
    AddSteps(chn, step * static_cast<std::int32_t>(chn.instrument->m_tuning->FineStepCount()));
  } else if (chn.period != 0) {
    const std::int32_t note = static_cast<std::int32_t>(GetNoteFromPeriod(static_cast<std::uint32_t>(chn.period),
                                                                          chn.finetune, chn.sampleRate)) +
                              step;
    chn.period = static_cast<std::int32_t>(
        GetPeriodFromNote(static_cast<std::uint32_t>(std::max(note, 0)), chn.finetune, chn.sampleRate));
  }
  // Retriggering restarts the sample from position 0.
  if (retrigger)
    chn.position = 0;
}

// Fine forms (magnitude 0xE0 and up) send only on the first tick: the low nibble, times 4 from
// 0xF0 up. Ordinary slides send on the other ticks. A parameter of -0xF3 on the first tick sends
// -12. The all-ticks flag sends param*4 on every call. The depth defaults to 13 when there is no
// instrument.
void CSoundFile::SendPitchSlideToPlugin(std::uint16_t channel, std::int32_t param, bool fineForms) {
  if (channel >= MaxPlayingChannels)
    return;
  const ChannelState& chn = m_PlayState.channels[channel];
  IMixPlugin* plugin = GetChannelMidiPlugin(chn);
  if (plugin == nullptr)
    return;
  const bool firstTick = (m_SongFlags & SongFirstTick) != 0;
  const bool allTicks = m_playBehaviour[CompatPluginPitchSlideAllTicks];
  const std::int32_t magnitude = std::abs(param);
  std::int32_t amount = 0;
  if (magnitude >= 0xE0 && fineForms) {
    if (allTicks) {
      amount = param * 4;
    } else if (firstTick) {
      amount = (param < 0 ? -1 : 1) * (magnitude & 0x0F) * (magnitude >= 0xF0 ? 4 : 1);
    }
  } else if (!firstTick || allTicks) {
    amount = param * 4;
  }
  if (amount != 0)
    plugin->MidiPitchBendRelative(amount, chn.instrument != nullptr ? chn.instrument->m_midiPitchWheelDepth : 13,
                                  channel);
}

}  // namespace Korvane
