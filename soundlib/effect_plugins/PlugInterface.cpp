// The shared behaviour of every mix plug-in: construction and destruction against the module, the
// stored parameter list, the wet/dry mix of the output, the output gain and the default answers of
// the MIDI operations for effects that take no MIDI.
#include "soundlib/effect_plugins/PlugInterface.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "zrk/io_read/filereader.hpp"

namespace Korvane {

namespace {

// Limits to 0..1; a NaN counts as 0 so that it cannot spread through the mix.
float ClampUnit(float value) {
  if (!(value > 0.0f))
    return 0.0f;
  return value > 1.0f ? 1.0f : value;
}

}  // namespace

IMixPlugin::IMixPlugin(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot)
    : m_library(library), m_module(module), m_slot(slot) {
  m_mixBuffer = m_mixBufferStorage.data();
  m_buffers.Initialize(2, 0);
  const std::span<MixPluginSlot, MaxMixPlugins> slots = module.GetMixPluginSlots();
  std::size_t index = 0;
  // Finds this plug-in's slot by address; a slot not in the table leaves the index at the last
  // slot, MaxMixPlugins - 1.
  while (index < MaxMixPlugins - 1 && &slots[index] != slot)
    ++index;
  m_slotIndex = static_cast<std::uint8_t>(index);
  // Each instance is counted on the module while it lives; the destructor takes it off again.
  module.AddLivePluginInstance();
}

IMixPlugin::~IMixPlugin() {
  // The slot may be the one destroying us through its owning pointer, which it has already
  // cleared; otherwise (the registry releasing its instances) the slot must forget us here.
  if (m_slot != nullptr && m_slot->m_plugin.get() == this)
    (void)m_slot->m_plugin.release();
  m_module.RemoveLivePluginInstance();
}

// Deletes the object; nothing may use it afterwards.
void IMixPlugin::Release() { delete this; }

std::uint64_t IMixPlugin::FixedBytes() const {
  const std::uint64_t channels = std::uint64_t{m_buffers.InputCount()} + m_buffers.OutputCount();
  // An estimate: the object itself plus, per input and output channel, one buffer of BufferFrames
  // floats and its pointer.
  return sizeof(*this) + channels * (BufferFrames * sizeof(float) + sizeof(float*));
}

void IMixPlugin::StoreParameters() {
  if (m_slot == nullptr)
    return;
  // Storing a parameter list clears the default program, even when there are no parameters to
  // write.
  m_slot->m_defaultProgram = -1;
  const std::uint32_t count = ParameterCount();
  if (count == 0)
    return;
  std::vector<std::byte>& data = m_slot->m_pluginData;
  data.assign(4 + std::size_t(4) * count, std::byte{0});  // the leading zero marks a parameter list
  BeginGetParameters(-1);
  // Each parameter's float bits follow the leading word little-endian; three parameters take 4 +
  // 12 = 16 bytes.
  for (std::uint32_t index = 0; index < count; ++index) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(GetParameter(index));
    for (std::size_t b = 0; b < 4; ++b)
      data[4 + std::size_t(4) * index + b] = static_cast<std::byte>(bits >> (8 * b));
  }
  EndGetParameters();
}

void IMixPlugin::LoadParameters(std::int32_t program) {
  (void)program;
  // Fewer than 4 bytes cannot hold the leading word, so nothing is loaded.
  if (m_slot == nullptr || m_slot->m_pluginData.size() <= 3)
    return;
  // The stored state is file data: read it through a cursor like any other.
  zrk::IO::FileReader file(m_slot->m_pluginData);
  // A non-zero leading word is not a parameter list, so it is left alone.
  if (file.read_int_le<std::uint32_t>() != 0)
    return;
  const std::uint32_t count = ParameterCount();
  // The size check is taken in 64 bits; data too short for the plug-in's parameter count is
  // skipped entirely, while extra bytes are ignored.
  if (std::uint64_t(4) * count > file.bytes_left())
    return;
  BeginSetParameters(-1);
  for (std::uint32_t index = 0; index < count; ++index)
    SetParameter(index, std::bit_cast<float>(file.read_int_le<std::uint32_t>()));
  EndSetParameters();
}

