// The module object: one song in memory. Format readers fill it, the playback engine renders from
// it and the library interface creates one per opened module. It owns all song data, the mixer
// configuration and the playback state. It is large (the slot arrays are members), so its owner
// allocates it once on the heap; it is never copied.
//
// The members are grouped by the parts of the model that use them; each group keeps to its own
// block so that additions stay apart. Member order is construction order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "soundlib/AudioInterfaces.hpp"
#include "soundlib/model/ChannelSettings.hpp"
#include "soundlib/model/CompatBehaviours.hpp"
#include "soundlib/model/EffectTypes.hpp"
#include "soundlib/model/FormatLimits.hpp"
#include "soundlib/model/LoadBudget.hpp"
#include "soundlib/LoadPath.hpp"
#include "soundlib/model/MidiMacros.hpp"
#include "soundlib/mixer/MixBuffer.hpp"
#include "soundlib/mixer/MixerReverb.hpp"
#include "soundlib/model/MixerSettings.hpp"
#include "soundlib/engine/ChannelState.hpp"
#include "soundlib/model/ModInstrument.hpp"
#include "soundlib/model/ModLimits.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/model/ModSequence.hpp"
#include "soundlib/model/ModuleType.hpp"
#include "soundlib/mixer/OplDriver.hpp"
#include "soundlib/model/PatternList.hpp"
#include "soundlib/engine/PlaybackState.hpp"
#include "soundlib/mixer/ResonantFilter.hpp"
#include "soundlib/mixer/Resampler.hpp"
#include "soundlib/model/RowSwing.hpp"
#include "soundlib/engine/RowVisitor.hpp"
#include "soundlib/engine/SongLength.hpp"
#include "soundlib/model/SongMessage.hpp"
#include "soundlib/model/TuningSet.hpp"
#include "soundlib/effect_plugins/PluginHost.hpp"
#include "soundlib/effect_plugins/PluginManager.hpp"
#include "soundlib/effect_plugins/PluginSlot.hpp"
#include "zrk/log/log.hpp"
#include "zrk/time/date_time.hpp"
#include "zrk/version/version_word.hpp"

namespace Korvane {

// The song flag word: file properties set by the readers and run-time bits of the engine.
enum SongFlagBits : std::uint32_t {
  SongFastVolumeSlides = 0x2,
  SongItOldEffects = 0x4,
  SongItCompatibleGxx = 0x8,
  SongLinearSlides = 0x10,
  SongPatternLoop = 0x20,
  SongFadingOut = 0x100,
  SongEndReached = 0x200,
  SongFirstTick = 0x1000,
  SongInstrumentFilterFlag = 0x2000,
  SongSurroundAllowed = 0x4000,
  SongExtendedFilterRange = 0x8000,
  SongAmigaLimits = 0x10000,
  SongS3mVibratoShift = 0x20000,
  SongRowChanged = 0x80000,
  SongProTrackerMode = 0x200000,
  SongPlayAllSubsongs = 0x400000,
  SongAmigaPlayback = 0x800000,
  SongStoredFlag = 0x1000000,
};

// How a tick's length follows from the tempo.
enum TickLengthRule : std::uint8_t {
  TickRuleClassic = 0,
  TickRuleAlternative = 1,
  TickRuleModern = 2,
};

// The outer container a module came in.
enum ContainerKind : std::uint32_t {
  ContainerNone = 0,
  ContainerUmx = 1,
  ContainerXpk = 2,
  ContainerPp20 = 3,
  ContainerMmcmp = 4,
  // The kinds a module read from a recording or a sound package has; neither has a container name.
  ContainerWav = 5,
  ContainerUax = 6,
};

// Two-character semitone names, each stored in four bytes.
using NoteNameTable = char[12][4];
extern const NoteNameTable NoteNamesSharp;
extern const NoteNameTable NoteNamesFlat;

// Notes 1..120 as C-0..B-9, 0 as "...", the special notes 251..255 by their signs, others "???".
std::string FormatNoteName(std::uint8_t note, const NoteNameTable& names);

// How the file describes itself.
struct ModuleFormatInfo {
  std::string typeLong;          // e.g. "Composer 669 / UNIS 669"
  std::string type;              // e.g. "669"
  std::string tracker;           // the program that made the file
  std::string originalTypeLong;  // the format a converted file came from
  std::string originalType;
  std::uint32_t charset = 0;       // CharEncoding of title, artist and names
  std::uint32_t historyIsUtc = 0;  // 1: the file history dates are UTC
};

// One editing session recorded by the editor that saved the file.
struct FileHistoryEntry {
  zrk::date_time start;
  std::uint32_t openTicks = 0;  // how long the file was open, in ticks of 18.2 per second

  // The session's end (start + open time) as ISO-8601 text, with "Z" when the history is UTC.
  zrk::ustring FormatDate(std::uint32_t historyIsUtc) const;
};

// Timing that plug-ins read through their host; nothing in the library changes it.
struct PluginHostTiming {
  double samplePosition = 0.0;
  double sampleRate = 0.0;
  std::uint32_t reserved[4] = {};
  double tempoFactor = 1.0;
};

class CSoundFile;
class InstrumentImport;

// What the module's plug-ins see of it. The module object itself has no virtual functions.
class ModulePluginHost final : public IMixPluginHost {
public:
  explicit ModulePluginHost(CSoundFile& sndFile) : m_sndFile(sndFile) {}
  std::span<MixPluginSlot, MaxMixPlugins> GetMixPluginSlots() override;
  void AddLivePluginInstance() override;
  void RemoveLivePluginInstance() override;
  std::uint32_t GetMixRate() const override;
  PluginSoundSourceLevels GetSoundSourceLevels() const override;
  std::uint32_t GetSamplesPerTick() const override;
  double GetCurrentBpm() const override;
  std::uint32_t GetFramesRendered() const override;
  ChannelState* GetChannelState(std::uint32_t channel) override;
  bool HasCompatBehaviour(std::size_t behaviour) const override;
  PluginBudget& GetPluginBudget() override;

private:
  CSoundFile& m_sndFile;
};

class CSoundFile {
public:
  CSoundFile();
  ~CSoundFile();
  CSoundFile(const CSoundFile&) = delete;
  CSoundFile& operator=(const CSoundFile&) = delete;

  // Empties the module (patterns, texts, sample data, instruments, plug-ins, counts) but keeps
  // channel settings, format information and behaviours until the next load. Always true.
  bool Destroy();

  // --- format, specification and behaviours ----------------------------------------------------
  ModuleType GetType() const { return m_nType; }
  bool IsTypeIn(std::uint32_t mask) const { return IsModuleTypeIn(m_nType, mask); }
  const FormatLimits& GetModSpecifications() const { return *m_pModSpecs; }
  // The format limits record that belongs to a module type's save format.
  static const FormatLimits& SpecsForType(ModuleType type);
  // 1 for the IT family, 2 otherwise: which names stand in for an empty song message.
  int MessageFallbackOrder() const;

  // --- mixer configuration ------------------------------------------------------------------------
  // Stores the type and rebuilds the level constants, then every plug-in's output gain.
  void SelectMixLevelPreset(MixLevelType type);
  MixLevelType GetMixLevelType() const { return m_MixLevels.m_type; }
  void ApplyPreampLevel(std::uint32_t level);
  // Tracker cutoff values and hertz, at this module's mix rate and filter range.
  float FrequencyFromCutoff(int cutoff, int envModifier) const;
  std::uint8_t CutoffFromFrequency(double hz) const;
  ResonantFilterSetup GetFilterSetup() const;

