// The small channel and song primitives under the effect commands: volume and panning slides, pan
// commands, oscillator parameters, sample offsets and backwards play, note cut and key off, speed
// and tempo, extended parameters, position jumps, pattern breaks and loops, and the plug-in lookups
// and detune. Called by the per-tick effect processing, the extended command groups, the note
// trigger and the song-length simulation.
#include <algorithm>
#include <cmath>

#include "soundlib/engine/EngineHelpers.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "zrk/base/numeric.hpp"

namespace Korvane {

namespace {

// Formats whose volume slides have no fine xF/Fy forms.
constexpr std::uint32_t ModTypeNoFineVolumeSlides =
    ModTypeMod | ModTypeXm | ModTypeMed | ModTypeMt2 | ModTypeDtm | ModTypeDigi | ModTypeStp | ModTypeAmfAsylum;

// True on the first tick of the row as the song flags track it, whatever the channel's note delay;
// IsNoteFirstTick can follow the channel instead.
bool IsFirstTick(const CSoundFile& sndFile) { return (sndFile.m_SongFlags & SongFirstTick) != 0; }

// Channel volume runs 0..256 here, and the slides multiply command units by 4. Every volume slide
// in this file writes through this, so sums outside the range saturate at 0 or 256.
void ClampVolume(ChannelState& chn, std::int32_t volume) {
  ClampToRange(volume, 0, 256);
  chn.volume = volume;
}

}  // namespace

// With CompatNoteFirstTickFollowsDelay the channel's own row-state flag decides, so a delayed
// note's first tick counts as first; otherwise the song-wide first-tick flag decides.
bool CSoundFile::IsNoteFirstTick(const ChannelState& chn) const {
  if (m_playBehaviour[CompatNoteFirstTickFollowsDelay])
    return (chn.rowState & RowStateFirstTick) != 0;
  return IsFirstTick(*this);
}

// --- volume ---------------------------------------------------------------------------------------

std::uint8_t CSoundFile::VolumeSlideParameter(ChannelState& chn, std::uint8_t param) {
  // Shared memory for volume slides: 0 recalls the last nonzero parameter, and any other value
  // replaces it.
  if (param == 0)
    return chn.volumeSlideMemory;
  chn.volumeSlideMemory = param;
  return param;
}

// Reads the S3M/IT parameter layout. 0F and F0 slide by 15 units, xF and Fy go to the fine slides,
// and x0 and 0y slide up or down by x or y units on the later ticks. Each unit is 4 volume steps,
// so 0x10 at speed 6 adds 4 * 5 = 20 over the row.
void CSoundFile::VolumeSlide(ChannelState& chn, std::uint8_t param) {
  param = VolumeSlideParameter(chn, param);
  const bool firstTick = IsNoteFirstTick(chn);
  std::int32_t lo = param & 0x0F;
  const std::int32_t hi = param >> 4;
  std::int32_t volume = chn.volume;
  // Formats with fine forms, and also MT2, DTM and STP even though they lack them, treat 0F and F0
  // as 15-unit slides; 15 * 4 gives the 60 steps.
  if (!IsTypeIn(ModTypeNoFineVolumeSlides) || IsTypeIn(ModTypeMt2 | ModTypeDtm | ModTypeStp)) {
    // 0F and F0 act on every tick, the first included.
    if (param == 0x0F) {
      ClampVolume(chn, volume - 60);
      return;
    }
    if (param == 0xF0) {
      ClampVolume(chn, volume + 60);
      return;
    }
  }
  // xF with a nonzero x and Fy with a nonzero y pass their nibble to the fine slides. volumeColumn
  // false makes them update the effect column's fine-slide memory. FF counts as a fine slide up by
  // 15.
  if (!IsTypeIn(ModTypeNoFineVolumeSlides)) {
    if (lo == 0x0F && hi != 0) {
      FineVolumeSlideUp(chn, static_cast<std::uint8_t>(hi), false);
      return;
    }
    if (hi == 0x0F && lo != 0) {
      FineVolumeSlideDown(chn, static_cast<std::uint8_t>(lo), false);
      return;
    }
  }
  // In these formats a nonzero high nibble wins and the low nibble is dropped, so 0x35 slides up
  // by 3 and never reaches the both-nibbles case below.
  if (IsTypeIn(ModTypeMod | ModTypeXm | ModTypeMed | ModTypeMt2 | ModTypeDtm | ModTypeDigi | ModTypeStp) &&
      param >= 0x10)
    lo = 0;
  // Normal slides skip the first tick unless the song uses fast volume slides, or the format is
  // DBM at speed 1.
  const bool acts =
      !firstTick || (m_SongFlags & SongFastVolumeSlides) || (IsTypeIn(ModTypeDbm) && m_PlayState.speed == 1);
  if (!acts)
    return;
  // With both nibbles set, IT-family formats leave the volume alone and the others slide down by
  // the low nibble. In S3M, 0x24 lowers the volume by 16 per tick.
  if (hi != 0 && lo == 0)
    volume += hi * 4;
  else if (hi == 0 && lo != 0)
    volume -= lo * 4;
  else if (hi != 0 && !IsTypeIn(ModTypeItFamily))
    volume -= lo * 4;
  // MOD also sets the fast volume-ramp flag on every tick the slide acts.
  ClampVolume(chn, volume);
  if (IsTypeIn(ModTypeMod))
    chn.flags |= ChnFastVolumeRamp;
}

// XM defers to SplitNibbleMemory with the direction. Other formats keep one memory byte per
// source, so the volume column's fine slides remember apart from the effect column's.
std::uint8_t CSoundFile::FineVolumeSlideParameter(ChannelState& chn, std::uint8_t param, bool volumeColumn,
                                                  bool up) const {
  if (IsTypeIn(ModTypeXm))
    return SplitNibbleMemory(chn.fineVolumeSlideMemory, param, up);
  std::uint8_t& memory = volumeColumn ? chn.volumeColumnMemory : chn.fineVolumeSlideMemory;
  if (param != 0)
    memory = param;
  else
    param = memory;
  return param;
}

// The parameter and its memory are resolved on every tick, but the volume moves only on the note's
// first tick, by param * 4 steps.
void CSoundFile::FineVolumeSlideUp(ChannelState& chn, std::uint8_t param, bool volumeColumn) {
  param = FineVolumeSlideParameter(chn, param, volumeColumn, true);
  if (IsNoteFirstTick(chn)) {
    ClampVolume(chn, chn.volume + param * 4);
    if (IsTypeIn(ModTypeMod))
      chn.flags |= ChnFastVolumeRamp;
  }
}

// Mirror of FineVolumeSlideUp: subtracts param * 4 on the note's first tick, clamped at 0.
void CSoundFile::FineVolumeSlideDown(ChannelState& chn, std::uint8_t param, bool volumeColumn) {
  param = FineVolumeSlideParameter(chn, param, volumeColumn, false);
  if (IsNoteFirstTick(chn)) {
    ClampVolume(chn, chn.volume - param * 4);
    if (IsTypeIn(ModTypeMod))
      chn.flags |= ChnFastVolumeRamp;
  }
}

// --- panning ---------------------------------------------------------------------------------------

void CSoundFile::SetPanning(ChannelState& chn, std::uint32_t value, std::uint32_t bits) const {
  // Under CompatIgnorePanCommands the whole command does nothing, including its surround and ramp
  // flags.
  if (m_playBehaviour[CompatIgnorePanCommands])
    return;
  const bool panClearsSurround = m_playBehaviour[CompatPanClearsSurround];
  std::int32_t pan;
  bool surround = false;
  // Every source width lands on 0..256: 4-bit values are scaled with rounding, 6-bit values are
  // multiplied by 4, and 8-bit values are taken as they are, except in the S3M-style formats
  // below.
  if (bits == 4) {
    // Rounded scaling: 15 maps to (3840 + 8) / 15 = 256, and 8 maps to (2048 + 8) / 15 = 137.
    pan = static_cast<std::int32_t>((value * 256 + 8) / 15);
  } else if (bits == 6) {
    // A 6-bit pan is capped at 64 before scaling, so 64 and above all give 256.
    pan = static_cast<std::int32_t>(std::min<std::uint32_t>(value, 64) * 4);
  } else if (IsTypeIn(ModTypeS3m | ModTypeMtm | ModTypeAmf | ModTypeDsm | ModTypeAmfAsylum)) {
    // Scream Tracker 3 pans 0..0x80, with 0xA4 as surround; other values are ignored.
    if (value <= 128) {
      // Doubling maps 0x80 to 256, the top of the range.
      pan = static_cast<std::int32_t>(value * 2);
    } else if (value == 0xA4) {
      pan = 128;
      surround = true;
    } else {
      return;
    }
  } else {
    pan = static_cast<std::int32_t>(std::min<std::uint32_t>(value, 256));
  }
  // Surround is cleared unless the song allows it. This always happens for 8-bit pans, and for
  // narrower ones only under CompatPanClearsSurround. An S3M 0xA4 sets surround again just after.
  if (!(m_SongFlags & SongSurroundAllowed) && (bits == 8 || panClearsSurround))
    chn.flags &= ~static_cast<std::uint32_t>(ChnSurround);
  chn.pan = pan;
  if (surround)
    chn.flags |= ChnSurround;
  // Each accepted pan sets the fast ramp and zeroes savedPan. Under CompatPanClearsSurround the
  // pan swing and panbrello offset are reset as well.
  chn.flags |= ChnFastVolumeRamp;
  chn.savedPan = 0;
  if (panClearsSurround) {
    chn.panSwing = 0;
    chn.panbrelloOffset = 0;
  }
}

// With useMemory false the parameter neither reads nor updates panSlideMemory.
void CSoundFile::PanningSlide(ChannelState& chn, std::uint8_t param, bool useMemory) {
  if (useMemory) {
    if (param == 0)
      param = chn.panSlideMemory;
    else
      chn.panSlideMemory = param;
  }
  // Unlike VolumeSlide, this uses the song's first tick, not the note's, so a note delay does not
  // shift it.
  const bool firstTick = IsFirstTick(*this);
  const std::int32_t lo = param & 0x0F, hi = param >> 4;
  std::int32_t pan = chn.pan;
  // XM and MT2 act on later ticks only. A nonzero high nibble raises the pan and anything else
  // lowers it by the low nibble, 4 per unit unless CompatXmPanSlideFine makes it 1; 0x20 adds 8
  // per tick.
  if (IsTypeIn(ModTypeXm | ModTypeMt2)) {
    if (!firstTick) {
      const std::int32_t scale = m_playBehaviour[CompatXmPanSlideFine] ? 1 : 4;
      pan += hi != 0 ? hi * scale : -lo * scale;
    }
  } else if (param == 0x0F) {
    if (!firstTick)
      pan += 60;
  } else if (param == 0xF0) {
    if (!firstTick)
      pan -= 60;
  } else if (lo == 0x0F && hi != 0) {
    if (firstTick)
      pan -= hi * 4;
  } else if (hi == 0x0F && lo != 0) {
    if (firstTick)
      pan += lo * 4;
  } else if (!firstTick) {
    // x0 lowers and 0y raises the pan by 4 per unit on later ticks. With both nibbles set,
    // IT-family formats do nothing and the others raise it by the low nibble.
    if (lo == 0)
      pan -= hi * 4;
    else if (hi == 0 || !IsTypeIn(ModTypeItFamily))
      pan += lo * 4;
  }
  // Clamped to 0..256 on every call, and savedPan is zeroed as SetPanning does.
  ClampToRange(pan, 0, 256);
  chn.pan = pan;
  chn.savedPan = 0;
}

// --- oscillator parameters ---------------------------------------------------------------------------

void CSoundFile::SetVibratoParams(ChannelState& chn, std::uint8_t param) const {
  // A zero nibble keeps the previous depth or speed, so 0x40 changes only the speed. Depth is
  // stored as the nibble times 4.
  if (param & 0x0F)
    chn.vibratoDepth = static_cast<std::uint8_t>((param & 0x0F) * 4);
  if (param & 0xF0)
    chn.vibratoSpeed = static_cast<std::uint8_t>(param >> 4);
  chn.flags |= ChnVibrato;
}

void CSoundFile::SetFineVibratoParams(ChannelState& chn, std::uint8_t param) const {
  // Fine vibrato stores the raw nibble as its depth, a quarter of the normal scale, unless
  // CompatFineVibratoDepth gives it the same * 4.
  if (param & 0x0F)
    chn.vibratoDepth = static_cast<std::uint8_t>((param & 0x0F) * (m_playBehaviour[CompatFineVibratoDepth] ? 4 : 1));
  if (param & 0xF0)
    chn.vibratoSpeed = static_cast<std::uint8_t>(param >> 4);
  chn.flags |= ChnVibrato;
}

void CSoundFile::SetTremoloParams(ChannelState& chn, std::uint8_t param) const {
  // Nibble 15 gives depth 60, the largest this can store.
  if (param & 0x0F)
    chn.tremoloDepth = static_cast<std::uint8_t>(((param & 0x0F) * 4) & 60);
  if (param & 0xF0)
    chn.tremoloSpeed = static_cast<std::uint8_t>(param >> 4);
  chn.flags |= ChnTremolo;
}

// Panbrello keeps both nibbles raw and, unlike vibrato and tremolo, sets no channel flag.
void CSoundFile::SetPanbrelloParams(ChannelState& chn, std::uint8_t param) const {
  if (param & 0x0F)
    chn.panbrelloDepth = static_cast<std::uint8_t>(param & 0x0F);
  if (param & 0xF0)
    chn.panbrelloSpeed = static_cast<std::uint8_t>(param >> 4);
}

// --- offsets and backwards play ----------------------------------------------------------------------

void CSoundFile::SampleOffsetCommand(ChannelState& chn, std::uint16_t channel, PlaybackState& state) {
  // The offset may be widened by up to two following ParameterExtend rows; extraRows reports how
  // many were used.
  std::uint32_t extraRows = 0;
  std::uint64_t value = GetExtendedParameter(state.pattern, state.row, channel, &extraRows);
  const bool toCue = chn.rowCell.volcmd == VolumeEffectType::OffsetToCue;
  const std::uint8_t cue = chn.rowCell.vol;
  std::uint64_t offset;
  // With one extra row the value has 16 bits and the shift is 16. So 0x8000 on a 1000-frame sample
  // gives (32768000 + 32768) >> 16 = 500, where the added half unit rounds to nearest. With no
  // sample the length is 0, and so is the offset.
  if (toCue && cue == 0) {
    // The parameter is a fraction of the sample: 8 bits per row used.
    const std::uint32_t rows = std::max<std::uint32_t>(extraRows, 1);
    const std::uint64_t length = chn.sample != nullptr ? chn.sample->m_length : 0;
    const std::uint32_t shift = 8 * rows + 8;
    offset = (value * length + (std::uint64_t{1} << (shift - 1))) >> shift;
    offset = zrk::saturate_cast_uint64_to_uint32(offset);
    chn.offsetMemory = static_cast<std::uint32_t>(offset);
  } else {
    // Only a plain one-row offset is counted in units of 256 frames and uses the memory, where 0
    // recalls the last offset. Extended values are taken as frames.
    if (extraRows == 0) {
      value *= 256;
      if (value == 0)
        value = chn.offsetMemory;
      else
        chn.offsetMemory = static_cast<std::uint32_t>(value);
    }
    offset = value;
    // A cue number from 1 to kCuePointCount adds that cue's position and stores the sum as the
    // memory; other cue numbers add nothing.
    if (toCue && cue >= 1 && cue <= kCuePointCount && chn.sample != nullptr) {
      offset += chn.sample->m_cuePoints[cue - 1];
      chn.offsetMemory = zrk::saturate_cast_uint64_to_uint32(offset);
    }
    // The high-offset byte adds 65536 frames per unit, but only to a plain one-row offset without
    // the cue column. High offset 2 with parameter 0x10 gives 131072 + 4096 = 135168.
    if (extraRows == 0 && !toCue)
      offset += static_cast<std::uint64_t>(chn.highOffset) * 65536;
  }
  // The 64-bit sum saturates to 32 bits before it is applied.
  SetSampleOffset(chn, zrk::saturate_cast_uint64_to_uint32(offset));
}

// startOffset accumulates offsets unless CompatResumeSwappedSample resets it first. previousStart
// keeps its value before this offset for the ProTracker case below.
void CSoundFile::SetSampleOffset(ChannelState& chn, std::uint32_t offset) {
  if (m_playBehaviour[CompatResumeSwappedSample])
    chn.startOffset = 0;
  const std::uint32_t previousStart = chn.startOffset;
  chn.startOffset += offset;
  // With loop 100..300, offset 350 wraps to 100 + 250 % 200 = 150.
  if (IsTypeIn(ModTypeS3m | ModTypeMtm) && chn.loopEnd != 0 && offset >= chn.loopEnd && chn.loopEnd > chn.loopStart) {
    // Wraps into the loop; a zero-length loop has nothing to wrap into.
    offset = chn.loopStart + (offset - chn.loopStart) % (chn.loopEnd - chn.loopStart);
  }
  if (IsTypeIn(ModTypeMdl) && chn.sample != nullptr && (chn.sample->m_flags & SampleFlag16Bit))
    offset /= 2;
  // Without a note on the row, and without CompatOffsetWithoutNote, only MTM, MDL, DMF and PLM
  // move the playing position, and only to a point inside the sample. The others leave it where it
  // is, although startOffset has already advanced.
  if (!chn.rowCell.IsNote() && !m_playBehaviour[CompatOffsetWithoutNote]) {
    if (IsTypeIn(ModTypeMtm | ModTypeMdl | ModTypeDmf | ModTypePlm) && offset < chn.length)
      chn.position = static_cast<std::uint64_t>(offset) << 32;
    return;
  }
  // A note whose instrument maps it to sample 0 or to one above m_nSamples leaves the position
  // alone.
  if (chn.rowCell.IsNote() && chn.instrument != nullptr) {
    const std::uint16_t mapped = chn.instrument->m_sampleMap[chn.rowCell.note - 1];
    if (mapped == 0 || mapped > m_nSamples)
      return;
  }
  std::uint32_t position = offset;
  if (m_SongFlags & SongProTrackerMode) {
    // ProTracker adds the offset to the start once more when the note plays.
    position = previousStart + offset;
    chn.startOffset += offset;
  }
  // The frame goes in the upper 32 bits of the position, with a zero fraction.
  chn.position = static_cast<std::uint64_t>(position) << 32;
  // An offset inside the sample and not past the end of an active loop needs nothing more. The
  // rest handles overshoot.
  const bool beyondLoop = chn.loopEnd != 0 && (chn.flags & ChnLoop) && position > chn.loopEnd;
  if (position < chn.length && !beyondLoop)
    return;
  // How each format handles overshoot: the note is stopped (period 0 with a ramp), formats outside
  // MOD, XM and MT2 move to a fallback point, and MOD restarts at the loop start if the sample
  // loops. XM, MT2 and non-looping MOD keep the position past the end.
  if (m_playBehaviour[CompatOffsetBeyondEndStops] || IsTypeIn(ModTypeMtm)) {
    chn.flags |= ChnFastVolumeRamp;
    chn.period = 0;
  } else if (!IsTypeIn(ModTypeMod | ModTypeXm | ModTypeMt2)) {
    const bool oldEffects = (m_SongFlags & SongItOldEffects) != 0;
    // Under CompatOffsetBeyondEndPlaysEnd, old-effects mode goes to the end and otherwise to frame
    // 0. Without that flag, old effects on a sample of 5 or more frames go two frames before the
    // end, and everything else goes to the loop start.
    if (m_playBehaviour[CompatOffsetBeyondEndPlaysEnd])
      position = oldEffects ? chn.length : 0;
    else if (oldEffects && chn.length >= 5)
      position = chn.length - 2;
    else
      position = chn.loopStart;
    chn.position = static_cast<std::uint64_t>(position) << 32;
  } else if (IsTypeIn(ModTypeMod) && (chn.flags & ChnLoop)) {
    chn.position = static_cast<std::uint64_t>(chn.loopStart) << 32;
  }
}

void CSoundFile::ReverseSampleOffset(ChannelState& chn, std::uint8_t param) const {
  // Restarts on the whole sample with the loop off, playing backwards from param * 256 frames
  // before the last frame, capped at frame 0. With length 1000 and param 2 the position is 999 -
  // 512 = 487.
  if (chn.sample == nullptr || chn.sample->m_length == 0)
    return;
  chn.TakeWholeSample(*chn.sample);
  chn.flags &= ~static_cast<std::uint32_t>(ChnLoop);
  chn.flags |= ChnBackwards;
  const std::uint32_t last = chn.length - 1;
  chn.position = static_cast<std::uint64_t>(last - std::min<std::uint32_t>(last, param * 256u)) << 32;
}

// Acts only on the note's first tick and starts at the last frame, going backwards. Param 0 plays
// once with both loops cleared; any other value ping-pongs over the whole sample.
void CSoundFile::PlaySampleBackwards(ChannelState& chn, std::uint8_t param) const {
  if (!IsNoteFirstTick(chn) || chn.sample == nullptr || chn.sample->m_length == 0)
    return;
  chn.TakeWholeSample(*chn.sample);
  chn.position = static_cast<std::uint64_t>(chn.length - 1) << 32;
  if (param == 0) {
    chn.flags &= ~static_cast<std::uint32_t>(ChnLoop | ChnPingPongLoop);
    chn.flags |= ChnBackwards;
  } else {
    chn.loopStart = 0;
    chn.loopEnd = chn.length;
    chn.flags |= ChnLoop | ChnPingPongLoop | ChnBackwards;
  }
}

// --- note cut and key off ------------------------------------------------------------------------------

void CSoundFile::NoteCut(std::uint16_t channel, std::uint32_t tick, bool stop) {
  // Fires only on the tick numbered `tick`. With stop, the note fades at once, with increment and
  // fade volume zeroed; without it, only the volume is zeroed and increment and fade state are
  // left as they are.
  if (channel >= MaxPlayingChannels || m_PlayState.tickCount != tick)
    return;
  ChannelState& chn = m_PlayState.channels[channel];
  if (stop) {
    chn.flags |= ChnNoteFade;
    chn.increment = 0;
    chn.fadeOutVolume = 0;
  } else {
    chn.volume = 0;
  }
  chn.flags |= ChnFastVolumeRamp;
  // SendMidiNote is called for the channel in either case, and an OPL voice is keyed off and set
  // to volume 0.
  SendMidiNote(channel, 255, 0);
  if ((chn.flags & ChnOplVoice) && m_opl) {
    m_opl->KeyOff(channel);
    m_opl->SetVolume(channel, 0, false);
  }
}

// wasReleased restricts the sustain-loop handover below to the first key-off of a note.
void CSoundFile::KeyOff(ChannelState& chn) const {
  const bool wasReleased = (chn.flags & ChnKeyReleased) != 0;
  chn.flags |= ChnKeyReleased;
  const InstrumentRecord* ins = chn.instrument;
  // An instrument without an active volume envelope starts fading at once.
  if (ins != nullptr && !chn.volumeEnvelope.IsEnabled())
    chn.flags |= ChnNoteFade;
  if ((chn.flags & ChnSustainLoop) && !wasReleased && chn.sample != nullptr) {
    // Leaving the sustain loop: the sample's own loop (if any) takes over.
    const SampleRecord& smp = *chn.sample;
    if (smp.m_flags & SampleFlagLoop) {
      chn.loopStart = smp.m_loopStart;
      chn.loopEnd = smp.m_loopEnd;
      chn.flags &= ~static_cast<std::uint32_t>(ChnBackwards | ChnPingPongLoop);
      if (smp.m_flags & SampleFlagPingPongLoop)
        chn.flags |= ChnPingPongLoop;
      chn.flags |= ChnLoop;
      // The playback length becomes the loop end. A position already past it is folded into the
      // loop and keeps its fraction, so frame 450 in loop 100..300 becomes 100 + 350 % 200 = 250.
      chn.length = std::min(smp.m_length, chn.loopEnd);
      const std::uint32_t frame = static_cast<std::uint32_t>(chn.position >> 32);
      if (frame >= chn.length && chn.loopEnd > chn.loopStart && frame >= chn.loopStart) {
        const std::uint32_t wrapped = chn.loopStart + (frame - chn.loopStart) % (chn.loopEnd - chn.loopStart);
        chn.position = (static_cast<std::uint64_t>(wrapped) << 32) | (chn.position & 0xFFFFFFFFu);
      }
    } else {
      // A sample without its own loop plays on to its end after leaving the sustain loop.
      chn.flags &= ~static_cast<std::uint32_t>(ChnLoop | ChnPingPongLoop | ChnBackwards);
      chn.length = smp.m_length;
    }
  }
  if (ins == nullptr)
    return;
  // A nonzero fade-out starts fading when the volume envelope loops, or in XM, MDL and MT2
  // regardless of the envelope.
  if (ins->m_fadeOut != 0 &&
      ((ins->m_volumeEnvelope.m_flags & EnvelopeLoop) || IsTypeIn(ModTypeXm | ModTypeMdl | ModTypeMt2)))
    chn.flags |= ChnNoteFade;
  const Envelope& env = ins->m_volumeEnvelope;
  // When the release node lies within the envelope's points and no release value is held, the
  // current envelope level is captured and the envelope jumps to the node's tick. The
  // NoReleaseValue check keeps a second key-off from repeating this.
  if (env.m_releaseNode != kEnvelopeNoReleaseNode && env.m_releaseNode < env.m_points.size() &&
      chn.volumeEnvelope.releaseValue == ChannelEnvelopeState::NoReleaseValue) {
    chn.volumeEnvelope.releaseValue =
        static_cast<std::uint16_t>(env.Evaluate(static_cast<std::int32_t>(chn.volumeEnvelope.position), 256, 64));
    chn.volumeEnvelope.position = env.m_points[env.m_releaseNode].tick;
  }
}

// --- speed and tempo ------------------------------------------------------------------------------------

void CSoundFile::SetSpeed(PlaybackState& state, std::uint32_t param) const {
  // A zero speed is ignored. STM packs the speed in the high nibble, at least 1, and derives the
  // tempo from the whole byte, so 0x60 gives speed 6.
  if (param == 0)
    return;
  if (IsTypeIn(ModTypeStm)) {
    state.speed = std::max<std::uint32_t>(param >> 4, 1);
    state.tempo = ConvertST2Tempo(static_cast<std::uint8_t>(param));
  } else {
    state.speed = param;
  }
}

// The low nibble times the high nibble's table entry, shifted down 4, is taken from 50. A product
// above 50 wraps the unsigned d above 23863, so x becomes 65536. Adding x before dividing by 2x
// rounds; param 0x00 gives d 50, x 477 and 1193150477 / 954 = 1250681.
std::uint32_t CSoundFile::ConvertST2Tempo(std::uint8_t param) {
  static constexpr std::uint32_t Slowdown[16] = {140, 50, 25, 15, 10, 7, 6, 4, 3, 3, 2, 2, 2, 2, 1, 1};
  const std::uint32_t d = 50 - ((Slowdown[param >> 4] * (param & 0x0F)) >> 4);
  const std::uint64_t x = d > 23863 ? 65536 : 23863 / d;
  return zrk::saturate_cast_uint64_to_uint32((x + 1193150000ULL) / (2 * x));
}

// Tempo is held in 1/10000 BPM. clampOnly just stores the tempo within the format's limits, and
// the std::min keeps the low bound from passing the high one.
void CSoundFile::SetTempo(std::uint32_t tempo, bool clampOnly) {
  if (clampOnly) {
    const FormatLimits& specs = GetModSpecifications();
    const std::uint32_t minTempo = specs.tempoMinBpm * 10000u;
    const std::uint32_t maxTempo = specs.tempoMaxBpm * 10000u;
    m_PlayState.tempo = std::clamp(tempo, std::min(minTempo, maxTempo), maxTempo);
    return;
  }
  SetTempo(m_PlayState, tempo, IsFirstTick(*this));
}

// At or above the threshold (1 BPM for MOD, MED and MDL, 32 BPM otherwise) the tempo is a set,
// applied on the first tick, or on the others under CompatRowStartTempoAtSpeedOne. Below it, the
// whole-BPM value is a slide on later ticks: a high nibble of 1 raises and anything else lowers by
// the low nibble in BPM, so 0x15 adds 5 BPM per tick.
void CSoundFile::SetTempo(PlaybackState& state, std::uint32_t tempo, bool firstTick) const {
  const FormatLimits& specs = GetModSpecifications();
  const std::uint32_t minTempo = specs.tempoMinBpm * 10000u;
  const std::uint32_t maxTempo = specs.tempoMaxBpm * 10000u;
  const std::uint32_t setThreshold = IsTypeIn(ModTypeMod | ModTypeMed | ModTypeMdl) ? 10000u : 320000u;
  if (tempo >= setThreshold) {
    const bool applies = m_playBehaviour[CompatRowStartTempoAtSpeedOne] ? !firstTick : firstTick;
    if (applies)
      state.tempo = std::min(tempo, maxTempo);
    return;
  }
  if (firstTick)
    return;
  const std::uint32_t v = tempo / 10000;
  const std::int64_t step = static_cast<std::int64_t>(v & 0x0F) * 10000;
  std::int64_t result = static_cast<std::int64_t>(state.tempo) + ((v >> 4) == 1 ? step : -step);
  // CompatTempoSlideMax255 caps slides at 255 BPM instead of the format's maximum.
  const std::int64_t upper = m_playBehaviour[CompatTempoSlideMax255] ? 2550000 : maxTempo;
  result = std::clamp<std::int64_t>(result, std::min<std::int64_t>(minTempo, upper), upper);
  state.tempo = static_cast<std::uint32_t>(result);
}

void CSoundFile::TempoCommand(PlaybackState& state, std::uint16_t channel, bool firstTick) const {
  if (channel >= MaxPlayingChannels)
    return;
  // The byte may be extended by one ParameterExtend row. Values above the format's maximum BPM are
  // clipped before scaling to 1/10000 BPM.
  std::uint32_t tempo = GetExtendedParameter(state.pattern, state.row, channel);
  if (IsTypeIn(ModTypeS3mItFamily)) {
    // The memory holds one byte: an extended tempo above 255 BPM is remembered as 255.
    ChannelState& chn = state.channels[channel];
    if (tempo == 0)
      tempo = chn.tempoMemory;
    else
      chn.tempoMemory = static_cast<std::uint8_t>(std::min<std::uint32_t>(tempo, 255));
  }
  const std::uint64_t bpm = std::min<std::uint32_t>(tempo, GetModSpecifications().tempoMaxBpm);
  SetTempo(state, zrk::saturate_cast_uint64_to_uint32(bpm * 10000u), firstTick);
}

void CSoundFile::SpeedOrTempoCommand(PlaybackState& state, std::uint16_t channel, bool firstTick) const {
  if (channel >= MaxPlayingChannels)
    return;
  const PatternCell& cell = state.channels[channel].rowCell;
  // Under CompatTempoCommandAsSpeed a tempo command is read as a speed and, like a speed command,
  // is set only on the first tick.
  if (cell.command == EffectType::SetTempo && !m_playBehaviour[CompatTempoCommandAsSpeed])
    TempoCommand(state, channel, firstTick);
  else if ((cell.command == EffectType::SetSpeed || cell.command == EffectType::SetTempo) && firstTick)
    SetSpeed(state, cell.param);
}

void CSoundFile::ApplyRowStartTempo(PlaybackState& state, const PatternCell& cell) const {
  // Under CompatRowStartTempoAtSpeedOne at speed 1, a tempo command's raw byte is applied at row
  // start, with 0 taken as 1 BPM.
  if (m_playBehaviour[CompatRowStartTempoAtSpeedOne] && !m_playBehaviour[CompatTempoCommandAsSpeed] &&
      state.speed == 1 && cell.command == EffectType::SetTempo)
    state.tempo = std::max<std::uint32_t>(cell.param, 1) * 10000u;
}

void CSoundFile::RefreshRowsPerBeat() {
  m_PlayState.rowsPerBeat = m_nDefaultRowsPerBeat;
  m_PlayState.rowsPerMeasure = m_nDefaultRowsPerMeasure;
  // A valid current pattern with its own signature overrides the song's default rows per beat and
  // measure.
  if (m_Patterns.IsValidIndex(m_PlayState.pattern) && m_Patterns[m_PlayState.pattern].HasSignature()) {
    m_PlayState.rowsPerBeat = m_Patterns[m_PlayState.pattern].GetRowsPerBeat();
    m_PlayState.rowsPerMeasure = m_Patterns[m_PlayState.pattern].GetRowsPerMeasure();
  }
}

// --- extended parameters, jumps and loops ---------------------------------------------------------------

std::uint32_t CSoundFile::GetExtendedParameter(std::uint16_t pattern, std::uint32_t row, std::uint16_t channel,
                                               std::uint32_t* extraRows) const {
  // An invalid pattern, row or channel yields 0 with extraRows 0.
  if (extraRows != nullptr)
    *extraRows = 0;
  if (!m_Patterns.IsValidIndex(pattern))
    return 0;
  const Pattern& pat = m_Patterns[pattern];
  if (row >= pat.GetNumRows() || channel >= pat.GetNumChannels())
    return 0;
  const PatternCell& cell = pat.GetCell(row, channel);
  std::uint32_t value = cell.param;
  std::uint32_t maxRows = 0;
  // Sample offset extends by up to two following rows and these commands by one; any other command
  // returns its byte as it is.
  switch (cell.command) {
  case EffectType::SampleOffset: maxRows = 2; break;
  case EffectType::PositionJump:
  case EffectType::PatternBreak:
  case EffectType::SetTempo:
  case EffectType::DetuneSet:
  case EffectType::DetuneGlide: maxRows = 1; break;
  default: return value;
  }
  const bool xmTempo = IsTypeIn(ModTypeXm) && cell.command == EffectType::SetTempo;
  std::uint32_t used = 0;
  // Each following ParameterExtend cell in the same channel shifts the value up 8 bits and adds
  // its byte, so 0x12 then 0x34 gives 0x1234. The walk stops at the pattern's last row.
  while (used < maxRows && row + used + 1 < pat.GetNumRows()) {
    const PatternCell& next = pat.GetCell(row + used + 1, channel);
    if (next.command != EffectType::ParameterExtend)
      break;
    // For an XM tempo, the base byte is first reduced by 0x20 (floored at 0), so 0x21 followed by
    // 0x10 gives 0x0110.
    if (xmTempo && value < 256)
      value = value >= 0x20 ? value - 0x20 : 0;
    value = (value << 8) | next.param;
    ++used;
  }
  // An unextended detune byte is scaled by 256 to the 16-bit range.
  if (used == 0 && (cell.command == EffectType::DetuneSet || cell.command == EffectType::DetuneGlide))
    value *= 256;
  if (extraRows != nullptr)
    *extraRows = used;
  return value;
}

void CSoundFile::PositionJump(PlaybackState& state, std::uint16_t channel) const {
  // In MOD and XM a pending break row (anything but -1) is reset to 0.
  state.carriedLoopRow = 0;
  state.jumpOrder = static_cast<std::uint16_t>(GetExtendedParameter(state.pattern, state.row, channel));
  if (IsTypeIn(ModTypeMod | ModTypeXm) && state.breakRow != -1)
    state.breakRow = 0;
}

std::int32_t CSoundFile::PatternBreak(PlaybackState& state, std::uint16_t channel, std::uint8_t param) const {
  // S3M ignores breaks to row 0x40 and above and returns -1; otherwise the row comes from the
  // possibly extended parameter.
  if (IsTypeIn(ModTypeS3m) && param >= 0x40)
    return -1;
  state.carriedLoopRow = 0;
  return static_cast<std::int32_t>(GetExtendedParameter(state.pattern, state.row, channel));
}

void CSoundFile::PatternLoop(PlaybackState& state, std::uint16_t channel, std::uint8_t param) const {
  if (channel >= MaxPlayingChannels)
    return;
  ChannelState& chn = state.channels[channel];
  // Under CompatSkipMutedChannelCells a muted channel's loop command is ignored.
  if (m_playBehaviour[CompatSkipMutedChannelCells] && (chn.flags & (ChnMute | ChnSettingsMute)))
    return;
  // Scream Tracker 3 keeps one loop for the whole pattern.
  ChannelState& loop = IsTypeIn(ModTypeS3m) ? state.channels[0] : chn;
  // Param 0 marks the start row. A nonzero param arms an idle loop or counts it down, jumping back
  // while the count stays above zero.
  if (param == 0) {
    loop.patternLoopStart = state.row;
    return;
  }
  if (loop.patternLoopCount == 0) {
    // Outside MOD and S3M, and unless loops are independent, the command is dropped while another
    // channel's loop is counting.
    if (!IsTypeIn(ModTypeMod | ModTypeS3m) && !m_playBehaviour[CompatIndependentPatternLoops]) {
      for (std::uint16_t c = 0; c < m_nChannels && c < MaxPatternChannels; ++c) {
        if (c != channel && state.channels[c].patternLoopCount != 0)
          return;
      }
    }
    loop.patternLoopCount = param;
  } else if (--loop.patternLoopCount == 0) {
    // On the final pass, S3M and CompatLoopEndSkipsBack move the start past this row.
    if (m_playBehaviour[CompatLoopEndSkipsBack] || IsTypeIn(ModTypeS3m))
      loop.patternLoopStart = state.row + 1;
    return;
  }
  // On a jump, carriedLoopRow and loopRow take the start row. CompatBreakOverridesLoop redirects a
  // pending break there, and CompatLoopJumpOrderRules sets jumpOrder to 0xFFFF.
  state.carriedLoopRow = loop.patternLoopStart;
  if (m_playBehaviour[CompatBreakOverridesLoop] && state.breakRow != -1)
    state.breakRow = static_cast<std::int32_t>(loop.patternLoopStart);
  state.loopRow = static_cast<std::int32_t>(loop.patternLoopStart);
  if (m_playBehaviour[CompatLoopJumpOrderRules])
    state.jumpOrder = 0xFFFF;
}

// A pattern delay repeats the row, not its loop step (see LoopTargetMovesUnderDelay): the loop steps
// on the row's first tick, while a break or jump on its row is taken again on the first tick of each
// repetition. Playback and the song-length walk both step loops here.
void CSoundFile::PatternLoopOnRowStart(PlaybackState& state, std::uint16_t channel, std::uint8_t param) const {
  if (state.tickCount == 0)
    PatternLoop(state, channel, param);
}

// --- plug-ins -------------------------------------------------------------------------------------------

std::uint32_t CSoundFile::GetChannelSettingPlugin(const PlaybackState& state, std::uint32_t channel,
                                                  bool respectMutes) const {
  // Returns 0 for out-of-range channels, for muted channels when mutes count, and for bypassed
  // channels. Voices beyond the pattern channels use their master's settings; masterChannel is
  // 1-based, with 0 meaning none.
  if (channel >= MaxPlayingChannels)
    return 0;
  const ChannelState& chn = state.channels[channel];
  if ((respectMutes && (chn.flags & ChnMute)) || (chn.flags & ChnPluginBypass))
    return 0;
  std::uint32_t settingsChannel = channel;
  if (channel >= m_nChannels) {
    if (chn.masterChannel == 0)
      return 0;
    settingsChannel = chn.masterChannel - 1u;
  }
  if (settingsChannel >= MaxPatternChannels)
    return 0;
  return m_ChannelSettings[settingsChannel].m_mixPlugin;
}

// The instrument's plug-in, or 0 with no instrument, or when mutes count and the sample is muted.
std::uint32_t CSoundFile::GetInstrumentPlugin(const ChannelState& chn, bool respectMutes) const {
  if (chn.instrument == nullptr)
    return 0;
  if (respectMutes && chn.sample != nullptr && (chn.sample->m_flags & SampleFlagMuted))
    return 0;
  return chn.instrument->m_mixPlugin;
}

std::uint32_t CSoundFile::GetChannelPlugin(const PlaybackState& state, std::uint32_t channel, ChannelPluginMode mode,
                                           bool respectMutes) const {
  if (channel >= MaxPlayingChannels)
    return 0;
  switch (mode) {
  case ChannelPluginFromSettings: return GetChannelSettingPlugin(state, channel, respectMutes);
  case ChannelPluginFromInstrument: return GetInstrumentPlugin(state.channels[channel], respectMutes);
  // The instrument's plug-in wins only when it is in 1..MaxMixPlugins; otherwise the channel
  // settings decide.
  case ChannelPluginPreferInstrument: {
    const std::uint32_t plugin = GetInstrumentPlugin(state.channels[channel], respectMutes);
    if (plugin >= 1 && plugin <= MaxMixPlugins)
      return plugin;
    return GetChannelSettingPlugin(state, channel, respectMutes);
  }
  case ChannelPluginSettingsIgnoreMutes: return GetChannelSettingPlugin(state, channel, false);
  }
  return 0;
}

// Only an unmuted channel whose instrument sends MIDI to a plug-in numbered 1..MaxMixPlugins gets
// an object. The number is 1-based into m_MixPlugins.
IMixPlugin* CSoundFile::GetChannelMidiPlugin(const ChannelState& chn) const {
  if (chn.flags & (ChnMute | ChnSettingsMute))
    return nullptr;
  const InstrumentRecord* ins = chn.instrument;
  if (!InstrumentSendsMidi(ins) || ins->m_mixPlugin < 1 || ins->m_mixPlugin > MaxMixPlugins)
    return nullptr;
  return m_MixPlugins[ins->m_mixPlugin - 1].m_plugin.get();
}

void CSoundFile::SendPluginPitchValue(std::uint16_t pattern, std::uint32_t row, std::uint16_t channel,
                                      PlaybackState& state, bool smooth) {
  if (channel >= MaxPlayingChannels)
    return;
  ChannelState& chn = state.channels[channel];
  // Detune is centred: an unextended byte 0x80 becomes 0x8000 and so detune 0. Smooth mode moves
  // 1/ticksLeft of the way each tick, so going from 0 to 1200 with 4 ticks left gives 300. The
  // bend sent is recentred and shifted down 2 bits into 0..16383.
  std::int32_t value = static_cast<std::int32_t>(GetExtendedParameter(pattern, row, channel)) - 0x8000;
  ClampToRange(value, INT16_MIN, INT16_MAX);
  const std::int64_t ticksLeft = static_cast<std::int64_t>(state.TicksOnRow()) - state.tickCount;
  if (smooth && ticksLeft > 1)
    value = chn.detune + static_cast<std::int32_t>((value - chn.detune) / ticksLeft);
  chn.detune = static_cast<std::int16_t>(value);
  if (IMixPlugin* plugin = GetChannelMidiPlugin(chn))
    plugin->MidiPitchBendAbsolute((value + 0x8000) >> 2, channel);
}

void CSoundFile::SendPluginPitchValueToVoices(std::uint16_t pattern, std::uint32_t row, std::uint16_t channel,
                                              PlaybackState& state, bool smooth) {
  // After the channel's own update, its new detune is copied to every held, unreleased voice whose
  // masterChannel is channel + 1.
  SendPluginPitchValue(pattern, row, channel, state, smooth);
  if (channel >= MaxPlayingChannels)
    return;
  const std::int16_t detune = state.channels[channel].detune;
  for (std::uint32_t i = m_nChannels; i < MaxPlayingChannels; ++i) {
    ChannelState& voice = state.channels[i];
    if (voice.masterChannel == channel + 1u && (voice.rowState & RowStateNoteHeld) && !(voice.flags & ChnKeyReleased))
      voice.detune = detune;
  }
}

}  // namespace Korvane
