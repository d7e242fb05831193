// A modulation source: once per chunk it evaluates a low-frequency oscillator and sets a parameter
// of the plug-in its slot outputs to, or sends that plug-in a MIDI control change. Audio passes
// through unchanged and MIDI is forwarded to the same plug-in. Registry row "LFO".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "soundlib/effect_plugins/BuiltInEffect.hpp"

namespace Korvane {

class LFOPlugin final : public BuiltInEffect {
public:
  enum Parameter : std::uint32_t {
    Amplitude,
    Offset,
    Frequency,
    TempoSync,
    Waveform,
    Polarity,
    Bypassed,
    OneShot,
    PhaseReset,
    ParameterTotal
  };
  enum Wave : std::int32_t { Sine, Triangle, Saw, Square, Random, SmoothRandom, WaveCount };
  static constexpr std::size_t ChunkBytes = 33;
  static constexpr std::uint32_t NoOutputParameter = 0xFFFFFFFF;

  LFOPlugin(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot);

  std::uint32_t GetUniqueId() const override { return 0x204F464C; }  // "LFO "
  std::uint32_t ParameterCount() const override { return ParameterTotal; }
  void SetParameter(std::uint32_t index, float value) override;
  float GetParameter(std::uint32_t index) override;
  void StoreParameters() override { StoreStateChunk(); }
  void LoadParameters(std::int32_t program) override;
  void Process(float* outLeft, float* outRight, std::uint32_t frames) override;
  void Resume() override;
  void ResetEffectState() override;
  bool StoresStateAsChunk() const override { return true; }
  std::span<const std::byte> GetStateChunk() override;
  void SetStateChunk(std::span<const std::byte> chunk) override;

  bool SendMidi(std::uint32_t message) override;
  bool SendSysex(std::span<const std::byte> message) override;
  void MidiControlChange(std::uint8_t controller, std::uint8_t value, std::uint16_t trackerChannel) override;
  void MidiPitchBendRelative(std::int32_t increment, std::int8_t pitchWheelDepth,
                             std::uint16_t trackerChannel) override;
  void MidiPortamento(std::int32_t speed, std::uint8_t targetNote, std::int8_t pitchWheelDepth,
                      std::uint16_t trackerChannel) override;
  void MidiVibrato(std::int32_t depth, std::int8_t pitchWheelDepth, std::uint16_t trackerChannel) override;
  void MidiNoteCommand(const InstrumentRecord& instrument, std::uint16_t note, std::uint16_t volume,
                       std::uint16_t trackerChannel) override;
  void AllNotesOff() override;
  bool IsNoteActive(std::uint8_t note, std::uint16_t trackerChannel) override;

  // Which parameter of the output plug-in moves; in MIDI mode the controller and channel.
  void SetOutputParameter(std::uint32_t parameter, bool toMidi) {
    m_outputParameter = parameter;
    m_outputToMidi = toMidi;
  }
  double ComputedFrequency() const { return m_computedFrequency; }
  double PhaseValue() const { return m_phase; }

private:
  void RecalculateFrequency();
  void RecalculateIncrement();
  void NextRandom();
  IMixPlugin* OutputPlugin() const;

  float m_amplitude = 0.5f;
  float m_offset = 0.5f;
  float m_frequency = 0.2902410f;  // 1 Hz
  std::int32_t m_waveform = Sine;
  std::uint32_t m_outputParameter = NoOutputParameter;
  bool m_tempoSync = false;
  bool m_polarity = false;
  bool m_bypassed = false;
  bool m_outputToMidi = false;
  bool m_oneShot = false;

  double m_computedFrequency = 0;  // Hz, or cycles per beat under tempo sync
  double m_phase = 0;
  double m_increment = 0;  // per frame
  double m_previousRandom = 0, m_currentRandom = 0;
  double m_lastTempo = 0;
  std::uint32_t m_randomState;
  std::vector<std::byte> m_chunk;
};

}  // namespace Korvane
