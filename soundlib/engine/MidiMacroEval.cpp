// MIDI macros: evaluates a macro text for one channel into MIDI bytes, splits them into messages and
// sends them. Four-byte internal messages (F0 F0 / F0 F1) set the channel's resonant filter and the
// mix plug-ins' dry/wet ratio and parameters; everything else goes to the channel's plug-in. Called
// by the per-channel tick preparation for the macro commands and by the song-length simulation,
// whose plug-in changes are recorded in the play state instead of being applied.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "soundlib/model/MidiEvents.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/effect_plugins/MidiPlugin.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "zrk/base/numeric.hpp"

namespace Korvane {

namespace {

// A 0..256 volume as a MIDI velocity 1..127.
std::uint8_t VolumeToVelocity(std::int64_t volume) {
  // Velocity 0 would turn a note-on into a note-off, so any volume of 1 or less, negatives
  // included, still gives 1. Above that the volume is halved: 128 gives 64, 255 gives 127, and 256
  // and above are capped at 127.
  if (volume <= 1)
    return 1;
  if (volume >= 256)
    return 127;
  return static_cast<std::uint8_t>(volume / 2);
}

// A 0..256 pan as a controller value 0..127.
std::uint8_t PanToController(std::int32_t pan) {
  // Without this case pan 256 would give 128, which is outside the 7-bit controller range. Below
  // it, negative pans clamp to 0, and pan 200 gives 100.
  if (pan >= 256)
    return 127;
  return static_cast<std::uint8_t>(std::clamp(pan, 0, 255) / 2);
}

// Only uppercase A–F count as hex digits, so lowercase a, b and c stay free as macro variables. -1
// marks a character that is not a digit.
int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9')
    return ch - '0';
  if (ch >= 'A' && ch <= 'F')
    return ch - 'A' + 10;
  return -1;
}

}  // namespace

// Returns how many messages were handed to SendMidiMessage. Messages that SendMidiMessage then
// ignores are counted too.
std::uint32_t CSoundFile::ProcessMidiMacro(PlaybackState& playState, std::uint32_t channel, bool smooth,
                                           const MacroText& macro, std::uint8_t param, std::uint8_t plugin) {
  if (channel >= MaxPlayingChannels)
    return 0;
  // The macro text need not be zero-terminated, so its length is bounded by the array size.
  const std::size_t length = strnlen(macro.data(), macro.size());
  std::vector<std::uint8_t>& buffer = playState.macroBuffer;
  // Each character of the text yields at most one byte: two hex digits make one byte, and each
  // variable or lone digit makes one. So `length` bytes always suffice, and the extra byte is
  // where an unterminated SysEx gets its closing F7.
  buffer.resize(length + 1);
  std::size_t count = EvaluateMacroText(playState, channel, smooth, macro.data(), length, buffer, param, plugin);

  std::size_t pos = 0;
  // Only channel messages (80–EF) become the running status. System messages at F0 and above leave
  // it unchanged.
  std::uint8_t runningStatus = 0;
  std::uint32_t messages = 0;
  while (pos < count) {
    const std::uint8_t status = buffer[pos];
    std::size_t messageLength;
    // An internal message (F0 F0 / F0 F1) is always exactly four bytes and has no F7. With fewer
    // than four bytes left, it is treated as an ordinary SysEx instead.
    if (status == 0xF0 && count - pos >= 4 && (buffer[pos + 1] == 0xF0 || buffer[pos + 1] == 0xF1)) {
      messageLength = 4;
    } else if (status == 0xF0) {
      const auto end = std::find(buffer.begin() + static_cast<std::ptrdiff_t>(pos) + 1,
                                 buffer.begin() + static_cast<std::ptrdiff_t>(count), std::uint8_t{0xF7});
      if (end == buffer.begin() + static_cast<std::ptrdiff_t>(count)) {
        // An unterminated SysEx is closed after its last byte; the buffer has room for one more.
        if (count >= buffer.size())
          buffer.push_back(0);
        buffer[count++] = 0xF7;
        messageLength = count - pos;
      } else {
        // The length includes the F7 itself.
        messageLength = static_cast<std::size_t>(end - buffer.begin()) - pos + 1;
      }
    } else if (status >= 0x80) {
      // A message cut short at the end of the buffer is sent with only the bytes that are left.
      messageLength = std::min<std::size_t>(GetMidiEventLength(status), count - pos);
      if (status < 0xF0)
        runningStatus = status;
    } else if (runningStatus != 0 && pos > 0) {
      // Running status: the data bytes repeat the last status.
      pos--;
      // This overwrites the last byte of the message just sent, which is no longer needed. The
      // status byte then sits directly before its data bytes, so one contiguous span can be sent.
      // `pos > 0` guarantees there is a byte to overwrite.
      buffer[pos] = runningStatus;
      messageLength = std::min<std::size_t>(GetMidiEventLength(runningStatus), count - pos);
    } else {
      // A data byte with no status to repeat is dropped.
      pos++;
      continue;
    }
    // A zero length would never advance `pos`, so the remaining bytes are dropped instead of
    // looping forever.
    if (messageLength == 0)
      break;
    SendMidiMessage(playState, channel, smooth, std::span<const std::uint8_t>(buffer.data() + pos, messageLength),
                    plugin);
    messages++;
    pos += messageLength;
  }
  return messages;
}