float IMixPlugin::RenderSilencePeak(std::uint32_t frames) {
  // A suspended plug-in is resumed only for the measurement and suspended again afterwards.
  const bool wasResumed = IsResumed();
  if (!wasResumed)
    Resume();
  for (std::uint32_t channel = 0; channel < m_buffers.InputCount(); ++channel)
    std::fill_n(m_buffers.GetInputBuffer(channel), BufferFrames, 0.0f);
  float peak = 0.0f;
  std::array<float, BufferFrames> left, right;
  while (frames > 0) {
    // Works in blocks of at most BufferFrames; zero frames gives a peak of 0.
    const std::uint32_t count = std::min(frames, BufferFrames);
    std::fill_n(left.data(), count, 0.0f);
    std::fill_n(right.data(), count, 0.0f);
    Process(left.data(), right.data(), count);
    for (std::uint32_t i = 0; i < count; ++i)
      peak = std::max({peak, std::abs(left[i]), std::abs(right[i])});
    frames -= count;
  }
  if (!wasResumed)
    Suspend();
  return peak;
}

bool IMixPlugin::SendMidi(std::uint32_t message) {
  (void)message;
  // Plug-ins without MIDI accept and drop every message.
  return true;
}

bool IMixPlugin::SendSysex(std::span<const std::byte> message) {
  (void)message;
  return true;
}

void IMixPlugin::MidiControlChange(std::uint8_t, std::uint8_t, std::uint16_t) {}
void IMixPlugin::MidiPitchBendAbsolute(std::int32_t, std::uint16_t) {}
void IMixPlugin::MidiPitchBendRelative(std::int32_t, std::int8_t, std::uint16_t) {}
void IMixPlugin::MidiPortamento(std::int32_t, std::uint8_t, std::int8_t, std::uint16_t) {}
void IMixPlugin::MidiVibrato(std::int32_t, std::int8_t, std::uint16_t) {}
void IMixPlugin::MidiNoteCommand(const InstrumentRecord&, std::uint16_t, std::uint16_t, std::uint16_t) {}
void IMixPlugin::AllNotesOff() {}

bool IMixPlugin::IsNoteActive(std::uint8_t, std::uint16_t) { return false; }

void IMixPlugin::ModifyParameter(std::uint32_t index, float delta) {
  // Example: 0.9 + 0.3 is clipped to 1; a NaN result becomes 0.
  SetParameter(index, ClampUnit(GetParameter(index) + delta));
}

void IMixPlugin::SetBypass(bool bypass) {
  // Without a slot there is nowhere to keep the bypass flag.
  if (m_slot == nullptr)
    return;
  if (bypass)
    m_slot->m_info.m_routingFlags |= PluginBypass;
  else
    m_slot->m_info.m_routingFlags &= static_cast<std::uint8_t>(~PluginBypass);
}

void IMixPlugin::WakeFromSilence() {
  // Clears the silent flag, marks input and restarts the count of silent frames.
  m_stateFlags = (m_stateFlags & ~std::uint32_t(PluginSilent)) | PluginHasInput;
  m_silentFrames = 0;
}

void IMixPlugin::UpdateOutputGain() {
  // Slot gain counts in tenths: 10 gives 1.0 and 25 gives 2.5; anything below one tenth, 0
  // included, means unity.
  float gain = m_slot != nullptr ? m_slot->m_info.m_gain * 0.1f : 0.0f;
  if (m_slot == nullptr || gain < 0.1f)
    gain = 1.0f;
  if (IsSoundSource()) {
    const PluginSoundSourceLevels levels = m_module.GetSoundSourceLevels();
    // Sound sources are further scaled by the module's plug-in volume and its two divisors.
    gain = (static_cast<float>(levels.pluginVolume) / levels.volumeDivisor) * (gain / levels.gainDivisor);
  }
  m_outputGain = gain;
}

void IMixPlugin::SetDryRatio(float ratio) {
  if (m_slot != nullptr)
    m_slot->m_dryRatio = ClampUnit(ratio);
}

