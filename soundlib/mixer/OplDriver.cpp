// The FM voice driver: voice allocation for tracker channels and the register writes for patches,
// notes, volumes and pans, over the FM chip model. The module object creates the driver
// (EnsureOplChip); the engine calls the note operations and the render loop calls Render.
#include "soundlib/mixer/OplDriver.hpp"

#include <algorithm>
#include <limits>

#include "soundlib/Sndfile.hpp"

namespace Korvane {

// Initialize creates the emulator only on this first call.
OplDriver::OplDriver(std::uint32_t mixRate) { Initialize(mixRate); }

OplDriver::~OplDriver() = default;

// Later calls change only the emulator's rate and keep its chip state. Both paths then reset the
// driver's voice tables.
void OplDriver::Initialize(std::uint32_t mixRate) {
  if (!m_emulator) {
    m_emulator = std::make_unique<OplEmulator>();
    m_emulator->Reset(mixRate);
  } else {
    m_emulator->SetSampleRate(mixRate);
  }
  Reset();
}

void OplDriver::Reset() {
  // Notes are cut, releasing their voices, only after SetFrequency has started one; the tables
  // below are cleared in either case.
  if (m_noteStarted) {
    for (std::uint16_t channel = 0; channel < m_channelVoice.size(); channel++)
      CutNote(channel, true);
    m_noteStarted = false;
  }
  m_keyShadow.fill(0);
  m_voiceOwner.fill(NoOwner);
  m_channelVoice.fill(NoVoice);
  if (m_emulator) {
    // Writes two fixed chip registers every time the voice tables are reset.
    m_emulator->WriteRegister(0x105, 1);
    m_emulator->WriteRegister(0x104, 0);
  }
}

void OplDriver::Render(std::int32_t* mixBuffer, std::uint32_t frames, std::uint32_t volumeFactor) {
  // Render adds nothing until SetFrequency has started a note.
  if (!m_noteStarted || !m_emulator)
    return;
  // Worked: volumeFactor 65536 gives (65536 * 6169) >> 16 = 6169 per sample unit.
  const std::int64_t gain = static_cast<std::int64_t>((std::uint64_t{volumeFactor} * 6169u) >> 16);
  // A huge OPL volume ctl must not wrap the 32-bit mix buffer.
  const auto add = [](std::int32_t& target, std::int64_t value) {
    target = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        target + value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  };
  for (std::uint32_t i = 0; i < frames; i++) {
    std::int16_t left, right;
    m_emulator->Sample(left, right);
    add(mixBuffer[2 * i], left * gain);
    add(mixBuffer[2 * i + 1], right * gain);
  }
}

std::uint8_t OplDriver::VoiceOfChannel(std::uint16_t channel) const {
  if (channel >= m_channelVoice.size())
    return NoVoice;
  const std::uint8_t voice = m_channelVoice[channel];
  // The 0x80 bit marks a voice this channel released but may reclaim, which is reported as no
  // voice.
  return voice & 0x80 ? NoVoice : voice;
}

// Search order: the channel's current voice, then its released voice, then the first free voice,
// then a stolen keyed-off voice.
std::uint8_t OplDriver::AssignVoice(std::uint16_t channel) {
  if (channel >= m_channelVoice.size())
    return NoVoice;
  std::uint8_t voice = m_channelVoice[channel];
  if (voice < VoiceCount)
    return voice;
  if (voice != NoVoice) {
    // A voice this channel let go of comes back to it unless someone else took it.
    voice &= 0x7F;
    if (voice < VoiceCount && (m_voiceOwner[voice] == NoOwner || m_voiceOwner[voice] == channel)) {
      m_voiceOwner[voice] = channel;
      return m_channelVoice[channel] = voice;
    }
  }
  for (std::uint8_t v = 0; v < VoiceCount; v++) {
    if (m_voiceOwner[v] == NoOwner) {
      m_voiceOwner[v] = channel;
      return m_channelVoice[channel] = v;
    }
  }
  // Every voice is taken: steal a keyed-off one, preferring the last one its owner released.
  std::uint8_t released = NoVoice, keyedOff = NoVoice;
  // Voices with the key bit 0x20 set in the shadow are skipped. Each loop keeps its last match,
  // the highest-numbered one; if every voice is keyed on, nothing is stolen.
  for (std::uint8_t v = 0; v < VoiceCount; v++) {
    if (m_keyShadow[v] & 0x20)
      continue;
    keyedOff = v;
    const std::uint16_t owner = m_voiceOwner[v];
    if (owner < m_channelVoice.size() && m_channelVoice[owner] == (v | 0x80))
      released = v;
  }
  const std::uint8_t stolen = released != NoVoice ? released : keyedOff;
  if (stolen == NoVoice)
    return NoVoice;
  // The previous owner loses even its 0x80 mark, so it cannot reclaim the voice.
  if (const std::uint16_t owner = m_voiceOwner[stolen]; owner < m_channelVoice.size())
    m_channelVoice[owner] = NoVoice;
  m_voiceOwner[stolen] = channel;
  return m_channelVoice[channel] = stolen;
}

void OplDriver::TransferVoice(std::uint16_t from, std::uint16_t to) {
  if (from >= m_channelVoice.size() || to >= m_channelVoice.size())
    return;
  const std::uint8_t voice = VoiceOfChannel(from);
  if (voice == NoVoice)
    return;
  m_voiceOwner[voice] = to;
  m_channelVoice[to] = voice;
  // The source ends with no voice and no release mark.
  m_channelVoice[from] = NoVoice;
}

std::uint8_t OplDriver::ActiveVoice(std::uint16_t channel) const {
  return m_emulator ? VoiceOfChannel(channel) : NoVoice;
}

void OplDriver::LoadPatch(std::uint16_t channel, const OplPatch& patch) {
  if (!m_emulator)
    return;
  // Assigns a voice if the channel has none, possibly stealing one.
  const std::uint8_t voice = AssignVoice(channel);
  if (voice == NoVoice)
    return;
  // Kept so SetVolume and SetPan can rebuild registers from the patch.
  m_patches[voice] = patch;
  // The carrier operator sits 3 registers above the modulator. Even patch bytes go to the
  // modulator, odd bytes to the carrier, and byte 10 to the channel register.
  const std::uint16_t modulator = OperatorRegisterOffset(voice), carrier = modulator + 3;
  static constexpr std::uint8_t OperatorRegisters[5] = {0x20, 0x40, 0x60, 0x80, 0xE0};
  for (int i = 0; i < 5; i++)
    m_emulator->WriteRegister(OperatorRegisters[i] + modulator, patch[2 * i]);
  for (int i = 0; i < 5; i++)
    m_emulator->WriteRegister(OperatorRegisters[i] + carrier, patch[2 * i + 1]);
  m_emulator->WriteRegister(0xC0 + ChannelRegisterOffset(voice), patch[10]);
}

void OplDriver::SetFrequency(std::uint16_t channel, std::uint32_t milliHertz, bool keyOff, bool beating) {
  const std::uint8_t voice = ActiveVoice(channel);
  if (voice == NoVoice)
    return;
  std::uint16_t fNumber = 1023;
  std::uint8_t block = 7;
  // Each block limit is half the one before it, and the first limit exceeded picks the block.
  // Worked: 440000 mHz exceeds 388026 at i = 3, so block 4. Then (440000 << 16 + 24858000) /
  // 49716000 = 580; adding half the divisor rounds to nearest.
  if (milliHertz <= 6208431) {
    static constexpr std::uint32_t BlockLimits[7] = {3104215, 1552107, 776053, 388026, 194013, 97006, 48503};
    block = 0;
    for (int i = 0; i < 7; i++) {
      if (milliHertz > BlockLimits[i]) {
        block = static_cast<std::uint8_t>(7 - i);
        break;
      }
    }
    const std::uint64_t scaled = std::uint64_t{milliHertz} << (20 - block);
    fNumber = static_cast<std::uint16_t>(std::min<std::uint64_t>((scaled + 24858000u) / 49716000u, 1023));
  }
  // Channels are detuned by a step or three so that unison notes beat against each other.
  if (beating)
    fNumber = static_cast<std::uint16_t>(std::min(fNumber + (channel & 3), 1023));
  // The shadow holds the fNumber's high two bits, the block in bits 2..4 and the key-on bit 0x20.
  // KeyOff clears only that bit, and AssignVoice reads it.
  m_keyShadow[voice] = static_cast<std::uint8_t>((fNumber >> 8) | (block << 2) | (keyOff ? 0 : 0x20));
  const std::uint16_t offset = ChannelRegisterOffset(voice);
  m_emulator->WriteRegister(0xA0 + offset, static_cast<std::uint8_t>(fNumber & 0xFF));
  m_emulator->WriteRegister(0xB0 + offset, m_keyShadow[voice]);
  // Enables Render and the note cut in Reset.
  m_noteStarted = true;
}

void OplDriver::KeyOff(std::uint16_t channel) {
  const std::uint8_t voice = ActiveVoice(channel);
  if (voice == NoVoice)
    return;
  m_keyShadow[voice] &= ~0x20;
  m_emulator->WriteRegister(0xB0 + ChannelRegisterOffset(voice), m_keyShadow[voice]);
}

void OplDriver::SetVolume(std::uint16_t channel, std::uint8_t volume, bool modulatorOnly) {
  const std::uint8_t voice = ActiveVoice(channel);
  if (voice == NoVoice)
    return;
  const OplPatch& patch = m_patches[voice];
  const std::uint16_t modulator = OperatorRegisterOffset(voice);
  // In additive mode the modulator is heard directly, so it follows the volume too.
  if ((patch[10] & 1) || modulatorOnly)
    m_emulator->WriteRegister(0x40 + modulator, ScaleOperatorLevel(volume, patch[2]));
  // Passing modulatorOnly leaves the carrier level untouched.
  if (!modulatorOnly)
    m_emulator->WriteRegister(0x40 + modulator + 3, ScaleOperatorLevel(volume, patch[3]));
}

void OplDriver::CutNote(std::uint16_t channel, bool releaseVoice) {
  const std::uint8_t voice = ActiveVoice(channel);
  if (voice == NoVoice)
    return;
  KeyOff(channel);
  SetVolume(channel, 0, false);
  if (releaseVoice) {
    m_voiceOwner[voice] = NoOwner;
    // The release mark lets AssignVoice hand this voice back if no other channel has taken it.
    m_channelVoice[channel] = voice | 0x80;
  }
}

int OplDriver::SetPan(std::uint16_t channel, std::uint32_t pan) {
  std::uint8_t sides = 0x30;
  int result = 0;
  // Worked: pan 200 selects 0x20 and returns 1, and pan 50 selects 0x10 and returns -1; 85..170
  // selects both sides. The result is returned even when the channel has no voice.
  if (pan > 170) {
    sides = 0x20;
    result = 1;
  } else if (pan < 85) {
    sides = 0x10;
    result = -1;
  }
  if (const std::uint8_t voice = ActiveVoice(channel); voice != NoVoice)
    m_emulator->WriteRegister(0xC0 + ChannelRegisterOffset(voice),
                              static_cast<std::uint8_t>((m_patches[voice][10] & ~0x30) | sides));
  return result;
}

void OplDriver::WriteRegister(std::uint16_t channel, std::uint16_t reg, std::uint8_t value) {
  (void)channel;
  if (m_emulator)
    m_emulator->WriteRegister(reg, value);
}

std::uint16_t OplDriver::ChannelRegisterOffset(std::uint8_t voice) {
  // Voices 0..8 map to 0..8 and voice 9 onward to 0x100 + voice - 9.
  return voice < 9 ? voice : static_cast<std::uint16_t>(0x100 + voice - 9);
}

std::uint16_t OplDriver::OperatorRegisterOffset(std::uint8_t voice) {
  static constexpr std::uint8_t offsets[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
  // Voice 9 gives 0x100, and voice 12 gives 0x108.
  return voice < 9 ? offsets[voice] : static_cast<std::uint16_t>(0x100 + offsets[(voice - 9) % 9]);
}

std::uint8_t OplDriver::ScaleOperatorLevel(std::uint8_t volume, std::uint8_t registerValue) {
  // Volumes above 62 leave the register unchanged, and volume 0 gives low bits 63.
  if (volume > 62)
    return registerValue;
  const std::uint32_t level = registerValue & 0x3F;
  // Worked: low bits 0 at volume 31 give 63 - ((63 * 32) >> 6) = 32. The top two bits are kept.
  const std::uint32_t scaled = 63 - (((63 - level) * (volume == 0 ? 0u : volume + 1u)) >> 6);
  return static_cast<std::uint8_t>((registerValue & 0xC0) | scaled);
}

void CSoundFile::EnsureOplChip() {
  // The driver is created once at the current mix rate; later calls keep the existing driver.
  if (!m_opl)
    m_opl = std::make_unique<OplDriver>(m_MixerSettings.m_mixRate);
}

}  // namespace Korvane
