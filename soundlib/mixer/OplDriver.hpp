// The FM voice driver: maps the module's tracker channels (pattern channels and background voices)
// onto the 18 voices of the OPL synthesiser, turns notes, frequencies, volumes and pans into
// register writes, and adds the synthesiser's output to the main mix. The module object owns one
// once the first FM sample exists; the engine calls the note operations, the render loop Render.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/mixer/OplEmulator.hpp"

namespace Korvane {

class OplDriver {
public:
  static constexpr std::uint8_t NoVoice = 0xFF;

  explicit OplDriver(std::uint32_t mixRate);
  ~OplDriver();
  OplDriver(const OplDriver&) = delete;
  OplDriver& operator=(const OplDriver&) = delete;

  // Creates the synthesiser on first use, else changes its rate; then resets the driver.
  void Initialize(std::uint32_t mixRate);
  // Cuts and frees every voice (when a note was started since the last reset) and clears the maps.
  void Reset();
  // Adds the FM output x (volume factor x 6169 >> 16) to both channels of each stereo frame.
  void Render(std::int32_t* mixBuffer, std::uint32_t frames, std::uint32_t volumeFactor);

  std::uint8_t VoiceOfChannel(std::uint16_t channel) const;
  std::uint8_t AssignVoice(std::uint16_t channel);
  void TransferVoice(std::uint16_t from, std::uint16_t to);
  void LoadPatch(std::uint16_t channel, const OplPatch& patch);
  // Frequency in 1/1000 Hz; frequency 0 with key off silences the voice.
  void SetFrequency(std::uint16_t channel, std::uint32_t milliHertz, bool keyOff, bool beating);
  void KeyOff(std::uint16_t channel);
  void SetVolume(std::uint16_t channel, std::uint8_t volume, bool modulatorOnly);
  void CutNote(std::uint16_t channel, bool releaseVoice);
  // -1 left only, 0 both, +1 right only.
  int SetPan(std::uint16_t channel, std::uint32_t pan);
  void WriteRegister(std::uint16_t channel, std::uint16_t reg, std::uint8_t value);

  static std::uint16_t ChannelRegisterOffset(std::uint8_t voice);
  static std::uint16_t OperatorRegisterOffset(std::uint8_t voice);
  static std::uint8_t ScaleOperatorLevel(std::uint8_t volume, std::uint8_t registerValue);

  static constexpr std::uint8_t VoiceCount = 18;
  static constexpr std::uint16_t NoOwner = 0xFFFF;

  // The synthesiser behind the driver, for tests and tools that inspect registers.
  const OplEmulator* Emulator() const { return m_emulator.get(); }

private:
  // The voice a note operation acts on, or NoVoice when there is none or no synthesiser.
  std::uint8_t ActiveVoice(std::uint16_t channel) const;

  std::unique_ptr<OplEmulator> m_emulator;
  std::array<std::uint8_t, VoiceCount> m_keyShadow{};    // last 0xB0 value per voice
  std::array<std::uint16_t, VoiceCount> m_voiceOwner{};  // tracker channel, NoOwner = free
  std::array<std::uint8_t, 256> m_channelVoice{};        // NoVoice; bit 7 = released claim
  std::array<OplPatch, VoiceCount> m_patches{};
  bool m_noteStarted = false;
};

}  // namespace Korvane
