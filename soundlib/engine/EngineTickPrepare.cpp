// Per-channel tick preparation: after the row's effects have run, turns every voice's musical state
// into what the mixer needs for this tick (final volume and pan, period limits, glissando, the 32.32
// increment, interpolation, volume ramp, FM voice updates, VU meters) and builds the mix list.
// Called once per tick by the tick driver.
#include <algorithm>
#include <array>
#include <cmath>

#include "soundlib/engine/EngineHelpers.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/base/numeric.hpp"

namespace Korvane {

namespace {

// Square-root pan law: entry i = round(65536 x sqrt(i / 256)).
struct SqrtPanTable {
  std::array<std::uint16_t, 256> values{};
  SqrtPanTable() {
    for (int i = 0; i < 256; ++i)
      values[i] = static_cast<std::uint16_t>(std::lround(65536.0 * std::sqrt(i / 256.0)));
  }
};

const std::array<std::uint16_t, 256>& SqrtPan() {
  static const SqrtPanTable table;
  return table.values;
}

// Pre-amp attenuation by channel count / 2: many channels get a quieter master level.
constexpr std::array<std::uint32_t, 16> ChannelCountAttenuation = {96,  96,  96,  112, 128, 136, 144, 152,
                                                                   160, 164, 168, 172, 176, 180, 184, 188};

// Highest and lowest period of each ProTracker finetune row (first and last entry of its lowest
// octave, octave at x2): rows 0..7 finetune 0..7, rows 8..15 finetune -8..-1.
constexpr std::array<std::uint16_t, 16> ProTrackerRowFirst = {1712, 1700, 1688, 1676, 1664, 1652, 1640, 1628,
                                                              1814, 1800, 1788, 1774, 1762, 1750, 1736, 1724};
constexpr std::array<std::uint16_t, 16> ProTrackerRowLast = {907, 900, 894, 888, 882, 874, 868, 862,
                                                             960, 954, 948, 940, 934, 926, 920, 914};

bool ChannelHasMixPlugin(const CSoundFile& sndFile, const ChannelState& chn, std::uint32_t index) {
  if (index < MaxPatternChannels && sndFile.m_ChannelSettings[index].m_mixPlugin != 0)
    return true;
  return chn.instrument != nullptr && chn.instrument->m_mixPlugin != 0;
}

// Master level of the voices: the sample pre-amp, lowered for many channels when the mix levels
// scale by channel count.
std::uint64_t VoiceMasterLevel(const CSoundFile& sndFile) {
  std::uint64_t master = sndFile.m_nSamplePreAmp;
  if (sndFile.m_MixLevels.m_channelCountPreAmp) {
    const std::uint32_t count = std::clamp<std::uint32_t>(sndFile.GetNumChannels(), 1, 31);
    std::uint64_t preAmp = sndFile.m_MixerSettings.m_preAmp;
    if (preAmp > 128)
      preAmp = 128 + (((preAmp - 128) * (count + 4)) >> 4);
    master = (((preAmp * sndFile.m_nSamplePreAmp) >> 6) << 7) /
             std::max<std::uint32_t>(1, ChannelCountAttenuation[count / 2]);
  }
  return master;
}

// One voice's tick, in the order the tracker works it out: the volume the row's effects, envelopes
// and fade-out leave, the period within the format's limits and its modulation, the 32.32
// increment, the VU meters, and the stereo volumes, interpolation and ramp the mixer uses.
class VoiceTick {
public:
  VoiceTick(CSoundFile& sndFile, std::uint32_t index, std::uint64_t master)
      : m_sndFile(sndFile),
        m_chn(sndFile.m_PlayState.channels[index]),
        m_index(index),
        m_master(master),
        m_patternChannel(index < sndFile.GetNumChannels()) {}

  // True when the voice goes on this tick's mix list.
  bool Run();

private:
  void EndFinishedFade();
  bool RestsThisTick();
  void ComputeVolume();
  void LimitPeriod();
  void ApplyGlissando();
  void LimitToProTrackerRange();
  void ApplyFilterAndMacros();
  void SetOplLevel(std::int32_t level);
  void ApplyVibratos();
  void RecalculateTuning();
  void ComputeIncrement();
  void UpdateVuMeters(bool sounding);
  void SetUpMix();
  void ComputeStereoVolumes(bool stereoOutput);
  std::uint8_t ChooseInterpolation() const;

