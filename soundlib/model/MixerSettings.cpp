// Ramp-time conversions of the mixer settings and the mix-level presets.
#include "soundlib/model/MixerSettings.hpp"

#include <cmath>

#include "zrk/base/numeric.hpp"

namespace Korvane {

namespace {

// Frames are rate × microseconds / 1,000,000. Adding half the divisor before the division rounds
// to nearest, and the result is saturated to the int32 range. Example: 48000 Hz and the default
// 363 µs give (17,424,000 + 500,000) / 1,000,000 = 17 frames.
std::int32_t MicrosecondsToFrames(std::uint32_t rate, std::int32_t microseconds) {
  // Both factors stay below 2^32 and 2^31, so the product fits in 64 bits.
  const std::int64_t product = static_cast<std::int64_t>(rate) * microseconds + 500000;
  return zrk::saturate_cast_int64_to_int32(product / 1000000);
}

// This is the inverse conversion, rounding by adding rate / 2. Example: 17 frames at 48000 Hz give
// (17,000,000 + 24,000) / 48,000 = 354 µs, so a round trip through frames can change the stored
// time.
void FramesToMicroseconds(std::uint32_t rate, std::int32_t frames, std::int32_t& microseconds) {
  if (rate == 0)
    return;
  const std::int64_t product = static_cast<std::int64_t>(frames) * 1000000 + rate / 2;
  microseconds = zrk::saturate_cast_int64_to_int32(product / static_cast<std::int64_t>(rate));
}

}  // namespace

bool MixerSettings::IsValid() const {
  const bool outputOk = m_outputChannels == 1 || m_outputChannels == 2 || m_outputChannels == 4;
  // An input channel count of 0 passes.
  const bool inputOk = m_inputChannels == 0 || m_inputChannels == 1 || m_inputChannels == 2 || m_inputChannels == 4;
  return m_mixRate != 0 && outputOk && inputOk;
}

std::int32_t MixerSettings::RampUpFrames() const { return MicrosecondsToFrames(m_mixRate, m_rampUpMicroseconds); }
std::int32_t MixerSettings::RampDownFrames() const { return MicrosecondsToFrames(m_mixRate, m_rampDownMicroseconds); }
void MixerSettings::SetRampUpFrames(std::int32_t frames) {
  FramesToMicroseconds(m_mixRate, frames, m_rampUpMicroseconds);
}
void MixerSettings::SetRampDownFrames(std::int32_t frames) {
  FramesToMicroseconds(m_mixRate, frames, m_rampDownMicroseconds);
}

void MixLevelConfig::Select(MixLevelType type) {
  struct Preset {
    int scaleExponent;  // integer mix <-> float: 2^-n and 2^n
    float pluginLevelDivisor;
    float synthNormalLevel;
    std::int32_t attenuationShift;
    std::uint8_t panLaw;
    bool globalVolumeOnMaster;
    bool channelCountPreAmp;
  };
  static constexpr Preset presets[] = {
      {28, 1.0f, 100.0f, 4, 0, false, true},   // 0
      {31, 32.0f, 100.0f, 4, 0, false, true},  // 1
      {27, 2.0f, 100.0f, 4, 0, true, true},    // 2
      {27, 1.0f, 128.0f, 0, 1, true, false},   // 3, also every unknown type
      {27, 0.75f, 256.0f, 1, 2, true, false},  // 4
      {27, 0.75f, 192.0f, 1, 3, true, false},  // 5
  };
  const auto index = static_cast<std::uint8_t>(type);
  // Values above 5 take preset 3, so any stored byte selects a preset.
  const Preset& preset = presets[index <= 5 ? index : 3];
  // ldexp builds exact powers of two, so the two factors are exact reciprocals; exponent 27 gives
  // 2^-27 and 2^27.
  m_intToFloat = std::ldexp(1.0f, -preset.scaleExponent);
  m_floatToInt = std::ldexp(1.0f, preset.scaleExponent);
  m_pluginLevelDivisor = preset.pluginLevelDivisor;
  m_synthNormalLevel = preset.synthNormalLevel;
  m_voiceAttenuationShift = preset.attenuationShift;
  m_panLaw = preset.panLaw;
  m_globalVolumeOnMaster = preset.globalVolumeOnMaster;
  m_channelCountPreAmp = preset.channelCountPreAmp;
  // The requested type is stored even when its constants came from the fallback preset.
  m_type = type;
}

}  // namespace Korvane
