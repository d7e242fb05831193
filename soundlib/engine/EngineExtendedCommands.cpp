// The extended command groups: the MOD/XM E group and the S3M/IT S group pack small commands into one
// effect, the high nibble of the parameter choosing the command and the low nibble x its value. The
// per-tick effect processing calls them on every tick of the row; note and pattern delays (ED, EE,
// SD, SE) are handled there before the note is triggered.
#include <functional>

#include "soundlib/engine/EngineHelpers.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/effect_plugins/PlugInterface.hpp"

namespace Korvane {

namespace {

// Formats whose E5x is a signed nibble of ProTracker finetune, stored even without a note.
constexpr std::uint32_t ModTypeAmigaFinetune = ModTypeMod | ModTypeMed | ModTypeAmfAsylum | ModTypeDigi;

// Scream Tracker 3's middle-C rates for S2x.
constexpr std::uint32_t S3mFinetuneRates[16] = {7895, 7941, 7985, 8046, 8107, 8169, 8232, 8280,
                                                8363, 8413, 8463, 8529, 8581, 8651, 8723, 8757};

// Reads a 4-bit value as two's complement: 0..7 stay, 8..15 become -8..-1, so 0xF gives -1.
std::int32_t SignedNibble(std::uint8_t x) { return x >= 8 ? static_cast<std::int32_t>(x) - 16 : x; }

// Waveform of S3x and S4x.
std::uint8_t OscillatorWaveform(const CSoundFile& sndFile, std::uint8_t x) {
  // S3M keeps four waveforms. The step-times-four rule allows 0..3 and turns anything higher into
  // 0. Other formats keep 0..7.
  if (sndFile.IsTypeIn(ModTypeS3m))
    return x & 3;
  if (sndFile.m_playBehaviour[CompatOscillatorStepTimesFour])
    return x < 4 ? x : 0;
  return x & 7;
}

}  // namespace

// Dispatches on the high nibble of the parameter, with x the low nibble. Channels beyond the
// playing-channel array are ignored.
void CSoundFile::ProcessModExtendedCommand(std::uint16_t channel, std::uint8_t param) {
  if (channel >= MaxPlayingChannels)
    return;
  ChannelState& chn = m_PlayState.channels[channel];
  const std::uint8_t x = param & 0x0F;
  const bool firstTick = (m_SongFlags & SongFirstTick) != 0;
  const bool xmFamily = IsTypeIn(ModTypeXmFamily);
  switch (param >> 4) {
  // Bit 0 of x decides for every pattern channel at once: E00 sets ChnAmigaFilter and E01 clears
  // it.
  case 0x0:
    // The Amiga's LED filter is one switch for the whole machine.
    for (std::uint16_t c = 0; c < m_nChannels && c < MaxPatternChannels; ++c) {
      if (x & 1)
        m_PlayState.channels[c].flags &= ~static_cast<std::uint32_t>(ChnAmigaFilter);
      else
        m_PlayState.channels[c].flags |= ChnAmigaFilter;
    }
    break;
  case 0x1:
    // Outside the XM family E10 and E20 do nothing; XM-family formats pass 0 on to the slide.
    if (x == 0 && !xmFamily)
      break;
    FinePortamentoUp(chn, x);
    if (!m_playBehaviour[CompatNoPluginExtraFineSlide])
      SendPitchSlideToPlugin(channel, 0xF0 | x, true);
    break;
  case 0x2:
    if (x == 0 && !xmFamily)
      break;
    FinePortamentoDown(chn, x);
    if (!m_playBehaviour[CompatNoPluginExtraFineSlide])
      SendPitchSlideToPlugin(channel, -static_cast<std::int32_t>(0xF0 | x), true);
    break;
  case 0x3:
    // Any nonzero x turns glissando on; only E30 turns it off.
    if (x != 0)
      chn.flags |= ChnGlissando;
    else
      chn.flags &= ~static_cast<std::uint32_t>(ChnGlissando);
    break;
  case 0x4: chn.vibratoType = x & 7; break;
  case 0x5: {
    const bool amigaFinetune = IsTypeIn(ModTypeAmigaFinetune);
    // E5x acts only on the first tick, and only alongside a note except in the Amiga-finetune
    // formats.
    if (!firstTick || (!chn.rowCell.IsNote() && !amigaFinetune))
      break;
    if (amigaFinetune) {
      // A signed nibble times 16: E57 gives 112 and E5F gives -16.
      chn.finetune = static_cast<std::int16_t>(SignedNibble(x) * 16);
    } else if (IsTypeIn(ModTypeMtm)) {
      // MultiTracker writes the finetune into the sample itself.
      const std::less<const SampleRecord*> before;
      if (chn.sample != nullptr && !before(chn.sample, m_Samples.begin()) && before(chn.sample, m_Samples.end())) {
        const auto slot = static_cast<std::size_t>(chn.sample - m_Samples.begin());
        m_Samples[slot].m_finetune = static_cast<std::int8_t>(x);
      }
      chn.finetune = x;
    } else {
      // x - 8 centres the nibble: E58 gives 0 and E50 gives -128.
      chn.finetune = static_cast<std::int16_t>((static_cast<std::int32_t>(x) - 8) * 16);
    }
    // The period is recomputed only when the channel has one. Amiga formats without a note keep
    // the old period and store the finetune for later.
    if (chn.period != 0 && (!amigaFinetune || chn.rowCell.IsNote()))
      chn.period = static_cast<std::int32_t>(GetPeriodFromNote(chn.note, chn.finetune, chn.sampleRate));
    break;
  }
  case 0x6:
    if (firstTick)
      PatternLoopOnRowStart(m_PlayState, channel, x);
    break;
  case 0x7: chn.tremoloType = x & 7; break;
  case 0x8:
    if (firstTick)
      SetPanning(chn, x, 4);
    break;
  // Called on every tick; RetriggerNote decides from x on which ticks to retrigger.
  case 0x9: RetriggerNote(channel, x, 0); break;
  case 0xA:
    // EA0 and EB0 are ignored outside the XM family.
    if (x != 0 || xmFamily)
      FineVolumeSlideUp(chn, x, false);
    break;
  case 0xB:
    if (x != 0 || xmFamily)
      FineVolumeSlideDown(chn, x, false);
    break;
  case 0xC: NoteCut(channel, x, false); break;
  case 0xF:
    // In MOD, EFx stores the invert-loop speed and steps the loop once on the first tick;
    // elsewhere it selects the active macro.
    if (IsTypeIn(ModTypeMod)) {
      chn.invertLoopSpeed = x;
      if (firstTick)
        InvertLoopStep(chn);
    } else {
      chn.activeMacro = x;
    }
    break;
  default: break;  // ED and EE belong to the row's note handling
  }
}

// The S3M/IT S group, dispatched the same way on the high nibble.
void CSoundFile::ProcessS3MExtendedCommand(std::uint16_t channel, std::uint8_t param) {
  if (channel >= MaxPlayingChannels)
    return;
  ChannelState& chn = m_PlayState.channels[channel];
  std::uint8_t x = param & 0x0F;
  const bool firstTick = (m_SongFlags & SongFirstTick) != 0;
  switch (param >> 4) {
  case 0x1:
    if (x != 0)
      chn.flags |= ChnGlissando;
    else
      chn.flags &= ~static_cast<std::uint32_t>(ChnGlissando);
    break;
  case 0x2:
    if (!firstTick)
      break;
    // Instruments with a tuning take x - 8 as a raw finetune and ask for the tuning to be
    // recomputed.
    if (IsTypeIn(ModTypeZrkm) && chn.instrument != nullptr && chn.instrument->m_tuning != nullptr) {
      chn.finetune = static_cast<std::int16_t>(static_cast<std::int32_t>(x) - 8);
      chn.rowState |= RowStateRecalcTuningNow;
    } else if (IsTypeIn(ModType669)) {
      // 669 adds 80 per step to the sample's middle-C rate, so S23 adds 240.
      if (chn.sample != nullptr)
        chn.sampleRate = chn.sample->m_c5Rate + 80u * x;
    } else {
      // Elsewhere the rate comes from the table and the finetune from the signed nibble; S2F gives
      // 8757 and -16.
      chn.sampleRate = S3mFinetuneRates[x];
      chn.finetune = static_cast<std::int16_t>(SignedNibble(x) * 16);
      if (chn.period != 0)
        chn.period = static_cast<std::int32_t>(GetPeriodFromNote(chn.note, chn.finetune, chn.sampleRate));
    }
    break;
  case 0x3: chn.vibratoType = OscillatorWaveform(*this, x); break;
  case 0x4: chn.tremoloType = OscillatorWaveform(*this, x); break;
  case 0x5:
    // The step-times-four rule limits panbrello to waveforms 0..3 and restarts its position.
    if (m_playBehaviour[CompatOscillatorStepTimesFour]) {
      chn.panbrelloType = x < 4 ? x : 0;
      chn.panbrelloPosition = 0;
    } else {
      chn.panbrelloType = x & 7;
    }
    break;
  case 0x7:
    if (!firstTick)
      break;
    // S70 to S72 act on background voices, whose masterChannel holds the pattern channel plus one.
    // S70 cuts, S71 sends note-off and S72 starts a fade. OPL voices get the same treatment, and
    // an instrument's mix plug-in gets a note-off of 0x100 + note with velocity 0.
    if (x <= 2) {
      for (std::uint32_t i = m_nChannels; i < MaxPlayingChannels; ++i) {
        ChannelState& voice = m_PlayState.channels[i];
        if (voice.masterChannel != channel + 1u)
          continue;
        const auto index = static_cast<std::uint16_t>(i);
        const bool opl = (voice.flags & ChnOplVoice) && m_opl;
        if (x == 0) {
          voice.flags |= ChnNoteFade;
          voice.fadeOutVolume = 0;
          if (opl)
            m_opl->CutNote(index, true);
        } else if (x == 1) {
          KeyOff(voice);
          if (opl)
            m_opl->KeyOff(index);
        } else {
          voice.flags |= ChnNoteFade;
          if (opl)
            m_opl->KeyOff(index);
        }
        const InstrumentRecord* ins = voice.instrument;
        // m_mixPlugin is 1-based, so slot n is m_MixPlugins[n - 1].
        if (ins != nullptr && ins->m_mixPlugin >= 1 && ins->m_mixPlugin <= MaxMixPlugins) {
          if (IMixPlugin* plugin = m_MixPlugins[ins->m_mixPlugin - 1].m_plugin.get())
            plugin->MidiNoteCommand(*ins, static_cast<std::uint16_t>(0x100 + voice.note), 0, channel);
        }
      }
    } else {
      // S73 and above are instrument controls applied to this channel.
      chn.ApplyInstrumentControl(x, *this);
    }
    break;
  case 0x8:
    if (firstTick)
      SetPanning(chn, x, 4);
    break;
  case 0x9:
    if (firstTick)
      SoundControl(chn, x);
    break;
  case 0xA:
    if (!firstTick)
      break;
    // The high offset is always stored. Unless the store-only rule is on, a note on this row also
    // jumps there: x * 65536 frames go into the upper 32 bits of position, and the fraction is
    // kept. SA1 therefore needs a sample longer than 65536 frames.
    chn.highOffset = x;
    if (!m_playBehaviour[CompatHighOffsetOnlyStores] && chn.rowCell.IsNote() &&
        static_cast<std::uint64_t>(x) * 65536 < chn.length)
      chn.position = (static_cast<std::uint64_t>(x) * 65536 << 32) | (chn.position & 0xFFFFFFFFu);
    break;
  case 0xB:
    if (firstTick)
      PatternLoopOnRowStart(m_PlayState, channel, x);
    break;
  case 0xC:
    // Scream Tracker 3 ignores SC0; Impulse Tracker treats it as SC1.
    if (x == 0) {
      if (IsTypeIn(ModTypeS3m))
        break;
      if (IsTypeIn(ModTypeItFamily))
        x = 1;
    }
    // The third argument is true under the delay-cut rule and in S3M.
    NoteCut(channel, x, m_playBehaviour[CompatDelayCutStops] || IsTypeIn(ModTypeS3m));
    break;
  case 0xF:
    if (!IsTypeIn(ModTypeS3m))
      chn.activeMacro = x;
    break;
  default: break;  // S0x nothing; S6x and SE belong to the row's length, SD to its note
  }
}

// Every case acts only on the first tick. S91 also centres the pan at 128.
void CSoundFile::SoundControl(ChannelState& chn, std::uint8_t x) {
  if (!(m_SongFlags & SongFirstTick))
    return;
  switch (x) {
  case 0: chn.flags &= ~static_cast<std::uint32_t>(ChnSurround); break;
  case 1:
    chn.flags |= ChnSurround;
    chn.pan = 128;
    break;
  case 8:
    chn.flags |= ChnReverbOff;
    chn.flags &= ~static_cast<std::uint32_t>(ChnReverbOn);
    break;
  case 9:
    chn.flags |= ChnReverbOn;
    chn.flags &= ~static_cast<std::uint32_t>(ChnReverbOff);
    break;
  case 10: m_SongFlags &= ~static_cast<std::uint32_t>(SongSurroundAllowed); break;
  case 11: m_SongFlags |= SongSurroundAllowed; break;
  case 12: m_SongFlags &= ~static_cast<std::uint32_t>(SongInstrumentFilterFlag); break;
  case 13: m_SongFlags |= SongInstrumentFilterFlag; break;
  case 14: chn.flags &= ~static_cast<std::uint32_t>(ChnBackwards); break;
  case 15:
    chn.flags |= ChnBackwards;
    // S9F on a channel still at position 0, with a note on the row or an unlooped sample, starts
    // at the last frame with a full fraction so backward playback runs from the end.
    if (chn.position == 0 && chn.length != 0 && (chn.rowCell.IsNote() || !(chn.flags & ChnLoop)))
      chn.position = (static_cast<std::uint64_t>(chn.length - 1) << 32) | 0xFFFFFFFFu;
    break;
  default: break;
  }
}

// In the S3M/IT family a zero parameter recalls the last nonzero one. Elsewhere zero clears the
// memory, and the parameter always comes back unchanged.
std::uint8_t CSoundFile::ExtendedCommandParameter(ChannelState& chn, std::uint8_t param) const {
  if (IsTypeIn(ModTypeS3mItFamily)) {
    if (param == 0)
      return chn.extendedMemory;
    chn.extendedMemory = param;
  } else if (param == 0) {
    chn.extendedMemory = 0;
  }
  return param;
}

// patternDelay holds x + 1, so 0 means no delay yet this row: SE2 stores 3. The S3M/IT branch
// keeps only the first delay.
void CSoundFile::PatternDelayCommand(PlaybackState& state, std::uint8_t x) const {
  if (!IsTypeIn(ModTypeS3mItFamily)) {
    // The last delay of the row wins.
    state.patternDelay = x + 1u;
  } else if (state.patternDelay == 0 && !(GetType() == ModTypeS3m && x == 0)) {
    // The first delay of the row wins; Scream Tracker 3 ignores SE0.
    state.patternDelay = x + 1u;
  }
}

// Handles the commands that change how long the row lasts. Muted channels are skipped.
void CSoundFile::RowLengthCommand(PlaybackState& state, std::uint16_t channel, EffectType command,
                                  std::uint8_t param) const {
  if (SkipsMutedChannel(channel))
    return;
  const std::uint8_t x = param & 0x0F;
  const bool sGroup =
      command == EffectType::ExtendedGroupS || (command == EffectType::ExtendedGroupX && ForwardsToSGroup(param));
  // EEx and SEx set the pattern delay. S6x, directly or forwarded from the X group, adds x ticks.
  if ((param >> 4) == 0xE && (command == EffectType::ExtendedGroupE || command == EffectType::ExtendedGroupS))
    PatternDelayCommand(state, x);
  else if ((param >> 4) == 0x6 && sGroup && state.tickCount == 0)
    state.tickDelay += x;  // once per row: a pattern delay repeats the row, not its tick delay
}

// X-group commands 5, 6, 7, 9 and A are handled as their S-group counterparts unless the
// no-high-offset rule is on; every other nibble stays in the X group.
bool CSoundFile::ForwardsToSGroup(std::uint8_t param) const {
  switch (param >> 4) {
  case 0x5:
  case 0x6:
  case 0x7:
  case 0x9:
  case 0xA: return !m_playBehaviour[CompatNoXmHighOffset];
  default: return false;
  }
}

}  // namespace Korvane