  CSoundFile& m_sndFile;
  ChannelState& m_chn;
  const std::uint32_t m_index;
  const std::uint64_t m_master;
  const bool m_patternChannel;
  bool m_active = false;    // a playing note: a period and sample data left to play
  bool m_oplVoice = false;  // as the voice started this tick's FM steps
  float m_tuningFactor = 1.0f;
  std::int32_t m_noteOffset = 0;
  std::int32_t m_period = 0;  // the period this tick sounds at, after modulation
};

bool VoiceTick::Run() {
  CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  EndFinishedFade();
  if (RestsThisTick())
    return false;

  chn.increment = 0;
  chn.realVolume = 0;
  chn.calculatedVolume = 0;
  chn.rampLength = 0;
  m_period = chn.period;
  m_active = chn.period != 0 && chn.length != 0;
  if (m_active || (m_patternChannel && ChannelHasMixPlugin(sndFile, chn, m_index))) {
    ComputeVolume();
    LimitPeriod();
    m_period = chn.period;
    ApplyGlissando();
    sndFile.ApplyArpeggio(m_index, m_period, m_noteOffset);
    LimitToProTrackerRange();
    sndFile.ApplyPanbrello(chn);
  }

  if ((chn.flags & ChnSurround) && !(sndFile.m_SongFlags & SongSurroundAllowed) &&
      sndFile.m_playBehaviour[CompatSurroundCentresPan])
    chn.realPan = 128;

  m_oplVoice = (chn.flags & ChnOplVoice) != 0;
  ApplyFilterAndMacros();
  ApplyVibratos();
  if (m_active)
    ComputeIncrement();

  if (chn.instrument != nullptr && !sndFile.m_playBehaviour[CompatEnvelopeAdvanceFirst])
    sndFile.AdvanceEnvelopes(chn);

  if ((chn.realVolume != 0 || chn.leftVol != 0 || chn.rightVol != 0) && !(chn.flags & ChnOplVoice))
    chn.flags |= ChnVolumeRamp;
  else
    chn.flags &= ~static_cast<std::uint32_t>(ChnVolumeRamp);

  chn.vuLeft = static_cast<std::uint8_t>(chn.vuLeft > 4 ? chn.vuLeft - 4 : 0);
  chn.vuRight = static_cast<std::uint8_t>(chn.vuRight > 4 ? chn.vuRight - 4 : 0);
  chn.newLeftVol = chn.newRightVol = 0;

  const SampleRecord* smp = chn.sample;
  const bool hasData =
      smp != nullptr && smp->m_data != nullptr && smp->m_length != 0 && chn.length != 0 && chn.increment != 0;
  chn.currentData = hasData ? smp->m_data : nullptr;
  const bool midiVoice = InstrumentSendsMidi(chn.instrument) && !(chn.flags & (ChnKeyReleased | ChnNoteFade));
  UpdateVuMeters(hasData || midiVoice);

  bool listed;
  if (hasData) {
    SetUpMix();
    listed = !m_oplVoice;
  } else {
    chn.leftVol = chn.rightVol = 0;
    chn.length = 0;
    // The mixer still fades out what the voice left behind.
    listed = chn.clickLeft != 0 || chn.clickRight != 0;
  }

  chn.prevFlags = chn.flags;
  chn.rowState &= ~RowStateNoteStarted;
  return listed;
}

// A voice whose fade-out has reached silence stops.
void VoiceTick::EndFinishedFade() {
  ChannelState& chn = m_chn;
  if ((chn.flags & ChnNoteFade) && chn.fadeOutVolume == 0 && chn.leftVol == 0 && chn.rightVol == 0 &&
      !m_sndFile.m_playBehaviour[CompatFadedVoiceKeepsPlaying]) {
    chn.length = 0;
    chn.clickLeft = chn.clickRight = 0;
  }
}

// A muted voice, or a background voice with nothing left to play, only rests its meters.
bool VoiceTick::RestsThisTick() {
  ChannelState& chn = m_chn;
  if (chn.flags & ChnMute) {
    // Muted channels still send their macros, so plug-ins and filters follow the song.
    if (m_patternChannel)
      m_sndFile.ProcessChannelMacro(m_index);
    chn.vuLeft = chn.vuRight = 0;
    return true;
  }
  if (!m_patternChannel && chn.length == 0) {
    chn.vuLeft = chn.vuRight = 0;
    return true;
  }
  return false;
}

// The note's volume through swing, tremolo, tremor, envelopes and fade-out, then the final volume
// with the global, instrument and channel volumes.
void VoiceTick::ComputeVolume() {
  CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  std::int32_t vol = chn.volume;
  std::int32_t insVol = chn.instrumentVolume;
  if (sndFile.m_playBehaviour[CompatVelocityIncludesSwing])
    sndFile.ApplyTickVolumeChange(chn, insVol);
  else
    sndFile.ApplyTickVolumeChange(chn, vol);
  sndFile.ApplyTickPanningChange(chn);
  sndFile.ApplyTremolo(chn, vol);
  sndFile.ApplyTremor(m_index, vol);
  ClampToRange(vol, 0, 256);
  vol *= 64;

  if (chn.instrument != nullptr) {
    if (sndFile.m_playBehaviour[CompatEnvelopeAdvanceFirst])
      sndFile.AdvanceEnvelopes(chn);
    sndFile.ApplyVolumeEnvelope(chn, vol);
    sndFile.ApplyFadeOut(chn, vol);
    sndFile.ApplyPanningEnvelope(chn);
    if (!sndFile.m_playBehaviour[CompatPitchPanOnNote] && chn.note != 0 && chn.instrument->m_pitchPanSeparation != 0)
      CSoundFile::ApplyPitchPanSeparation(chn.realPan, chn.note, *chn.instrument);
  } else if (chn.flags & ChnNoteFade) {
    chn.fadeOutVolume = 0;
    vol = 0;
  }
  if (chn.rowState & RowStatePaused)
    vol = 0;

  chn.calculatedVolume = vol;
  if (vol == 0 || (chn.flags & ChnSettingsMute)) {
    chn.realVolume = 0;
  } else {
    const std::int64_t globalVolume =
        sndFile.m_MixLevels.m_globalVolumeOnMaster ? 256 : sndFile.m_PlayState.globalVolume;
    const std::int64_t product = static_cast<std::int64_t>(vol) * globalVolume * insVol * chn.channelVolume;
    chn.realVolume = zrk::saturate_cast_int64_to_int32(product / (1 << 20));
  }
}

// The channel's period within the format's limits.
void VoiceTick::LimitPeriod() {
  const CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  const bool frequencies = sndFile.PitchIsFrequency();
  if (static_cast<std::int64_t>(chn.period) < static_cast<std::int64_t>(sndFile.m_nMinPeriod)) {
    if (sndFile.GetType() != ModTypeS3m && !frequencies)
      chn.period = static_cast<std::int32_t>(std::min<std::uint32_t>(sndFile.m_nMinPeriod, 0x7FFFFFFF));
  }
  if (static_cast<std::int64_t>(chn.period) >= static_cast<std::int64_t>(sndFile.m_nMaxPeriod) &&
      sndFile.m_playBehaviour[CompatClampMaxPeriod] && !frequencies)
    chn.period = static_cast<std::int32_t>(std::min<std::uint32_t>(sndFile.m_nMaxPeriod, 0x7FFFFFFF));
}

// Glissando rounds a sliding period to the nearest semitone.
void VoiceTick::ApplyGlissando() {
  const CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  if (!((chn.flags & ChnPortamento) && (chn.flags & ChnGlissando) &&
        (!(sndFile.m_SongFlags & SongProTrackerMode) ||
         (IsTonePortamentoCell(chn.rowCell.volcmd, chn.rowCell.command) && !(sndFile.m_SongFlags & SongFirstTick)))))
    return;
  if (m_period != chn.glissandoPeriod) {
    chn.glissandoPeriod = m_period;
    const std::uint32_t note =
        sndFile.GetNoteFromPeriod(static_cast<std::uint32_t>(std::max(m_period, 0)), chn.finetune, chn.sampleRate);
    chn.glissandoRounded = static_cast<std::int32_t>(
        std::min<std::uint32_t>(sndFile.GetPeriodFromNote(note, chn.finetune, chn.sampleRate), 0x7FFFFFFF));
  }
  m_period = chn.glissandoRounded;
}

// ProTracker cannot play outside its period table.
void VoiceTick::LimitToProTrackerRange() {
  const CSoundFile& sndFile = m_sndFile;
  if (!(sndFile.m_SongFlags & (SongAmigaLimits | SongProTrackerMode)) || m_period == 0x7FFFFFFF)
    return;
  std::int32_t lower = 452, upper = 3424;
  if (sndFile.GetType() != ModTypeS3m) {
    const std::size_t row = static_cast<std::uint8_t>(m_chn.finetune) >> 4;
    lower = ProTrackerRowLast[row] > 903 ? ProTrackerRowLast[row] / 2 : 452;
    upper = ProTrackerRowFirst[row] * 2;
  }
  if (upper >= lower) {
    ClampToRange(m_period, lower, upper);
    ClampToRange(m_chn.period, lower, upper);
  }
}

// The instrument's filter on a new note, the row's macros and the pitch envelope. An FM voice has
// no filter: it takes the filter's result as its level instead.
void VoiceTick::ApplyFilterAndMacros() {
  const std::int32_t filter = m_sndFile.ApplyInstrumentFilter(m_chn);
  if (filter >= 0)
    SetOplLevel(filter);
  m_sndFile.ProcessChannelMacro(m_index);
  if (m_active) {
    const std::int32_t envelopeFilter = m_sndFile.ApplyPitchEnvelope(m_chn, m_period);
    if (envelopeFilter >= 0)
      SetOplLevel(envelopeFilter / 4);
  }
}

void VoiceTick::SetOplLevel(std::int32_t level) {
  if (m_oplVoice && m_sndFile.m_opl != nullptr)
    m_sndFile.m_opl->SetVolume(static_cast<std::uint16_t>(m_index), static_cast<std::uint8_t>(level), true);
}

// The effect column's vibrato, and a volume-column vibrato depth beside it: FastTracker 2 only moves
// the position on, Impulse Tracker applies the vibrato a second time.
void VoiceTick::ApplyVibratos() {
  CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  if (chn.rowCell.volcmd == VolumeEffectType::VibratoDepth &&
      (chn.rowCell.command == EffectType::Vibrato || chn.rowCell.command == EffectType::VibratoAndVolumeSlide ||
       chn.rowCell.command == EffectType::FineDepthVibrato)) {
    if (sndFile.GetType() == ModTypeXm) {
      if (!(sndFile.m_SongFlags & SongFirstTick))
        chn.vibratoPosition = static_cast<std::uint8_t>(chn.vibratoPosition + chn.vibratoSpeed);
    } else if (sndFile.IsTypeIn(ModTypeItFamily)) {
      sndFile.SetVibratoParams(chn, chn.rowCell.vol);
      sndFile.ApplyVibrato(m_index, m_period, m_tuningFactor);
    }
  }
  sndFile.ApplyVibrato(m_index, m_period, m_tuningFactor);
}

// A tuning instrument works out its frequency again when the row asks for it.
void VoiceTick::RecalculateTuning() {
  ChannelState& chn = m_chn;
  if ((chn.rowState & RowStateRecalcTuningNow) ||
      ((chn.rowState & RowStateRecalcTuningFirst) && m_sndFile.m_PlayState.tickCount == 0))
    chn.RecalcTuningFrequency(m_tuningFactor, m_noteOffset, m_sndFile);
  if (chn.rowState & RowStateRecalcTuningNow)
    chn.rowState &= ~RowStateRecalcTuningNow;
  else
    chn.rowState &= ~RowStateRecalcTuningFirst;
}

// Auto-vibrato, the lowest period, and the voice's 32.32 step at the output rate; an FM voice gets
// its frequency instead.
void VoiceTick::ComputeIncrement() {
  CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  std::int32_t fineOffset = 0;
  sndFile.ApplyAutoVibrato(chn, m_period, m_tuningFactor, fineOffset);

  if (static_cast<std::int64_t>(m_period) <= static_cast<std::int64_t>(sndFile.m_nMinPeriod)) {
    if (sndFile.m_playBehaviour[CompatStopAtMinPeriod])
      chn.length = 0;
    m_period = static_cast<std::int32_t>(std::min<std::uint32_t>(sndFile.m_nMinPeriod, 0x7FFFFFFF));
  }

  if (chn.instrument != nullptr && chn.instrument->m_tuning != nullptr)
    RecalculateTuning();

  const CSoundFile::ChannelIncrement step = sndFile.ComputeChannelIncrement(chn, m_period, fineOffset);
  const unsigned __int128 scaled = (static_cast<unsigned __int128>(step.increment) * sndFile.m_nPitchFactor) >> 16;
  chn.increment = scaled > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(scaled);
  if (chn.increment == 0)
    chn.increment = 1;

  if (m_oplVoice && !(chn.flags & (ChnMute | ChnSettingsMute)) && sndFile.m_opl != nullptr)
    sndFile.UpdateOplVoice(m_index, step.frequency);
}

// A sounding voice lifts its meters to its level on each side; a silent one clears a meter that
// waits for its first value.
void VoiceTick::UpdateVuMeters(bool sounding) {
  ChannelState& chn = m_chn;
  if (!sounding) {
    if (chn.vuLeft & 0x80)
      chn.vuLeft = 0;
    if (chn.vuRight & 0x80)
      chn.vuRight = 0;
    return;
  }
  const std::int64_t realPan = chn.realPan;
  const auto meter = [&chn](std::uint8_t& vu, std::int64_t pan) {
    const std::uint8_t value = static_cast<std::uint8_t>(std::min<std::int64_t>(127, pan * chn.realVolume / 16384));
    if (vu & 0x80)
      vu = value;
    else if (vu < value / 2)
      vu = static_cast<std::uint8_t>(value / 2);
  };
  meter(chn.vuLeft, 256 - realPan);
  meter(chn.vuRight, realPan);
}

// What the mixer needs of a voice with sample data: stereo volumes, interpolation, direction and ramp.
void VoiceTick::SetUpMix() {
  ChannelState& chn = m_chn;
  const bool stereoOutput = m_sndFile.m_MixerSettings.m_outputChannels >= 2;
  ComputeStereoVolumes(stereoOutput);
  if ((chn.flags & ChnSurround) && stereoOutput)
    chn.newRightVol = -chn.newRightVol;
  chn.interpolation = ChooseInterpolation();
  if (chn.flags & ChnBackwards)
    chn.increment = -chn.increment;
  m_sndFile.SetupVolumeRamp(chn);
}

// The voice's final volume spread over left and right by the mix levels' pan law.
void VoiceTick::ComputeStereoVolumes(bool stereoOutput) {
  const CSoundFile& sndFile = m_sndFile;
  ChannelState& chn = m_chn;
  const std::int32_t pan = stereoOutput ? std::clamp(chn.realPan, 0, 256) : 128;
  const std::int64_t v =
      (static_cast<std::int64_t>(m_master) * chn.realVolume) >> (sndFile.m_MixLevels.m_channelCountPreAmp ? 7 : 8);
  std::int64_t left, right;
  const std::uint8_t law = sndFile.m_MixLevels.m_panLaw;
  if (law == 1 || (law == 0 && (sndFile.m_MixerSettings.m_mixerFlags & MixerFlagSoftPanning))) {
    if (pan <= 127) {
      left = v / 2;
      right = (v * pan) >> 8;
    } else {
      left = (v * (256 - pan)) >> 8;
      right = v / 2;
    }
  } else if (law == 3) {
    const std::int32_t p = std::min(pan, 255);
    const auto& table = SqrtPan();
    left = p == 0 ? v : ((table[256 - p] * v) >> 16);
    right = (table[p] * v) >> 16;
  } else {
    left = ((256 - pan) * v) >> 8;
    right = (pan * v) >> 8;
  }
  const std::int64_t divisor = std::int64_t{1} << std::clamp(sndFile.m_MixLevels.m_voiceAttenuationShift, 0, 31);
  chn.newLeftVol = zrk::saturate_cast_int64_to_int32(left / divisor);
  chn.newRightVol = zrk::saturate_cast_int64_to_int32(right / divisor);
}

// The instrument's interpolation, else the module's, else the mixer's.
std::uint8_t VoiceTick::ChooseInterpolation() const {
  const CSoundFile& sndFile = m_sndFile;
  const ChannelState& chn = m_chn;
  std::uint8_t kind;
  if (chn.instrument != nullptr && chn.instrument->m_resampling <= InterpolationWindowedFir)
    kind = chn.instrument->m_resampling;
  else if (sndFile.m_nResampling <= InterpolationWindowedFir)
    kind = sndFile.m_nResampling;
  else if ((sndFile.m_SongFlags & SongAmigaPlayback) && sndFile.m_Resampler.m_Settings.amigaModel != 0)
    kind = InterpolationAmiga;
  else
    kind = sndFile.m_Resampler.m_Settings.interpolation;
  // A voice at exactly the output rate needs no interpolation.
  if (chn.increment == (std::int64_t{1} << 32) && !(chn.flags & ChnVibrato) && chn.autoVibratoDepth == 0 &&
      kind != InterpolationAmiga)
    kind = InterpolationNearest;
  return kind;
}

}  // namespace

bool CSoundFile::PrepareChannelsForTick() {
  PlaybackState& state = m_PlayState;
  const std::uint32_t tickFrames = ComputeTickDuration(state);
  state.samplesPerTick = tickFrames;
  state.framesLeftInTick = tickFrames;

  const std::uint64_t master = VoiceMasterLevel(*this);
  m_nMixChannels = 0;
  for (std::uint32_t i = 0; i < MaxPlayingChannels; i++) {
    if (VoiceTick(*this, i, master).Run())
      state.mixList[m_nMixChannels++] = static_cast<std::uint16_t>(i);
  }

  // Over the voice limit only the loudest voices are mixed.
  const std::uint32_t limit = m_MixerSettings.m_maxMixChannels;
  if (limit > 0 && m_nMixChannels >= limit) {
    auto first = state.mixList.begin();
    const auto louder = [&state](std::uint16_t a, std::uint16_t b) {
      return state.channels[a].realVolume > state.channels[b].realVolume;
    };
    std::partial_sort(first, first + std::min<std::uint32_t>(limit, m_nMixChannels), first + m_nMixChannels, louder);
  }
  return true;
}

void CSoundFile::UpdateOplVoice(std::uint32_t i, std::uint32_t frequency) {
  ChannelState& chn = m_PlayState.channels[i];
  const auto channel = static_cast<std::uint16_t>(i);
  const std::uint64_t quotient = (static_cast<std::uint64_t>(frequency) * 261625u + 66904u) / 133808u;
  const std::uint32_t oplFrequency = quotient > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(quotient);
  const bool isS3m = GetType() == ModTypeS3m;
  const bool fading = (chn.flags & ChnNoteFade) != 0;
  if (!(fading && !m_playBehaviour[CompatOplFadeKeepsKey] && !isS3m)) {
    if (!(isS3m && (chn.flags & ChnKeyReleased))) {
      const bool keyOff = (!isS3m && (chn.flags & ChnKeyReleased)) || (fading && chn.fadeOutVolume == 0);
      if (!(keyOff && m_playBehaviour[CompatOplKeyOffSilences]))
        m_opl->SetFrequency(channel, oplFrequency, keyOff, m_playBehaviour[CompatOplBeating]);
    }
    m_opl->SetVolume(channel, OplVoiceLevel(chn.calculatedVolume, chn.channelVolume, chn.instrumentVolume), false);
    chn.realPan = (m_opl->SetPan(channel, static_cast<std::uint32_t>(std::clamp(chn.realPan, 0, 256))) + 1) * 128;
  }

  const InstrumentRecord* ins = chn.instrument;
  const Envelope* env = ins != nullptr ? &ins->m_volumeEnvelope : nullptr;
  if (env != nullptr && (env->m_flags & 7) == EnvelopeEnabled && !env->m_points.empty() &&
      chn.volumeEnvelope.position >= env->m_points.back().tick && env->m_points.back().value == 0) {
    m_opl->CutNote(channel, true);
    if (!m_playBehaviour[CompatOplEndKeepsVoice])
      chn.flags &= ~static_cast<std::uint32_t>(ChnOplVoice);
    chn.flags |= ChnNoteFade;
    chn.fadeOutVolume = 0;
  } else if (m_playBehaviour[CompatOplFadeKeepsKey] && fading && chn.fadeOutVolume == 0) {
    m_opl->CutNote(channel, true);
    chn.flags &= ~static_cast<std::uint32_t>(ChnOplVoice);
  }
}

std::uint8_t CSoundFile::OplVoiceLevel(std::int32_t calculatedVolume, std::int32_t channelVolume,
                                       std::int32_t instrumentVolume) {
  // Full volumes make a product of 2^32 x 63: it needs 64 bits.
  const std::uint64_t product = static_cast<std::uint64_t>(std::max(calculatedVolume, 0)) *
                                static_cast<std::uint64_t>(std::max(channelVolume, 0)) *
                                static_cast<std::uint64_t>(std::max(instrumentVolume, 0)) * 63u;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>((product + (1u << 25)) >> 26, 63));
}

