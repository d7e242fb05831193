// A flanger with the parameter set of the DirectX Media Object flanger: the chorus with another
// parameter order, a 4 ms delay range and its own defaults. In its normal mode each channel has its
// own line; the legacy mode keeps the chorus's shared mono line. Registry rows "Flanger" and
// "Flanger (Legacy)".
#pragma once

#include "soundlib/effect_plugins/DMOChorus.hpp"

namespace Korvane::DMO {

class Flanger final : public Chorus {
public:
  enum FlangerParameter : std::uint32_t {
    FlangerWetDryMix,
    FlangerWaveShape,
    FlangerFrequency,
    FlangerDepth,
    FlangerPhase,
    FlangerFeedback,
    FlangerDelay
  };

  Flanger(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot, bool legacy);

  std::uint32_t GetUniqueId() const override { return 0xEFCA3D92; }
  void SetParameter(std::uint32_t index, float value) override;

  float WetDryMix() const override { return m_param[FlangerWetDryMix]; }
  bool IsTriangle() const override { return m_param[FlangerWaveShape] < 1.0f; }
  float Depth() const override { return m_param[FlangerDepth]; }
  float Feedback() const override { return m_param[FlangerFeedback] * 198.0f - 99.0f; }
  float Delay() const override { return m_param[FlangerDelay] * 4.0f; }
  float FrequencyInHertz() const override { return m_param[FlangerFrequency] * 10.0f; }
  int Phase() const override;
  std::uint32_t MaxDelayMilliseconds() const override { return 4; }
};

// The registry's factories: the normal flanger and the legacy one.
IMixPlugin* CreateFlanger(MixPluginLibrary& library, IMixPluginHost& module, MixPluginSlot& slot);
IMixPlugin* CreateLegacyFlanger(MixPluginLibrary& library, IMixPluginHost& module, MixPluginSlot& slot);

}  // namespace Korvane::DMO
