// The LFO plug-in; see LFOPlugin.hpp. The plug-in chain drives it; the engine sends it MIDI.
#include "soundlib/effect_plugins/LFOPlugin.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "soundlib/model/MidiEvents.hpp"
#include "zrk/base/numeric.hpp"
#include "zrk/io_read/filereader.hpp"
#include "zrk/random/random.hpp"

namespace Korvane {

// Computing the frequency here gives the default setting a valid increment before the first
// Resume; the default 0.2902410 maps to (2^(8 * 0.2902410) - 1) / 4 ≈ (5 - 1) / 4 = 1 Hz.
LFOPlugin::LFOPlugin(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot)
    : BuiltInEffect(library, module, slot), m_randomState(NewModuleRandomState()) {
  RecalculateFrequency();
}

void LFOPlugin::SetParameter(std::uint32_t index, float value) {
  // Any parameter change clears the silent flag so the plug-in takes part in processing again.
  WakeFromSilence();
  value = ClampParameter(value);
  switch (index) {
  case Amplitude: m_amplitude = value; break;
  case Offset: m_offset = value; break;
  case Frequency:
    m_frequency = value;
    RecalculateFrequency();
    break;
  case TempoSync:
    m_tempoSync = value >= 0.5f;
    RecalculateFrequency();
    break;
  case Waveform:
    // Waveforms sit in steps of 1/32, so GetParameter's waveform / 32 reads back the same choice;
    // 0.1 * 32 = 3.2 rounds to 3 (Square), and any value rounding past 5 is held at SmoothRandom.
    m_waveform = std::min(static_cast<std::int32_t>(std::round(value * 32.0f)), std::int32_t{SmoothRandom});
    break;
  case Polarity: m_polarity = value >= 0.5f; break;
  case Bypassed: m_bypassed = value >= 0.5f; break;
  case OneShot: m_oneShot = value >= 0.5f; break;
  // A reset to 0 also draws the next random value, so the random waveforms start a fresh segment;
  // any other value only moves the phase.
  case PhaseReset:
    if (value == 0.0f)
      NextRandom();
    m_phase = value;
    break;
  default: break;
  }
}

// PhaseReset reads back as 0, as does any unknown index.
float LFOPlugin::GetParameter(std::uint32_t index) {
  switch (index) {
  case Amplitude: return m_amplitude;
  case Offset: return m_offset;
  case Frequency: return m_frequency;
  case TempoSync: return m_tempoSync ? 1.0f : 0.0f;
  case Waveform: return static_cast<float>(m_waveform) / 32.0f;
  case Polarity: return m_polarity ? 1.0f : 0.0f;
  case Bypassed: return m_bypassed ? 1.0f : 0.0f;
  case OneShot: return m_oneShot ? 1.0f : 0.0f;
  default: return 0.0f;
  }
}

void LFOPlugin::RecalculateFrequency() {
  // The 0..1 setting maps exponentially onto 0..63.75 as (2^(8v) - 1) / 4, so v = 0 stops the LFO
  // and v = 1 gives (256 - 1) / 4.
  double f = (std::exp2(8.0 * m_frequency) - 1.0) * 0.25;
  if (m_tempoSync) {
    // In cycles per beat, snapped to the musical values 1/2^k, 2/3, 3/4 of them.
    if (f <= 0.00045) {
      f = 0.0;
    } else {
      // Worked case: f = 1 gives l = 0, k = 0 and fraction 0, so f = 0.5 * 2^0 = 0.5 cycles per
      // beat; f = 3 gives l ≈ 1.585, k = 1 and fraction ≈ 0.585 snapped to 0.5849625, so f ≈ 0.5 *
      // 2^1.585 = 1.5.
      const double l = std::log2(f);
      const double k = std::floor(l);
      double fraction = l - k;
      if (fraction < 0.2075187496394219)
        fraction = 0.0;
      else if (fraction < 0.5)
        fraction = 0.4150374992788438;
      else if (fraction < 0.792481250360578)
        fraction = 0.5849625007211562;
      else
        fraction = 1.0;
      f = 0.5 * std::exp2(k + fraction);
    }
  }
  m_computedFrequency = f;
  // The increment depends on the new frequency, so it is refreshed in the same step.
  RecalculateIncrement();
}

void LFOPlugin::RecalculateIncrement() {
  // A mix rate of 0 is treated as 1 so the division below never divides by zero.
  const double rate = std::max<std::uint32_t>(GetModule().GetMixRate(), 1);
  // Under tempo sync the rate is beats per second times cycles per beat: at 120 BPM, 0.5 cycles
  // per beat and 44100 Hz that is (120 / 60) * 0.5 / 44100 = 1 / 44100 per frame. Until Process
  // has seen a tempo, m_lastTempo is 0 and so is the increment.
  m_increment = m_tempoSync ? (1.0 / 60.0) * m_lastTempo * m_computedFrequency / rate : m_computedFrequency / rate;
}

void LFOPlugin::NextRandom() {
  // The old value is kept so SmoothRandom can glide from it to the new one; three 15-bit draws are
  // packed into 32 bits and scaled by -2^-31, giving a value in (-1, 1].
  m_previousRandom = m_currentRandom;
  std::uint32_t r = 0;
  for (int i = 0; i < 3; ++i)
    r = (r << 15) ^ (NextLcg214013(m_randomState) & 0x7FFF);
  m_currentRandom = static_cast<std::int32_t>(r) * -std::ldexp(1.0, -31);
}

IMixPlugin* LFOPlugin::OutputPlugin() const {
  const MixPluginSlot* slot = GetSlot();
  if (slot == nullptr)
    return nullptr;
  const std::uint32_t output = slot->m_info.OutputSlot();
  // Only a slot after this one counts as output; an output at or before this index, or past the
  // table, yields no target, so the LFO never drives itself or an earlier plug-in.
  if (output <= GetSlotIndex() || output >= MaxMixPlugins)
    return nullptr;
  return GetModule().GetMixPluginSlots()[output].m_plugin.get();
}

void LFOPlugin::Process(float* outLeft, float* outRight, std::uint32_t frames) {
  if (!BuffersReady())
    return;
  if (!m_bypassed) {
    // The LFO keeps itself awake: it has work to do even without input.
    WakeFromSilence();
    if (m_tempoSync) {
      const double tempo = GetModule().GetCurrentBpm();
      if (tempo != m_lastTempo) {
        m_lastTempo = tempo;
        RecalculateIncrement();
      }
    }
    if (!m_oneShot) {
      // Only the fractional phase is kept; when one or more whole cycles have passed since the
      // last chunk, the random waveforms advance once, however many cycles that was.
      const double whole = std::trunc(m_phase);
      if (whole > 0 && (m_waveform == Random || m_waveform == SmoothRandom))
        NextRandom();
      m_phase -= whole;
    } else if (m_phase > 1.0) {
      // In one-shot mode the phase stops at 1, so the waveform holds its end value.
      m_phase = 1.0;
    }

    const double p = m_phase;
    double value = 0.0;
    switch (m_waveform) {
    case Sine: value = std::sin(2.0 * std::numbers::pi * p); break;
    // Triangle runs from -1 at p = 0 up to 1 at p = 0.5 and back to -1 at p = 1.
    case Triangle: value = 1.0 - 4.0 * std::abs(p - 0.5); break;
    case Saw: value = 2.0 * p - 1.0; break;
    case Square: value = p >= 0.5 ? 1.0 : -1.0; break;
    // Random holds one value for a whole cycle.
    case Random: value = m_previousRandom; break;
    default: {
      // s = 6p^5 - 15p^4 + 10p^3 goes from 0 at p = 0 to 1 at p = 1 with flat ends, so the blend
      // moves from the previous value to the current one without a kink at the cycle boundary.
      const double s = ((6.0 * p - 15.0) * p + 10.0) * p * p * p;
      value = s * m_currentRandom + (1.0 - s) * m_previousRandom;
      break;
    }
    }
    if (m_polarity)
      value = -value;

    if (IMixPlugin* output = OutputPlugin()) {
      // With the default amplitude and offset of 0.5 the range -1..1 maps onto 0..1; anything
      // outside is clipped.
      const float v = ClampFloat(static_cast<float>(value * m_amplitude + m_offset), 0.0f, 1.0f);
      if (!m_outputToMidi) {
        output->SetParameter(m_outputParameter, v);
      } else {
        // In MIDI mode the low 7 bits of the output parameter are the controller and bits 8..11
        // the channel: 0x0307 sends controller 7 on channel 3 with v scaled to 0..127.
        const std::uint8_t controllerValue = zrk::saturate_round_to_uint8(v * 127.0f);
        output->SendMidi(BuildMidiControlChange(static_cast<std::uint8_t>(m_outputParameter & 0x7F),
                                                static_cast<std::uint8_t>((m_outputParameter >> 8) & 0xF),
                                                controllerValue));
      }
    }
    // The phase advances by the whole chunk after the value is sent, so each chunk uses the value
    // at its start.
    m_phase += frames * m_increment;
  }
  // Audio always passes through, bypassed or not, with the input serving as the wet signal.
  MixOutput(outLeft, outRight, InputLeft(), InputRight(), frames);
}

void LFOPlugin::Resume() {
  m_resumed = true;
  // The mix rate may have changed while suspended, so the increment is recomputed before
  // ResetEffectState uses it.
  RecalculateIncrement();
  NextRandom();
  ResetEffectState();
}

void LFOPlugin::ResetEffectState() {
  // The phase follows the song position, so a resumed LFO is where it would have been.
  const double position = GetModule().GetFramesRendered() * m_increment;
  // Example: after 44100 frames at an increment of 1/44100 the position is 1.0 and the phase
  // becomes 0.
  m_phase = position - std::trunc(position);
}

std::span<const std::byte> LFOPlugin::GetStateChunk() {
  // 33 bytes, little-endian: magic, version 0, amplitude, offset and frequency as float bits,
  // waveform, output parameter, then one byte each for tempo sync, polarity, bypass, MIDI output
  // and one-shot. The returned span views m_chunk, whose contents change with the next call.
  m_chunk.assign(ChunkBytes, std::byte{0});
  const auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (std::size_t b = 0; b < 4; ++b)
      m_chunk[at + b] = static_cast<std::byte>(value >> (8 * b));
  };
  std::memcpy(m_chunk.data(), "LFO ", 4);
  put32(4, 0);  // version
  put32(8, std::bit_cast<std::uint32_t>(m_amplitude));
  put32(12, std::bit_cast<std::uint32_t>(m_offset));
  put32(16, std::bit_cast<std::uint32_t>(m_frequency));
  put32(20, static_cast<std::uint32_t>(m_waveform));
  put32(24, m_outputParameter);
  const bool flags[5] = {m_tempoSync, m_polarity, m_bypassed, m_outputToMidi, m_oneShot};
  for (std::size_t i = 0; i < 5; ++i)
    m_chunk[28 + i] = std::byte{flags[i]};
  return m_chunk;
}