void CSoundFile::ApplyTickVolumeChange(ChannelState& chn, std::int32_t& volume) {
  const std::int32_t swing = chn.volumeSwing;
  if (m_playBehaviour[CompatVelocityIncludesSwing]) {
    volume = std::clamp(volume + swing, 0, 64);
  } else if (!m_playBehaviour[CompatSwingAsOffset]) {
    // The swing becomes part of the note's volume, so later slides start from it.
    chn.volume = std::clamp(chn.volume + swing, 0, 256);
    volume = chn.volume;
    chn.volumeSwing = 0;
  } else {
    volume = std::clamp(volume + swing, 0, 256);
  }
}

void CSoundFile::ApplyTickPanningChange(ChannelState& chn) {
  const std::int32_t sum = chn.pan + chn.panSwing;
  if (m_playBehaviour[CompatSwingAsOffset] || m_playBehaviour[CompatVelocityIncludesSwing]) {
    chn.realPan = std::clamp(sum, 0, 256);
  } else {
    chn.pan = std::clamp(sum, 0, 256);
    chn.panSwing = 0;
    chn.realPan = chn.pan;
  }
}

void CSoundFile::ApplyFadeOut(ChannelState& chn, std::int32_t& volume) {
  if (!(chn.flags & ChnNoteFade) || chn.instrument == nullptr)
    return;
  const std::uint32_t fade = chn.instrument->m_fadeOut;
  if (fade != 0) {
    const std::int64_t left = static_cast<std::int64_t>(chn.fadeOutVolume) - 2 * static_cast<std::int64_t>(fade);
    chn.fadeOutVolume = static_cast<std::int32_t>(std::max<std::int64_t>(0, left));
    volume = static_cast<std::int32_t>(static_cast<std::int64_t>(chn.fadeOutVolume) * volume / 65536);
  } else if (chn.fadeOutVolume == 0) {
    volume = 0;
  }
}