  // --- pre-load initialisation, format families and behaviour sets --------------------------------
  // Every format reader calls this once it has recognised its format, before it fills the module.
  void InitializeForLoad(ModuleType type);
  // The closest of MOD, S3M, XM, IT and the own format; it decides specification and behaviours.
  ModuleType BestSaveFormat() const;
  // For readers that change their mind about the type after the pre-load initialisation.
  void SetModuleType(ModuleType type);
  void SetDefaultCompatBehaviours(ModuleType type);
  static CompatBehaviourSet SupportedCompatBehaviours(ModuleType type);
  static CompatBehaviourSet DefaultCompatBehaviours(ModuleType type);

  // --- post-load upgrade ---------------------------------------------------------------------------
  // Brings a module saved by an older version of our editor to the current rules (load path only).
  void UpgradeModule();

private:
  bool MedNeedsXmFamily() const;
  bool PsmFitsS3mFamily() const;

public:
  // --- channels --------------------------------------------------------------------------------------
  std::uint16_t GetNumChannels() const { return m_nChannels; }
  // The channel flag given to channels muted by their settings.
  static constexpr std::uint32_t GetMuteFlagForChannels() { return ChnSettingsMute; }
  // Amiga left-right-right-left panning for MOD modules, or for any module with force.
  void ApplyAmigaPanning(bool force);
  // Resets a pattern channel's settings and its playing record; true (and nothing done) above 126.
  bool InitChannel(std::uint16_t channel);
  void InitAllChannels();
  // Sets up a channel's resonant filter; the effective cutoff, or -1 when the filter is off.
  int ComputeChannelFilter(ChannelState& channel, bool resetHistories, int envModifier);
  // Gives every channel the Amiga output state for the mix rate when Amiga playback applies.
  void InitAmigaResampler();

  // --- playback position ------------------------------------------------------------------------------
  // Every channel reset, the play state back at the song start.
  void ResetAllChannels();
  // The tempo in beats per minute as it currently sounds.
  double ComputeCurrentBpm() const;
  // Length of the given number of ticks at the current tempo, in milliseconds (0 at tempo 0).
  double GetTickDurationMs(std::uint32_t ticks) const;
  // Continues at the first order from `order` on that holds a pattern; nothing when there is none.
  void JumpToOrder(std::uint16_t order);
  // Repeats a pattern from a row (clears the repeat when the pattern does not exist).
  void LoopPattern(std::uint16_t pattern, std::uint32_t row);
  void JumpToPatternNoLoop(std::uint16_t pattern, std::uint32_t row);

  // --- samples and instruments ---------------------------------------------------------------------
  std::uint16_t GetNumSamples() const { return m_nSamples; }
  std::uint16_t GetNumInstruments() const { return m_nInstruments; }
  std::string GetSampleName(std::uint16_t slot) const;
  std::string GetInstrumentName(std::uint16_t slot) const;
  std::string GetNoteName(std::uint8_t note, std::uint16_t instrument = 0) const;
  // The sample a note plays with an instrument (or the sample itself without instruments); 0 = none.
  std::uint16_t ResolveSampleForNote(std::uint8_t note, std::uint16_t instrumentOrSample) const;
  bool InstrumentUsesSample(std::uint16_t instrument, std::uint16_t sample) const;
  int FindFreeInstrumentSlot(std::uint16_t start = 1) const;
  // A sample slot free for a new instrument's sample (instrument 0xFFFF = none); -1 when none is.
  int FindUnusedSample(std::uint16_t instrument, std::uint16_t start = 1) const;
  // The instrument in a slot, freshly reset; null for a slot outside 1..255.
  InstrumentRecord* TakeInstrumentSlot(std::uint16_t slot, std::uint16_t sample = 0);
  // Stops the voices playing the slot's sample and frees its data; false for a slot outside 1..3999.
  bool DiscardSample(std::uint16_t slot);
  bool DiscardSampleById(std::uint16_t slot) { return DiscardSample(slot); }
  // The slot's sample goes from under the voices that play it (FM voices are cut on the chip); they
  // keep pointing at the slot. Called before what the slot held is freed.
  void StopVoicesOnSample(std::uint16_t slot) noexcept;
  // Discards every slot whose bit in `keep` is clear; returns how many were discarded.
  std::uint16_t RemoveSamples(const std::vector<bool>& keep);
  // Marks the samples the patterns can reach; returns how many unmarked samples hold data.
  std::uint16_t DetectUnusedSamples(std::vector<bool>& used) const;
  void PropagateAutoVibrato(std::uint16_t instrument, std::uint8_t type, std::uint8_t sweep, std::uint8_t depth,
                            std::uint8_t rate);
  void RebuildAllLoopLookaheads(bool updateChannels);
  std::unique_ptr<Tuning> CreateTwelveToneTuning(const zrk::ustring& name) const;

  // --- order lists and song message ------------------------------------------------------------------
  OrderSequence& Order() { return m_Sequences(); }
  const OrderSequence& Order() const { return m_Sequences(); }
  bool SetTitle(const std::string& title) {
    m_songName = title;
    return true;
  }

  // --- mixer ------------------------------------------------------------------------------------------
  // Mixes the voices of the mix list into the mix buffers (frames 1..512).
  void MixChannels(std::uint32_t frames);
  // Runs the plug-in chain over the chunk and mixes its output into the main buffer.
  void RunMixPlugins(std::uint32_t frames);
  // Creates the FM voice driver at the mix rate unless it exists.
  void EnsureOplChip();
  void SetDspFlags(std::uint32_t flags);

  // The plug-in chain's float master signal, one chunk per side.
  std::array<float, MixBufferFrames> m_MixFloatLeft{};
  std::array<float, MixBufferFrames> m_MixFloatRight{};

  // --- mix plug-ins --------------------------------------------------------------------------------
  // Running plug-ins stop playing, get all notes off and are suspended.
  void SuspendAllPlugins();
  // Suspended plug-ins play again and resume.
  void ResumeAllPlugins();
  // Charges the plug-ins' work at the mix rate in force; those beyond the budget pass their input on.
  void ChargePluginWork();
  void StopAllPluginNotes();
  void UpdateAllPluginGains();
  IMixPluginHost& GetPluginHost() { return m_pluginHost; }

  // --- note trigger, pitch, volume, flow primitives, E/S commands and new-note actions ------------
  // "First tick" below is the song's first-tick flag (SongFirstTick); the tick driver and the
  // song-length simulation set it. Functions taking a PlaybackState work on that state (the live
  // one or the simulation's copy); the others work on m_PlayState.

  // Note trigger and instrument switch.
  // Applies an instrument (modules with instruments) or a sample (modules without) to a channel.
  void SwitchInstrument(ChannelState& chn, std::uint32_t instrument, bool porta, bool updateVolume,
                        bool resetEnvelopes);
  // Starts a note: period, sample set-up, envelopes, swings. channelIndex ChannelIndexInvalid = not a channel record.
  void TriggerNote(ChannelState& chn, std::uint32_t note, bool porta, bool resetEnvelopes, bool manual,
                   std::uint16_t channelIndex);
  // Sends a note (0x100 + n = note off for n, 255 = all of the channel) to the instrument's MIDI plug-in.
  void SendMidiNote(std::uint16_t channel, std::uint16_t note, std::uint16_t volume);
  void ApplyDefaultPan(ChannelState& chn, const InstrumentRecord* ins, const SampleRecord* smp) const;