// Pairs of hex digits become bytes, and lowercase letters insert values taken from the channel.
// Returns the number of bytes written, which is never more than `out.size()`.
std::uint32_t CSoundFile::EvaluateMacroText(PlaybackState& playState, std::uint32_t channel, bool smooth,
                                            const char* text, std::size_t length, std::span<std::uint8_t> out,
                                            std::uint8_t param, std::uint8_t plugin) {
  if (channel >= MaxPlayingChannels || text == nullptr)
    return 0;
  ChannelState& chn = playState.channels[channel];
  // A MIDI plug-in answers 'c' with the channel it plays the note on; otherwise the instrument does.
  const std::uint32_t macroPlugin =
      plugin != 0 ? plugin : GetChannelPlugin(playState, channel, ChannelPluginSettingsIgnoreMutes, false);
  const IMidiPlugin* midiPlugin = nullptr;
  // Slots are 1-based here, and 0 means the channel has none. dynamic_cast yields null when the
  // slot holds a plug-in that is not a MIDI plug-in.
  if (macroPlugin >= 1 && macroPlugin <= MaxMixPlugins)
    midiPlugin = dynamic_cast<const IMidiPlugin*>(m_MixPlugins[macroPlugin - 1].m_plugin.get());
  const InstrumentRecord* ins = chn.instrument;
  std::size_t written = 0;
  // SIZE_MAX means no F0 has been written yet. `put` records the position of every F0 byte,
  // whichever character produced it, as the start that `s` checksums from.
  std::size_t lastSysexStart = SIZE_MAX;
  bool halfPending = false;
  std::uint8_t pending = 0;
  bool seenZ = false;
  bool storeParameter = false;

  const auto put = [&](std::uint8_t value) {
    // Bytes beyond the output's size are silently dropped.
    if (written >= out.size())
      return;
    if (value == 0xF0)
      lastSysexStart = written;
    out[written++] = value;
  };
  // A lone digit becomes a whole byte 0..15. For example, "9n" writes 09 followed by the note.
  const auto closeHalfByte = [&] {
    if (halfPending) {
      put(pending);
      halfPending = false;
    }
  };
  const auto putDigit = [&](std::uint8_t digit) {
    if (!halfPending) {
      pending = digit;
      halfPending = true;
    } else {
      // The first digit is the high nibble: "9" then "0" gives 0x90.
      put(static_cast<std::uint8_t>(pending * 16 + digit));
      halfPending = false;
    }
  };

  for (std::size_t i = 0; i < length && written < out.size(); i++) {
    const char ch = text[i];
    if (const int digit = HexDigit(ch); digit >= 0) {
      putDigit(static_cast<std::uint8_t>(digit));
      continue;
    }
    std::int64_t value = -1;
    switch (ch) {
    case 'c':
      // 'c' supplies a single nibble, so "9c" on MIDI channel 3 gives 0x93. 255 means the plug-in
      // leaves the choice to the instrument. Without an instrument the nibble is 0.
      if (const std::uint8_t own =
              midiPlugin != nullptr ? midiPlugin->GetMidiChannel(chn, static_cast<std::uint16_t>(channel)) : 255;
          own != 255)
        putDigit(own & 0x0F);
      else
        putDigit(ins != nullptr ? ins->ResolveMidiChannel(chn, channel) & 0x0F : 0);
      // Unlike other variables, this continues without closing the half byte, because 'c' is
      // itself a half byte.
      continue;
    // Bank and program are stored 1-based, with 0 meaning none. Bank 300 becomes 299, so 'a' gives
    // 299 >> 7 = 2 and 'b' gives 299 & 0x7F = 43.
    case 'a': value = (ins != nullptr && ins->m_midiBank != 0) ? ((ins->m_midiBank - 1) >> 7) & 0x7F : 0; break;
    case 'b': value = (ins != nullptr && ins->m_midiBank != 0) ? (ins->m_midiBank - 1) & 0x7F : 0; break;
    case 'p': value = (ins != nullptr && ins->m_midiProgram != 0) ? (ins->m_midiProgram - 1) & 0x7F : 0; break;
    case 'n': value = IsRegularNote(chn.lastNote) ? chn.lastNote - 1 : 0; break;
    // Voices past the pattern channels report their 1-based master channel, converted to 0-based.
    case 'h':
      if (channel < m_nChannels || chn.masterChannel == 0)
        value = channel & 0x7F;
      else
        value = (chn.masterChannel - 1) & 0x7F;
      break;
    case 'm': value = (chn.flags & ChnBackwards) ? 1 : 0; break;
    // The high byte of the offset memory: 0x1234 gives 0x12.
    case 'o': value = (chn.offsetMemory / 256) & 0xFF; break;
    case 'x': value = PanToController(chn.pan); break;
    case 'y': value = PanToController(chn.realPan); break;
    case 'v': {
      const bool swing = m_playBehaviour[CompatSwingAsOffset] || m_playBehaviour[CompatVelocityIncludesSwing];
      const std::int64_t volume = static_cast<std::int64_t>(chn.volume) + (swing ? chn.volumeSwing : 0);
      // The factors are scaled down by 2^20. For example, 256, 256, 64 and 64 give 2^28 / 2^20 =
      // 256, which is velocity 127.
      const std::int64_t w = volume * playState.globalVolume * chn.channelVolume * chn.instrumentVolume / (1 << 20);
      value = VolumeToVelocity(zrk::saturate_cast_int64_to_int32(w));
      break;
    }
    case 'u': {
      // The calculated volume is scaled down by 2^26 rather than 2^20.
      const std::int64_t w = static_cast<std::int64_t>(chn.calculatedVolume) * chn.channelVolume *
                             chn.instrumentVolume * playState.globalVolume / (1 << 26);
      value = VolumeToVelocity(zrk::saturate_cast_int64_to_int32(w));
      break;
    }
    case 's': {
      // An s that writes nothing leaves a pending half byte open, like any ignored character.
      const std::size_t end = written + (halfPending ? 1 : 0);
      // A checksum needs more than four bytes after the last F0, counting a pending half byte. It
      // then covers every byte after the F0 and the four bytes that follow it.
      if (lastSysexStart == SIZE_MAX || end - lastSysexStart <= 4)
        continue;
      closeHalfByte();
      std::uint32_t sum = 0;
      for (std::size_t b = lastSysexStart + 5; b < written; b++)
        sum += out[b];
      // This is the 7-bit two's complement of the sum. Bytes 40 00 7F sum to 0xBF, giving 0x41,
      // and 0xBF + 0x41 = 0x100 has zero low bits.
      put(static_cast<std::uint8_t>((0u - sum) & 0x7F));
      continue;
    }
    case 'z': {
      closeHalfByte();
      // Internal messages are smoothed when they are sent, not here.
      const bool internalValue = written >= 3 && out[written - 3] == 0xF0 && out[written - 2] >= 0xF0;
      const bool glide = smooth && chn.lastSmoothMacroValue < 0x80 && !internalValue;
      if (glide) {
        // This steps toward `param` so that it arrives on the row's last tick. From 0 toward 100
        // with 4 ticks left, the step gives 25.
        const float target = playState.GlideValue(chn.lastSmoothMacroValue, param);
        value = zrk::saturate_round_to_uint8(target);
        chn.lastSmoothMacroValue = static_cast<std::uint8_t>(value);
      } else {
        value = param;
      }
      // Only the first `z` decides the end-of-macro store. After a glide, `lastSmoothMacroValue`
      // already holds the glided step and must not be replaced by the target.
      if (!seenZ) {
        seenZ = true;
        storeParameter = !glide;
      }
      break;
    }
    default: continue;
    }
    closeHalfByte();
    put(static_cast<std::uint8_t>(value));
  }
  closeHalfByte();
  // Parameters of 0x80 and above are never remembered as a glide start.
  if (storeParameter && param < 0x80)
    chn.lastSmoothMacroValue = param;
  return static_cast<std::uint32_t>(written);
}

