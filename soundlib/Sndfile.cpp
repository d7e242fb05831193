// The module object's life cycle and its small services: construction, emptying, names, sample and
// instrument slot management, tunings and the format helpers.
#include "soundlib/Sndfile.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "soundlib/effect_plugins/PlugInterface.hpp"
#include "zrk/format/format_message.hpp"
#include "zrk/random/random.hpp"

namespace Korvane {

const NoteNameTable NoteNamesSharp = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
const NoteNameTable NoteNamesFlat = {"C-", "Db", "D-", "Eb", "E-", "F-", "Gb", "G-", "Ab", "A-", "Bb", "B-"};

// Regular notes count from 1, so note 61 gives index (61-1)%12 = 0, "C-", and octave digit
// (61-1)/12 = 5, which yields "C-5".
std::string FormatNoteName(std::uint8_t note, const NoteNameTable& names) {
  if (IsRegularNote(note)) {
    std::string text = names[(note - 1) % 12];
    text += static_cast<char>('0' + (note - 1) / 12);
    return text;
  }
  if (note == NoteNone)
    return "...";
  static constexpr const char* special[] = {"PCs", "PC ", "~~~", "^^^", "==="};
  if (note >= NotePcSmooth)
    return special[note - NotePcSmooth];
  return "???";
}

// openTicks is time measured at 18.2 ticks per second. It is added to start, and the sum is
// formatted.
zrk::ustring FileHistoryEntry::FormatDate(std::uint32_t historyIsUtc) const {
  zrk::date_time date = start;
  if (openTicks != 0) {
    const std::int64_t nanoseconds =
        zrk::unix_nanoseconds_from_date(date.year, date.month, date.day, date.hour, date.minute, date.seconds);
    // Example: 182 ticks round to 10 seconds, while 9 ticks (0.49 s) round to 0 and leave the date
    // unchanged.
    const auto openSeconds = static_cast<std::int64_t>(std::llround(openTicks / 18.2));
    // Dates come from files: the sum wraps like the plain 64-bit arithmetic it stands for.
    const auto end = static_cast<std::int64_t>(static_cast<std::uint64_t>(nanoseconds) +
                                               static_cast<std::uint64_t>(openSeconds) * 1000000000ull);
    date = zrk::date_from_unix_nanoseconds(end);
  }
  // Only a value of exactly 1 selects the UTC form; every other value formats the date as local
  // time.
  return historyIsUtc == 1 ? zrk::format_iso8601_utc(date) : zrk::format_iso8601(date);
}

CSoundFile::CSoundFile() {
  m_MidiCfg.LoadDefaults();
  m_randomState = NewModuleRandomState();
  // The play state starts with the module's default beat and measure grouping, which
  // ComputeCurrentBpm and GetTickDurationMs read.
  m_PlayState.rowsPerBeat = m_nDefaultRowsPerBeat;
  m_PlayState.rowsPerMeasure = m_nDefaultRowsPerMeasure;
  m_pTunings = std::make_unique<TuningSet>();
}

CSoundFile::~CSoundFile() { Destroy(); }

bool CSoundFile::Destroy() {
  // Channels point into the sample and instrument arrays: let go of them before those are freed.
  for (ChannelState& channel : m_PlayState.channels) {
    channel.sample = nullptr;
    channel.instrument = nullptr;
    channel.currentData = nullptr;
    channel.length = 0;
  }
  // Runs after the channel pointers are cleared. It always returns true and also serves the
  // destructor, so an emptied object can be destroyed again without harm.
  m_Patterns.DestroyAll();
  m_songName.clear();
  m_songArtist.clear();
  m_songMessage.clear();
  m_FileHistory.clear();
  m_Samples.ReleaseAll();
  for (auto& instrument : m_Instruments)
    instrument.reset();
  for (MixPluginSlot& slot : m_MixPlugins)
    slot.DestroyPlugin();
  // Zeroing the type, container and counts makes the object read as an empty module to every
  // count-bounded loop in this file.
  m_nType = ModTypeNone;
  m_ContainerType = ContainerNone;
  m_nChannels = m_nSamples = m_nInstruments = 0;
  return true;
}

const FormatLimits& CSoundFile::SpecsForType(ModuleType type) {
  switch (type) {
  case ModTypeS3m: return FormatSpecsS3mExtended;
  case ModTypeXm: return FormatSpecsXmExtended;
  case ModTypeIt: return FormatSpecsItExtended;
  case ModTypeZrkm: return FormatSpecsZrkm;
  // ModTypeNone and every type not listed here fall back to the MOD limits.
  default: return FormatSpecsMod;
  }
}

int CSoundFile::MessageFallbackOrder() const { return IsTypeIn(ModTypeItFamily) ? 1 : 2; }

// --- mixer configuration ----------------------------------------------------------------------------

void CSoundFile::SelectMixLevelPreset(MixLevelType type) {
  m_MixLevels.Select(type);
  // Plug-in output gain depends on the mix levels, which GetSoundSourceLevels hands to plug-ins,
  // so every live plug-in recomputes its gain after a preset change.
  UpdateAllPluginGains();
}

// Example: 0 becomes 1 and 600 becomes 512, so the preamp is never zero.
void CSoundFile::ApplyPreampLevel(std::uint32_t level) { m_nSamplePreAmp = std::clamp<std::uint32_t>(level, 1, 512); }

ResonantFilterSetup CSoundFile::GetFilterSetup() const {
  // One setup feeds both the cutoff conversions and ComputeChannelFilter, so they agree on mix
  // rate, range and curve.
  ResonantFilterSetup setup;
  setup.mixRate = m_MixerSettings.m_mixRate;
  setup.extendedRange = (m_SongFlags & SongExtendedFilterRange) != 0;
  setup.imfCurve = m_nType == ModTypeImf;
  setup.itCompatibleCurve = m_playBehaviour[CompatNoDefaultCutoff];
  return setup;
}

float CSoundFile::FrequencyFromCutoff(int cutoff, int envModifier) const {
  return FilterFrequencyFromCutoff(GetFilterSetup(), cutoff, envModifier);
}

std::uint8_t CSoundFile::CutoffFromFrequency(double hz) const {
  return FilterCutoffFromFrequency(hz, (m_SongFlags & SongExtendedFilterRange) != 0);
}

// --- mix plug-ins ----------------------------------------------------------------------------------

std::span<MixPluginSlot, MaxMixPlugins> ModulePluginHost::GetMixPluginSlots() { return m_sndFile.m_MixPlugins; }
// Plug-ins keep this counter through the host, and the render loop runs RunMixPlugins only while
// it is above zero, so each Add needs a matching Remove.
void ModulePluginHost::AddLivePluginInstance() { m_sndFile.m_liveMixPlugins++; }
void ModulePluginHost::RemoveLivePluginInstance() { m_sndFile.m_liveMixPlugins--; }
std::uint32_t ModulePluginHost::GetMixRate() const { return m_sndFile.m_MixerSettings.m_mixRate; }
PluginSoundSourceLevels ModulePluginHost::GetSoundSourceLevels() const {
  return {m_sndFile.m_nSynthVolume, m_sndFile.m_MixLevels.m_synthNormalLevel,
          m_sndFile.m_MixLevels.m_pluginLevelDivisor};
}

std::uint32_t ModulePluginHost::GetSamplesPerTick() const { return m_sndFile.m_PlayState.samplesPerTick; }
double ModulePluginHost::GetCurrentBpm() const { return m_sndFile.ComputeCurrentBpm(); }
std::uint32_t ModulePluginHost::GetFramesRendered() const { return m_sndFile.m_PlayState.framesRendered; }
ChannelState* ModulePluginHost::GetChannelState(std::uint32_t channel) {
  // Any index at or beyond MaxPlayingChannels yields nullptr, which callers must check.
  return channel < MaxPlayingChannels ? &m_sndFile.m_PlayState.channels[channel] : nullptr;
}
bool ModulePluginHost::HasCompatBehaviour(std::size_t behaviour) const {
  return m_sndFile.m_playBehaviour.test(behaviour);
}
PluginBudget& ModulePluginHost::GetPluginBudget() { return m_sndFile.m_pluginBudget; }

void CSoundFile::SuspendAllPlugins() {
  for (MixPluginSlot& slot : m_MixPlugins) {
    // Only resumed plug-ins are touched. Playing is cleared before notes stop, and a plug-in that
    // passes RunMixPlugins' buffer checks is set playing and resumed again on its next chunk.
    if (slot.m_plugin && slot.m_plugin->IsResumed()) {
      slot.m_plugin->SetPlaying(false);
      slot.m_plugin->AllNotesOff();
      slot.m_plugin->Suspend();
    }
  }
}

void CSoundFile::ResumeAllPlugins() {
  for (MixPluginSlot& slot : m_MixPlugins) {
    if (slot.m_plugin && !slot.m_plugin->IsResumed()) {
      slot.m_plugin->SetPlaying(true);
      slot.m_plugin->Resume();
    }
  }
}

void CSoundFile::ChargePluginWork() {
  const std::uint32_t rate = m_MixerSettings.m_mixRate;
  // ChargeWork returns the index of the first plug-in it refused; MaxMixPlugins or more means all
  // of them run.
  const std::size_t refused = m_pluginBudget.ChargeWork(m_MixPlugins, rate);
  if (refused < MaxMixPlugins) {
    // The log counts from 1, so a refused index of 3 is reported as "Plugin 4".
    AddToLog(LogWarning, zrk::format_message("Plugin {} and all after it pass their input on unprocessed at {} Hz: "
                                             "the file asks for more effects than its size allows",
                                             refused + 1, rate));
  }
}

void CSoundFile::StopAllPluginNotes() {
  for (MixPluginSlot& slot : m_MixPlugins) {
    if (slot.m_plugin && slot.m_plugin->IsResumed())
      slot.m_plugin->AllNotesOff();
  }
}

void CSoundFile::UpdateAllPluginGains() {
  for (MixPluginSlot& slot : m_MixPlugins) {
    if (slot.m_plugin)
      slot.m_plugin->UpdateOutputGain();
  }
}

// --- channels --------------------------------------------------------------------------------------

void CSoundFile::ApplyAmigaPanning(bool force) {
  // Only MOD modules take this layout unless force is set.
  if (m_nType != ModTypeMod && !force)
    return;
  const bool hard = (m_MixerSettings.m_mixerFlags & MixerFlagHardAmigaPanning) != 0;
  // Hard panning uses the extremes 0 and 256, while soft panning pulls both sides inward to 64 and
  // 192.
  const std::uint16_t left = hard ? 0 : 64;
  const std::uint16_t right = hard ? 256 : 192;
  for (std::size_t channel = 0; channel < m_ChannelSettings.size(); channel++) {
    ChannelSettings& settings = m_ChannelSettings[channel];
    settings.m_volume = ChannelSettings::kMaxVolume;
    settings.m_flags &= ~static_cast<std::uint32_t>(ChnSurround);
    const std::size_t position = channel % 4;
    // Positions 0 and 3 of each group of four go left and 1 and 2 go right, so channels 0 to 7
    // read L R R L L R R L. Each channel is also set to full volume with surround off.
    settings.m_pan = (position == 0 || position == 3) ? left : right;
  }
}

bool CSoundFile::InitChannel(std::uint16_t channel) {
  // This return convention is inverted: true means the index was out of range and nothing changed,
  // and false means the channel was reset.
  if (channel >= MaxPatternChannels)
    return true;
  m_ChannelSettings[channel] = ChannelSettings{};
  m_PlayState.channels[channel].Reset(ChannelResetAll, *this, channel, GetMuteFlagForChannels());
  return false;
}

void CSoundFile::InitAllChannels() {
  for (std::uint16_t channel = 0; channel < MaxPatternChannels; channel++)
    InitChannel(channel);
}

int CSoundFile::ComputeChannelFilter(ChannelState& channel, bool resetHistories, int envModifier) {
  return ComputeChannelFilterFor(channel, GetFilterSetup(), m_playBehaviour[CompatSwingAsOffset],
                                 (channel.rowState & RowStateNoteStarted) != 0, resetHistories, envModifier);
}

void CSoundFile::InitAmigaResampler() {
  // Runs only when the song asks for Amiga playback and a model is chosen. Each channel gets a
  // copy of one state built at the current mix rate, so a later rate change needs another call.
  if (!(m_SongFlags & SongAmigaPlayback) || m_Resampler.m_Settings.amigaModel == 0)
    return;
  const PaulaState state(m_MixerSettings.m_mixRate);
  for (ChannelState& channel : m_PlayState.channels)
    channel.paula = state;
}

// --- playback position -----------------------------------------------------------------------------

void CSoundFile::ResetAllChannels() {
  // Background channels are reset along with the pattern channels, since the loop covers all
  // MaxPlayingChannels.
  for (std::uint32_t index = 0; index < MaxPlayingChannels; index++)
    m_PlayState.channels[index].Reset(ChannelResetAll, *this, index, GetMuteFlagForChannels());
  m_visitedRows.Initialize(true);
  PlaybackState& state = m_PlayState;
  state.speed = m_nDefaultSpeed;
  state.tempo = m_nDefaultTempo;
  state.globalVolume = m_nDefaultGlobalVolume;
  state.globalVolumeLastApplied = m_nDefaultGlobalVolume;
  // The ramp holds global volume in units of 1/4096, so a default of 128 starts at 524288 with no
  // ramp pending.
  state.globalVolumeRampValue = static_cast<std::int32_t>(m_nDefaultGlobalVolume * 4096u);
  state.globalVolumeRampFrames = 0;
  state.nextOrder = 0;
  state.songStartOrder = 0;
  state.nextRowByJump = false;
  state.nextRow = 0;
  state.tickCount = 0xFFFFFFFE;  // the next tick starts a new row
  state.framesRendered = 0;
  state.framesLeftInTick = 0;
  state.patternDelay = 0;
  state.tickDelay = 0;
  state.carriedLoopRow = 0;
  // Clearing the fade and end flags lets playback run again after a song has ended.
  m_SongFlags &= ~static_cast<std::uint32_t>(SongFadingOut | SongEndReached);
}

void CSoundFile::JumpToOrder(std::uint16_t order) {
  const OrderSequence& orders = Order();
  std::size_t target = order;
  // Entries without a pattern are skipped. If orders 3 and 4 hold none and 5 does, JumpToOrder(3)
  // starts at order 5.
  while (target < orders.size() && !orders.HasPatternAt(static_cast<std::uint16_t>(target)))
    target++;
  // When no later entry holds a pattern, the call returns before anything is touched, so notes
  // keep playing.
  if (target >= orders.size())
    return;
  for (std::uint32_t index = 0; index < MaxPlayingChannels; index++)
    m_PlayState.channels[index].Reset(ChannelResetNote, *this, index, GetMuteFlagForChannels());
  StopAllPluginNotes();
  // Order 0 means a full restart with default speed, tempo and global volume; any other order
  // keeps the current speed, tempo and volume.
  if (target == 0) {
    ResetAllChannels();
  } else {
    PlaybackState& state = m_PlayState;
    state.nextOrder = state.songStartOrder = static_cast<std::uint16_t>(target);
    state.nextRowByJump = false;
    state.row = state.nextRow = 0;
    state.pattern = 0;
    state.tickCount = 0xFFFFFFFE;
    state.framesLeftInTick = 0;
    state.patternDelay = 0;
    state.tickDelay = 0;
    state.carriedLoopRow = 0;
  }
  m_SongFlags &= ~static_cast<std::uint32_t>(SongFadingOut | SongEndReached);
}

void CSoundFile::LoopPattern(std::uint16_t pattern, std::uint32_t row) {
  PlaybackState& state = m_PlayState;
  if (m_Patterns.IsValidIndex(pattern)) {
    // A row past the pattern's end falls back to 0.
    if (row >= m_Patterns[pattern].GetNumRows())
      row = 0;
    state.pattern = pattern;
    state.row = state.nextRow = row;
    // The values -1 and OrderIndexInvalid cancel any pending break, loop or order jump, so the
    // loop starts exactly at the given row.
    state.breakRow = -1;
    state.loopRow = -1;
    state.jumpOrder = OrderIndexInvalid;
    m_SongFlags |= SongPatternLoop;
  } else {
    // An invalid pattern turns looping off without moving the position. patternDelay is cleared
    // either way.
    m_SongFlags &= ~static_cast<std::uint32_t>(SongPatternLoop);
  }
  state.patternDelay = 0;
}

void CSoundFile::JumpToPatternNoLoop(std::uint16_t pattern, std::uint32_t row) {
  if (!m_Patterns.IsValidIndex(pattern))
    pattern = 0;
  // An invalid pattern falls back to pattern 0, and the row falls back to 0 when it does not fit,
  // or when pattern 0 is invalid as well.
  if (!m_Patterns.IsValidIndex(pattern) || row >= m_Patterns[pattern].GetNumRows())
    row = 0;
  m_PlayState.pattern = pattern;
  m_PlayState.row = row;
  m_SongFlags &= ~static_cast<std::uint32_t>(SongPatternLoop);
}

double CSoundFile::ComputeCurrentBpm() const {
  if (m_nTempoMode == TickRuleModern)
    return m_PlayState.tempo * 0.0001;
  // Files can store 0 rows per beat; a beat is then one row.
  const double rowsPerBeat = std::max<std::uint32_t>(m_PlayState.rowsPerBeat, 1);
  const double framesPerBeat = static_cast<double>(m_PlayState.samplesPerTick) * m_PlayState.speed * rowsPerBeat;
  if (framesPerBeat <= 0.0)
    return 0.0;
  // Example: rate 48000, 960 samples per tick, speed 6 and 4 rows per beat give 23040 frames per
  // beat, and 48000 / 23040 × 60 = 125 BPM.
  return m_MixerSettings.m_mixRate / framesPerBeat * 60.0;
}

double CSoundFile::GetTickDurationMs(std::uint32_t ticks) const {
  const double tempo = m_PlayState.tempo;  // BPM x 10000
  if (tempo <= 0.0)
    return 0.0;
  switch (m_nTempoMode) {
  case TickRuleAlternative: return ticks * 1000.0 * 10000.0 / tempo;
  case TickRuleModern: {
    // Under the modern rule a row lasts a fixed fraction of a beat, whatever the speed.
    const double rowsPerBeat = std::max<std::uint32_t>(m_PlayState.rowsPerBeat, 1);
    return 60000.0 / (rowsPerBeat * tempo * 0.0001);
  }
  // Classic rule: at tempo 1250000 (125 BPM) one tick lasts 2500 / 125 = 20 ms. The alternative
  // rule gives 8 ms for the same tempo.
  default: return ticks * 2500.0 * 10000.0 / tempo;
  }
}

// --- samples and instruments ---------------------------------------------------------------------------

std::string CSoundFile::GetSampleName(std::uint16_t slot) const {
  if (slot >= MaxSampleSlots)
    return {};
  const auto& name = m_szNames[slot];
  // Names sit in fixed arrays that need no terminator, so strnlen stops at the array's size.
  return std::string(name.data(), strnlen(name.data(), name.size()));
}

std::string CSoundFile::GetInstrumentName(std::uint16_t slot) const {
  // An out-of-range or empty slot yields an empty name.
  if (slot >= MaxInstrumentSlots || !m_Instruments[slot])
    return {};
  const char* name = m_Instruments[slot]->m_name;
  return std::string(name, strnlen(name, sizeof(m_Instruments[slot]->m_name)));
}

std::string CSoundFile::GetNoteName(std::uint8_t note, std::uint16_t instrument) const {
  if (m_nType == ModTypeZrkm && instrument >= 1 && instrument <= m_nInstruments && m_Instruments[instrument] &&
      m_Instruments[instrument]->m_tuning != nullptr) {
    // Tuning notes are numbered relative to note 61, so note 61 is tuning note 0 and note 49 is
    // note -12.
    return zrk::ustring_bytes(m_Instruments[instrument]->m_tuning->GetNoteName(static_cast<std::int16_t>(note - 61)));
  }
  return FormatNoteName(note, *m_NoteNames);
}

std::uint16_t CSoundFile::ResolveSampleForNote(std::uint8_t note, std::uint16_t instrumentOrSample) const {
  // Without instruments the number is taken as a sample and passes unchanged if it is within the
  // sample count. 0 passes as 0.
  if (m_nInstruments == 0)
    return instrumentOrSample <= m_nSamples ? instrumentOrSample : 0;
  if (!IsRegularNote(note) || instrumentOrSample > m_nInstruments || !m_Instruments[instrumentOrSample])
    return 0;
  const std::uint16_t sample = m_Instruments[instrumentOrSample]->m_sampleMap[note - 1];
  // A mapped sample beyond the sample count resolves to 0, just like a non-note or a missing
  // instrument.
  return sample <= m_nSamples ? sample : 0;
}

bool CSoundFile::InstrumentUsesSample(std::uint16_t instrument, std::uint16_t sample) const {
  if (instrument == 0 || instrument > m_nInstruments || !m_Instruments[instrument])
    return false;
  const auto& map = m_Instruments[instrument]->m_sampleMap;
  // Only the first NoteMax map entries are searched.
  return std::find(std::begin(map), std::begin(map) + NoteMax, sample) != std::begin(map) + NoteMax;
}

int CSoundFile::FindFreeInstrumentSlot(std::uint16_t start) const {
  // The search ends at the lower of the format's limit and MaxInstruments, and it never returns
  // slot 0.
  const std::uint16_t last = std::min<std::uint16_t>(GetModSpecifications().instrumentsMax, MaxInstruments);
  for (std::uint16_t slot = std::max<std::uint16_t>(start, 1); slot <= last; slot++) {
    if (!m_Instruments[slot])
      return slot;
  }
  return -1;
}

int CSoundFile::FindUnusedSample(std::uint16_t instrument, std::uint16_t start) const {
  // Passing 0xFFFF means that no instrument is given.
  const bool withInstrument = instrument != 0xFFFF;
  const std::uint16_t last = std::min<std::uint16_t>(GetModSpecifications().samplesMax, MaxSamples);
  start = std::max<std::uint16_t>(start, 1);
  // Pass 0 scans up to the format limit. An empty slot qualifies there if it is unnamed or an
  // instrument is given, and a filled slot only if the given instrument maps it. Pass 1 rescans up
  // to m_nSamples and also accepts named empty slots.
  for (int pass = 0; pass < 2; pass++) {
    const std::uint16_t passLast = pass == 0 ? last : std::min(last, m_nSamples);
    for (std::uint16_t slot = start; slot <= passLast; slot++) {
      const SampleRecord& sample = m_Samples[slot];
      const bool mappedByGiven = withInstrument && InstrumentUsesSample(instrument, slot);
      // OPL slots are skipped unless the given instrument maps them.
      if (sample.IsOpl() && !mappedByGiven)
        continue;
      bool qualifies;
      if (sample.m_data == nullptr)
        qualifies = m_szNames[slot][0] == '\0' || withInstrument || pass == 1;
      else
        qualifies = mappedByGiven;
      if (!qualifies)
        continue;
      bool usedElsewhere = false;
      // A candidate mapped by any other instrument is rejected in both passes. With no instruments
      // at all, nothing is rejected this way.
      for (std::uint16_t other = 1; other <= m_nInstruments && !usedElsewhere; other++)
        usedElsewhere = other != instrument && InstrumentUsesSample(other, slot);
      if (!usedElsewhere)
        return slot;
    }
  }
  return -1;
}

// Slot 0 and slots beyond MaxInstruments yield nullptr. Storing into slot 10 of a module with 4
// instruments raises the count to 10.
InstrumentRecord* CSoundFile::TakeInstrumentSlot(std::uint16_t slot, std::uint16_t sample) {
  if (slot == 0 || slot > MaxInstruments)
    return nullptr;
  // Out of memory leaves as std::bad_alloc: a reader given no slot goes on without the instrument.
  auto fresh = std::make_unique<InstrumentRecord>(sample);
  if (m_Instruments[slot]) {
    // Reset in place: engine channels may point at the record.
    *m_Instruments[slot] = std::move(*fresh);
  } else {
    m_Instruments[slot] = std::move(fresh);
  }
  m_nInstruments = std::max(m_nInstruments, slot);
  return m_Instruments[slot].get();
}

void CSoundFile::StopVoicesOnSample(std::uint16_t slot) noexcept {
  // Every voice on the slot, background voices too, stops and forgets the width, channels and loops
  // it took from the old data: a key-off leaving a sustain loop would otherwise give it the length
  // of the slot's next sample to read in the old format. It keeps the slot, so that a note without
  // an instrument number plays the next sample.
  const SampleRecord* sample = &m_Samples[slot];
  for (std::uint16_t index = 0; index < MaxPlayingChannels; index++) {
    ChannelState& channel = m_PlayState.channels[index];
    if (channel.sample != sample)
      continue;
    // An FM voice sounds on the chip, which the sample's data never reached: it is cut there as a
    // note cut does, or the old patch would sound on under whatever the slot holds next.
    if (channel.flags & ChnOplVoice) {
      if (m_opl != nullptr)
        m_opl->CutNote(index, true);
      channel.flags &= ~static_cast<std::uint32_t>(ChnOplVoice);
    }
    channel.DropSampleData();
  }
}

bool CSoundFile::DiscardSample(std::uint16_t slot) {
  if (slot == 0 || slot > MaxSamples)
    return false;
  SampleRecord& sample = m_Samples[slot];
  if (sample.m_data != nullptr || sample.IsOpl())
    StopVoicesOnSample(slot);
  sample.ReleaseData();
  sample.m_length = 0;
  sample.m_flags &= 0xFFBE;
  sample.SetOplInstrument(false, OplPatch{});
  // Returns false only for slot 0 or a slot beyond MaxSamples, never because the slot was already
  // empty.
  return true;
}

std::uint16_t CSoundFile::RemoveSamples(const std::vector<bool>& keep) {
  // An empty vector keeps nothing and names no slot: there is nothing to remove.
  if (keep.empty())
    return 0;
  std::uint16_t removed = 0;
  // The walk runs downward so the sample count can shrink as trailing removed slots are met. Slots
  // beyond keep.size()-1 are left alone.
  const std::size_t first = std::min<std::size_t>(m_nSamples, keep.size() - 1);
  for (std::size_t slot = first; slot >= 1; slot--) {
    const auto index = static_cast<std::uint16_t>(slot);
    if (keep[slot])
      continue;
    if (DiscardSample(index)) {
      m_szNames[slot].fill('\0');
      removed++;
    }
    // Example: with 5 samples and slots 4 and 5 not kept, the count drops to 4 and then to 3. A
    // kept slot stops the shrinking, and it never goes below 1.
    if (index == m_nSamples && index > 1)
      m_nSamples--;
  }
  return removed;
}

std::uint16_t CSoundFile::DetectUnusedSamples(std::vector<bool>& used) const {
  // One flag per slot, indexed by slot number. With no instruments, every flag stays false and 0
  // is returned.
  used.assign(m_nSamples + 1u, false);
  if (m_nInstruments == 0)
    return 0;
  for (const Pattern& pattern : m_Patterns) {
    const std::vector<PatternCell>& cells = pattern.GetCells();
    if (cells.empty() || pattern.GetNumRows() == 0)
      continue;
    // Cells are stored row by row, so i % channels is the cell's channel. The last instrument seen
    // is remembered per channel and starts at 0 for each pattern.
    const std::size_t channels = cells.size() / pattern.GetNumRows();
    if (channels == 0)
      continue;
    std::vector<std::uint8_t> lastInstrument(channels, 0);
    for (std::size_t i = 0; i < cells.size(); i++) {
      const PatternCell& cell = cells[i];
      std::uint8_t& last = lastInstrument[i % channels];
      if (cell.instr != 0)
        last = cell.instr;
      if (!cell.IsNote())
        continue;
      const std::uint16_t instrument = cell.instr != 0 ? cell.instr : last;
      // A note with no instrument yet, or one beyond the count, marks the note's sample in every
      // instrument, so such a sample is never counted as unused.
      const bool all = instrument == 0 || instrument > m_nInstruments;
      const std::uint16_t from = all ? 1 : instrument, to = all ? m_nInstruments : instrument;
      for (std::uint16_t candidate = from; candidate <= to; candidate++) {
        if (!m_Instruments[candidate])
          continue;
        const std::uint16_t sample = m_Instruments[candidate]->m_sampleMap[cell.note - 1];
        if (sample <= m_nSamples)
          used[sample] = true;
      }
    }
  }
  std::uint16_t unused = 0;
  // Only slots that hold sample data and were never marked are counted.
  for (std::uint16_t slot = 1; slot <= m_nSamples; slot++) {
    if (!used[slot] && m_Samples[slot].HasSampleData())
      unused++;
  }
  return unused;
}

void CSoundFile::PropagateAutoVibrato(std::uint16_t instrument, std::uint8_t type, std::uint8_t sweep,
                                      std::uint8_t depth, std::uint8_t rate) {
  if (instrument == 0 || instrument > m_nInstruments || !m_Instruments[instrument])
    return;
  // Each sample the instrument maps gets the settings. Slot 0 and slots beyond the sample count
  // are skipped.
  for (const std::uint16_t slot : m_Instruments[instrument]->CollectSampleIndices()) {
    if (slot == 0 || slot > m_nSamples)
      continue;
    SampleRecord& sample = m_Samples[slot];
    sample.m_vibratoType = type;
    sample.m_vibratoSweep = sweep;
    sample.m_vibratoDepth = depth;
    sample.m_vibratoRate = rate;
  }
}

void CSoundFile::RebuildAllLoopLookaheads(bool updateChannels) {
  // Covers slots 1 to m_nSamples, and updateChannels is passed on to each sample.
  for (std::uint16_t slot = 1; slot <= m_nSamples; slot++)
    m_Samples[slot].BuildLoopLookahead(*this, updateChannels);
}

std::unique_ptr<Tuning> CSoundFile::CreateTwelveToneTuning(const zrk::ustring& name) const {
  std::vector<float> ratios(12);
  for (int step = 0; step < 12; step++)
    ratios[step] = static_cast<float>(std::pow(2.0, step / 12.0));
  std::unique_ptr<Tuning> tuning = Tuning::MakeGroupGeometric(name, ratios, 2.0f, 15);
  // Note names come from the sharp table and are set only when the tuning was created; otherwise
  // the null pointer is returned as it is.
  if (tuning) {
    for (std::int16_t note = 0; note < 12; note++)
      tuning->SetNoteName(note, zrk::ustring_from_literal(NoteNamesSharp[note]));
  }
  return tuning;
}

}  // namespace Korvane