  // Pitch: notes, periods, frequencies and slides.
  // Period (or frequency) of a note 1..250 under this module's pitch model; 0 outside.
  std::uint32_t GetPeriodFromNote(std::uint32_t note, std::int32_t finetune, std::uint32_t c5Rate) const;
  // The note 1..120 whose period is nearest at or above the pitch; 0 for period 0.
  std::uint32_t GetNoteFromPeriod(std::uint32_t period, std::int32_t finetune = 0, std::uint32_t c5Rate = 0) const;
  // The playback frequency (Hz, for formats with period fractions x 256 precision) of a period.
  std::uint32_t GetFrequencyFromPeriod(std::uint32_t period, std::uint32_t c5Rate,
                                       std::int32_t periodFraction = 0) const;
  bool PitchIsFrequency() const;
  // The one core of every pitch slide; positive amounts raise the pitch.
  void SlideFrequency(ChannelState& chn, std::int32_t& period, std::int32_t amount, bool fromTonePortamento);
  void PortamentoUp(PlaybackState& state, std::uint16_t channel, std::uint8_t param, bool volumeColumn);
  void PortamentoDown(PlaybackState& state, std::uint16_t channel, std::uint8_t param, bool volumeColumn);
  // As above on the live state, then forwarded to a MIDI plug-in.
  void PortamentoUpCommand(std::uint16_t channel, std::uint8_t param, bool volumeColumn);
  void PortamentoDownCommand(std::uint16_t channel, std::uint8_t param, bool volumeColumn);
  void FinePortamentoUp(ChannelState& chn, std::uint8_t param);
  void FinePortamentoDown(ChannelState& chn, std::uint8_t param);
  void ExtraFinePortamentoUp(ChannelState& chn, std::uint8_t param);
  void ExtraFinePortamentoDown(ChannelState& chn, std::uint8_t param);
  // Slides towards the portamento target; the amount slid on this tick, 0 when nothing moved.
  std::int32_t TonePortamento(PlaybackState& state, std::uint16_t channel, std::uint16_t speed);
  void TonePortamentoCommand(std::uint16_t channel, std::uint16_t speed);
  struct VolumeColumnPortaSpeed {
    std::uint16_t speed = 0;
    bool doubled = false;  // XM: the effect column's slide to note is replaced by this one
  };
  VolumeColumnPortaSpeed GetVolumeColumnPortaSpeed(const PatternCell& cell, std::uint32_t startTick) const;
  void NoteSlide(ChannelState& chn, std::uint8_t param, bool up, bool retrigger);
  void SendPitchSlideToPlugin(std::uint16_t channel, std::int32_t param, bool fineForms);
  // Tuning-step slides of own-format tuning instruments.
  void FineTuningSlide(PlaybackState& state, std::uint16_t channel, std::int32_t amount);
  void ExtraFineTuningSlide(std::uint16_t channel, std::int32_t steps);
  void AddTuningSteps(std::uint16_t channel, std::int32_t steps);

  // Volume, panning, modulation parameters.
  void VolumeSlide(ChannelState& chn, std::uint8_t param);
  // A volume slide's parameter after its memory: 0 recalls it, anything else replaces it.
  static std::uint8_t VolumeSlideParameter(ChannelState& chn, std::uint8_t param);
  // The volume column's value `v` after the column's memory, as `command` reads it; false when the
  // command does nothing with it. Playback and the song-length walk both read the column so.
  bool VolumeColumnValue(ChannelState& chn, VolumeEffectType command, std::uint8_t& v) const;
  // The VolumeSlide parameter of a volume-column slide up or down of `v`.
  static std::uint8_t VolumeColumnSlideParameter(VolumeEffectType command, std::uint8_t v);
  void FineVolumeSlideUp(ChannelState& chn, std::uint8_t param, bool volumeColumn);
  void FineVolumeSlideDown(ChannelState& chn, std::uint8_t param, bool volumeColumn);
  // A fine volume slide's parameter after its memory (volumeColumn: the volume column's memory).
  std::uint8_t FineVolumeSlideParameter(ChannelState& chn, std::uint8_t param, bool volumeColumn, bool up) const;

  // Global and channel volume commands. Playback runs them once per tick. The song-length walk runs
  // a channel-volume slide's first ticks and its later ticks each in one call of `ticks` ticks, which
  // gives what playing gives because one slide parameter moves the volume one way only; the global
  // volume, which several channels slide at once, it runs tick by tick across the channels.
  void SetGlobalVolumeCommand(PlaybackState& state, std::uint8_t param) const;
  // The global-volume slide memory of a channel's command: its own, or channel 0's for all.
  std::uint8_t& GlobalVolumeSlideMemory(PlaybackState& state, std::uint16_t channel) const;
  void GlobalVolumeSlide(PlaybackState& state, std::uint8_t param, std::uint8_t& memory, bool firstTick,
                         std::uint32_t ticks) const;
  // One tick of the live global volume; `memory` is the slide memory the caller chose.
  void GlobalVolumeSlide(std::uint8_t param, std::uint8_t& memory);
  void SetChannelVolumeCommand(ChannelState& chn, std::uint8_t param) const;
  // firstTick: the first tick of the channel's note (IsNoteFirstTick).
  void ChannelVolumeSlide(ChannelState& chn, std::uint8_t param, bool firstTick, std::uint32_t ticks) const;
  // One tick of a live channel.
  void ChannelVolumeSlide(ChannelState& chn, std::uint8_t param);

  // bits: 4, 6 or 8 (the width of the command's pan value).
  void SetPanning(ChannelState& chn, std::uint32_t value, std::uint32_t bits) const;
  void PanningSlide(ChannelState& chn, std::uint8_t param, bool useMemory);
  void SetVibratoParams(ChannelState& chn, std::uint8_t param) const;
  void SetFineVibratoParams(ChannelState& chn, std::uint8_t param) const;
  void SetTremoloParams(ChannelState& chn, std::uint8_t param) const;
  void SetPanbrelloParams(ChannelState& chn, std::uint8_t param) const;

  // Sample offsets and backwards play.
  void SampleOffsetCommand(ChannelState& chn, std::uint16_t channel, PlaybackState& state);
  void SetSampleOffset(ChannelState& chn, std::uint32_t offset);
  void ReverseSampleOffset(ChannelState& chn, std::uint8_t param) const;
  void PlaySampleBackwards(ChannelState& chn, std::uint8_t param) const;

  // Note cut and key off.
  // On the tick equal to `tick`: silences the live channel (stop: fades it out and halts it).
  void NoteCut(std::uint16_t channel, std::uint32_t tick, bool stop);
  void KeyOff(ChannelState& chn) const;

  // Whether this tick is the first of the channel's note: the row's first tick, or with behaviour
  // 44 the tick on which a delayed note starts. The slides that act once per note ask this.
  bool IsNoteFirstTick(const ChannelState& chn) const;

