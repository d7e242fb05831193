// The effect conversion shared by the two Graoumf Tracker readers. Graoumf Tracker's effect set is
// wider than the model's: logarithmic volumes become linear ones, tempo nudges and beat-synced
// commands are computed from the running tempo and speed and from the sample the note plays.
#include "soundlib/loaders/GraoumfCommon.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "soundlib/samples/ITTools.hpp"
#include "soundlib/model/ModCommands.hpp"
#include "soundlib/Sndfile.hpp"

namespace Korvane {

namespace {

// Running tempos are held scaled by this factor, so 125 BPM is carried as 1250000, and the tempo
// commands multiply by it when they update the running value.
constexpr std::uint32_t kTempoOne = 10000;  // running tempo of 1.0 BPM

// Rounds to the nearest integer and clamps to 0..255, so 254.6 gives 255, 0.4 gives 0, and
// negative values give 0.
std::uint8_t Saturate8(double value) {
  if (!(value > 0.0))  // also NaN
    return 0;
  return value >= 255.0 ? 255 : static_cast<std::uint8_t>(std::lround(value));
}

// The first time a finetune command appears in a module without instruments, each sample gets an
// instrument of its own: the detune command works through the instrument's pitch-wheel depth.
void CreateInstrumentsForSamples(CSoundFile& sndFile) {
  // Once any instrument exists, including those made here by an earlier call, later calls do
  // nothing, so the instruments are created only once.
  if (sndFile.GetNumInstruments() != 0)
    return;
  // Samples numbered above MaxInstruments get no instrument of their own.
  const std::uint16_t count = std::min<std::uint16_t>(sndFile.GetNumSamples(), MaxInstruments);
  for (std::uint16_t smp = 1; smp <= count; smp++) {
    InstrumentRecord* instrument = sndFile.TakeInstrumentSlot(smp, smp);
    // A slot that cannot be taken is skipped, and that sample stays without an instrument.
    if (instrument == nullptr)
      continue;
    CopyFixedNameField(instrument->m_name, sndFile.GetSampleName(smp));
    instrument->m_midiPitchWheelDepth = 2;
    instrument->m_filterCutoff = 0xFF;
    instrument->m_filterResonance = 0x80;
  }
}

// What the beat-synced commands know of the note's sample: the length that is to fill the beats, its
// rate and the pitch factor of the note map and finetune.
struct SyncedSample {
  // Frames that are to fill the requested rows: the loop span or end, or the whole sample when it
  // does not loop.
  double length = 0.0;
  // The sample's C-5 rate from m_c5Rate.
  double rate = 0.0;
  // Stays 1.0 when there is no note-map transpose and no finetune.
  double factor = 1.0;
};

// Returns nothing when param is 0, the note is not regular, there is no instrument, the tempo is
// below 1 BPM, the speed is 0, the sample cannot be resolved, or the length or rate ends up not
// positive.
std::optional<SyncedSample> FindSyncedSample(const CSoundFile& sndFile, std::uint8_t param, int version,
                                             std::uint8_t note, std::uint8_t instrument, std::uint32_t tempo,
                                             std::uint32_t speed, bool useFinetune) {
  // The tempo floor matters because BeatSyncedPitch divides by tempo, and a zero speed would give
  // a zero duration.
  if (param == 0 || !IsRegularNote(note) || instrument == 0 || tempo < kTempoOne || speed == 0)
    return std::nullopt;
  const std::uint16_t smp = sndFile.ResolveSampleForNote(note, instrument);
  if (smp == 0 || smp > sndFile.GetNumSamples())
    return std::nullopt;
  const SampleRecord& sample = sndFile.m_Samples[smp];
  SyncedSample result;
  // For a loop from 1000 to 5000, versions before 6 use 4000 (the span) and later versions use
  // 5000 (the end), or 10000 when the loop is ping-pong.
  if (sample.m_flags & SampleFlagLoop) {
    if (version < 6) {
      result.length = sample.m_loopEnd > sample.m_loopStart ? double(sample.m_loopEnd - sample.m_loopStart) : 0.0;
    } else {
      result.length = sample.m_loopEnd;
      if (sample.m_flags & SampleFlagPingPongLoop)
        result.length *= 2.0;
    }
  } else {
    // Older versions ignore unlooped samples shorter than 1024 frames.
    if (version < 6 && sample.m_length < 1024)
      return std::nullopt;
    result.length = sample.m_length;
  }
  result.rate = sample.m_c5Rate;
  // An empty loop or a rate of 0 would divide by zero or take the logarithm of zero.
  if (result.length <= 0.0 || result.rate <= 0.0)
    return std::nullopt;
  // The transpose is the note map's target minus the played note; for example, note 49 mapped to
  // 61 gives +12 and a factor of 2.
  int transpose = 0;
  if (sndFile.GetNumInstruments() != 0 && instrument <= sndFile.GetNumInstruments() &&
      sndFile.m_Instruments[instrument] != nullptr)
    transpose = int{sndFile.m_Instruments[instrument]->m_noteMap[note - 1]} - int{note};
  // Only the tempo variant of versions before 6 applies finetune, at 1536 per octave and downward:
  // transpose 0 with finetune 768 gives 2^-0.5, about 0.707.
  const int finetune = (useFinetune && version < 6) ? sample.m_finetune : 0;
  result.factor = std::exp2(transpose / 12.0 - finetune / 1536.0);
  return result;
}

// Tempo so that the sample fills `param` rows.
void BeatSyncedTempo(const CSoundFile& sndFile, PatternCell& cell, std::uint8_t param, int version, std::uint8_t note,
                     std::uint8_t instrument, std::uint32_t& tempo, std::uint32_t speed) {
  // The tempo variant asks for finetune to be included in the factor.
  const auto synced = FindSyncedSample(sndFile, param, version, note, instrument, tempo, speed, true);
  if (!synced)
    return;
  // For example, param 4, speed 6, rate 8363, factor 1 and a length of 2007 frames give 4 x 6 x
  // 1.25 x 8363 / 2007, about 125 BPM; results above 255 saturate.
  const std::uint8_t bpm = Saturate8(param * double(speed) * 1.25 * synced->rate * synced->factor / synced->length);
  cell.command = EffectType::SetTempo;
  cell.param = bpm;
  // The running tempo is updated so that later tempo-dependent commands use the new value.
  tempo = bpm * kTempoOne;
}

// Note (and fine detune) so that the sample fills `param` rows at the running tempo.
void BeatSyncedPitch(const CSoundFile& sndFile, PatternCell& cell, std::uint8_t param, int version, std::uint8_t note,
                     std::uint8_t instrument, std::uint32_t tempo, std::uint32_t speed) {
  const auto synced = FindSyncedSample(sndFile, param, version, note, instrument, tempo, speed, false);
  if (!synced)
    return;
  // With param 4, speed 6 and a running tempo of 125 BPM (1250000), this is 4 x 6 x 25000 /
  // 1250000 = 0.48.
  const double seconds = param * double(speed) * 25000.0 / tempo;
  // Continuing the example with length 8363, rate 8363 and factor 1, the ratio is 1 / 0.48, about
  // 2.083.
  const double ratio = synced->length / (seconds * synced->rate * synced->factor);
  // Rejects a zero, NaN or infinite ratio before the logarithm.
  if (!(ratio > 0.0) || !std::isfinite(ratio))
    return;
  // Ratio 1 maps to note 61. In the example, 12 x log2(2.083) + 61 is about 73.707, clamped to the
  // note range before rounding.
  const double exact = std::clamp(12.0 * std::log2(ratio) + 61.0, double{NoteMin}, double{NoteMax});
  const double rounded = std::round(exact);
  // Read before the note is overwritten, so that the glide below is added only to cells that had
  // no note.
  const bool hadNote = cell.IsNote();
  cell.note = static_cast<std::uint8_t>(rounded);
  // Centred on 128 at 64 units per semitone. The leftover is within half a semitone, so the value
  // stays between 96 and 160; in the example, -0.293 gives 109.
  const int detune = static_cast<int>(std::lround((exact - rounded) * 64.0 + 128.0));
  // Exactly 128 adds no command, which leaves any effect already in the cell.
  if (detune != 128) {
    cell.command = EffectType::DetuneSet;
    cell.param = static_cast<std::uint8_t>(detune);
  }
  if (!hadNote) {
    // Without a note of its own the cell glides to the computed one.
    if (cell.volcmd == VolumeEffectType::None) {
      cell.volcmd = VolumeEffectType::SlideToNote;
      cell.vol = 9;
    } else {
      cell.command = EffectType::SlideToNote;
      cell.param = 0xFF;
    }
  }
}

// A tempo nudge of older versions: the tempo moves as if its period changed by (param - 128) x 2.
void TempoNudge(PatternCell& cell, std::uint8_t param, std::uint32_t tempo) {
  // At 125 BPM the current period is 983.4. Param 138 adds 20, giving 1003.4, and 122925 / 1003.4
  // rounds to 123; param 128 leaves the period unchanged.
  const double period = 122925.0 * kTempoOne / tempo + (int{param} - 128) * 2.0;
  cell.command = EffectType::SetTempo;
  // A period of zero or below is faster than any tempo the command can give.
  cell.param = period > 0.0 ? Saturate8(122925.0 / period) : 255;
}

// Sample offset of older versions, which counted in bytes and stopped short of a loop's end.
std::uint32_t OldSampleOffset(const CSoundFile& sndFile, std::uint32_t offset, std::uint8_t note,
                              std::uint8_t instrument) {
  // A zero offset is returned as 1 without looking at the sample.
  if (offset == 0)
    return 1;
  const std::uint16_t smp = sndFile.ResolveSampleForNote(note, instrument);
  // When the sample cannot be resolved, the offset is returned unchanged.
  if (smp == 0 || smp > sndFile.GetNumSamples())
    return offset;
  const SampleRecord& sample = sndFile.m_Samples[smp];
  // For 16-bit samples the byte count is halved into frames.
  if (sample.m_flags & SampleFlag16Bit)
    offset /= 2;
  // Applies only to looped samples whose offset (in units of 256) lies past their end. For
  // example, length 10000, loop start 4000 and offset 50 give min(9999 / 256, 4008 / 256) =
  // min(39, 15) = 15.
  if ((sample.m_flags & SampleFlagLoop) && sample.m_length < offset * 256u) {
    // An empty sample uses frame 0, so the subtraction cannot wrap.
    const std::uint32_t lastFrame = sample.m_length != 0 ? sample.m_length - 1 : 0;
    // The 64-bit addition keeps loopStart + 8 from wrapping.
    offset = std::min(lastFrame / 256u, static_cast<std::uint32_t>((std::uint64_t{sample.m_loopStart} + 8) / 256u));
  }
  return offset;
}

void SetEffect(PatternCell& cell, EffectType command, std::uint32_t param) {
  cell.command = command;
  // Only the low 8 bits of param are kept.
  cell.param = static_cast<std::uint8_t>(param);
}

}  // namespace

// Value 0x800 has mantissa 0 and exponent 8, giving 32768 >> 7 = 256. Value 0x880 gives 46341 >> 7
// = 362. Exponent 15 shifts by 0, and the 65535 cap keeps the result within 16 bits.
std::uint32_t GraoumfExponential(std::uint32_t value) {
  const std::uint32_t mantissa = value & 0xFF, exponent = (value >> 8) & 0x0F;
  const auto linear = static_cast<std::uint32_t>(std::min(std::lround(std::exp2(mantissa / 256.0) * 32768.0), 65535L));
  return linear >> (15 - exponent);
}

void TranslateGraoumfEffect(CSoundFile& sndFile, PatternCell& cell, std::uint8_t effect, std::uint8_t param,
                            int version, std::uint8_t note, std::uint8_t instrument, std::uint32_t& tempo,
                            std::uint32_t& speed) {
  // The raw param is stored first, so cases that only set a command keep it.
  cell.param = param;
  // Effect 0 leaves the cell unchanged apart from the param.
  if (effect == 0)
    return;
  const bool gtk = version < 0;
  // GTK files have no effects from 0xB0 upward; these are dropped.
  if (gtk && effect >= 0xB0)
    return;

  // A 12-bit value made from the effect's low nibble and param; for example, effect 0x23 with
  // param 0x40 gives 0x340.
  const std::uint32_t x = ((effect & 0x0Fu) << 8) | param;
  // The clamps keep the slide and sub-command parameters within a nibble.
  const std::uint32_t p15 = std::min<std::uint32_t>(param, 15), p14 = std::min<std::uint32_t>(param, 14);
  // These round up: params 1..32 give 1 and 33..64 give 2 for up32, and up128 is 1 or 2 for any
  // nonzero param.
  const std::uint32_t up32 = (param + 31u) / 32u, up128 = (param + 127u) / 128u;
  // Captured before any case writes to the volume column.
  const bool volumeFree = cell.volcmd == VolumeEffectType::None;

  // High nibbles 2 to 9 carry part of the parameter in the effect's low nibble; every other effect
  // falls through to the exact match below.
  switch (effect >> 4) {
  case 0x2:
    cell.volcmd = VolumeEffectType::SetVolume;
    // For example, 0x100 gives volume 64.
    cell.vol = static_cast<std::uint8_t>(x / 4);
    return;
  case 0x3:
    cell.volcmd = VolumeEffectType::SetVolume;
    // Logarithmic volume: 0x880 gives 362 / 4 = 90, capped at 255.
    cell.vol = x != 0 ? static_cast<std::uint8_t>(std::min<std::uint32_t>(GraoumfExponential(x) / 4, 255)) : 0;
    return;
  // For example, 0x800 gives panning 128.
  case 0x4: return SetEffect(cell, EffectType::SetPanning, x / 16);
  // 0xFFF gives 128 and 0x800 gives 64.
  case 0x5: return SetEffect(cell, EffectType::SetGlobalVolume, (x * 8 + 8) / 256);
  case 0x6:
    return SetEffect(cell, EffectType::SetGlobalVolume,
                     x != 0 ? std::min<std::uint32_t>(GraoumfExponential(x) / 32, 255) : 0);
  case 0x7: return SetEffect(cell, EffectType::Retrigger, effect & 0x0Fu);
  case 0x8:
    cell.command = EffectType::Retrigger;
    // GTK takes the retrigger count from the low nibble and a volume from param rounded up (255
    // gives 64). Later versions take panning from the low nibble scaled 0..15 to 0..64 (8 gives
    // 34), but only into a free volume column.
    if (gtk) {
      cell.param = effect & 0x0F;
      cell.volcmd = VolumeEffectType::SetVolume;
      cell.vol = static_cast<std::uint8_t>((param + 3u) / 4u);
    } else if (volumeFree) {
      cell.volcmd = VolumeEffectType::SetPanning;
      cell.vol = static_cast<std::uint8_t>(((effect & 0x0Fu) * 64 + 7) / 15);
    }
    return;
  case 0x9: {
    // The low byte goes into the effect and the part above into the volume column, capped at 9.
    // For example, 0x345 gives param 0x45 and cue 3; an occupied volume column loses the high
    // part.
    const std::uint32_t offset = version < 6 ? OldSampleOffset(sndFile, x, note, instrument) : x;
    SetEffect(cell, EffectType::SampleOffset, offset & 0xFF);
    if (offset >= 256 && cell.volcmd == VolumeEffectType::None) {
      cell.volcmd = VolumeEffectType::OffsetToCue;
      cell.vol = static_cast<std::uint8_t>(std::min<std::uint32_t>(offset / 256, 9));
    }
    return;
  }
  default: break;
  }

  switch (effect) {
  case 0x01:
  case 0x02:
  case 0x03:
  case 0x04:
  case 0x07:
  case 0x0B:
  case 0x0F:
    // After the shared conversion, the running tempo and speed follow any tempo or speed command,
    // and speed 0 is ignored.
    TranslateMODEffect(cell, effect, param);
    if (cell.command == EffectType::SetTempo)
      tempo = param * kTempoOne;
    else if (cell.command == EffectType::SetSpeed && param != 0)
      speed = param;
    break;
  case 0x05:
    cell.command = EffectType::SlideToNote;
    // Both combined commands write their companion effect only into a free volume column.
    if (volumeFree) {
      cell.volcmd = VolumeEffectType::VibratoDepth;
      cell.vol = 0;
    }
    break;
  case 0x06:
    cell.command = EffectType::Vibrato;
    if (volumeFree) {
      cell.volcmd = VolumeEffectType::SlideToNote;
      cell.vol = 0;
    }
    break;
  case 0x08:
    // Needs a note and a nonzero param, and creates the per-sample instruments first. Param 0x12
    // gives (9 & 0x78) + 128 - 2 x 8 = 120.
    if (cell.IsNote() && param != 0) {
      CreateInstrumentsForSamples(sndFile);
      SetEffect(cell, EffectType::DetuneSet, ((param / 2u) & 0x78u) + 0x80u - (param & 0x0Fu) * 8u);
    }
    break;
  case 0x09: SetEffect(cell, EffectType::ExtendedGroupE, 0xD0 + p15); break;
  case 0x0A: cell.command = EffectType::KeyRelease; break;
  case 0x0C:
    // Only params 0, 1 and 2 are converted; any other param leaves the command unset.
    if (param <= 2)
      SetEffect(cell, EffectType::ExtendedGroupE, 0x40u + param);
    break;
  case 0x0D: cell.command = EffectType::PatternBreak; break;
  case 0x0E:
    if (param <= 2)
      SetEffect(cell, EffectType::ExtendedGroupE, 0x70u + param);
    break;
  case 0x10: cell.command = EffectType::Arpeggio; break;
  case 0x11: SetEffect(cell, EffectType::ExtendedGroupE, 0x10 + p14); break;
  case 0x12: SetEffect(cell, EffectType::ExtendedGroupE, 0x20 + p14); break;
  case 0x13: cell.command = EffectType::Retrigger; break;
  case 0x14: SetEffect(cell, EffectType::VolumeSlide, p14 * 16); break;
  case 0x15: SetEffect(cell, EffectType::VolumeSlide, p14); break;
  case 0x18: SetEffect(cell, EffectType::SlideToNoteAndVolumeSlide, p14 * 16); break;
  case 0x19: SetEffect(cell, EffectType::SlideToNoteAndVolumeSlide, p14); break;
  case 0x1C: SetEffect(cell, EffectType::VibratoAndVolumeSlide, p14 * 16); break;
  case 0x1D: SetEffect(cell, EffectType::VibratoAndVolumeSlide, p14); break;
  case 0xA0:
    // A zero param would leave nothing to slide, so the command is skipped.
    if (param != 0)
      SetEffect(cell, EffectType::GlobalVolumeSlide, up32 * 16);
    break;
  case 0xA1:
    if (param != 0)
      SetEffect(cell, EffectType::GlobalVolumeSlide, up32);
    break;
  // Fine slides: 0x0F in the low nibble slides up, 0xF0 in the high nibble slides down.
  case 0xA4: SetEffect(cell, EffectType::VolumeSlide, p14 * 16 + 0x0F); break;
  case 0xA5: SetEffect(cell, EffectType::VolumeSlide, 0xF0 + p14); break;
  case 0xA6:
    if (param != 0)
      SetEffect(cell, EffectType::GlobalVolumeSlide, up32 * 16 + 0x0F);
    break;
  case 0xA7:
    if (param != 0)
      SetEffect(cell, EffectType::GlobalVolumeSlide, 0xF0 + up32);
    break;
  case 0xA8:
    // Speed 0 is ignored so that the beat-synced computations never see a zero speed.
    if (param != 0) {
      cell.command = EffectType::SetSpeed;
      speed = param;
    }
    break;
  case 0xA9:
    // Needs a tempo of at least 1 BPM because TempoNudge divides by it.
    if (version < 6 && tempo >= kTempoOne)
      TempoNudge(cell, param, tempo);
    break;
  case 0xAA: SetEffect(cell, EffectType::ExtendedGroupE, 0xE0 + p15); break;
  case 0xAC: SetEffect(cell, EffectType::ExtendedGroupX, 0x10 + p15); break;
  case 0xAD: SetEffect(cell, EffectType::ExtendedGroupX, 0x20 + p15); break;
  // Param is capped at 14 and halved, giving a slide of 0..7.
  case 0xAE: SetEffect(cell, EffectType::PanningSlide, (p14 / 2) * 16); break;
  case 0xAF: SetEffect(cell, EffectType::PanningSlide, p14 / 2); break;
  case 0xB0: cell.command = EffectType::Tremor; break;
  case 0xB1: SetEffect(cell, EffectType::ExtendedGroupE, 0xB0 + p15); break;
  case 0xB2:
  // A nonzero param selects the first of the two sub-commands, zero the second.
  case 0xB3: SetEffect(cell, EffectType::ExtendedGroupS, param ? 0x78 : 0x77); break;
  case 0xB4: SetEffect(cell, EffectType::ExtendedGroupS, param ? 0x7D : 0x7B); break;
  case 0xB5: SetEffect(cell, EffectType::ExtendedGroupS, param ? 0x7A : 0x79); break;
  case 0xB6: SetEffect(cell, EffectType::ExtendedGroupS, param ? 0x7E : 0x7B); break;
  // Rounds up: 0x11 gives 2.
  case 0xBA: SetEffect(cell, EffectType::SampleOffset, (param + 15u) / 16u); break;
  case 0xBB: SetEffect(cell, EffectType::SampleOffset, 1); break;
  case 0xBE: BeatSyncedTempo(sndFile, cell, param, version, note, instrument, tempo, speed); break;
  case 0xBF: BeatSyncedPitch(sndFile, cell, param, version, note, instrument, tempo, speed); break;
  case 0xC0:
    // Only high nibbles 1 and 2 are converted, to 0x9E and 0x9F.
    if (param / 16 == 1 || param / 16 == 2)
      SetEffect(cell, EffectType::ExtendedGroupS, 0x9Du + param / 16u);
    break;
  case 0xC2: SetEffect(cell, EffectType::SetChannelVolume, param * 4u); break;
  case 0xC3:
    SetEffect(cell, EffectType::SetChannelVolume, std::min<std::uint32_t>(GraoumfExponential(x) / 64, 255));
    break;
  case 0xC4:
  // C4 and C6 share the same slide up, and C5 and C7 the same slide down.
  case 0xC6: SetEffect(cell, EffectType::ChannelVolumeSlide, up128 * 16); break;
  case 0xC5:
  case 0xC7: SetEffect(cell, EffectType::ChannelVolumeSlide, up128); break;
  case 0xC8: SetEffect(cell, EffectType::ChannelVolumeSlide, p14 * 16 + 0x0F); break;
  case 0xC9: SetEffect(cell, EffectType::ChannelVolumeSlide, 0xF0 + p14); break;
  default: break;
  }
}

}  // namespace Korvane
