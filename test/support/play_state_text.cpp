// The families and play-state descriptions of play_state_text.hpp.
#include "support/play_state_text.hpp"

#include <cmath>
#include <sstream>

namespace korvane_test {

using namespace Korvane;

// Returns a function-local static, built on the first call, so every caller shares one vector and
// references to its entries stay valid. Entries without a fourth or fifth value keep the defaults:
// song flags 0 and cleared behaviour -1. "ZRKM with E commands" has the same module type as "ZRKM"
// and differs only in `sGroup`.
const std::vector<FlowFamily>& flow_families() {
  static const std::vector<FlowFamily> families = {
      {"MOD", ModTypeMod, false},
      {"MOD, ProTracker mode", ModTypeMod, false, SongProTrackerMode},
      {"S3M", ModTypeS3m, true},
      {"XM", ModTypeXm, false},
      {"XM whose X group forwards to the S group", ModTypeXm, false, 0, CompatNoXmHighOffset},
      {"IT", ModTypeIt, true},
      {"ZRKM", ModTypeZrkm, true},
      {"ZRKM with E commands", ModTypeZrkm, false},
      {"MDL", ModTypeMdl, true},
      {"PTM", ModTypePtm, false},
      {"DTM", ModTypeDtm, false},
      {"MT2", ModTypeMt2, false},
      {"DBM", ModTypeDbm, false},
      {"AMS", ModTypeAms, false},
      {"IMF", ModTypeImf, true},
      {"J2B", ModTypeJ2b, true},
      {"MED", ModTypeMed, false},
      {"STM", ModTypeStm, false},
      {"ULT", ModTypeUlt, false},
  };
  return families;
}

// ORs the family's flags onto whatever song flags are already set and never clears any. A cleared
// behaviour of -1 resets nothing; any other value is used as a bit index into `m_playBehaviour`.
void apply_family(CSoundFile& song, const FlowFamily& family) {
  song.m_SongFlags |= family.songFlags;
  if (family.clearedBehaviour >= 0)
    song.m_playBehaviour.reset(static_cast<std::size_t>(family.clearedBehaviour));
}

std::string describe_play_state(const CSoundFile& song, std::uint16_t channels, bool noteVolumes, std::int64_t frame) {
  const PlaybackState& state = song.m_PlayState;
  std::ostringstream text;
  text << "order " << state.order << " row " << state.row;
  if (frame >= 0)
    text << " reached at frame " << frame;
  // Tempo is divided by 10000.0, so it prints as a decimal value rather than the raw integer.
  text << " speed " << state.speed << " tempo " << state.tempo / 10000.0 << " global volume " << state.globalVolume
       << "\n";
  for (std::uint16_t c = 0; c < channels; c++) {
    const ChannelState& chn = state.channels[c];
    text << "  channel " << c << ": ";
    if (noteVolumes)
      text << "note volume " << chn.volume << ", period " << chn.period << ", ";
    // `int{}` makes each memory print as a number even where its type is a character-sized
    // integer, and the braces reject a narrowing conversion at compile time.
    text << "volume " << chn.channelVolume << ", memories: channel volume slide " << int{chn.channelVolumeSlideMemory}
         << ", global volume slide " << int{chn.globalVolumeSlideMemory} << ", tempo " << int{chn.tempoMemory}
         << ", extended " << int{chn.extendedMemory} << ", volume slide " << int{chn.volumeSlideMemory}
         << ", volume column " << int{chn.volumeColumnMemory} << "\n";
  }
  return text.str();
}

std::string played_to(CSoundFile& song, std::uint16_t order, std::uint32_t row, std::uint16_t channels,
                      bool noteVolumes) {
  // `frame` adds up `samplesPerTick` over every tick played before the target's first tick. At
  // speed 6 with 882 samples per tick, row 1 of order 0 is matched on the seventh NextTick, and by
  // then frame is 6 × 882 = 5292.
  std::int64_t frame = 0;
  // Capped at 20000 ticks so a looping song that never reaches the target still ends. A song that
  // stops early ends the loop as well, and both cases return the same text.
  for (int tick = 0; tick < 20000; tick++) {
    if (!song.NextTick())
      return "target not reached";
    // Only tick 0 of the row matches. When a loop revisits the row, the first visit is the one
    // described.
    if (song.m_PlayState.order == order && song.m_PlayState.row == row && song.m_PlayState.tickCount == 0)
      return describe_play_state(song, channels, noteVolumes, frame);
    frame += song.m_PlayState.samplesPerTick;
  }
  return "target not reached";
}

std::string seeked_to(CSoundFile& song, std::uint16_t order, std::uint32_t row, std::uint16_t channels,
                      std::uint32_t flags) {
  // Only the last result of the simulation is read, both for whether the target was reached and
  // for its duration.
  const auto result = song.SimulatePlayback(flags, SimulationTarget::ToOrderRow(order, row));
  if (!result.back().targetReached)
    return "target not reached";
  // The duration in seconds is turned into frames at the mixer rate and rounded. For example, 0.12
  // s at 44100 Hz gives 5292, which can then be compared with the frame from played_to.
  const auto frame = std::llround(result.back().duration * song.m_MixerSettings.m_mixRate);
  // Plays the target row's first tick, so the state is described after the same step that
  // played_to stops on.
  if (!song.NextTick())
    return "song ended at the target";
  // Note volumes and periods are included only when the flags are exactly
  // SimulateApplySyncSamples.
  return describe_play_state(song, channels, flags == SimulateApplySyncSamples, frame);
}

}  // namespace korvane_test