  // Speed, tempo and rows per beat.
  void SetSpeed(PlaybackState& state, std::uint32_t param) const;
  // Tempo (BPM x 10000) of an old Scream Tracker 2 tempo byte.
  static std::uint32_t ConvertST2Tempo(std::uint8_t param);
  // tempo = BPM x 10000; values below 32 BPM are slides (0x0x down, 0x1x up) unless clampOnly.
  void SetTempo(std::uint32_t tempo, bool clampOnly);
  // The same on any play state, on a tick that is (or is not) the first of a row repetition.
  void SetTempo(PlaybackState& state, std::uint32_t tempo, bool firstTick) const;
  // One tick of the channel's tempo command (not read as speed): the parameter with the S3M/IT
  // tempo memory, then a set or a slide. Playback and the song-length walk both run it per tick.
  void TempoCommand(PlaybackState& state, std::uint16_t channel, bool firstTick) const;
  // One tick of the channel's speed or tempo command (its row cell), as playback runs it. STM's
  // speed command sets the tempo too, so a row's speed and tempo commands must meet in channel
  // order on every tick: the song-length walk replays them through this, as playback does.
  void SpeedOrTempoCommand(PlaybackState& state, std::uint16_t channel, bool firstTick) const;
  // A tempo command on a row at speed 1 acts before the row's effects (CompatRowStartTempoAtSpeedOne).
  void ApplyRowStartTempo(PlaybackState& state, const PatternCell& cell) const;
  void RefreshRowsPerBeat();

  // Extended parameters, jumps and loops.
  // The cell's parameter widened by ParameterExtend cells below it; extraRows receives how many.
  std::uint32_t GetExtendedParameter(std::uint16_t pattern, std::uint32_t row, std::uint16_t channel,
                                     std::uint32_t* extraRows = nullptr) const;
  void PositionJump(PlaybackState& state, std::uint16_t channel) const;
  // The row to break to, or -1 when the command is ignored.
  std::int32_t PatternBreak(PlaybackState& state, std::uint16_t channel, std::uint8_t param) const;
  void PatternLoop(PlaybackState& state, std::uint16_t channel, std::uint8_t param) const;
  // E6x and SBx on a first tick of the row: the loop steps once per row.
  void PatternLoopOnRowStart(PlaybackState& state, std::uint16_t channel, std::uint8_t param) const;

  // Plug-in lookups and detune.
  enum ChannelPluginMode : std::uint32_t {
    ChannelPluginFromSettings = 0,
    ChannelPluginFromInstrument = 1,
    ChannelPluginPreferInstrument = 2,
    ChannelPluginSettingsIgnoreMutes = 3,
  };
  // Plug-in slot 1..250 of a channel, 0 = none.
  std::uint32_t GetChannelPlugin(const PlaybackState& state, std::uint32_t channel, ChannelPluginMode mode,
                                 bool respectMutes) const;
  std::uint32_t GetChannelSettingPlugin(const PlaybackState& state, std::uint32_t channel, bool respectMutes) const;
  std::uint32_t GetInstrumentPlugin(const ChannelState& chn, bool respectMutes) const;
  // The plug-in the channel's MIDI instrument plays, or null.
  IMixPlugin* GetChannelMidiPlugin(const ChannelState& chn) const;
  void SendPluginPitchValue(std::uint16_t pattern, std::uint32_t row, std::uint16_t channel, PlaybackState& state,
                            bool smooth);
  void SendPluginPitchValueToVoices(std::uint16_t pattern, std::uint32_t row, std::uint16_t channel,
                                    PlaybackState& state, bool smooth);

  // Extended command groups E (MOD/XM) and S (S3M/IT), run on every tick of the row.
  void ProcessModExtendedCommand(std::uint16_t channel, std::uint8_t param);
  void ProcessS3MExtendedCommand(std::uint16_t channel, std::uint8_t param);
  void SoundControl(ChannelState& chn, std::uint8_t x);
  // The parameter of an E or S group command after the group's memory (kept by S3M and IT, where
  // 0 recalls the last parameter). Playback and the song-length walk both read it so.
  std::uint8_t ExtendedCommandParameter(ChannelState& chn, std::uint8_t param) const;
  // A pattern delay (EEx or SEx) met on a row's first tick: the row plays x + 1 times.
  void PatternDelayCommand(PlaybackState& state, std::uint8_t x) const;
  // The commands that lengthen the row: pattern delay (EEx, SEx) and tick delay (S6x, and X6x where
  // the X group forwards to the S group), on a row repetition's first tick; `param` after the group's
  // memory. Playback and the song-length walk both time rows through it.
  void RowLengthCommand(PlaybackState& state, std::uint16_t channel, EffectType command, std::uint8_t param) const;
  // Whether an X-group command runs as the S-group command of the same parameter.
  bool ForwardsToSGroup(std::uint8_t param) const;
  // Whether the channel's cells count as empty: a channel that the module's channel settings mute,
  // under CompatSkipMutedChannelCells. Its commands neither sound nor time the song.
  bool SkipsMutedChannel(std::uint16_t channel) const;
  // The tick on which the row's note starts (note delay); skipsChannel: the channel sits the row out
  // (a delay past the row's end, or SD0 in S3M). `param` after the group's memory.
  struct NoteStart {
    std::uint32_t tick = 0;
    bool skipsChannel = false;
  };
  NoteStart GetNoteStart(EffectType command, std::uint8_t param, std::uint32_t rowLength) const;
  // Whether the volume column runs on `tick` of the row, for a note starting on startTick.
  bool VolumeColumnRuns(const PatternCell& cell, std::uint32_t startTick, std::uint32_t tick) const;
  // Whether `tick` of the row is the first tick of a note starting on startTick, as IsNoteFirstTick
  // sees it.
  bool IsNoteStartTick(const PlaybackState& state, std::uint32_t tick, std::uint32_t startTick) const;
  // A speed of 65535, which only an XM header can hold, ends the song before its row plays.
  bool SpeedEndsSong(const PlaybackState& state) const;

  // New-note actions, background voices and retrigger.
  // Moves the channel's note to a background voice as its instrument asks; that voice or ChannelIndexInvalid.
  std::uint16_t ProcessNewNoteAction(std::uint16_t channel, std::uint32_t instrument, std::uint32_t note,
                                     bool forceCut);
  // A free or the quietest background voice (not quieter than `excluded`); ChannelIndexInvalid when none.
  std::uint16_t FindBackgroundChannel(std::uint32_t excluded) const;
  // param: 8 bits, bit 8 = XM-style parameter; cueOffset 0 none, 1 remembered offset, 2..10 cue 1..9.
  void RetriggerNote(std::uint16_t channel, std::uint32_t param, std::uint32_t cueOffset);

  // --- channel modulators, MIDI macros, per-channel tick preparation and per-tick effects ---------
  // Which of a channel's three envelopes.
  enum EnvelopeKind : std::uint8_t { EnvelopeKindVolume = 0, EnvelopeKindPanning = 1, EnvelopeKindPitch = 2 };
  // A voice's 32.32 playback step and the frequency it came from (1/16 Hz).
  struct ChannelIncrement {
    std::uint64_t increment = 0;
    std::uint32_t frequency = 0;
  };

  // Oscillators, tremor, arpeggio, auto-vibrato and pitch envelope: this tick's modulation.
  std::int32_t GetWaveformValue(std::uint8_t waveform, std::uint8_t position);
  void ApplyTremolo(ChannelState& chn, std::int32_t& volume);
  void ApplyTremor(std::uint32_t channel, std::int32_t& volume);
  void ApplyPanbrello(ChannelState& chn);
  void ApplyVibrato(std::uint32_t channel, std::int32_t& period, float& tuningFactor);
  void ApplyAutoVibrato(ChannelState& chn, std::int32_t& period, float& tuningFactor, std::int32_t& fineOffset);
  void ApplyArpeggio(std::uint32_t channel, std::int32_t& period, std::int32_t& noteOffset);
  // -1, or the filter result when the pitch envelope drives the filter.
  std::int32_t ApplyPitchEnvelope(ChannelState& chn, std::int32_t& period);
  // Passes the row's note and volume of a pattern channel to its instrument's MIDI plug-in.
  void SendNoteToPlugin(std::uint32_t channel);

