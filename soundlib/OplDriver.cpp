// The FM voice driver. For now it has no synthesiser behind it: the voice maps and the register
// arithmetic the engine uses work, but note operations write nowhere and Render adds nothing, so
// FM instruments stay silent. The module object creates the driver (EnsureOplChip); the engine
// and the render loop call it.
#include "soundlib/OplDriver.hpp"

#include "soundlib/Sndfile.hpp"

namespace Korvane {

// Construction only runs Initialize, so a new driver starts with every voice unowned, every
// channel without a voice and every key shadow cleared.
OplDriver::OplDriver(std::uint32_t mixRate) { Initialize(mixRate); }

void OplDriver::Initialize(std::uint32_t mixRate) {
  (void)mixRate;
  Reset();
}

// The cut loop has to run before the maps are cleared, because CutNote finds each channel's voice
// through m_channelVoice. When no note was ever started it is skipped.
void OplDriver::Reset() {
  if(m_noteStarted) {
    for(std::uint16_t channel = 0; channel < m_channelVoice.size(); channel++)
      CutNote(channel, true);
    m_noteStarted = false;
  }
  m_keyShadow.fill(0);
  m_voiceOwner.fill(NoOwner);
  m_channelVoice.fill(NoVoice);
}

void OplDriver::Render(std::int32_t* mixBuffer, std::uint32_t frames, std::uint32_t volumeFactor) {
  // Nothing sounds until a synthesiser exists.
  (void)mixBuffer;
  (void)frames;
  (void)volumeFactor;
}

// An entry with bit 0x80 set is a voice the channel released but still remembers, and it reads as
// no voice here. For example, 0x83 gives NoVoice and 3 gives 3.
std::uint8_t OplDriver::VoiceOfChannel(std::uint16_t channel) const {
  if(channel >= m_channelVoice.size())
    return NoVoice;
  const std::uint8_t voice = m_channelVoice[channel];
  return voice & 0x80 ? NoVoice : voice;
}

// The order of tries is: the channel's current voice, then its remembered released voice if that
// voice is unowned or still its own, then the first unowned voice, then a stolen one. For example,
// entry 0x85 with voice 5 unowned hands voice 5 back and stores 5.
std::uint8_t OplDriver::AssignVoice(std::uint16_t channel) {
  if(channel >= m_channelVoice.size())
    return NoVoice;
  std::uint8_t voice = m_channelVoice[channel];
  if(voice < VoiceCount)
    return voice;
  if(voice != NoVoice) {
    // A voice this channel let go of comes back to it unless someone else took it.
    voice &= 0x7F;
    if(voice < VoiceCount && (m_voiceOwner[voice] == NoOwner || m_voiceOwner[voice] == channel)) {
      m_voiceOwner[voice] = channel;
      return m_channelVoice[channel] = voice;
    }
  }
  for(std::uint8_t v = 0; v < VoiceCount; v++) {
    if(m_voiceOwner[v] == NoOwner) {
      m_voiceOwner[v] = channel;
      return m_channelVoice[channel] = v;
    }
  }
  // Every voice is taken: steal a keyed-off one, preferring the last one its owner released.
  std::uint8_t released = NoVoice, keyedOff = NoVoice;
  // KeyOff clears bit 0x20, so a voice with it set is still sounding and is never stolen. Later
  // voices overwrite earlier picks, so the highest-numbered candidate wins, and a voice its owner
  // released beats one that is only keyed off.
  for(std::uint8_t v = 0; v < VoiceCount; v++) {
    if(m_keyShadow[v] & 0x20)
      continue;
    keyedOff = v;
    const std::uint16_t owner = m_voiceOwner[v];
    if(owner < m_channelVoice.size() && (m_channelVoice[owner] & 0x80))
      released = v;
  }
  const std::uint8_t stolen = released != NoVoice ? released : keyedOff;
  if(stolen == NoVoice)
    return NoVoice;
  // The previous owner loses its entry outright rather than keeping the 0x80 mark, so it cannot
  // reclaim the stolen voice.
  if(const std::uint16_t owner = m_voiceOwner[stolen]; owner < m_channelVoice.size())
    m_channelVoice[owner] = NoVoice;
  m_voiceOwner[stolen] = channel;
  return m_channelVoice[channel] = stolen;
}

// Only a held voice moves. A released one (0x80) reads as no voice and stays put.
void OplDriver::TransferVoice(std::uint16_t from, std::uint16_t to) {
  if(from >= m_channelVoice.size() || to >= m_channelVoice.size())
    return;
  const std::uint8_t voice = VoiceOfChannel(from);
  if(voice == NoVoice)
    return;
  m_voiceOwner[voice] = to;
  m_channelVoice[to] = voice;
  m_channelVoice[from] = NoVoice;
}

// The patch is kept per voice, and a voice is assigned first if the channel has none.
void OplDriver::LoadPatch(std::uint16_t channel, const OplPatch& patch) {
  if(!HasSynthesiser())
    return;
  const std::uint8_t voice = AssignVoice(channel);
  if(voice == NoVoice)
    return;
  m_patches[voice] = patch;
}

void OplDriver::SetFrequency(std::uint16_t channel, std::uint32_t milliHertz, bool keyOff, bool beating) {
  (void)milliHertz;
  (void)keyOff;
  (void)beating;
  if(!HasSynthesiser() || VoiceOfChannel(channel) == NoVoice)
    return;
  // This flag is what makes Reset cut and release every channel's voice.
  m_noteStarted = true;
}

void OplDriver::KeyOff(std::uint16_t channel) {
  const std::uint8_t voice = VoiceOfChannel(channel);
  if(!HasSynthesiser() || voice == NoVoice)
    return;
  m_keyShadow[voice] &= ~0x20;
}

void OplDriver::SetVolume(std::uint16_t channel, std::uint8_t volume, bool modulatorOnly) {
  (void)channel;
  (void)volume;
  (void)modulatorOnly;
}

// With releaseVoice the voice becomes free for others, but the channel keeps it marked with 0x80
// so AssignVoice can return the same voice later.
void OplDriver::CutNote(std::uint16_t channel, bool releaseVoice) {
  const std::uint8_t voice = VoiceOfChannel(channel);
  if(!HasSynthesiser() || voice == NoVoice)
    return;
  KeyOff(channel);
  if(releaseVoice) {
    m_voiceOwner[voice] = NoOwner;
    m_channelVoice[channel] = voice | 0x80;
  }
}

// The result is 1 above 170, -1 below 85 and 0 otherwise. For example, pan 128 gives 0.
int OplDriver::SetPan(std::uint16_t channel, std::uint32_t pan) {
  (void)channel;
  if(pan > 170)
    return 1;
  return pan < 85 ? -1 : 0;
}

void OplDriver::WriteRegister(std::uint16_t channel, std::uint16_t reg, std::uint8_t value) {
  (void)channel;
  (void)reg;
  (void)value;
}

// Voices 0..8 use the first register bank and later voices use the bank at 0x100. For example,
// voice 10 gives 0x101.
std::uint16_t OplDriver::ChannelRegisterOffset(std::uint8_t voice) {
  return voice < 9 ? voice : static_cast<std::uint16_t>(0x100 + voice - 9);
}

std::uint16_t OplDriver::OperatorRegisterOffset(std::uint8_t voice) {
  // For example, voice 12 gives 0x100 + offsets[3] = 0x108.
  static constexpr std::uint8_t offsets[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
  return voice < 9 ? offsets[voice] : static_cast<std::uint16_t>(0x100 + offsets[(voice - 9) % 9]);
}

// A volume of 63 or more leaves the register as it is. Otherwise the low six bits move toward 63
// while the top two bits are kept. For example, volume 31 on 0x50 has level 16, (47*32)>>6 = 23,
// and 63-23 = 40, so the result is 0x68. Volume 0 gives 63.
std::uint8_t OplDriver::ScaleOperatorLevel(std::uint8_t volume, std::uint8_t registerValue) {
  if(volume > 62)
    return registerValue;
  const std::uint32_t level = registerValue & 0x3F;
  const std::uint32_t scaled = 63 - (((63 - level) * (volume == 0 ? 0u : volume + 1u)) >> 6);
  return static_cast<std::uint8_t>((registerValue & 0xC0) | scaled);
}

// The driver is made once, at the mix rate in effect then. Later calls keep the existing driver.
void CSoundFile::EnsureOplChip() {
  if(!m_opl)
    m_opl = std::make_unique<OplDriver>(m_MixerSettings.m_mixRate);
}

} // namespace Korvane
