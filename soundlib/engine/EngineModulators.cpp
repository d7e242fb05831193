// Channel modulators: the oscillators (vibrato, tremolo, panbrello, sample auto-vibrato), tremor,
// arpeggio and the pitch envelope that turn a channel's running effects into this tick's pitch,
// volume and pan, and the hand-over of a row's note to a MIDI plug-in. The per-channel tick
// preparation calls the modulators in a fixed order; the effects set their parameters.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "soundlib/engine/EngineHelpers.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "zrk/base/numeric.hpp"

namespace Korvane {

namespace {

// Built once on first use from sin and exp2.
struct ModulatorTables {
  std::array<std::int8_t, 64> sine64{};
  std::array<std::int8_t, 256> sine256{};
  // 2^(i/192) and 2^(-i/192) in 16.16.
  std::array<std::uint32_t, 256> slideUp{}, slideDown{};

  // sine64 peaks at ±127 and sine256 at ±64. slideUp[192] is 131072, one octave up, and
  // slideDown[192] is 32768.
  ModulatorTables() {
    const double pi = std::acos(-1.0);
    for (int i = 0; i < 64; ++i)
      sine64[i] = static_cast<std::int8_t>(std::lround(127.0 * std::sin(2.0 * pi * i / 64.0)));
    for (int i = 0; i < 256; ++i) {
      sine256[i] = static_cast<std::int8_t>(std::lround(64.0 * std::sin(2.0 * pi * i / 256.0)));
      slideUp[i] = static_cast<std::uint32_t>(std::lround(65536.0 * std::exp2(i / 192.0)));
      slideDown[i] = static_cast<std::uint32_t>(std::lround(65536.0 * std::exp2(-i / 192.0)));
    }
  }
};

// A function-local static, which C++ initialises once on the first call.
const ModulatorTables& Tables() {
  static const ModulatorTables tables;
  return tables;
}

// Fixed values used as the random waveform of the 64-step oscillators and of auto-vibrato.
constexpr std::array<std::int8_t, 64> RandomTable = {
    98,  -127, -43,  88,  102, 41,  -65, -94, 125, 20,  -71, -86, -70, -32, -16, -96,  17,  72,   107, -5,  116, -69,
    -62, -40,  10,   -61, 65,  109, -18, -38, -13, -76, -23, 88,  21,  -94, 8,   106,  21,  -112, 6,   109, 20,  -88,
    -30, 9,    -127, 118, 42,  -34, 89,  -4,  -51, -72, 21,  -29, 112, 123, 84,  -101, -92, 98,   -54, -95};

// DIGI Booster and Digital Sound Interface share their own 32-step oscillator.
constexpr std::array<std::int8_t, 32> DigiWaveform = {33,  52,  69,   84,   96,   107, 116, 122, 125, 127, 125,
                                                      122, 116, 107,  96,   84,   69,  52,  33,  13,  -8,  -31,
                                                      -54, -79, -104, -128, -104, -79, -54, -31, -8,  13};

// Scales a period by 2^(steps/768) (steps > 0 raise the pitch), interpolating the 1/192-octave table
// in quarter steps. The byte below the period's precision goes to `fine`.
void ScalePeriodBySteps(std::int32_t& period, std::int32_t steps, bool frequencies, std::int32_t& fine) {
  // Steps are quarter table entries and the magnitude is capped at 1020. Frequencies use slideUp
  // to raise, periods use slideDown. With frequency 1000 and 768 steps the index is 192, the ratio
  // 2.0, and the result 2000. Steps of 770 interpolate halfway from entry 192 toward 193.
  if (steps == 0 || period <= 0)
    return;
  const ModulatorTables& t = Tables();
  const std::int32_t magnitude = std::min(std::abs(steps), 255 * 4);
  const std::size_t index = static_cast<std::size_t>(magnitude / 4);
  const bool raise = steps > 0;
  const auto& table = (raise == frequencies) ? t.slideUp : t.slideDown;
  const std::int64_t low = table[index];
  const std::int64_t high = table[std::min<std::size_t>(index + 1, 255)];
  const std::int64_t ratio = low + (high - low) * (magnitude % 4) / 4;
  const std::int64_t scaled = static_cast<std::int64_t>(period) * ratio;  // 16.16
  period = zrk::saturate_cast_int64_to_int32(scaled >> 16);
  // Bits 8..15 of the 16.16 product, the fraction lost by the shift.
  fine = static_cast<std::int32_t>((scaled >> 8) & 0xFF);
}

}  // namespace

// Returns the oscillator value for a waveform and position. The random branch advances
// m_randomState, so every call changes it.
std::int32_t CSoundFile::GetWaveformValue(std::uint8_t waveform, std::uint8_t position) {
  // 256-step positions: the sine peaks at ±64, the ramp falls from 64 at position 0 to -64 at 255,
  // the square is 64 or 0, and random gives -64..63.
  if (m_playBehaviour[CompatOscillatorStepTimesFour]) {
    switch (waveform & 3) {
    case 0: return Tables().sine256[position];
    case 1: return 64 - (position + 1) / 2;
    case 2: return position < 128 ? 64 : 0;
    default: return static_cast<std::int32_t>(NextLcg214013(m_randomState) & 0x7F) - 64;
    }
  }
  if (IsTypeIn(ModTypeDigi | ModTypeDbm))
    return DigiWaveform[(position >> 1) & 31];
  // 64-step positions: the sine peaks at ±127 and the square is ±127. The ramp is 0 down to -124
  // for p 0..31, then 127 down to 3 for p 32..63.
  const std::uint8_t p = position & 63;
  switch (waveform & 3) {
  case 0: return Tables().sine64[p];
  case 1: return (p >= 32 ? 255 : 0) - 4 * p;
  case 2: return p < 32 ? 127 : -127;
  default: return RandomTable[p];
  }
}

void CSoundFile::ApplyTremolo(ChannelState& chn, std::int32_t& volume) {
  if (!(chn.flags & ChnTremolo))
    return;
  const bool first = (m_SongFlags & SongFirstTick) != 0;
  // In ProTracker mode the first tick leaves the volume alone.
  if ((m_SongFlags & SongProTrackerMode) && first)
    return;
  const bool stepTimesFour = m_playBehaviour[CompatOscillatorStepTimesFour];
  if (volume > 0 || stepTimesFour) {
    std::int32_t delta;
    if ((chn.tremoloType & 3) == 1 && m_playBehaviour[CompatXmTremoloRampFromVibrato]) {
      // FastTracker 2 builds its tremolo ramp from the vibrato position.
      std::uint8_t q = chn.vibratoPosition;
      if ((chn.flags & ChnVibrato) && !first)
        q = static_cast<std::uint8_t>(q + chn.vibratoSpeed);
      // The ramp is built from the vibrato position, moved on by the vibrato speed after the first
      // tick. q = 5 gives 20, bit 0x20 of q inverts it, and bit 0x20 of the tremolo position sets
      // the sign.
      delta = (q << 2) & 0x7C;
      if (q & 0x20)
        delta ^= 0x7F;
      if (chn.tremoloPosition & 0x20)
        delta = -delta;
    } else {
      delta = GetWaveformValue(chn.tremoloType, chn.tremoloPosition);
    }
    if (GetType() == ModTypeDmf) {
      // DMF lowers the volume by depth * (64 - delta) / 8192 of itself instead of adding an
      // offset.
      volume -= static_cast<std::int32_t>(static_cast<std::int64_t>(volume) * chn.tremoloDepth * (64 - delta) / 8192);
    } else {
      const int shift = IsTypeIn(ModTypeMod | ModTypeXm) ? 5 : (stepTimesFour ? 5 : 6);
      // With shift 6, delta 127 and depth 8 add 15.
      volume += delta * chn.tremoloDepth / (1 << shift);
    }
  }
  // The position advances after the value is read, skipping the first tick except in IT without
  // old effects.
  if (!first || (IsTypeIn(ModTypeItFamily) && !(m_SongFlags & SongItOldEffects)))
    chn.tremoloPosition = static_cast<std::uint8_t>(chn.tremoloPosition + chn.tremoloSpeed * (stepTimesFour ? 4 : 1));
}

// Silences the channel during the off phase of tremor, whose parameter gives on ticks in the high
// nibble and off ticks in the low nibble. There are three counting schemes.
void CSoundFile::ApplyTremor(std::uint32_t channel, std::int32_t& volume) {
  if (channel >= MaxPlayingChannels)
    return;
  ChannelState& chn = m_PlayState.channels[channel];
  const bool first = (m_SongFlags & SongFirstTick) != 0;
  const bool running = chn.activePerTickCommand == static_cast<std::uint8_t>(EffectType::Tremor);
  // The state marks running in bit 7 and the on phase in bit 6, and counts down in the low bits.
  // Parameter 0x32 runs 0x80, 0xC3, 0xC2, 0xC1, 0xC0, 0x82, 0x81, 0x80, 0xC3.
  const auto step = [&chn](std::uint8_t state) {
    if (state == 0x80)
      return static_cast<std::uint8_t>((chn.tremorParameter >> 4) | 0xC0);
    if (state == 0xC0)
      return static_cast<std::uint8_t>((chn.tremorParameter & 0x0F) | 0x80);
    return static_cast<std::uint8_t>(state - 1);
  };

  bool silent = false;
  bool active = false;
  if (m_playBehaviour[CompatInstrumentResetsTremor]) {
    if (chn.tremorState & 0x80) {
      if (!first && running)
        chn.tremorState = step(chn.tremorState & static_cast<std::uint8_t>(~0x20));
      chn.flags |= ChnFastVolumeRamp;
      active = true;
    }
    // Silent when bit 7 is set and bits 6 and 5 are clear, such as 0x82.
    silent = (chn.tremorState & 0xE0) == 0x80;
  } else if (running) {
    active = true;
    if (m_playBehaviour[CompatTremorOffsetNibbles]) {
      if ((chn.tremorState & 0x80) && chn.length != 0)
        chn.tremorState = step(chn.tremorState);
      // Steps only while the sample has a length; silent when bit 7 is set and bit 6 clear.
      silent = (chn.tremorState & 0xC0) == 0x80;
    } else {
      // Counter mode. Outside IT, or with old effects, each phase lasts one tick longer: T23 in
      // S3M gives on 3 and total 7, so ticks 0..2 sound and 3..6 are silent.
      std::uint32_t on = chn.tremorParameter >> 4;
      std::uint32_t total = on + (chn.tremorParameter & 0x0F);
      if (!IsTypeIn(ModTypeItFamily) || (m_SongFlags & SongItOldEffects)) {
        on++;
        total += 2;
      }
      std::uint32_t count = chn.tremorState;
      // XM counts up only after the first tick, and on the first tick tests the previous count
      // minus one. Other formats wrap at total.
      if (GetType() == ModTypeXm) {
        if (first) {
          count = count > 0 ? count - 1 : 0;
        } else {
          chn.tremorState = static_cast<std::uint8_t>(count + 1);
        }
        silent = total != 0 && count % total >= on;
      } else {
        if (count >= total)
          count = 0;
        silent = count >= on;
        chn.tremorState = static_cast<std::uint8_t>(count + 1);
      }
    }
    chn.flags |= ChnFastVolumeRamp;
  }
  if (silent)
    volume = 0;

  // A MIDI instrument follows the tremor with note-off and note-on.
  const InstrumentRecord* ins = chn.instrument;
  // MIDI follow-up only when tremor ran this tick on an unmuted instrument that plays notes and
  // has a regular last note.
  if (!active || ins == nullptr || (ins->m_flags & InstrumentMidiNoNotes) ||
      (chn.flags & (ChnMute | ChnSettingsMute)) || !IsRegularNote(chn.lastNote))
    return;
  IMixPlugin* plugin = PluginInSlot(ins->m_mixPlugin);
  if (plugin == nullptr)
    return;
  // Note-off (0x100 + note, velocity 0) when the plug-in still sounds during silence. Note-on with
  // volume clamped to 0..256 when it is quiet during the on phase.
  const bool sounding = plugin->IsNoteActive(chn.GetPluginNote(true), static_cast<std::uint16_t>(channel));
  if (silent && sounding)
    SendMidiNote(static_cast<std::uint16_t>(channel), static_cast<std::uint16_t>(0x100 + chn.lastNote), 0);
  else if (!silent && !sounding)
    SendMidiNote(static_cast<std::uint16_t>(channel), chn.lastNote,
                 static_cast<std::uint16_t>(std::clamp(chn.volume, 0, 256)));
}

void CSoundFile::ApplyPanbrello(ChannelState& chn) {
  std::int32_t offset;
  // The oscillator runs only on rows whose command is panbrello; other rows reuse the stored
  // offset.
  if (chn.rowCell.command == EffectType::PanOscillation) {
    const bool stepTimesFour = m_playBehaviour[CompatOscillatorStepTimesFour];
    const std::uint8_t position =
        stepTimesFour ? chn.panbrelloPosition : static_cast<std::uint8_t>((chn.panbrelloPosition + 16) >> 2);
    offset = GetWaveformValue(chn.panbrelloType, position);
    if (m_playBehaviour[CompatPanbrelloRandomHold] && (chn.panbrelloType & 3) == 3) {
      // The random waveform holds each value for `speed` ticks.
      if (chn.panbrelloPosition == 0 || chn.panbrelloPosition >= chn.panbrelloSpeed) {
        chn.panbrelloPosition = 0;
        chn.panbrelloHold = static_cast<std::uint8_t>(static_cast<std::int8_t>(offset));
      }
      chn.panbrelloPosition++;
      offset = static_cast<std::int8_t>(chn.panbrelloHold);
    } else {
      chn.panbrelloPosition = static_cast<std::uint8_t>(chn.panbrelloPosition + chn.panbrelloSpeed);
    }
    // Under the keep-offset rule the last value is stored for rows without the command.
    if (m_playBehaviour[CompatPanbrelloKeepsOffset])
      chn.panbrelloOffset = static_cast<std::uint8_t>(static_cast<std::int8_t>(offset));
  } else {
    offset = static_cast<std::int8_t>(chn.panbrelloOffset);
  }
  if (offset != 0)
    chn.realPan = std::clamp(chn.realPan + (offset * chn.panbrelloDepth + 2) / 8, 0, 256);
}

void CSoundFile::ApplyVibrato(std::uint32_t channel, std::int32_t& period, float& tuningFactor) {
  if (channel >= MaxPlayingChannels)
    return;
  ChannelState& chn = m_PlayState.channels[channel];
  if (!(chn.flags & ChnVibrato))
    return;
  const bool first = (m_SongFlags & SongFirstTick) != 0;
  const bool stepTimesFour = m_playBehaviour[CompatOscillatorStepTimesFour];
  const bool oldEffects = (m_SongFlags & SongItOldEffects) != 0;
  // Unlike tremolo, the vibrato position advances before the value is read.
  if (!first || (IsTypeIn(ModTypeItFamily) && !oldEffects))
    chn.vibratoPosition = static_cast<std::uint8_t>(chn.vibratoPosition + chn.vibratoSpeed * (stepTimesFour ? 4 : 1));

  if (GetType() == ModType669) {
    // Composer 669 alternates between the note and a raised pitch.
    if (chn.vibratoPosition & 1)
      period += chn.vibratoDepth * 167;
    chn.vibratoPosition++;
    return;
  }

  std::int32_t value = GetWaveformValue(chn.vibratoType, chn.vibratoPosition);
  // Instruments with a tuning get a tuning-factor increment of value * depth / 153600 and skip the
  // period path.
  if (InstrumentRecord::UsesTuning(chn.instrument)) {
    tuningFactor += static_cast<float>(value * chn.vibratoDepth) / 153600.0f;
    chn.rowState |= RowStateRecalcTuningNow | RowStateRecalcTuningFirst;
    return;
  }
  // In ProTracker mode and in DIGI/DBM the first tick has no vibrato.
  if (first && ((m_SongFlags & SongProTrackerMode) || IsTypeIn(ModTypeDigi | ModTypeDbm)))
    return;
  if (IsTypeIn(ModTypeMod | ModTypeXm) && (chn.vibratoType & 3) == 1)
    value = -value;

  int shift;
  if (stepTimesFour) {
    shift = oldEffects ? 5 : 6;
    if (!oldEffects)
      value = -value;
  } else if (m_SongFlags & SongS3mVibratoShift) {
    shift = 5;
  } else if (GetType() == ModTypeDtm) {
    shift = 8;
  } else if (IsTypeIn(ModTypeDbm | ModTypeMtm)) {
    shift = 7;
  } else if (IsTypeIn(ModTypeItFamily)) {
    shift = oldEffects ? 6 : 7;
  } else {
    shift = 6;
  }
  if (m_playBehaviour[CompatFineVibratoDepth] && chn.rowCell.command == EffectType::FineDepthVibrato)
    shift += 2;

  // Sine peak 127 at depth 8 with shift 6 gives -127 * 8 / 64 = -15, truncated toward zero.
  const std::int32_t delta = -value * chn.vibratoDepth / (1 << shift);
  SlideFrequency(chn, period, delta, false);
  // A MIDI plug-in receives the same delta, scaled by the instrument's pitch-wheel depth.
  if (IMixPlugin* plugin = GetChannelMidiPlugin(chn))
    plugin->MidiVibrato(delta, chn.instrument->m_midiPitchWheelDepth, static_cast<std::uint16_t>(channel));
}

// Sample auto-vibrato. The depth is kept in 8.8, so maxDepth is the sample depth times 256.
void CSoundFile::ApplyAutoVibrato(ChannelState& chn, std::int32_t& period, float& tuningFactor,
                                  std::int32_t& fineOffset) {
  const SampleRecord* smp = chn.sample;
  if (smp == nullptr || smp->m_vibratoDepth == 0)
    return;
  const std::int32_t maxDepth = smp->m_vibratoDepth * 256;
  const bool tuning = InstrumentRecord::UsesTuning(chn.instrument);
  std::int32_t value;

  if (m_playBehaviour[CompatOscillatorStepTimesFour] && !tuning && GetType() != ModTypeMt2 && smp->m_vibratoRate != 0) {
    // The depth grows by the sweep each tick up to the maximum.
    chn.autoVibratoDepth = std::min(chn.autoVibratoDepth + smp->m_vibratoSweep, maxDepth);
    chn.autoVibratoPosition = static_cast<std::uint8_t>(chn.autoVibratoPosition + smp->m_vibratoRate);
    const std::int32_t position = chn.autoVibratoPosition;
    switch (smp->m_vibratoType) {
    case 1: value = position < 128 ? 64 : 0; break;
    case 2: value = ((position + 1) >> 1) - 64; break;
    case 3: value = 64 - ((position + 1) >> 1); break;
    case 4: value = static_cast<std::int32_t>(NextLcg214013(m_randomState) & 0x7F) - 64; break;
    default: value = Tables().sine256[position]; break;
    }
    // Value 64 at depth 16 gives 64 * 16 / 64 = 16 steps, four table entries, so 4/192 of an
    // octave.
    ScalePeriodBySteps(period, value * (chn.autoVibratoDepth >> 8) / 64, PitchIsFrequency(), fineOffset);
    return;
  }

  // IT adds twice the sweep every tick. Other formats grow only while the key is held: sweep 0
  // jumps to full depth, otherwise maxDepth / sweep per tick reaches full depth in about sweep
  // ticks.
  if (IsTypeIn(ModTypeItFamily)) {
    chn.autoVibratoDepth += 2 * smp->m_vibratoSweep;
  } else if (!(chn.flags & ChnKeyReleased)) {
    if (smp->m_vibratoSweep == 0)
      chn.autoVibratoDepth = maxDepth;
    else
      chn.autoVibratoDepth += maxDepth / smp->m_vibratoSweep;
  }
  chn.autoVibratoDepth = std::min(chn.autoVibratoDepth, maxDepth);
  chn.autoVibratoPosition = static_cast<std::uint8_t>(chn.autoVibratoPosition + smp->m_vibratoRate);
  const std::uint8_t position = chn.autoVibratoPosition;
  switch (smp->m_vibratoType) {
  case 1: value = (position & 0x80) ? 64 : -64; break;
  // The ramps read the position as a signed byte halved, giving -64..63.
  case 2: value = static_cast<std::int8_t>(position) >> 1; break;
  case 3: value = -(static_cast<std::int8_t>(position) >> 1); break;
  case 4:
    value = RandomTable[position & 63];
    // The random waveform moves one extra step per call.
    chn.autoVibratoPosition++;
    break;
  default:
    if (GetType() == ModTypeMt2)
      value = (64 - Tables().sine256[static_cast<std::uint8_t>(position - 64)]) / 2;
    else
      value = -Tables().sine256[position];
    break;
  }

  if (tuning) {
    tuningFactor += static_cast<float>((chn.autoVibratoDepth >> 8) * value) / 81920.0f;
    chn.rowState |= RowStateRecalcTuningNow | RowStateRecalcTuningFirst;
  } else if (GetType() == ModTypeXm) {
    // XM adds to the period directly: value 64 at depth 4096 adds 16.
    period += value * chn.autoVibratoDepth / 16384;
  } else {
    ScalePeriodBySteps(period, value * (chn.autoVibratoDepth >> 8) / 64, PitchIsFrequency(), fineOffset);
  }
}

// Offsets are 0, the high nibble and the low nibble in semitones. rowTick counts ticks within the
// row including its tick delay.
void CSoundFile::ApplyArpeggio(std::uint32_t channel, std::int32_t& period, std::int32_t& noteOffset) {
  if (channel >= MaxPlayingChannels)
    return;
  PlaybackState& state = m_PlayState;
  ChannelState& chn = state.channels[channel];
  const auto index = static_cast<std::uint16_t>(channel);
  const std::uint32_t rowLength = state.speed + state.tickDelay;
  const std::uint32_t rowTick = rowLength != 0 ? state.tickCount % rowLength : 0;
  const bool first = (m_SongFlags & SongFirstTick) != 0;
  const std::uint8_t param = chn.arpeggioMemory;
  const std::array<std::uint8_t, 3> offsets = {0, static_cast<std::uint8_t>(param >> 4),
                                               static_cast<std::uint8_t>(param & 0x0F)};

  // Instruments playing through a MIDI plug-in get the arpeggio as notes.
  const InstrumentRecord* ins = chn.instrument;
  // For a MIDI plug-in the arpeggio plays as notes. The base note is captured on the first tick,
  // and each change sends note-off for the old note before note-on for the new one. When the row
  // has no arpeggio command, the held note is released.
  if (ins != nullptr && PluginInSlot(ins->m_mixPlugin) != nullptr && !(ins->m_flags & InstrumentMidiNoNotes) &&
      !(chn.flags & (ChnMute | ChnSettingsMute))) {
    if (chn.rowCell.command == EffectType::Arpeggio) {
      if (first || chn.pluginArpeggioBase == 0)
        chn.pluginArpeggioBase = chn.GetPluginNote(true, true);
      const std::uint8_t note = static_cast<std::uint8_t>(std::min(chn.pluginArpeggioBase + offsets[rowTick % 3], 255));
      if (note != chn.arpeggioNote) {
        if (chn.arpeggioNote != 0)
          SendMidiNote(index, static_cast<std::uint16_t>(0x100 + chn.arpeggioNote), 0);
        SendMidiNote(index, note, static_cast<std::uint16_t>(std::clamp(chn.volume, 0, 256)));
        chn.arpeggioNote = note;
      }
    } else if (chn.arpeggioNote != 0) {
      SendMidiNote(index, static_cast<std::uint16_t>(0x100 + chn.arpeggioNote), 0);
      chn.arpeggioNote = 0;
    }
  }

  // Pitch changes only while arpeggio is the running per-tick command.
  if (chn.activePerTickCommand != static_cast<std::uint8_t>(EffectType::Arpeggio))
    return;
  if (InstrumentRecord::UsesTuning(chn.instrument)) {
    noteOffset = offsets[state.tickCount % 3];
    chn.rowState |= RowStateRecalcTuningNow | RowStateRecalcTuningFirst;
    return;
  }
  // MT2 resets the period from the note on the first tick, undoing earlier slides.
  if (GetType() == ModTypeMt2 && first) {
    chn.period = static_cast<std::int32_t>(
        std::min<std::uint32_t>(GetPeriodFromNote(chn.note, chn.finetune, chn.sampleRate), 0x7FFFFFFF));
    period = chn.period;
  }

  if (m_playBehaviour[CompatArpeggioWithoutNote]) {
    if (param == 0)
      return;
    const std::uint8_t step = offsets[rowTick % 3];
    if (step == 0)
      return;
    // slideUp[16 * step] is 2^(step/12), one table entry per 1/16 semitone. A step of 12 doubles a
    // frequency or halves a period, both rounded.
    const std::int64_t ratio = Tables().slideUp[16u * step];  // 2^(step/12)
    const std::int64_t p = period;
    const std::int64_t scaled = PitchIsFrequency() ? (p * ratio + 0x8000) / 65536 : (p * 65536 + ratio / 2) / ratio;
    period = zrk::saturate_cast_int64_to_int32(scaled);
    return;
  }

  if (m_playBehaviour[CompatXmArpeggio]) {
    if (first || state.speed == 0)
      return;
    // t counts down from the speed. At speed 6, ticks 1, 2 and 3 give t = 5, 4 and 3, choosing the
    // low nibble, the high nibble, then 0.
    const std::uint32_t t = state.speed - (state.tickCount % state.speed);
    std::uint8_t offset;
    if (t > 16)
      offset = offsets[2];
    else if (t == 16)
      offset = 0;
    else
      offset = offsets[t % 3];
    if (offset == 0)
      return;
    // The offset is added to the note recovered from the current period, so slides are kept.
    const std::uint32_t note =
        GetNoteFromPeriod(static_cast<std::uint32_t>(std::max(period, 0)), chn.finetune, chn.sampleRate) + offset;
    std::uint32_t arpeggioPeriod = GetPeriodFromNote(note, chn.finetune, chn.sampleRate);
    // FastTracker 2 reads past its period table above B-8 and never goes higher.
    if (note > 108)
      arpeggioPeriod = std::max(arpeggioPeriod, GetPeriodFromNote(109, 0, chn.sampleRate));
    period = static_cast<std::int32_t>(std::min<std::uint32_t>(arpeggioPeriod, 0x7FFFFFFF));
    return;
  }

  const bool digi = IsTypeIn(ModTypeDigi | ModTypeDbm);
  std::uint32_t note = chn.note;
  if (GetType() == ModTypeMod)
    note = GetNoteFromPeriod(static_cast<std::uint32_t>(std::max(chn.period, 0)), chn.finetune, chn.sampleRate);
  // DIGI/DBM start the cycle two steps later.
  const std::uint8_t offset = offsets[(state.tickCount + (digi ? 2 : 0)) % 3];
  // A zero offset still rewrites the period from the note in DIGI, DBM and STM, and under the
  // pitch-slide rule.
  if (offset == 0 && !(digi || GetType() == ModTypeStm || m_playBehaviour[CompatPitchSlideEndsArpeggio]))
    return;
  note += offset;
  if (m_SongFlags & SongProTrackerMode) {
    // ProTracker reads beyond its period table here: the tick is silent.
    if (note == 85) {
      period = 0x7FFFFFFF;
      return;
    }
    // Above note 85 the note drops by 37, so 86 plays as 49.
    if (note > 85)
      note -= 37;
  }
  period = static_cast<std::int32_t>(
      std::min<std::uint32_t>(GetPeriodFromNote(note, chn.finetune, chn.sampleRate), 0x7FFFFFFF));
  // These formats keep the arpeggio pitch in chn.period, so it persists after the tick.
  if (IsTypeIn(ModTypeStm | ModTypeOkt | ModTypeDbm | ModTypePsm | ModTypeDigi))
    chn.period = period;
  else if (m_playBehaviour[CompatPitchSlideEndsArpeggio])
    chn.arpeggioNote = static_cast<std::uint8_t>(std::min<std::uint32_t>(note, 255));
}

// Returns -1 unless the envelope drives the channel filter, in which case it returns that filter's
// result.
std::int32_t CSoundFile::ApplyPitchEnvelope(ChannelState& chn, std::int32_t& period) {
  if (!IsEnvelopeActive(chn, EnvelopeKindPitch))
    return -1;
  std::int32_t position = static_cast<std::int32_t>(std::min<std::uint32_t>(chn.pitchEnvelope.position, INT32_MAX));
  if (m_playBehaviour[CompatEnvelopeAdvanceFirst]) {
    if (position == 0)
      return -1;
    position--;
  }
  std::int32_t range = 512, valueRange = 64;
  if (GetType() == ModTypeAms) {
    range = 64;
    valueRange = 255;
  } else if (GetType() == ModTypeMdl) {
    range = 192;
  }
  // The evaluated value is centred by subtracting half the range: -256..256 by default, -32..32
  // for AMS and -96..96 for MDL.
  const std::int32_t envelope = chn.instrument->m_pitchEnvelope.Evaluate(position, range, valueRange) - range / 2;

  if (chn.pitchEnvelope.flags & ChannelEnvelopeState::DrivesFilter)
    return ComputeChannelFilter(chn, !(chn.flags & ChnFilter), envelope);
  // For tuned instruments the envelope becomes the finetune, and a recompute is requested only
  // when it changes.
  if (InstrumentRecord::UsesTuning(chn.instrument)) {
    const auto finetune = static_cast<std::int16_t>(std::clamp(envelope, -32768, 32767));
    if (finetune != chn.finetune) {
      chn.finetune = finetune;
      chn.rowState |= RowStateRecalcTuningNow;
    }
    return -1;
  }
  const ModulatorTables& t = Tables();
  // The index is capped at 255, so at most 255/192 octave. An envelope value of 192 doubles a
  // frequency or halves a period.
  const std::size_t index = static_cast<std::size_t>(std::min(std::abs(envelope), 255));
  const bool raise = envelope >= 0;
  const std::int64_t ratio = (raise == PitchIsFrequency()) ? t.slideUp[index] : t.slideDown[index];
  period = zrk::saturate_cast_int64_to_int32(static_cast<std::int64_t>(period) * ratio / 65536);
  return -1;
}

// Hands the row's note and volume-column volume to the channel's MIDI plug-in, chosen with the
// instrument preferred.
void CSoundFile::SendNoteToPlugin(std::uint32_t channel) {
  if (channel >= MaxPlayingChannels)
    return;
  ChannelState& chn = m_PlayState.channels[channel];
  const InstrumentRecord* ins = chn.instrument;
  if ((chn.flags & (ChnMute | ChnSettingsMute)) || !InstrumentSendsMidi(ins) || (ins->m_flags & InstrumentMidiNoNotes))
    return;
  const std::uint32_t slot = GetChannelPlugin(m_PlayState, channel, ChannelPluginPreferInstrument, true);
  IMixPlugin* plugin = PluginInSlot(slot);
  if (plugin == nullptr)
    return;
  const auto index = static_cast<std::uint16_t>(channel);
  const PatternCell& cell = chn.rowCell;

  // A note under tone portamento is not sent as a new note.
  const bool heldBack = IsTonePortamentoCell(cell.volcmd, cell.command) && cell.IsNote();
  if (cell.note != NoteNone && !heldBack) {
    std::uint16_t note = cell.note;
    // Regular notes go through the instrument's note map at index note - 1; other note values pass
    // unchanged.
    if (cell.IsNote())
      note = ins->m_noteMap[cell.note - 1];
    SendMidiNote(index, note, static_cast<std::uint16_t>(std::clamp(chn.volume, 0, 256)));
  }

  if (cell.volcmd != VolumeEffectType::SetVolume)
    return;
  const std::int32_t volume = std::min<std::int32_t>(cell.vol, 64);
  switch (ins->m_pluginVolumeHandling) {
  case 0:  // MIDI volume controller
    // Controller 7: volume 64 sends 127, and below that the volume is doubled, so 32 sends 64.
    plugin->MidiControlChange(7, static_cast<std::uint8_t>((volume & 0x40) ? 127 : std::min(2 * volume, 127)), index);
    break;
  case 1:  // dry/wet ratio
    // The dry ratio is 1 - 2v/127, clamped: 0 gives 1, 32 about 0.5, and 64 gives 0.
    m_MixPlugins[slot - 1].m_dryRatio = std::clamp(1.0f - static_cast<float>(2 * volume) / 127.0f, 0.0f, 1.0f);
    break;
  default: break;
  }
}

}  // namespace Korvane