void CSoundFile::ApplyPitchPanSeparation(std::int32_t& pan, std::uint8_t note, const InstrumentRecord& instrument) {
  const std::int32_t separation = instrument.m_pitchPanSeparation;
  if (separation == 0 || note == 0)
    return;
  pan = std::clamp(pan + separation * (note - instrument.m_pitchPanCentre - 1) / 2, 0, 256);
}

std::int32_t CSoundFile::ApplyInstrumentFilter(ChannelState& chn) {
  if (!(chn.rowState & RowStateNoteStarted))
    return -1;
  if (const InstrumentRecord* ins = chn.instrument) {
    const bool resonanceSet = (ins->m_filterResonance & 0x80) != 0;
    const bool cutoffSet = (ins->m_filterCutoff & 0x80) != 0;
    if (resonanceSet)
      chn.resonance = ins->m_filterResonance & 0x7F;
    if (cutoffSet)
      chn.cutoff = ins->m_filterCutoff & 0x7F;
    if (!resonanceSet && !cutoffSet && (m_SongFlags & SongInstrumentFilterFlag))
      return -1;
    if (ins->m_filterMode != 0xFF)
      chn.filterMode = ins->m_filterMode;
  } else {
    chn.volumeSwing = chn.panSwing = chn.cutoffModifier = chn.resonanceModifier = 0;
    if (m_SongFlags & SongInstrumentFilterFlag)
      return -1;
  }
  if (chn.cutoff > 126 && !m_playBehaviour[CompatNoDefaultCutoff])
    return -1;
  const int cutoff = ComputeChannelFilter(chn, true, 256);
  return cutoff < 0 ? cutoff : cutoff / 2;
}

