// The mixer's built-in reverb: channels that send to it are mixed into a separate send buffer,
// which the render loop runs once per chunk through early reflections and a late network and adds
// to the main mix. One room of 29 presets, all in 16-bit fixed point. The module object owns one;
// the send buffer and its click-removal offsets are the module's and are handed in.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Korvane {

// One room, with I3DL2-style levels in millibel and times in seconds.
struct ReverbPreset {
  std::int32_t room;  // -1000 in every row
  std::int32_t roomHF;
  float decayTime;
  float decayHFRatio;
  std::int32_t reflections;
  float reflectionsDelay;
  std::int32_t reverb;
  float reverbDelay;
  float diffusion;  // percent
  float density;    // percent
  const char* name;
};

extern const std::array<ReverbPreset, 29> ReverbPresets;

// 10^(mB / 2000): 1.0 for 0 and 0.0 below -99999.
double MillibelToLinear(std::int32_t millibel);
// The Q15 coefficient of a one-pole low-pass that has gain g at 5 kHz.
std::int32_t ReverbLowPassCoefficient(double gain, std::uint32_t mixRate);

class MixerReverb {
public:
  static constexpr std::uint32_t DefaultDepth = 8;
  static constexpr std::uint32_t PresetCount = 29;

  MixerReverb();

  // Starts the send buffer on the first send of a chunk; marks the send as started.
  void PrepareSendBuffer(std::int32_t* sendBuffer, std::int32_t& leftOffset, std::int32_t& rightOffset,
                         std::uint32_t frames);
  // Recomputes gains, delays and filters when the preset changed or force is set.
  void Setup(bool force, std::int32_t& leftOffset, std::int32_t& rightOffset, std::uint32_t mixRate);
  void ClearState(std::int32_t& leftOffset, std::int32_t& rightOffset);
  // Runs the send through the reverb and adds the result to the main buffer.
  void Process(std::int32_t* mainBuffer, std::int32_t* sendBuffer, std::int32_t& leftOffset, std::int32_t& rightOffset,
               std::uint32_t frames);

  std::int32_t m_depth = DefaultDepth;  // scales the reflections and late levels
  std::uint32_t m_preset = 0;           // 0..28; others become 0 at set-up

  std::uint32_t TailLength() const { return m_tailLength; }
  std::uint32_t LateDelay() const { return m_lateDelay; }
  std::int32_t ReflectionsGain() const { return m_reflectionsGain; }
  std::int32_t LateGain() const { return m_lateGain; }
  std::uint32_t TapDelay(std::uint32_t tap) const { return m_taps[tap].delay; }

private:
  struct Tap {
    std::uint32_t delay = 0;     // frames
    std::int32_t gains[4] = {};  // left-from-left, right-from-right, right-from-left, left-from-right
  };
  struct Frame {
    std::int16_t left = 0;
    std::int16_t right = 0;
  };

  void ProcessPreFilter(std::int32_t* send, std::uint32_t frames);
  void ProcessEarlyInput(const std::int32_t* send, std::uint32_t frames);
  void ProcessReflectionsAndLate(std::int32_t* send, std::uint32_t frames, std::int32_t reflectionsGain,
                                 const std::int32_t (&outputGains)[4]);
  void ProcessOutput(std::int32_t* mainBuffer, const std::int32_t* send, std::uint32_t frames);

  std::uint32_t m_lastPreset = 0xFFFFFFFF;  // none set up yet
  bool m_sendStarted = false;               // a channel sent to the reverb in this chunk
  std::uint32_t m_tailLeft = 0;             // frames the reverb still runs without a send
  std::uint32_t m_tailLength = 0;

  std::int32_t m_preFilter[2] = {};
  std::int32_t m_outputAccumulator[2] = {};
  std::int32_t m_outputPrevious[2] = {};

  // Early stage.
  std::uint32_t m_earlyWrite = 0;      // 0..8191
  std::uint32_t m_allpassPos = 0;      // 0..127
  std::uint32_t m_lateInputPos = 0;    // 0..4095
  std::int32_t m_reflectionsGain = 0;  // Q15
  std::int32_t m_roomHF[2] = {};
  std::int32_t m_earlyLowPass[2] = {};
  std::int32_t m_earlyAllpass[2] = {};
  std::array<Tap, 8> m_taps;
  std::vector<Frame> m_earlyLine;      // 8192 frames
  std::vector<Frame> m_allpassLine;    // 128 frames
  std::vector<Frame> m_lateInputLine;  // 4096 frames

  // Late stage.
  std::uint32_t m_lateDelay = 0;
  std::uint32_t m_latePos = 0;  // 0..2047
  std::int32_t m_diffusion[4] = {};
  std::int32_t m_decay[2] = {};
  std::int32_t m_damping[4] = {};
  std::int32_t m_dampingState[4] = {};
  std::int32_t m_matrix[4] = {};
  std::int32_t m_lateGain = 0;                            // Q15
  std::vector<Frame> m_lineA, m_lineB, m_lineC, m_lineD;  // 2048 frames each
};

}  // namespace Korvane