void IMixPlugin::MixOutput(float* outLeft, float* outRight, const float* wetLeft, const float* wetRight,
                           std::uint32_t frames) {
  const float* dryLeft = m_buffers.GetInputBuffer(0);
  const float* dryRight = m_buffers.GetInputBuffer(1);
  // Without dry input buffers nothing is mixed, not even the effect.
  if (dryLeft == nullptr || dryRight == nullptr)
    return;
  // Never more frames than one buffer holds.
  frames = std::min(frames, BufferFrames);

  const bool soundSource = IsSoundSource();
  const std::uint8_t routing = m_slot != nullptr ? m_slot->m_info.m_routingFlags : 0;
  // Sound sources always mix normally and keep their dry part at full level.
  const std::uint8_t mode =
      (soundSource || m_slot == nullptr) ? std::uint8_t(PluginMixNormal) : m_slot->m_info.m_mixMode;
  const float dryRatio = m_slot != nullptr ? m_slot->m_dryRatio : 0.0f;
  const bool expand = (routing & PluginExpandMix) != 0;

  float wetFactor = 1.0f - dryRatio;
  float dryFactor = soundSource ? 1.0f : dryRatio;
  if (InputChannelCount() > 0 && expand) {
    // Both factors then span -1..1, so the mix can also subtract one signal from the other.
    dryFactor = 1.0f - 2.0f * wetFactor;
    wetFactor = 2.0f * wetFactor - 1.0f;
  }
  wetFactor *= m_outputGain;
  dryFactor *= m_outputGain;

  switch (mode) {
  case PluginMixNormal:
    // Normal mode adds to what the output buffers already hold.
    for (std::uint32_t i = 0; i < frames; ++i) {
      outLeft[i] += dryLeft[i] * dryFactor + wetLeft[i] * wetFactor;
      outRight[i] += dryRight[i] * dryFactor + wetRight[i] * wetFactor;
    }
    break;
  case PluginMixWetSubtract:
    for (std::uint32_t i = 0; i < frames; ++i) {
      outLeft[i] = outLeft[i] + dryLeft[i] - wetLeft[i] * wetFactor;
      outRight[i] = outRight[i] + dryRight[i] - wetRight[i] * wetFactor;
    }
    break;
  case PluginMixDrySubtract:
    for (std::uint32_t i = 0; i < frames; ++i) {
      outLeft[i] = outLeft[i] + wetLeft[i] - dryLeft[i] * dryFactor;
      outRight[i] = outRight[i] + wetRight[i] - dryRight[i] * dryFactor;
    }
    break;
  case PluginMixMixSubtract:
    for (std::uint32_t i = 0; i < frames; ++i) {
      outLeft[i] = outLeft[i] + dryLeft[i] * wetFactor - wetLeft[i];
      outRight[i] = outRight[i] + dryRight[i] * wetFactor - wetRight[i];
    }
    break;
  case PluginMixMiddleSubtract:
    for (std::uint32_t i = 0; i < frames; ++i) {
      const float left = outLeft[i] + dryLeft[i];
      const float right = outRight[i] + dryRight[i];
      const float middle = (left + right) * 0.5f;
      outLeft[i] = left + wetLeft[i] * wetFactor - 2.0f * middle;
      outRight[i] = right + wetRight[i] * wetFactor - 2.0f * middle;
    }
    break;
  case PluginMixLeftRightBalance:
    if (expand) {
      wetFactor *= 0.5f;
      dryFactor *= 0.5f;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
      const float a = wetLeft[i] - dryLeft[i];
      const float b = dryRight[i] - wetRight[i];
      outLeft[i] += b * dryFactor + a * wetFactor;
      outRight[i] += b * wetFactor + a * dryFactor;
    }
    break;
  default:
    // Unknown modes mix nothing of the effect.
    break;
  }

  // Keep-dry adds the untouched input once more on top of any mode, except for sound sources.
  if ((routing & PluginKeepDry) != 0 && !soundSource) {
    for (std::uint32_t i = 0; i < frames; ++i) {
      outLeft[i] += dryLeft[i];
      outRight[i] += dryRight[i];
    }
  }
}

}  // namespace Korvane