void LFOPlugin::SetStateChunk(std::span<const std::byte> chunk) {
  // The state comes from the module file: read it through a cursor, missing bytes as zeros.
  zrk::IO::FileReader file(chunk);
  // An empty chunk, another magic or a version other than 0 leaves every setting unchanged.
  if (chunk.empty() || !file.read_magic("LFO ") || file.read_int_le<std::uint32_t>() != 0)
    return;
  // Stored floats pass through ClampParameter, as values given to SetParameter do.
  const auto readFloat = [&]() { return ClampParameter(std::bit_cast<float>(file.read_int_le<std::uint32_t>())); };
  m_amplitude = readFloat();
  m_offset = readFloat();
  m_frequency = readFloat();
  const std::uint32_t waveform = file.read_int_le<std::uint32_t>();
  // An out-of-range waveform keeps the current one.
  if (waveform < WaveCount)
    m_waveform = static_cast<std::int32_t>(waveform);
  m_outputParameter = file.read_int_le<std::uint32_t>();
  m_tempoSync = file.read_int_le<std::uint8_t>() != 0;
  m_polarity = file.read_int_le<std::uint8_t>() != 0;
  m_bypassed = file.read_int_le<std::uint8_t>() != 0;
  m_outputToMidi = file.read_int_le<std::uint8_t>() != 0;
  m_oneShot = file.read_int_le<std::uint8_t>() != 0;
  // Frequency and tempo sync may both have changed, so the rates are rebuilt last.
  RecalculateFrequency();
}

