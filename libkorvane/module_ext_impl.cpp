// The extension interfaces of an extended module: pattern command categories for visualisation and
// live control of speed, tempo, factors, volumes, mutes, panning and notes on free voices.
#include "libkorvane/module_ext_impl.hpp"

#include <algorithm>
#include <cmath>

#include "soundlib/model/EffectTypes.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/base/numeric.hpp"

namespace korvane {

namespace {

// The runtime mute bit and the settings mute bit are always set or cleared together, and a channel
// reads as muted if either one is set.
constexpr std::uint32_t BothMuteFlags = Korvane::ChnMute | Korvane::ChnSettingsMute;
// The instrument's muted bit shares its value with the "no MIDI notes" bit of the model.
constexpr std::uint8_t InstrumentMuted = Korvane::InstrumentMidiNoNotes;
// Highest valid index in the array of playing voices: check_voice accepts 0 through this value,
// and play_note falls back to this voice when no background voice is free.
constexpr std::uint32_t LastVoice = Korvane::MaxPlayingChannels - 1;

// Both ends included; NaN fails every check.
bool within(double value, double low, double high) { return value >= low && value <= high; }

// Sets or clears every bit of the mask at once, leaving the other bits as they were.
void set_flags(std::uint32_t& flags, std::uint32_t bits, bool on) {
  if (on)
    flags |= bits;
  else
    flags &= ~bits;
}

}  // namespace

// Each constructor hands its input to the matching module_impl constructor, which does the whole
// load; this class adds no state of its own.
module_ext_impl::module_ext_impl(const stream_callbacks& callbacks, std::unique_ptr<log_interface> log,
                                 const initial_ctls_map& ctls)
    : module_impl(callbacks, std::move(log), ctls) {}
module_ext_impl::module_ext_impl(std::istream& stream, std::unique_ptr<log_interface> log, const initial_ctls_map& ctls)
    : module_impl(stream, std::move(log), ctls) {}
module_ext_impl::module_ext_impl(const std::vector<std::byte>& data, std::unique_ptr<log_interface> log,
                                 const initial_ctls_map& ctls)
    : module_impl(data, std::move(log), ctls) {}
module_ext_impl::module_ext_impl(const std::vector<std::uint8_t>& data, std::unique_ptr<log_interface> log,
                                 const initial_ctls_map& ctls)
    : module_impl(data, std::move(log), ctls) {}
module_ext_impl::module_ext_impl(const std::vector<char>& data, std::unique_ptr<log_interface> log,
                                 const initial_ctls_map& ctls)
    : module_impl(data, std::move(log), ctls) {}
module_ext_impl::module_ext_impl(const std::byte* data, std::size_t size, std::unique_ptr<log_interface> log,
                                 const initial_ctls_map& ctls)
    : module_impl(data, size, std::move(log), ctls) {}
module_ext_impl::module_ext_impl(const std::uint8_t* data, std::size_t size, std::unique_ptr<log_interface> log,
                                 const initial_ctls_map& ctls)
    : module_impl(data, size, std::move(log), ctls) {}
module_ext_impl::module_ext_impl(const char* data, std::size_t size, std::unique_ptr<log_interface> log,
                                 const initial_ctls_map& ctls)
    : module_impl(data, size, std::move(log), ctls) {}
module_ext_impl::module_ext_impl(const void* data, std::size_t size, std::unique_ptr<log_interface> log,
                                 const initial_ctls_map& ctls)
    : module_impl(data, size, std::move(log), ctls) {}

module_ext_impl::~module_ext_impl() = default;

// The static_cast adjusts the pointer to that base part, which under multiple inheritance may
// differ from this, so a caller must cast the void* back to the same interface type and never to
// module_ext_impl.
void* module_ext_impl::get_interface(const std::string& interface_id) {
  if (interface_id == "pattern_vis")
    return static_cast<ext::pattern_vis*>(this);
  if (interface_id == "interactive")
    return static_cast<ext::interactive*>(this);
  if (interface_id == "interactive2")
    return static_cast<ext::interactive2*>(this);
  if (interface_id == "interactive3")
    return static_cast<ext::interactive3*>(this);
  return nullptr;
}

// --- checks ------------------------------------------------------------------------------------------

void module_ext_impl::check_pattern_channel(std::int32_t channel) const {
  // Only pattern channels, 0 to get_num_channels() - 1, are accepted here; background voices go
  // through check_voice.
  if (channel < 0 || channel >= get_num_channels())
    throw korvane::exception("invalid channel");
}

void module_ext_impl::check_voice(std::int32_t channel) {
  // Casting to unsigned turns a negative index into a huge value (-1 becomes 4294967295), so one
  // comparison rejects both negative indices and indices past LastVoice.
  if (static_cast<std::uint32_t>(channel) > LastVoice)
    throw korvane::exception("invalid channel");
}

void module_ext_impl::check_instrument(std::int32_t instrument) const {
  // A module with instruments is indexed by instrument, otherwise by sample; either way the index
  // is 0-based, while the engine arrays are 1-based.
  const std::int32_t count = get_num_instruments() > 0 ? get_num_instruments() : get_num_samples();
  if (instrument < 0 || instrument >= count)
    throw korvane::exception("invalid instrument");
}

// --- pattern_vis -------------------------------------------------------------------------------------

ext::pattern_vis::effect_type module_ext_impl::get_pattern_row_channel_volume_effect_type(std::int32_t pattern,
                                                                                          std::int32_t row,
                                                                                          std::int32_t channel) const {
  const auto command = static_cast<Korvane::VolumeEffectType>(
      get_pattern_row_channel_command(pattern, row, channel, KORVANE_COMMAND_VOLUMEEFFECT));
  // The engine's category is shifted up by one, so engine category 0 comes out as effect_type 1.
  return static_cast<effect_type>(1 + static_cast<int>(Korvane::GetVolumeEffectCategory(command)));
}

ext::pattern_vis::effect_type module_ext_impl::get_pattern_row_channel_effect_type(std::int32_t pattern,
                                                                                   std::int32_t row,
                                                                                   std::int32_t channel) const {
  const auto command =
      static_cast<Korvane::EffectType>(get_pattern_row_channel_command(pattern, row, channel, KORVANE_COMMAND_EFFECT));
  // Same shift by one as for volume commands, applied to the effect column's category.
  return static_cast<effect_type>(1 + static_cast<int>(Korvane::GetEffectCategory(command)));
}

// --- interactive -------------------------------------------------------------------------------------

void module_ext_impl::set_current_speed(std::int32_t speed) {
  // Ticks per row must be from 1 to 65535; the value is written straight into the play state and
  // holds until the module changes it.
  if (speed < 1 || speed > 65535)
    throw korvane::exception("invalid tick count");
  sound_file().m_PlayState.speed = static_cast<std::uint32_t>(speed);
}

void module_ext_impl::set_current_tempo(std::int32_t tempo) {
  if (tempo < 32 || tempo > 512)
    throw korvane::exception("invalid tempo");
  // Tempo is kept as a fixed-point value with 10000 units per whole step, so 125 is stored as
  // 1250000.
  sound_file().m_PlayState.tempo = static_cast<std::uint32_t>(tempo) * 10000u;
}

// The interactive override only forwards to the module_impl implementation.
void module_ext_impl::set_tempo_factor(double factor) { module_impl::set_tempo_factor(factor); }

// The stored factor is the reciprocal on a 65536 scale, so a stored 32768 reads back as 2.0 and
// 65536 as 1.0.
double module_ext_impl::get_tempo_factor() const { return 65536.0 / sound_file().m_nTempoFactor; }

void module_ext_impl::set_pitch_factor(double factor) { module_impl::set_pitch_factor(factor); }

// Unlike the tempo factor, the pitch factor is stored directly on a 65536 scale: 98304 reads as
// 1.5.
double module_ext_impl::get_pitch_factor() const { return sound_file().m_nPitchFactor / 65536.0; }

void module_ext_impl::set_global_volume(double volume) {
  if (!within(volume, 0.0, 1.0))
    throw korvane::exception("invalid global volume");
  // Volume 0..1 maps to 0..256 in the engine, so 0.5 becomes 128; NaN fails the range check and
  // throws.
  sound_file().m_PlayState.globalVolume = zrk::saturate_round_to_uint32(volume * 256.0);
}

// Inverse of the setter: a stored 192 reads as 0.75.
double module_ext_impl::get_global_volume() const { return sound_file().m_PlayState.globalVolume / 256.0; }

void module_ext_impl::set_channel_volume(std::int32_t channel, double volume) {
  check_pattern_channel(channel);
  if (!within(volume, 0.0, 1.0))
    throw korvane::exception("invalid global volume");
  // Channel volume uses a 0..64 scale, so 0.5 becomes 32 and 1.0 becomes 64.
  sound_file().m_PlayState.channels[static_cast<std::size_t>(channel)].channelVolume =
      zrk::saturate_round_to_int32(volume * 64.0);
}

double module_ext_impl::get_channel_volume(std::int32_t channel) const {
  check_pattern_channel(channel);
  // A stored 48 reads back as 0.75.
  return sound_file().m_PlayState.channels[static_cast<std::size_t>(channel)].channelVolume / 64.0;
}

void module_ext_impl::set_channel_mute_status(std::int32_t channel, bool mute) {
  check_pattern_channel(channel);
  Korvane::CSoundFile& sndFile = sound_file();
  auto& voices = sndFile.m_PlayState.channels;
  // Both the playing state of the channel and its channel settings get the mute, so it applies to
  // the voice now sounding and stays in the channel's settings.
  set_flags(voices[static_cast<std::size_t>(channel)].flags, BothMuteFlags, mute);
  set_flags(sndFile.m_ChannelSettings[static_cast<std::size_t>(channel)].m_flags, BothMuteFlags, mute);
  // Notes this channel left behind on background voices follow it.
  for (std::size_t voice = sndFile.GetNumChannels(); voice < voices.size(); ++voice) {
    // masterChannel holds the 1-based pattern channel a background voice came from (0 means none),
    // so pattern channel 2 matches masterChannel 3; voices started by play_note have 0 and are
    // never affected.
    if (voices[voice].masterChannel == static_cast<std::uint32_t>(channel) + 1)
      set_flags(voices[voice].flags, BothMuteFlags, mute);
  }
}

bool module_ext_impl::get_channel_mute_status(std::int32_t channel) const {
  check_pattern_channel(channel);
  // Reads only the playing state, not the channel settings; either mute bit counts.
  return (sound_file().m_PlayState.channels[static_cast<std::size_t>(channel)].flags & BothMuteFlags) != 0;
}

void module_ext_impl::set_instrument_mute_status(std::int32_t instrument, bool mute) {
  check_instrument(instrument);
  Korvane::CSoundFile& sndFile = sound_file();
  // Engine instrument and sample arrays start at 1, so instrument 0 is slot 1.
  const auto slot = static_cast<std::size_t>(instrument) + 1;
  if (sndFile.GetNumInstruments() > 0) {
    // An empty instrument slot is left alone without an error.
    if (Korvane::InstrumentRecord* ins = sndFile.m_Instruments[slot].get()) {
      if (mute)
        ins->m_flags |= InstrumentMuted;
      else
        ins->m_flags &= static_cast<std::uint8_t>(~InstrumentMuted);
    }
    // When the module has instruments, sample mute flags are never touched here.
    return;
  }
  Korvane::SampleRecord& sample = sndFile.m_Samples[slot];
  if (mute)
    sample.m_flags |= Korvane::SampleFlagMuted;
  else
    sample.m_flags &= static_cast<std::uint16_t>(~Korvane::SampleFlagMuted);
}

bool module_ext_impl::get_instrument_mute_status(std::int32_t instrument) const {
  check_instrument(instrument);
  const Korvane::CSoundFile& sndFile = sound_file();
  const auto slot = static_cast<std::size_t>(instrument) + 1;
  if (sndFile.GetNumInstruments() > 0) {
    const Korvane::InstrumentRecord* ins = sndFile.m_Instruments[slot].get();
    // An empty instrument slot reports as muted.
    return ins == nullptr || (ins->m_flags & InstrumentMuted) != 0;
  }
  return (sndFile.m_Samples[slot].m_flags & Korvane::SampleFlagMuted) != 0;
}

std::int32_t module_ext_impl::play_note(std::int32_t instrument, std::int32_t note, double volume, double panning) {
  check_instrument(instrument);
  // The unsigned cast also rejects negative notes; valid notes are 0 to 119, passed to the engine
  // as 1 to 120.
  if (static_cast<std::uint32_t>(note) > 119)
    throw korvane::exception("invalid note");
  // Volume and panning are clamped to their ranges; NaN lies in none and would play as silence or
  // hard left.
  if (std::isnan(volume))
    throw korvane::exception("invalid volume");
  if (std::isnan(panning))
    throw korvane::exception("invalid panning");
  const auto engineNote = static_cast<std::uint8_t>(note + 1);
  Korvane::CSoundFile& sndFile = sound_file();
  Korvane::PlaybackState& state = sndFile.m_PlayState;

  // With no free background voice the last voice is taken over, cutting whatever it was playing.
  std::uint16_t voice = sndFile.FindBackgroundChannel(Korvane::ChannelIndexInvalid);
  if (voice == Korvane::ChannelIndexInvalid)
    voice = static_cast<std::uint16_t>(LastVoice);
  Korvane::ChannelState& chn = state.channels[voice];
  // The voice is fully reset so nothing from its previous note carries into the new one.
  chn.Reset(Korvane::ChannelResetAll, sndFile, Korvane::ChannelIndexInvalid, Korvane::ChnMute);
  chn.newNote = chn.lastNote = engineNote;
  // With masterChannel 0 the note belongs to no pattern channel, so channel mutes skip it.
  chn.masterChannel = 0;  // tied to no pattern channel
  // All three envelopes start from their beginning with no release value pending.
  for (Korvane::ChannelEnvelopeState* env : {&chn.volumeEnvelope, &chn.panningEnvelope, &chn.pitchEnvelope}) {
    env->position = 0;
    env->releaseValue = Korvane::ChannelEnvelopeState::NoReleaseValue;
  }
  // The instrument has to be switched in before the note is triggered; the index is shifted to the
  // 1-based slot.
  sndFile.SwitchInstrument(chn, static_cast<std::uint32_t>(instrument) + 1, false, true, true);
  // Fade-out starts at full level for the new note.
  chn.fadeOutVolume = 65536;
  sndFile.TriggerNote(chn, engineNote, false, true, true, Korvane::ChannelIndexInvalid);
  // Panning -1..1 maps to 0..256 with the centre at 128: -1 gives 0, 0.25 gives 160, and values
  // outside the range clamp to the ends.
  chn.pan = zrk::saturate_round_to_int32(std::clamp(panning * 128.0, -128.0, 128.0) + 128.0);
  // Volume 0..1 maps to 0..256; 0.5 gives 128 and anything above 1.0 clamps to 256.
  chn.volume = zrk::saturate_round_to_int32(std::clamp(volume * 256.0, 0.0, 256.0));

  // The voice may still be listed from the previous tick; it must not be mixed twice.
  std::uint16_t kept = 0;
  // In-place compaction that keeps the order of the remaining entries; kept is the next write
  // position.
  for (std::uint16_t i = 0; i < sndFile.m_nMixChannels; ++i) {
    if (state.mixList[i] != voice)
      state.mixList[kept++] = state.mixList[i];
  }
  sndFile.m_nMixChannels = kept;
  // The returned voice index is what stop_note, note_off, note_fade, set_channel_panning and the
  // finetune calls expect.
  return voice;
}

void module_ext_impl::stop_note(std::int32_t channel) {
  check_voice(channel);
  Korvane::ChannelState& chn = sound_file().m_PlayState.channels[static_cast<std::size_t>(channel)];
  // With zero length and no sample data the voice stops at once, without release or fade.
  chn.length = 0;
  chn.currentData = nullptr;
}

// --- interactive2 ------------------------------------------------------------------------------------

void module_ext_impl::note_off(std::int32_t channel) {
  check_voice(channel);
  // Only marks the key as released; unlike stop_note, the sample data stays attached to the voice.
  sound_file().m_PlayState.channels[static_cast<std::size_t>(channel)].flags |= Korvane::ChnKeyReleased;
}

void module_ext_impl::note_fade(std::int32_t channel) {
  check_voice(channel);
  // Only sets the fade flag; the voice keeps its sample data and settings.
  sound_file().m_PlayState.channels[static_cast<std::size_t>(channel)].flags |= Korvane::ChnNoteFade;
}

void module_ext_impl::set_channel_panning(std::int32_t channel, double panning) {
  check_voice(channel);
  if (std::isnan(panning))
    throw korvane::exception("invalid panning");
  // Out-of-range input is clamped rather than rejected: 0.5 gives (0.5 + 1) * 128 = 192.
  sound_file().m_PlayState.channels[static_cast<std::size_t>(channel)].pan =
      zrk::saturate_round_to_int32((std::clamp(panning, -1.0, 1.0) + 1.0) * 128.0);
}

double module_ext_impl::get_channel_panning(std::int32_t channel) const {
  check_voice(channel);
  // Inverse of the setter: 192 reads back as 0.5 and 0 as -1.0.
  return (sound_file().m_PlayState.channels[static_cast<std::size_t>(channel)].pan - 128) / 128.0;
}

void module_ext_impl::set_note_finetune(std::int32_t channel, double finetune) {
  check_voice(channel);
  if (std::isnan(finetune))
    throw korvane::exception("invalid finetune");
  // Finetune -1..1 is scaled by 32768 and clamped into the 16-bit range: 0.5 gives 16384, while
  // 1.0 gives 32768, which clamps to 32767.
  const std::int32_t value = std::clamp(zrk::saturate_round_to_int32(finetune * 32768.0), -32768, 32767);
  sound_file().m_PlayState.channels[static_cast<std::size_t>(channel)].finetune = static_cast<std::int16_t>(value);
}

double module_ext_impl::get_note_finetune(std::int32_t channel) const {
  check_voice(channel);
  // Because of that clamp, a finetune set to 1.0 reads back as 32767 / 32768.
  return sound_file().m_PlayState.channels[static_cast<std::size_t>(channel)].finetune / 32768.0;
}

// --- interactive3 ------------------------------------------------------------------------------------

void module_ext_impl::set_current_tempo2(double tempo) {
  if (!within(tempo, 32.0, 512.0))
    throw korvane::exception("invalid tempo");
  // The fractional form of set_current_tempo, with the same fixed-point scale: 125.5 is stored as
  // 1255000.
  sound_file().m_PlayState.tempo = zrk::saturate_round_to_uint32(tempo * 10000.0);
}

}  // namespace korvane
