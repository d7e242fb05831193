// MIDI macros at play time: a macro text is evaluated into bytes for one channel, the bytes are cut
// into MIDI messages, and each message either drives the engine itself (the channel's resonant
// filter, a plug-in's dry/wet ratio or parameters) or goes to the channel's mix plug-in. Called by
// the per-channel tick preparation for macro commands and by the song-length simulation.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "soundlib/MidiEvents.hpp"
#include "soundlib/ModInstrument.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"

namespace Korvane {

namespace {

constexpr std::uint8_t SysexStart = 0xF0;
constexpr std::uint8_t SysexEnd = 0xF7;
// A last smooth value at or above this means the channel has none.
constexpr std::uint8_t NoSmoothValue = 0x80;

// A 0..256 (or wider) scale brought to a MIDI data byte: 1 at the bottom so that a note-on never
// turns into a note-off, 127 at the top.
std::uint8_t VolumeToMidiByte(std::int64_t w) {
  w = std::clamp<std::int64_t>(w, INT32_MIN, INT32_MAX);
  if (w <= 1)
    return 1;
  if (w >= 256)
    return 127;
  return static_cast<std::uint8_t>(w / 2);
}

std::uint8_t PanToMidiByte(std::int32_t pan) {
  if (pan >= 256)
    return 127;
  return static_cast<std::uint8_t>(std::max(pan, 0) / 2);
}

std::uint8_t RoundedGlide(const PlaybackState& playState, std::uint8_t current, std::uint8_t target) {
  const float value = std::round(playState.GlideValue(current, target));
  return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The plug-in a macro talks to: the one it names, else the channel's own; null when that slot is
// out of range or empty.
IMixPlugin* MacroPlugin(const CSoundFile& sndFile, const PlaybackState& playState, std::uint32_t channel,
                               std::uint8_t plugin, std::uint32_t& slot) {
  slot = plugin != 0 ? plugin
                     : sndFile.GetChannelPlugin(playState, channel, CSoundFile::ChannelPluginSettingsIgnoreMutes, false);
  if (slot < 1 || slot > MaxMixPlugins)
    return nullptr;
  return sndFile.m_MixPlugins[slot - 1].m_plugin.get();
}

} // namespace

void CSoundFile::ProcessMidiMacro(PlaybackState& playState, std::uint32_t channel, bool smooth, const MacroText& macro,
                                  std::uint8_t param, std::uint8_t plugin) {
  if (channel >= MaxPlayingChannels)
    return;
  const std::size_t textLength =
      static_cast<std::size_t>(std::find(macro.begin(), macro.end(), '\0') - macro.begin());
  std::vector<std::uint8_t>& buffer = playState.macroBuffer;
  buffer.assign(textLength + 1, 0);
  const std::size_t count = EvaluateMacroText(playState, channel, smooth, macro.data(), textLength, buffer, param, plugin);

  std::uint8_t runningStatus = 0;
  std::size_t pos = 0;
  while (pos < count) {
    const std::uint8_t status = buffer[pos];
    std::size_t start = pos;
    std::size_t length = 0;
    if (status == SysexStart) {
      if (count - pos >= 4 && buffer[pos + 1] >= 0xF0 && buffer[pos + 1] <= 0xF1) {
        length = 4;  // internal message
      } else {
        const auto end = std::find(buffer.begin() + static_cast<std::ptrdiff_t>(pos) + 1,
                                   buffer.begin() + static_cast<std::ptrdiff_t>(count), SysexEnd);
        if (end != buffer.begin() + static_cast<std::ptrdiff_t>(count)) {
          length = static_cast<std::size_t>(end - buffer.begin()) - pos + 1;
        } else {
          // An unterminated SysEx still reaches the plug-in as a whole message.
          if (buffer.size() <= count)
            buffer.resize(count + 1);
          buffer[count] = SysexEnd;
          length = count + 1 - pos;
        }
      }
    } else if (status >= 0x80) {
      length = std::min<std::size_t>(GetMidiEventLength(status), count - pos);
      if (status < 0xF0)
        runningStatus = status;
    } else if (runningStatus != 0) {
      // The byte before was the end of the previous message, already sent.
      start = pos - 1;
      buffer[start] = runningStatus;
      length = std::min<std::size_t>(GetMidiEventLength(runningStatus), count - start);
    } else {
      pos++;
      continue;
    }
    if (length == 0)
      break;
    SendMidiMessage(playState, channel, smooth, std::span<const std::uint8_t>(buffer.data() + start, length), plugin);
    pos = start + length;
  }
}

std::uint32_t CSoundFile::EvaluateMacroText(PlaybackState& playState, std::uint32_t channel, bool smooth,
                                            const char* text, std::size_t length, std::span<std::uint8_t> out,
                                            std::uint8_t param, std::uint8_t /*plugin*/) {
  if (channel >= MaxPlayingChannels || text == nullptr)
    return 0;
  ChannelState& chn = playState.channels[channel];
  const InstrumentRecord* ins = chn.instrument;

  std::size_t outPos = 0;
  bool halfPending = false;
  std::size_t lastSysexStart = SIZE_MAX;
  // Whether the first z of the text took the plain parameter (and so stores it as the last value).
  enum class SmoothUpdate { Undecided, StoreParameter, Keep } smoothUpdate = SmoothUpdate::Undecided;

  const auto closeByte = [&]() {
    if (out[outPos] == SysexStart)
      lastSysexStart = outPos;
    outPos++;
  };

  for (std::size_t i = 0; i < length && outPos < out.size(); i++) {
    const char c = text[i];
    int digit = HexDigitValue(c);
    if (c == 'c') {
      // No plug-in here keeps MIDI channels of its own, so the instrument's setting decides.
      digit = ins != nullptr ? ins->ResolveMidiChannel(chn, channel) & 0x0F : 0;
    }
    if (digit >= 0) {
      if (!halfPending) {
        out[outPos] = static_cast<std::uint8_t>(digit);
        halfPending = true;
      } else {
        out[outPos] = static_cast<std::uint8_t>(out[outPos] * 16 + digit);
        halfPending = false;
        closeByte();
      }
      continue;
    }

    std::uint8_t value = 0;
    switch (c) {
    case 'a':
      value = (ins != nullptr && ins->m_midiBank != 0) ? ((ins->m_midiBank - 1) >> 7) & 0x7F : 0;
      break;
    case 'b':
      value = (ins != nullptr && ins->m_midiBank != 0) ? (ins->m_midiBank - 1) & 0x7F : 0;
      break;
    case 'p':
      value = (ins != nullptr && ins->m_midiProgram != 0) ? (ins->m_midiProgram - 1) & 0x7F : 0;
      break;
    case 'n':
      value = IsRegularNote(chn.lastNote) ? static_cast<std::uint8_t>(chn.lastNote - 1) : 0;
      break;
    case 'h':
      value = channel < m_nChannels ? static_cast<std::uint8_t>(channel & 0x7F)
                                    : static_cast<std::uint8_t>((chn.masterChannel - 1u) & 0x7F);
      break;
    case 'm':
      value = (chn.flags & ChnBackwards) ? 1 : 0;
      break;
    case 'o':
      value = static_cast<std::uint8_t>((chn.offsetMemory >> 8) & 0xFF);
      break;
    case 'x':
      value = PanToMidiByte(chn.pan);
      break;
    case 'y':
      value = PanToMidiByte(chn.realPan);
      break;
    case 'v': {
      std::int64_t volume = chn.volume;
      if (m_playBehaviour[CompatSwingAsOffset] || m_playBehaviour[CompatVelocityIncludesSwing])
        volume += chn.volumeSwing;
      const std::int64_t w = volume * playState.globalVolume * chn.channelVolume * chn.instrumentVolume;
      value = VolumeToMidiByte(w / (std::int64_t{1} << 20));
      break;
    }
    case 'u': {
      const std::int64_t w = std::int64_t{chn.calculatedVolume} * chn.channelVolume * chn.instrumentVolume *
                             static_cast<std::int64_t>(playState.globalVolume);
      value = VolumeToMidiByte(w / (std::int64_t{1} << 26));
      break;
    }
    case 's': {
      const std::size_t end = outPos + (halfPending ? 1 : 0);
      if (lastSysexStart == SIZE_MAX || end - lastSysexStart <= 4)
        continue;
      break;  // computed below, once the pending half byte is part of the sum
    }
    case 'z':
      break;  // computed below, once its position is known
    default:
      continue;
    }

    if (halfPending) {
      halfPending = false;
      closeByte();
      if (outPos >= out.size())
        break;
    }
    if (c == 's') {
      // Roland checksum over the address and data, which start five bytes after the F0.
      std::uint32_t sum = 0;
      for (std::size_t k = lastSysexStart + 5; k < outPos; k++)
        sum += out[k];
      value = static_cast<std::uint8_t>((0u - sum) & 0x7F);
    } else if (c == 'z') {
      // Internal messages glide on their own when sent, so their value byte stays the parameter.
      const bool internalValue = outPos >= 3 && out[outPos - 3] == SysexStart && out[outPos - 2] >= 0xF0;
      if (smooth && chn.lastSmoothMacroValue < NoSmoothValue && !internalValue) {
        value = RoundedGlide(playState, chn.lastSmoothMacroValue, param);
        chn.lastSmoothMacroValue = value;
        if (smoothUpdate == SmoothUpdate::Undecided)
          smoothUpdate = SmoothUpdate::Keep;
      } else {
        value = param;
        if (smoothUpdate == SmoothUpdate::Undecided)
          smoothUpdate = SmoothUpdate::StoreParameter;
      }
    }
    out[outPos] = value;
    closeByte();
  }
  if (halfPending)
    closeByte();
  if (smoothUpdate == SmoothUpdate::StoreParameter && param < NoSmoothValue)
    chn.lastSmoothMacroValue = param;
  return static_cast<std::uint32_t>(outPos);
}

void CSoundFile::SendMidiMessage(PlaybackState& playState, std::uint32_t channel, bool smooth,
                                 std::span<const std::uint8_t> message, std::uint8_t plugin) {
  if (message.empty() || channel >= MaxPlayingChannels)
    return;
  ChannelState& chn = playState.channels[channel];

  const std::uint8_t status = message[0];
  if (status == 0xFA || status == 0xFC || status == 0xFF) {
    // Start, stop and reset open every channel's filter again.
    for (std::uint32_t c = 0; c < m_nChannels && c < MaxPatternChannels; c++) {
      playState.channels[c].cutoff = 127;
      playState.channels[c].resonance = 0;
    }
  }

  if (message.size() == 4 && status == SysexStart && (message[1] == 0xF0 || message[1] == 0xF1)) {
    const std::uint8_t command = message[2];
    const std::uint8_t value = message[3];
    if (value >= 0x80)
      return;
    const auto setUpFilter = [&]() {
      const bool wasActive = (chn.flags & ChnFilter) != 0;
      ComputeChannelFilter(chn, !wasActive, 256);
    };
    std::uint32_t parameter = 0;
    if (message[1] == 0xF1) {
      parameter = command + 0x80u;
    } else if (command >= 0x80) {
      parameter = command & 0x7Fu;
    } else {
      switch (command) {
      case 0x00:
        chn.cutoff = smooth ? RoundedGlide(playState, chn.cutoff, value) : value;
        chn.savedCutoff = 0;
        setUpFilter();
        break;
      case 0x01:
        chn.resonance = smooth ? RoundedGlide(playState, chn.resonance, value) : value;
        chn.savedResonance = 0;
        setUpFilter();
        break;
      case 0x02:
        if (value < 0x20) {
          chn.filterMode = value >> 4;
          setUpFilter();
        }
        break;
      case 0x03: {
        std::uint32_t slot = 0;
        if (MacroPlugin(*this, playState, channel, plugin, slot) == nullptr)
          break;
        float ratio = static_cast<float>(127 - value) / 127.0f;
        if (playState.pluginStateRecord) {
          playState.pluginStateRecord->dryRatios[slot - 1] = ratio;
          break;
        }
        float& dryRatio = m_MixPlugins[slot - 1].m_dryRatio;
        if (smooth)
          ratio = playState.GlideValue(dryRatio, ratio);
        dryRatio = std::clamp(ratio, 0.0f, 1.0f);
        break;
      }
      default:
        break;
      }
      return;
    }

    std::uint32_t slot = 0;
    IMixPlugin* instance = MacroPlugin(*this, playState, channel, plugin, slot);
    if (instance == nullptr)
      return;
    float target = static_cast<float>(value) / 127.0f;
    if (playState.pluginStateRecord) {
      playState.pluginStateRecord->parameters[{slot - 1, parameter}] = target;
      return;
    }
    if (smooth)
      target = playState.GlideValue(instance->GetParameter(parameter), target);
    instance->SetParameter(parameter, target);
    return;
  }

  // Plain MIDI: dropped while a seek records, and only a pattern channel (or a voice that came from
  // one) plays through a plug-in.
  if (playState.pluginStateRecord)
    return;
  if (channel >= m_nChannels && (chn.masterChannel < 1 || chn.masterChannel > m_nChannels))
    return;
  if (chn.flags & ChnPluginBypass)
    return;
  std::uint32_t slot = 0;
  IMixPlugin* instance = MacroPlugin(*this, playState, channel, plugin, slot);
  if (instance == nullptr)
    return;
  if (status == SysexStart) {
    instance->SendSysex(std::as_bytes(message));
    return;
  }
  const std::size_t used = std::min<std::size_t>(GetMidiEventLength(status), message.size());
  std::uint32_t shortMessage = 0;
  for (std::size_t k = 0; k < used && k < 3; k++)
    shortMessage |= std::uint32_t{message[k]} << (8 * k);
  instance->SendMidi(shortMessage);
}

} // namespace Korvane