void LFOPlugin::LoadParameters(std::int32_t program) {
  (void)program;
  // The program number is ignored; the slot's stored data is read as a state chunk.
  if (const MixPluginSlot* slot = GetSlot())
    SetStateChunk(slot->m_pluginData);
}

bool LFOPlugin::SendMidi(std::uint32_t message) {
  IMixPlugin* output = OutputPlugin();
  // With no output plug-in the message counts as handled.
  return output == nullptr || output->SendMidi(message);
}

bool LFOPlugin::SendSysex(std::span<const std::byte> message) {
  IMixPlugin* output = OutputPlugin();
  return output == nullptr || output->SendSysex(message);
}

void LFOPlugin::MidiControlChange(std::uint8_t controller, std::uint8_t value, std::uint16_t trackerChannel) {
  if (IMixPlugin* output = OutputPlugin())
    output->MidiControlChange(controller, value, trackerChannel);
}

void LFOPlugin::MidiPitchBendRelative(std::int32_t increment, std::int8_t pitchWheelDepth,
                                      std::uint16_t trackerChannel) {
  if (IMixPlugin* output = OutputPlugin())
    output->MidiPitchBendRelative(increment, pitchWheelDepth, trackerChannel);
}

void LFOPlugin::MidiPortamento(std::int32_t speed, std::uint8_t targetNote, std::int8_t pitchWheelDepth,
                               std::uint16_t trackerChannel) {
  if (IMixPlugin* output = OutputPlugin())
    output->MidiPortamento(speed, targetNote, pitchWheelDepth, trackerChannel);
}

void LFOPlugin::MidiVibrato(std::int32_t depth, std::int8_t pitchWheelDepth, std::uint16_t trackerChannel) {
  if (IMixPlugin* output = OutputPlugin())
    output->MidiVibrato(depth, pitchWheelDepth, trackerChannel);
}

void LFOPlugin::MidiNoteCommand(const InstrumentRecord& instrument, std::uint16_t note, std::uint16_t volume,
                                std::uint16_t trackerChannel) {
  // A new note restarts the oscillator.
  if (note >= 1 && note <= 120 && volume != 0)
    SetParameter(PhaseReset, 0.0f);
  if (IMixPlugin* output = OutputPlugin())
    output->MidiNoteCommand(instrument, note, volume, trackerChannel);
}

void LFOPlugin::AllNotesOff() {
  if (IMixPlugin* output = OutputPlugin())
    output->AllNotesOff();
}

bool LFOPlugin::IsNoteActive(std::uint8_t note, std::uint16_t trackerChannel) {
  IMixPlugin* output = OutputPlugin();
  // Without an output no note is active.
  return output != nullptr && output->IsNoteActive(note, trackerChannel);
}

}  // namespace Korvane