void CSoundFile::ProcessChannelMacro(std::uint32_t channel) {
  if (channel >= m_nChannels)
    return;
  ChannelState& chn = m_PlayState.channels[channel];
  const EffectType command = chn.rowCell.command;
  const bool smooth = command == EffectType::MacroTriggerSmooth;
  if (!(command == EffectType::MacroTrigger && (m_SongFlags & SongFirstTick)) && !smooth)
    return;
  const std::uint8_t param = chn.rowCell.param;
  if (param >= 0x80)
    ProcessMidiMacro(m_PlayState, channel, smooth, m_MidiCfg.Fixed()[param & 0x7F], param);
  else
    ProcessMidiMacro(m_PlayState, channel, smooth, m_MidiCfg.Parametered()[chn.activeMacro & 0x0F], param);
}

CSoundFile::ChannelIncrement CSoundFile::ComputeChannelIncrement(const ChannelState& chn, std::int32_t period,
                                                                 std::int32_t fineOffset) const {
  const InstrumentRecord* ins = chn.instrument;
  std::uint32_t freq;
  if (ins != nullptr && ins->m_tuning != nullptr)
    freq = static_cast<std::uint32_t>(chn.period);
  else
    freq = GetFrequencyFromPeriod(static_cast<std::uint32_t>(std::max(period, 0)), chn.sampleRate, fineOffset);

  if (chn.detune != 0) {
    const std::int32_t cents = ins != nullptr ? chn.detune * ins->m_midiPitchWheelDepth : chn.detune;
    if (cents != 0)
      freq = zrk::saturate_round_to_uint32(freq * std::exp2(cents / 393216.0));
  }
  if (ins != nullptr && ins->m_pitchToTempoLock != 0) {
    const std::uint64_t lock = ins->m_pitchToTempoLock;
    freq =
        zrk::saturate_cast_uint64_to_uint32((static_cast<std::uint64_t>(freq) * m_PlayState.tempo + lock / 2) / lock);
  }
  freq = std::min<std::uint32_t>(freq, 0x7FFFFFFF);

  ChannelIncrement result;
  result.frequency = freq;
  const std::uint64_t divisor = static_cast<std::uint64_t>(m_MixerSettings.m_mixRate) * 16;
  if (divisor != 0)
    result.increment = (static_cast<std::uint64_t>(freq) << 32) / divisor;
  return result;
}

