// The plug-in chain of the render loop. Every slot with a live plug-in gets the channels routed to
// it, is processed once per chunk in slot order and adds its output to the master signal or to the
// input of a later slot; master effects take the whole master signal as their input. Plug-ins whose
// slot asks for it are suspended after a long silent stretch and woken by the next input; those the
// module's plug-in state budget refused their delay lines pass their input on unprocessed. The
// render loop calls RunMixPlugins once per chunk while any plug-in instance lives.
#include "soundlib/Sndfile.hpp"

#include <algorithm>

#include "soundlib/effect_plugins/PlugInterface.hpp"

namespace Korvane {

namespace {

// Output below this (2^-23, one step of a 24-bit sample) counts as silence.
constexpr float SilenceThreshold = 1.1920929e-7f;
// A plug-in must stay silent this many seconds before it is suspended.
constexpr std::uint32_t SilencePeriodSeconds = 4;

bool TakesPart(IMixPlugin* plugin) {
  return plugin != nullptr && plugin->m_mixBuffer != nullptr && plugin->GetBuffers().Ok();
}

bool IsSilent(const IMixPlugin& plugin) { return (plugin.m_stateFlags & PluginSilent) != 0; }

bool IsAudible(const float* left, const float* right, std::uint32_t frames) {
  for (std::uint32_t i = 0; i < frames; ++i) {
    if (left[i] >= SilenceThreshold || left[i] <= -SilenceThreshold || right[i] >= SilenceThreshold ||
        right[i] <= -SilenceThreshold)
      return true;
  }
  return false;
}

// The slot a plug-in's output feeds, when it is a later slot; MaxMixPlugins means the master.
std::uint32_t LaterOutputSlot(const MixPluginSlot& slot, std::uint32_t index) {
  const std::uint32_t output = slot.m_info.OutputSlot();
  return (output > index && output < MaxMixPlugins) ? output : MaxMixPlugins;
}

}  // namespace

void CSoundFile::RunMixPlugins(std::uint32_t frames) {
  frames = std::min(frames, MixBufferFrames);
  const float toFloat = m_MixLevels.m_intToFloat;

  // Pass 1: the channels mixed into each plug-in become its float input.
  bool active = m_mostVoicesMixed != 0;
  for (MixPluginSlot& slot : m_MixPlugins) {
    IMixPlugin* plugin = slot.m_plugin.get();
    if (!TakesPart(plugin))
      continue;
    if (!plugin->IsPlaying()) {
      plugin->SetPlaying(true);
      plugin->Resume();
    }
    float* inLeft = plugin->GetBuffers().GetInputBuffer(0);
    float* inRight = plugin->GetBuffers().GetInputBuffer(1);
    if (inLeft != nullptr && inRight != nullptr) {
      bool haveInput = (plugin->m_stateFlags & PluginInputStarted) != 0;
      if (!haveInput && (plugin->m_clickOffsetLeft != 0 || plugin->m_clickOffsetRight != 0)) {
        FillWithDecayingOffsets(plugin->m_mixBuffer, frames, plugin->m_clickOffsetLeft, plugin->m_clickOffsetRight);
        haveInput = true;
      }
      if (haveInput) {
        MixBufferToFloat(plugin->m_mixBuffer, inLeft, inRight, frames, toFloat);
      } else {
        std::fill_n(inLeft, frames, 0.0f);
        std::fill_n(inRight, frames, 0.0f);
      }
    }
    plugin->m_stateFlags &= ~std::uint32_t(PluginInputStarted);
    if (!(slot.m_info.m_routingFlags & PluginMasterEffect) && !IsSilent(*plugin))
      active = true;
  }

  MixBufferToFloat(m_MixBuffer.data(), m_MixFloatLeft.data(), m_MixFloatRight.data(), frames, toFloat);
  const bool reset = m_PlayState.pluginResetPending;
  m_PlayState.pluginResetPending = false;
  float* masterLeft = m_MixFloatLeft.data();
  float* masterRight = m_MixFloatRight.data();

  // Pass 2: processing in slot order.
  for (std::uint32_t index = 0; index < MaxMixPlugins; ++index) {
    MixPluginSlot& slot = m_MixPlugins[index];
    IMixPlugin* plugin = slot.m_plugin.get();
    if (!TakesPart(plugin))
      continue;
    const std::uint8_t routing = slot.m_info.m_routingFlags;
    const bool masterEffect = (routing & PluginMasterEffect) != 0;

    // A plug-in that only works on input is skipped unless something feeds it.
    if (!masterEffect && !plugin->RunsWithoutInput() && !(plugin->m_stateFlags & PluginHasInput)) {
      bool fed = false;
      for (std::uint32_t earlier = 0; earlier < index && !fed; ++earlier)
        fed = m_MixPlugins[earlier].m_info.OutputSlot() == index;
      if (!fed)
        continue;
    }

    float* inLeft = plugin->GetBuffers().GetInputBuffer(0);
    float* inRight = plugin->GetBuffers().GetInputBuffer(1);
    // An earlier master effect wrote straight into this plug-in's input.
    const bool fedByMaster = inLeft != nullptr && inLeft == masterLeft;
    if (fedByMaster) {
      masterLeft = m_MixFloatLeft.data();
      masterRight = m_MixFloatRight.data();
    }

    float* targetLeft = masterLeft;
    float* targetRight = masterRight;
    if (slot.m_info.m_outputRouting != 0) {
      const std::uint32_t output = LaterOutputSlot(slot, index);
      if (output < MaxMixPlugins) {
        if (IMixPlugin* next = m_MixPlugins[output].m_plugin.get()) {
          if (!IsSilent(*plugin))
            next->WakeFromSilence();
          float* nextLeft = next->GetBuffers().GetInputBuffer(0);
          float* nextRight = next->GetBuffers().GetInputBuffer(1);
          if (next->GetBuffers().Ok() && nextLeft != nullptr && nextRight != nullptr) {
            targetLeft = nextLeft;
            targetRight = nextRight;
          }
        }
      }
    }

    if (masterEffect) {
      if (!fedByMaster && inLeft != nullptr && inRight != nullptr) {
        for (std::uint32_t i = 0; i < frames; ++i) {
          inLeft[i] += masterLeft[i];
          inRight[i] += masterRight[i];
          masterLeft[i] = 0.0f;
          masterRight[i] = 0.0f;
        }
      }
      if (active) {
        // The master effect and every plug-in its output runs through must hear this chunk.
        plugin->WakeFromSilence();
        std::uint32_t from = index;
        std::uint32_t to = slot.m_info.OutputSlot();
        while (from < to && to < MaxMixPlugins) {
          const std::uint32_t next = m_MixPlugins[to].m_info.OutputSlot();
          if (IMixPlugin* woken = m_MixPlugins[to].m_plugin.get())
            woken->WakeFromSilence();
          from = to;
          to = next;
        }
      }
      masterLeft = targetLeft;
      masterRight = targetRight;
    }

    const bool autoSuspend = (routing & PluginAutoSuspend) != 0;
    // An effect refused its delay lines or its work passes its input on like a bypassed one, so that
    // what is routed through it (the whole song, for a master effect) is not lost.
    if ((routing & PluginBypass) || (autoSuspend && IsSilent(*plugin)) || plugin->StateRefused() ||
        plugin->WorkRefused()) {
      if (inLeft != nullptr && inRight != nullptr) {
        for (std::uint32_t i = 0; i < frames; ++i) {
          targetLeft[i] += inLeft[i];
          targetRight[i] += inRight[i];
        }
      }
    } else {
      if (reset)
        plugin->ResetEffectState();
      plugin->Process(targetLeft, targetRight, frames);
      plugin->m_silentFrames += frames;
      if (autoSuspend && plugin->OutputChannelCount() > 0 &&
          plugin->m_silentFrames >= SilencePeriodSeconds * m_MixerSettings.m_mixRate) {
        if (IsAudible(targetLeft, targetRight, frames))
          plugin->m_silentFrames = 0;
        else
          plugin->m_stateFlags |= PluginSilent;
      }
    }
    plugin->m_stateFlags &= ~std::uint32_t(PluginHasInput);
  }

  FloatToMixBuffer(masterLeft, masterRight, m_MixBuffer.data(), frames, m_MixLevels.m_floatToInt);
}

}  // namespace Korvane