  // MIDI macros: evaluation of the macro text and sending of the resulting messages; returns the
  // number of messages sent.
  std::uint32_t ProcessMidiMacro(PlaybackState& playState, std::uint32_t channel, bool smooth, const MacroText& macro,
                                 std::uint8_t param, std::uint8_t plugin = 0);
  // Evaluates `length` characters of `text` into `out`; returns the number of bytes written.
  std::uint32_t EvaluateMacroText(PlaybackState& playState, std::uint32_t channel, bool smooth, const char* text,
                                  std::size_t length, std::span<std::uint8_t> out, std::uint8_t param,
                                  std::uint8_t plugin);
  void SendMidiMessage(PlaybackState& playState, std::uint32_t channel, bool smooth,
                       std::span<const std::uint8_t> message, std::uint8_t plugin);

  // Per-channel tick preparation: volume, pan, pitch, filter and ramp of every voice, and the mix list.
  bool PrepareChannelsForTick();
  void ApplyTickVolumeChange(ChannelState& chn, std::int32_t& volume);
  void ApplyTickPanningChange(ChannelState& chn);
  bool IsEnvelopeActive(const ChannelState& chn, EnvelopeKind kind) const;
  void ApplyVolumeEnvelope(ChannelState& chn, std::int32_t& volume);
  void ApplyPanningEnvelope(ChannelState& chn);
  void AdvanceEnvelope(ChannelState& chn, EnvelopeKind kind);
  void AdvanceEnvelopes(ChannelState& chn);
  void ApplyFadeOut(ChannelState& chn, std::int32_t& volume);
  static void ApplyPitchPanSeparation(std::int32_t& pan, std::uint8_t note, const InstrumentRecord& instrument);
  // -1 when the filter is left as it is, else the filter set-up's result / 2.
  std::int32_t ApplyInstrumentFilter(ChannelState& chn);
  void ProcessChannelMacro(std::uint32_t channel);
  ChannelIncrement ComputeChannelIncrement(const ChannelState& chn, std::int32_t period, std::int32_t fineOffset) const;
  void SetupVolumeRamp(ChannelState& chn);
  // Frequency, volume, pan and end of an FM voice for this tick (frequency in 1/16 Hz).
  void UpdateOplVoice(std::uint32_t channel, std::uint32_t frequency);
  // An FM voice's level 0..63 from calculated (0..16384), channel and instrument volume (0..64).
  static std::uint8_t OplVoiceLevel(std::int32_t calculatedVolume, std::int32_t channelVolume,
                                    std::int32_t instrumentVolume);

  // Per-tick effect processing of every pattern channel, then the row's jumps.
  bool ProcessTickEffects();
  // True when a break or jump was taken.
  bool ApplyRowJumps(PlaybackState& playState, const OrderSequence& order, bool firstTick);
  // Whether a loop taken on a delayed row goes on one row after the loop start.
  bool LoopTargetMovesUnderDelay() const;
  // Whether the row's jump stays in its order and moves forward to a row of the pattern.
  bool IsForwardJumpInPattern(const PlaybackState& state) const;
  static void FillSharedEffectMemory(ChannelState& chn, std::uint8_t param);
  void ClearReversePlayback(PlaybackState& playState, std::uint32_t channel);
  void InvertLoopStep(ChannelState& chn);

private:
  // The steps of one pattern channel's tick.
  void ProcessChannelTick(std::uint16_t channel);
  void ProcessParameterControl(std::uint16_t channel);
  void StartRowNote(std::uint16_t channel, bool tonePorta);
  // The volume column's set-volume and set-panning on the trigger tick, then the plug-in note.
  void FinishRowNote(std::uint16_t channel);
  void ProcessVolumeColumn(std::uint16_t channel, std::uint32_t startTick, bool trigger, bool& runEffect);
  // True when the command leaves the shared effect memory alone.
  bool ProcessEffectColumn(std::uint16_t channel, std::uint8_t param, bool tonePorta, bool trigger);
  // The instance in a plug-in slot 1..250, or null.
  IMixPlugin* PluginInSlot(std::uint32_t slot) const;

public:
  // --- tick driver, render loop, song length and seeking ------------------------------------------
  // Renders up to `count` frames into the target and returns how many; fewer only when the song
  // ends, 0 once it has ended. Chunks of at most 512 frames never span two ticks.
  samplecount_t Read(samplecount_t count, IAudioTarget& target, IAudioSource& source,
                     IMonitorOutput* outputMonitor = nullptr, IMonitorInput* inputMonitor = nullptr);
  // Read with silent input and no monitors (what the library interface calls).
  samplecount_t ReadToTarget(samplecount_t count, IAudioTarget& target);
  // Starts the end-of-song fade: every voice ramps to silence; false when it would last 0 frames.
  bool FadeSong(std::uint32_t milliseconds);
  void FetchInputAudio(IAudioSource& source, samplecount_t frames);
  void ApplyGlobalVolume(samplecount_t frames);
  void ApplyStereoSeparation(samplecount_t frames);
  // New output settings; invalid ones (rate 0, channel counts other than 1/2/4) are clamped.
  void ApplyMixerSettings(const MixerSettings& settings);
  void ApplyResamplerSettings(const ResamplerSettings& settings);
  // Brings resampler tables, reverb and FM chip in line with the settings; reset after a format change.
  void PrepareMixer(bool reset);
  // Mixes the rest of the tick silently and starts the next; its frames, or 0 at the song end.
  samplecount_t SkipRestOfTick();

  // One tick: false at the song end.
  bool NextTick();
  bool AdvanceRowAndTick();
  struct RowStartFlags {
    bool skipRow = false;  // the row is passed over with no ticks (MOD delay with a jump)
    bool newPatternOrJump = false;
  };
  // Makes the next row current in `state`.
  RowStartFlags StartNewRow(PlaybackState& state, bool jumpPending) const;
  // Computes the row that follows the current one.
  void SetNextRow(PlaybackState& state, bool stayInPattern) const;
  // Where a song goes on when the order list runs out: the restart position, or, when that is 0,
  // the first order of the part of the list the song started in (after the end marker before it).
  static std::uint16_t GetWrapOrder(const OrderSequence& orders, std::uint16_t songStartOrder);
  // Copies the current row's cells into the pattern channels (with the row-start behaviours).
  void StartRowCells(PlaybackState& state);
  // Whether `tick` of the current row starts a repetition of it (tick 0, and under a pattern delay
  // the first tick of each repetition in the trackers that repeat the row's first-tick effects).
  // noteFirstTick: as IsNoteFirstTick sees it for a note without delay.
  bool IsRepetitionStart(const PlaybackState& state, std::uint32_t tick, bool noteFirstTick = false) const;
  // Whether each repetition of a delayed row has a first tick (IsRepetitionStart).
  bool FirstTickInEveryRepetition(bool noteFirstTick) const;
  // The current row's ticks as IsRepetitionStart sees them: `firsts` first ticks, each followed by
  // `laterTicks` later ones.
  struct RowTickSplit {
    std::uint32_t firsts = 1;
    std::uint32_t laterTicks = 0;
  };
  RowTickSplit SplitRowTicks(const PlaybackState& state, bool noteFirstTick) const;
  // Frames of the coming tick under the module's tick-length rule, swing and tempo factor.
  std::uint32_t ComputeTickDuration(PlaybackState& state) const;
  // The play state's samples per tick without swing.
  void UpdateSamplesPerTick();