void CSoundFile::SetupVolumeRamp(ChannelState& chn) {
  chn.leftRamp = chn.rightRamp = 0;
  // A surround voice has a negative right volume; both bounds keep the x 4096 ramp values in range.
  chn.newLeftVol = std::clamp(chn.newLeftVol, -0x7FFFF, 0x7FFFF);
  chn.newRightVol = std::clamp(chn.newRightVol, -0x7FFFF, 0x7FFFF);

  const auto finish = [&chn] {
    chn.rampLeftVol = chn.leftVol * 4096;
    chn.rampRightVol = chn.rightVol * 4096;
    chn.flags &= ~static_cast<std::uint32_t>(ChnFastVolumeRamp);
  };
  if (!(chn.flags & ChnVolumeRamp) || (chn.newLeftVol == chn.leftVol && chn.newRightVol == chn.rightVol)) {
    chn.leftVol = chn.newLeftVol;
    chn.rightVol = chn.newRightVol;
    chn.flags &= ~static_cast<std::uint32_t>(ChnVolumeRamp);
    finish();
    return;
  }

  const bool rampUp = chn.newLeftVol > chn.leftVol || chn.newRightVol > chn.rightVol;
  const std::int64_t mixRate = m_MixerSettings.m_mixRate;
  std::int64_t length = rampUp ? m_MixerSettings.RampUpFrames() : m_MixerSettings.RampDownFrames();
  if (m_playBehaviour[CompatXmFixedRamp] && GetType() == ModTypeXm)
    length = (5 * mixRate + 500) / 1000;
  bool instrumentRamp = false;
  if (rampUp && chn.instrument != nullptr && chn.instrument->m_volumeRamp != 0) {
    length = mixRate * chn.instrument->m_volumeRamp / 100000;
    instrumentRamp = true;
  }
  if (length <= 0)
    length = 1;

  // Between two audible volumes the change is spread over the tick so that it is not heard as a step.
  const bool bothAudible = (chn.leftVol != 0 && chn.newLeftVol != 0) || (chn.rightVol != 0 && chn.newRightVol != 0);
  if (bothAudible && !(chn.flags & ChnFastVolumeRamp) && !instrumentRamp) {
    const std::int64_t tickLeft = m_PlayState.framesLeftInTick;
    length = length > 2048 ? tickLeft : std::clamp<std::int64_t>(tickLeft, length, 2048);
    if (length <= 0)
      length = 1;
  }

  const std::int64_t leftStep = (static_cast<std::int64_t>(chn.newLeftVol - chn.leftVol) * 4096) / length;
  const std::int64_t rightStep = (static_cast<std::int64_t>(chn.newRightVol - chn.rightVol) * 4096) / length;
  chn.leftRamp = static_cast<std::int32_t>(leftStep);
  chn.rightRamp = static_cast<std::int32_t>(rightStep);
  // Start where the ramp ends exactly on the target.
  chn.leftVol = static_cast<std::int32_t>(chn.newLeftVol - leftStep * length / 4096);
  chn.rightVol = static_cast<std::int32_t>(chn.newRightVol - rightStep * length / 4096);
  if (leftStep == 0 && rightStep == 0) {
    chn.leftVol = chn.newLeftVol;
    chn.rightVol = chn.newRightVol;
    chn.flags &= ~static_cast<std::uint32_t>(ChnVolumeRamp);
  } else {
    chn.rampLength = static_cast<std::int32_t>(std::min<std::int64_t>(length, INT32_MAX));
  }
  finish();
}

}  // namespace Korvane