void CSoundFile::SendMidiMessage(PlaybackState& playState, std::uint32_t channel, bool smooth,
                                 std::span<const std::uint8_t> message, std::uint8_t plugin) {
  if (message.empty() || channel >= MaxPlayingChannels)
    return;
  ChannelState& chn = playState.channels[channel];
  const std::uint8_t status = message[0];
  // These are the MIDI real-time Start, Stop and Reset bytes. Only pattern channels are reset,
  // never the extra voices.
  if (status == 0xFA || status == 0xFC || status == 0xFF) {
    // Start, stop and reset open every channel's filter.
    for (std::uint32_t c = 0; c < std::min<std::uint32_t>(m_nChannels, MaxPatternChannels); c++) {
      playState.channels[c].cutoff = 127;
      playState.channels[c].resonance = 0;
    }
  }

  const std::uint32_t slot =
      plugin != 0 ? plugin : GetChannelPlugin(playState, channel, ChannelPluginSettingsIgnoreMutes, false);
  IMixPlugin* instance = PluginInSlot(slot);

  // Internal messages are applied directly and never reach a plug-in as MIDI.
  if (message.size() == 4 && status == 0xF0 && (message[1] == 0xF0 || message[1] == 0xF1)) {
    const std::uint8_t command = message[2], value = message[3];
    const auto glide = [&](float current, float target) {
      return smooth ? playState.GlideValue(current, target) : target;
    };
    const auto setupFilter = [&] { ComputeChannelFilter(chn, !(chn.flags & ChnFilter), 256); };
    std::int32_t parameter = -1;
    if (message[1] == 0xF1) {
      // F0 F1 reaches parameters 128..255, and F0 F0 with a command of 0x80 or more reaches
      // parameters 0..127. For example, F0 F0 85 40 sets parameter 5 to 64/127 ≈ 0.504.
      parameter = command + 0x80;
    } else if (command >= 0x80) {
      parameter = command & 0x7F;
    } else if (command == 0x00 && value < 0x80) {
      chn.cutoff = zrk::saturate_round_to_uint8(glide(chn.cutoff, value));
      chn.savedCutoff = 0;
      setupFilter();
    } else if (command == 0x01 && value < 0x80) {
      chn.resonance = zrk::saturate_round_to_uint8(glide(chn.resonance, value));
      chn.savedResonance = 0;
      setupFilter();
    } else if (command == 0x02 && value < 0x20) {
      // Values 00–0F select mode 0, and values 10–1F select mode 1.
      chn.filterMode = value >> 4;
      setupFilter();
    } else if (command == 0x03 && value < 0x80 && instance != nullptr) {
      // The scale is inverted: value 0 gives dry ratio 1.0, and 127 gives 0.0.
      const float ratio = static_cast<float>(127 - value) / 127.0f;
      if (playState.pluginStateRecord) {
        // Records are keyed by the 0-based slot, while `slot` is 1-based.
        playState.pluginStateRecord->dryRatios[slot - 1] = ratio;
      } else {
        float& dry = m_MixPlugins[slot - 1].m_dryRatio;
        dry = std::clamp(glide(dry, ratio), 0.0f, 1.0f);
      }
    }
    if (parameter >= 0 && value < 0x80 && instance != nullptr) {
      const float target = static_cast<float>(value) / 127.0f;
      const auto index = static_cast<std::uint32_t>(parameter);
      if (playState.pluginStateRecord)
        playState.pluginStateRecord->parameters[{slot - 1, index}] = target;
      else
        instance->SetParameter(index, smooth ? glide(instance->GetParameter(index), target) : target);
    }
    return;
  }

  // A seek's walk through the song sends no MIDI.
  if (playState.pluginStateRecord)
    return;
  // A voice beyond the pattern channels only sends if its 1-based master is a pattern channel.
  const bool routed = channel < m_nChannels || (chn.masterChannel >= 1 && chn.masterChannel <= m_nChannels);
  if (!routed || (chn.flags & ChnPluginBypass) || instance == nullptr)
    return;
  if (status == 0xF0) {
    instance->SendSysex(std::as_bytes(message));
    return;
  }
  // The short message is packed with the status in the low byte: 90 3C 64 becomes 0x00643C90.
  const std::size_t length = std::min<std::size_t>(GetMidiEventLength(status), message.size());
  std::uint32_t shortMessage = 0;
  for (std::size_t b = 0; b < length && b < 3; b++)
    shortMessage |= static_cast<std::uint32_t>(message[b]) << (8 * b);
  instance->SendMidi(shortMessage);
}

}  // namespace Korvane
