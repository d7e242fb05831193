// How a module is rendered: the output configuration the library interface chooses
// (`MixerSettings`) and the level constants a module brings with it (`MixLevelConfig`, a preset
// chosen by `MixLevelType`). The render loop, the tick preparation and the plug-in chain read them.
#pragma once

#include <cstdint>

namespace Korvane {

// Bits of MixerSettings::m_mixerFlags.
enum MixerFlagBits : std::uint32_t {
  MixerFlagSoftPanning = 0x10,          // the linear pan law of the oldest mix levels becomes soft
  MixerFlagHardAmigaPanning = 0x80000,  // Amiga channel pairs are panned hard left and right
};

struct MixerSettings {
  std::uint32_t m_stereoSeparation = 128;  // 128 = stereo image unchanged
  std::uint32_t m_maxMixChannels = 256;    // voices mixed at once
  std::uint32_t m_dspFlags = 0;
  std::uint32_t m_mixerFlags = 0;      // MixerFlagBits
  std::uint32_t m_mixRate = 48000;     // Hz
  std::uint32_t m_outputChannels = 2;  // 1, 2 or 4
  std::uint32_t m_preAmp = 128;
  std::uint32_t m_inputChannels = 0;  // 0, 1, 2 or 4
  std::int32_t m_rampUpMicroseconds = 363;
  std::int32_t m_rampDownMicroseconds = 952;

  // The render loop refuses to run with settings that are not valid.
  bool IsValid() const;

  // Ramp times in frames at the mix rate, rounded to nearest.
  std::int32_t RampUpFrames() const;
  std::int32_t RampDownFrames() const;
  // Store a ramp given in frames as microseconds. A mix rate of 0 has no frames, so nothing changes.
  void SetRampUpFrames(std::int32_t frames);
  void SetRampDownFrames(std::int32_t frames);

  bool operator==(const MixerSettings&) const = default;
};

// Which generation of level constants a module was made with. Values above 5 act as 3.
// Files store the byte as it is; every value is accepted.
enum class MixLevelType : std::uint8_t {
  Preset0 = 0,  // the oldest: per-voice global volume, channel-count pre-amp
  Preset1 = 1,
  Preset2 = 2,
  Preset3 = 3,
  Preset4 = 4,  // what a new module starts with
  Preset5 = 5,
};

struct MixLevelConfig {
  MixLevelConfig() { Select(MixLevelType::Preset4); }

  // Replaces every constant of the preset (the reserved float excepted) and stores the type.
  void Select(MixLevelType type);

  float m_intToFloat = 0.0f;          // integer mix to float samples for the plug-in chain
  float m_floatToInt = 0.0f;          // plug-in output back into the integer mix
  float m_pluginLevelDivisor = 0.0f;  // a sound-source plug-in's gain is divided by it
  float m_reserved = 1.0f;
  float m_synthNormalLevel = 0.0f;           // a sound source's gain is multiplied by synth volume / this
  std::int32_t m_voiceAttenuationShift = 0;  // channel volumes are divided by 2^n
  std::uint8_t m_panLaw = 0;
  bool m_globalVolumeOnMaster = false;  // global volume applies to the mixed chunk, not per voice
  bool m_channelCountPreAmp = false;    // attenuate by the channel count
  MixLevelType m_type = MixLevelType::Preset4;
};

}  // namespace Korvane