  // Walks the song without rendering: durations, subsongs, seeks (SimulationFlags).
  std::vector<SongLengthInfo> SimulatePlayback(std::uint32_t flags, SimulationTarget target);
  // Seconds from the start of the current sequence to (order, row), -1 when never reached; with
  // order 0xFFFF or row 0xFFFFFFFF the length of the song. Flags as SimulatePlayback.
  double GetPlaybackTimeAt(std::uint16_t order, std::uint32_t row, std::uint32_t flags = 0);
  double GetSongLength() { return GetPlaybackTimeAt(0xFFFF, 0xFFFFFFFF); }
  // Every subsong of every sequence, in sequence order.
  std::vector<SongLengthInfo> GetAllSubsongLengths();
  // Silences every voice at once and leaves the end-of-song states.
  void StopAllVoices();

  // --- load path ----------------------------------------------------------------------------------
  // The load entry: clears what a previous load may have left (sample names, plug-in slots, tempo
  // and pitch factors), then runs the load path over a copy of the reader.
  bool OpenFromReader(const zrk::IO::FileReader& file, LoadFlags loadFlags);
  // Unwraps a container, lets the first accepting format reader fill the module, then clamps,
  // upgrades and creates plug-ins. An exception of a reader passes on after the module was emptied.
  bool LoadFromFile(zrk::IO::FileReader file, LoadFlags loadFlags);
  // Whether the head of a file (data, size) is a module: 1 yes, 0 no, -1 more bytes are needed.
  // Throws std::out_of_range when the file size is below `size`, std::invalid_argument for null data.
  static HeaderProbeResult ProbeData(ProbeFlags flags, const void* data, std::size_t size,
                                     const std::uint64_t* fileSize);
  // For format probes: whether `need` more bytes from the reader's position are there (1), missing
  // from the head given (-1), or missing from the whole file (0).
  static HeaderProbeResult ProbeRequireBytes(const zrk::IO::MemoryReader& file, const std::uint64_t* fileSize,
                                             std::uint64_t need);

private:
  bool LoadFromFileUnguarded(zrk::IO::FileReader file, LoadFlags loadFlags);

public:
  // --- format readers: MOD ------------------------------------------------------------------------
  static HeaderProbeResult ProbeMOD(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportMOD(zrk::IO::FileReader& file, LoadFlags loadFlags);

private:
  // Chooses VBlank timing for a ProTracker file whose slow tempo commands make it implausibly long.
  void DetectVBlankTiming(const char*& trackerName);

public:
  // --- format readers: S3M ------------------------------------------------------------------------
  static HeaderProbeResult ProbeS3M(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportS3M(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: IT and the own format ------------------------------------------------------
  static HeaderProbeResult ProbeIT(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportIT(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: XM -------------------------------------------------------------------------
  static HeaderProbeResult ProbeXM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  // Also reads the Ogg-packed variant ("oxm") and the extension chunks of later trackers.
  bool ImportXM(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: SymMOD ------------------------------------------------------------------------
  static HeaderProbeResult ProbeSymMOD(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportSymMOD(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: SoundFX ----------------------------------------------------------------------
  static HeaderProbeResult ProbeSFX(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportSFX(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: Soundtracker Pro II -----------------------------------------------------------
  static HeaderProbeResult ProbeSTP(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportSTP(zrk::IO::FileReader& file, LoadFlags loadFlags);
  // Frames start..start+length-1 of an 8-bit sample as a sample of their own, with the source's other
  // settings; looped: the whole copy is one loop. Nothing happens outside the source's data.
  void CopySTPSampleSlice(std::uint16_t source, std::uint16_t target, std::uint32_t start, std::uint32_t length,
                          bool looped);

  // --- sample and instrument files ----------------------------------------------------------------
  // Each importer answers false, leaving the module alone, when the file is not its format.
  // includeInstrumentFormats lets XI, ITI and GF1 patch files give one of their samples.
  bool ImportSampleFile(std::uint16_t slot, zrk::IO::FileReader& file, bool allowNormalization,
                        bool includeInstrumentFormats);
  bool ImportInstrumentFile(std::uint16_t instrument, zrk::IO::FileReader& file, bool allowNormalization);
  // A plain sample file wrapped into a new instrument that plays it on every key.
  bool ImportSampleFileAsInstrument(std::uint16_t instrument, zrk::IO::FileReader& file, bool allowNormalization);
  bool CopySampleFrom(std::uint16_t target, const CSoundFile& source, std::uint16_t sourceSlot);
  bool CopyInstrumentFrom(std::uint16_t target, const CSoundFile& source, std::uint16_t sourceInstrument);
  // Removes the samples only this instrument uses, except `keep` (0xFFFF keeps none).
  bool ReleaseInstrumentSamples(std::uint16_t instrument, std::uint16_t keep);
  bool DeleteInstrument(std::uint16_t instrument, bool keepSamples);

  // wsmpOut, when given, receives the file's "wsmp" chunk.
  bool ImportWAVSampleFile(std::uint16_t slot, zrk::IO::FileReader& file, bool allowNormalization,
                           zrk::IO::FileReader* wsmpOut);
  bool ImportW64SampleFile(std::uint16_t slot, zrk::IO::FileReader& file, bool allowNormalization);
  bool ImportCAFSampleFile(std::uint16_t slot, zrk::IO::FileReader& file, bool allowNormalization);
  bool ImportAIFFSampleFile(std::uint16_t slot, zrk::IO::FileReader& file, bool allowNormalization);
  // detectByteOrder: 16SV data that reads smoother byte-swapped is swapped.
  bool ImportIFFSampleFile(std::uint16_t slot, zrk::IO::FileReader& file, bool detectByteOrder);
  bool ImportAUSampleFile(std::uint16_t slot, zrk::IO::FileReader& file, bool allowNormalization);
  // fromStart false: the sample header is at the reader's position (inside an ITI file).
  bool ImportITSSampleFile(std::uint16_t slot, zrk::IO::FileReader& file, bool fromStart);
  bool ImportITISampleFile(std::uint16_t slot, zrk::IO::FileReader& file);
  bool ImportXISampleFile(std::uint16_t slot, zrk::IO::FileReader& file);
  bool ImportPATSampleFile(std::uint16_t slot, zrk::IO::FileReader& file);
  bool ImportS3ISampleFile(std::uint16_t slot, zrk::IO::FileReader& file);
  bool ImportSBISampleFile(std::uint16_t slot, zrk::IO::FileReader& file);
  bool ImportITIInstrumentFile(std::uint16_t instrument, zrk::IO::FileReader& file);
  bool ImportXIInstrumentFile(std::uint16_t instrument, zrk::IO::FileReader& file);
  bool ImportPATInstrumentFile(std::uint16_t instrument, zrk::IO::FileReader& file);
  // Refuses the import of a file whose own header shows that it was cut before its sample data: the
  // slot stays as it was, the log says so, naming the format ("WAV", "GF1 patch"), and the sample-file
  // dispatcher offers the file to no further importer. Returns false.
  bool RefuseSampleFileCutBeforeData(std::uint16_t slot, std::string_view format);
  // The same for a file cut elsewhere, or damaged or without the stream its reader takes, with the
  // problem in the log's words ("the MPEG audio file ends after its first frame").
  bool RefuseCutSampleFile(std::uint16_t slot, const zrk::ustring& problem);
  // The same for an instrument file read as an instrument: the instrument-file dispatcher stops there.
  bool RefuseInstrumentFileCutBeforeData(std::uint16_t instrument, std::string_view format);
  // For an instrument importer that found no free sample slot for some of the file's samples (numbered
  // from 1, ascending): the log names them, once. A copy from another song names that song's samples.
  enum class SamplesOrigin { File, SourceSong };
  void LogSamplesWithoutSlot(std::uint16_t instrument, const std::vector<std::uint32_t>& fileSamples,
                             SamplesOrigin origin = SamplesOrigin::File);
  // For a reader of tracker sample and instrument files (ITS, ITI, XI, GF1 patch, SBI) that could not
  // read its fixed header: a file whose signature is whole was cut inside that header and is refused
  // that way; any other file is not of the format. Both return false.
  bool RefuseSampleFileCutInHeader(std::uint16_t slot, const zrk::IO::FileReader& file);
  bool RefuseInstrumentFileCutInHeader(std::uint16_t instrument, const zrk::IO::FileReader& file);
  // The same for an Ogg Vorbis file cut inside its first page and an MPEG file cut before its audio
  // (RefuseMPEGFileCutBeforeAudio), whose readers come after BRR in the sample-file dispatcher.
  bool RefuseStreamFileCutInHeader(std::uint16_t slot, const zrk::IO::FileReader& file);
  // Whether an importer refused its file that way since the last call (SampleImporterChain asks
  // after each importer it tries).
  bool TakeSampleFileCutRefusal() { return std::exchange(m_sampleFileCutRefused, false); }
  // The instrument import in progress, which keeps what each slot held until the import stands;
  // null between imports.
  InstrumentImport* m_instrumentImport = nullptr;

private:
  // Set by RefuseSampleFileCutBeforeData, taken by TakeSampleFileCutRefusal.
  bool m_sampleFileCutRefused = false;
  friend class InstrumentImport;
  // Only S3M and the own format play FM instruments.
  bool OplSupportedByType() const;
  void LogOplNotSupported() const;
  // A copy takes its memory before the target slot changes, so that running out of memory leaves the
  // slot as it was: the copy of a source sample as this module will hold it, then its placing into a
  // slot, which allocates nothing.
  ScratchSample PrepareSampleCopy(const CSoundFile& source, std::uint16_t sourceSlot);
  void PlaceSampleCopy(std::uint16_t target, const CSoundFile& source, std::uint16_t sourceSlot, ScratchSample& copy);
  // The samples to keep when the instrument's go, except `keep` (0xFFFF keeps none): the vector that
  // RemoveSamples takes.
  std::vector<bool> SamplesKeptWithout(std::uint16_t instrument, std::uint16_t keep) const;

public:
  // --- format readers: MO3 ------------------------------------------------------------------------
  static HeaderProbeResult ProbeMO3(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportMO3(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: AMF (ASYLUM and DSMI) ------------------------------------------------------
  static HeaderProbeResult ProbeAMFAsylum(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportAMFAsylum(zrk::IO::FileReader& file, LoadFlags loadFlags);
  static HeaderProbeResult ProbeAMFDSMI(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportAMFDSMI(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: CDFM Composer 670 ----------------------------------------------------------
  static HeaderProbeResult ProbeC67(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportC67(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: Disorder Tracker 2 PLM ------------------------------------------------------
  static HeaderProbeResult ProbePLM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportPLM(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: Galaxy Sound System (RIFF "AMFF" / "AM  ", and the compressed "MUSE" form) -----
  static HeaderProbeResult ProbeAM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportAM(zrk::IO::FileReader& file, LoadFlags loadFlags);
  static HeaderProbeResult ProbeJ2B(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportJ2B(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: FM Tracker -------------------------------------------------------------------
  static HeaderProbeResult ProbeFMT(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportFMT(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: Digital Tracker DTM ---------------------------------------------------------
  static HeaderProbeResult ProbeDTM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportDTM(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: DSIK DSM ---------------------------------------------------------------------
  static HeaderProbeResult ProbeDSM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportDSM(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- readers beside the format table: Unreal sound packages and WAV recordings -------------------
  // Loading never selects them; a caller that wants a package's sounds or a recording as a module
  // calls the probe and the reader itself.
  static HeaderProbeResult ProbeUAX(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportUAX(zrk::IO::FileReader& file, LoadFlags loadFlags);
  static HeaderProbeResult ProbeWAV(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportWAV(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: DigiBooster 1.x ------------------------------------------------------------
  static HeaderProbeResult ProbeDIGI(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportDIGI(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: AMS, DMF, Digital Symphony, Karl Morton -----------------------------------
  // Extreme's Tracker and Velvet Studio, which share the extension "ams" and the pattern coding.
  static HeaderProbeResult ProbeAMSExtreme(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportAMSExtreme(zrk::IO::FileReader& file, LoadFlags loadFlags);
  static HeaderProbeResult ProbeAMSVelvet(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportAMSVelvet(zrk::IO::FileReader& file, LoadFlags loadFlags);
  // X-Tracker: a global track plus note tracks, re-timed into rows of this engine's commands.
  static HeaderProbeResult ProbeDMF(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportDMF(zrk::IO::FileReader& file, LoadFlags loadFlags);
  // Digital Symphony: tracks combined per channel by the order list.
  static HeaderProbeResult ProbeDSym(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportDSym(zrk::IO::FileReader& file, LoadFlags loadFlags);
  // Karl Morton Music Format: several songs in one file, each its own order list.
  static HeaderProbeResult ProbeMUSKM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportMUSKM(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: the MOD family's periphery -------------------------------------------------
  // 15-sample Soundtracker modules, which carry no tag.
  static HeaderProbeResult ProbeM15(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportM15(zrk::IO::FileReader& file, LoadFlags loadFlags);
  // ProTracker 3.6: a MOD file inside an IFF container with song information around it.
  static HeaderProbeResult ProbePT36(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportPT36(zrk::IO::FileReader& file, LoadFlags loadFlags);
  // Ice Tracker and MnemoTroN SoundTracker 2.6: patterns built from shared tracks.
  static HeaderProbeResult ProbeICE(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportICE(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: Scream Tracker 2 -----------------------------------------------------------
  static HeaderProbeResult ProbeSTM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportSTM(zrk::IO::FileReader& file, LoadFlags loadFlags);
  static HeaderProbeResult ProbeSTX(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportSTX(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: PC trackers of the early nineties ------------------------------------------
  static HeaderProbeResult Probe669(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool Import669(zrk::IO::FileReader& file, LoadFlags loadFlags);
  static HeaderProbeResult ProbeMTM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportMTM(zrk::IO::FileReader& file, LoadFlags loadFlags);
  static HeaderProbeResult ProbePTM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportPTM(zrk::IO::FileReader& file, LoadFlags loadFlags);
  static HeaderProbeResult ProbeULT(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportULT(zrk::IO::FileReader& file, LoadFlags loadFlags);
  static HeaderProbeResult ProbeFAR(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportFAR(zrk::IO::FileReader& file, LoadFlags loadFlags);
  // ITP project files are recognised but never loaded: the reader refuses every file.
  static HeaderProbeResult ProbeITP(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportITP(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: Amiga trackers with their own layouts ------------------------------------
  // MED and OctaMED (MMD0 to MMD3), every song of the file as its own order list.
  static HeaderProbeResult ProbeMED(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportMED(zrk::IO::FileReader& file, LoadFlags loadFlags);
  static HeaderProbeResult ProbeOKT(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportOKT(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format reader: MadTracker 2 ------------------------------------------------------------------
  static HeaderProbeResult ProbeMT2(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportMT2(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: further PC and Amiga trackers ---------------------------------------------
  static HeaderProbeResult ProbeDBM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportDBM(zrk::IO::FileReader& file, LoadFlags loadFlags);
  static HeaderProbeResult ProbeMDL(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportMDL(zrk::IO::FileReader& file, LoadFlags loadFlags);
  static HeaderProbeResult ProbeGDM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportGDM(zrk::IO::FileReader& file, LoadFlags loadFlags);
  static HeaderProbeResult ProbeIMF(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportIMF(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: Graoumf Tracker (GTK and the chunked GT2) ----------------------------------
  static HeaderProbeResult ProbeGT2(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportGT2(zrk::IO::FileReader& file, LoadFlags loadFlags);
  static HeaderProbeResult ProbeGTK(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportGTK(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- format readers: Epic MegaGames MASI, chunked (several songs) and old (offset-addressed) ----
  static HeaderProbeResult ProbePSM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportPSM(zrk::IO::FileReader& file, LoadFlags loadFlags);
  static HeaderProbeResult ProbePSM16(zrk::IO::MemoryReader file, const std::uint64_t* fileSize);
  bool ImportPSM16(zrk::IO::FileReader& file, LoadFlags loadFlags);

  // --- messages for the user -----------------------------------------------------------------------
  // To the installed log, else to the global logger (facility "soundlib").
  void AddToLog(LogLevel level, const zrk::ustring& text) const;
  void SetCustomLog(ILog* log) { m_pCustomLog = log; }

  // --- members, in construction order --------------------------------------------------------------
  const NoteNameTable* m_NoteNames = &NoteNamesSharp;
  std::unique_ptr<TuningSet> m_pTunings;
  const FormatLimits* m_pModSpecs = &FormatSpecsItExtended;

  // The render loop's buffers; the main buffer has room for four-channel frames.
  std::array<std::int32_t, MixBufferFrames * 4> m_MixBuffer{};
  std::array<std::int32_t, MixBufferFrames * 2> m_MixRearBuffer{};
  std::array<std::int32_t, MixBufferFrames * 4> m_MixInputBuffer{};
  std::array<std::int32_t, MixBufferFrames * 2> m_ReverbSendBuffer{};
  std::int32_t m_dryLeftOffset = 0, m_dryRightOffset = 0;  // click removal between chunks
  std::int32_t m_rearLeftOffset = 0, m_rearRightOffset = 0;

  MixerSettings m_MixerSettings;
  Resampler m_Resampler;
  std::int32_t m_reverbSendLeftOffset = 0, m_reverbSendRightOffset = 0;
  MixerReverb m_Reverb;

  ModuleType m_nType = ModTypeNone;
  ContainerKind m_ContainerType = ContainerNone;
  std::uint16_t m_nChannels = 0;     // pattern channels in use, 0..127
  std::uint16_t m_nSamples = 0;      // highest sample slot in use, 0..3999
  std::uint16_t m_nInstruments = 0;  // highest instrument slot in use, 0..255
  std::uint32_t m_nDefaultSpeed = 0;
  std::uint32_t m_nDefaultGlobalVolume = 0;  // 0..256
  std::uint32_t m_nDefaultTempo = 0;         // BPM x 10000
  std::uint32_t m_SongFlags = 0;             // SongFlagBits
  std::uint16_t m_nMixChannels = 0;          // entries of the current mix list
  std::uint16_t m_mostVoicesMixed = 0;       // most voices mixed in one chunk since the counter was last reset
  std::uint32_t m_nDefaultRowsPerBeat = 4;
  std::uint32_t m_nDefaultRowsPerMeasure = 16;
  TickLengthRule m_nTempoMode = TickRuleClassic;
  std::uint32_t m_nSamplePreAmp = 0;
  std::uint32_t m_nSynthVolume = 0;        // level of sound-source plug-ins
  std::uint32_t m_nOplVolumeFactor = 0;    // 16.16
  std::uint32_t m_nPitchFactor = 0x10000;  // 16.16
  std::uint32_t m_nTempoFactor = 0x10000;  // 16.16
  RowSwing m_tempoSwing;
  std::uint32_t m_nMinPeriod = 0;
  std::uint32_t m_nMaxPeriod = 0;
  std::uint8_t m_nResampling = 0;   // InterpolationKind 0..4; above 4 the mixer's setting
  std::int32_t m_nRepeatCount = 0;  // -1 forever, n > 0 n more times

  std::array<ChannelSettings, MaxPatternChannels> m_ChannelSettings;
  // What the running load may still make; the pattern container and sample allocation take from it.
  LoadBudget m_loadBudget;
  // What the plug-ins may hold in delay lines and do in a second, in proportion to the file;
  // declared before the plug-in slots and the registry so that it outlives every instance.
  PluginBudget m_pluginBudget;
  PatternList m_Patterns{*this};
  SequenceList m_Sequences{*this};
  SampleSlots m_Samples;
  std::array<std::unique_ptr<InstrumentRecord>, MaxInstrumentSlots> m_Instruments;  // slot 0 stays null
  MidiMacroSet m_MidiCfg;
  MixPluginSlots m_MixPlugins;
  std::int32_t m_liveMixPlugins = 0;  // plug-in instances alive; the chain is skipped while 0
  std::array<std::array<char, MaxNameLength>, MaxSampleSlots> m_szNames{};
  VersionWord m_dwCreatedWithVersion;
  VersionWord m_dwLastSavedWithVersion;
  CompatBehaviourSet m_playBehaviour;
  std::uint32_t m_randomState = 0;  // the module's own generator
  MixLevelConfig m_MixLevels;
  PlaybackState m_PlayState;

  // Song-end and loop detection for the current sequence (255 follows whichever is selected).
  VisitedRowTracker m_visitedRows{*this, 255};

  std::unique_ptr<OplDriver> m_opl;
  std::unique_ptr<MixPluginManager> m_pluginManager;  // made by the first plug-in instance
  std::string m_songName;
  std::string m_songArtist;
  SongMessageText m_songMessage;
  ModuleFormatInfo m_modFormat;
  std::vector<FileHistoryEntry> m_FileHistory;
  bool m_noFadeAtEnd = false;
  PluginHostTiming m_pluginHostTiming;
  ILog* m_pCustomLog = nullptr;  // not owned

private:
  ModulePluginHost m_pluginHost{*this};
};

// What the per-cell rewrite of the post-load upgrade carries from one cell to the next.
struct UpgradeCellContext {
  const CSoundFile& sndFile;
  std::uint16_t channel = 0;    // channel of the next cell; wraps at the channel count
  bool compatibleFlag = false;  // behaviour 0 when the upgrade began
};
// Rewrites one pattern cell whose meaning changed between versions; cells come row by row.
void UpgradeFixPatternCell(UpgradeCellContext& context, PatternCell& cell);

}  // namespace Korvane
