// Song flow over random small modules of every format family: pattern loops, pattern and tick delays,
// breaks and jumps, speed and tempo with their slides, global and channel volume with their slides,
// end and skip markers and muted channels, piled onto the same rows as often as not. For each module
// the measured length of every subsong (and of all of them in a row) must be the frames that playing
// it renders, and a seek to a row must leave what playing to it leaves, the time included.
//
// KORVANE_FLOW_SEEDS (default 180) modules from seed KORVANE_FLOW_FIRST_SEED (default 1); seed s builds
// a module of family s mod the family count. KORVANE_FLOW_SHRINK=1 also prints, for each failing seed,
// the module with every command removed that the failure does not need. scripts/fuzz.sh flow runs
// many seeds; the seeds it found failing are checked on every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/play_state_text.hpp"
#include "support/support.hpp"
#include "support/song_fixture.hpp"

using namespace Korvane;
using korvane_test::FlowFamily;

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr int kSeeksPerSubsong = 1;
constexpr std::uint64_t kMaxTicks = 40000;  // a song that plays longer is left out, not judged

// What a family can write beyond loops, pattern delays, breaks, jumps, speed and tempo.
struct Vocabulary {
  bool tempoSlides = false;    // T0x / T1x and the tempo memory
  bool tickDelay = false;      // S6x
  bool xTickDelay = false;     // X6x, forwarded to the S group
  bool globalVolume = false;   // set and slide
  bool channelVolume = false;  // set and slide
  bool markers = false;        // end and skip markers in the order list
};

Vocabulary vocabulary_of(const FlowFamily& family) {
  Vocabulary v;
  if (family.type == ModTypeMod)
    return v;
  v.globalVolume = true;
  if (family.type == ModTypeXm || family.type == ModTypeMt2)
    v.xTickDelay = true;
  if (family.sGroup || family.type == ModTypeZrkm) {
    v.tempoSlides = v.tickDelay = v.markers = true;
    v.channelVolume = family.type != ModTypeS3m;
  }
  return v;
}

struct RandomCommand {
  std::uint16_t pattern;
  std::uint8_t row;
  std::uint8_t channel;
  EffectType effect;
  std::uint8_t param;
};

struct RandomSong {
  std::size_t family = 0;
  std::uint16_t channels = 4;
  std::vector<std::uint32_t> patternRows;
  std::vector<std::uint16_t> orders;
  std::vector<RandomCommand> commands;
  std::uint8_t speed = 6;
  std::uint8_t tempo = 125;
  std::uint16_t globalVolume = 256;
  std::uint8_t channelVolume = 64;
  std::uint16_t mutedChannels = 0;  // bit c: channel c is muted in the channel settings
};

const FlowFamily& family_of(const RandomSong& song) { return korvane_test::flow_families()[song.family]; }

std::string describe_song(const RandomSong& song) {
  std::ostringstream text;
  text << family_of(song).name << ", " << song.channels << " channels, speed " << int{song.speed} << ", tempo "
       << int{song.tempo} << ", global volume " << song.globalVolume << ", channel volume " << int{song.channelVolume}
       << ", muted channels mask " << song.mutedChannels << "\n  pattern rows:";
  for (const std::uint32_t rows : song.patternRows)
    text << " " << rows;
  text << "\n  orders:";
  for (const std::uint16_t order : song.orders)
    text << " "
         << (order == 0xFFFF   ? std::string("end")
             : order == 0xFFFE ? std::string("skip")
                               : std::to_string(order));
  for (const RandomCommand& command : song.commands) {
    text << "\n  pattern " << command.pattern << " row " << int{command.row} << " channel " << int{command.channel}
         << ": effect " << int{static_cast<std::uint8_t>(command.effect)} << " param 0x" << std::hex
         << int{command.param} << std::dec;
  }
  return text.str();
}

class Generator {
public:
  explicit Generator(std::uint64_t seed) : m_random(seed) {}

  RandomSong Song(std::size_t familyIndex) {
    RandomSong song;
    song.family = familyIndex;
    const FlowFamily& family = korvane_test::flow_families()[familyIndex];
    const Vocabulary vocabulary = vocabulary_of(family);
    song.channels = static_cast<std::uint16_t>(Pick(2, 4));
    song.patternRows.resize(Pick(1, 3));
    for (std::uint32_t& rows : song.patternRows)
      rows = Pick(3, 10);
    const std::size_t orders = Pick(1, 5);
    for (std::size_t o = 0; o < orders; o++) {
      if (o > 0 && vocabulary.markers && Chance(5))
        song.orders.push_back(Chance(2) ? 0xFFFF : 0xFFFE);
      else
        song.orders.push_back(static_cast<std::uint16_t>(Pick(0, song.patternRows.size() - 1)));
    }
    song.speed = static_cast<std::uint8_t>(Pick(1, 6));
    song.tempo = static_cast<std::uint8_t>(Pick(60, 255));
    song.globalVolume = Chance(3) ? 256 : static_cast<std::uint16_t>(Pick(0, 256));
    song.channelVolume = static_cast<std::uint8_t>(Pick(0, 64));
    for (std::uint16_t c = 0; c < song.channels; c++) {
      if (Chance(6))
        song.mutedChannels |= static_cast<std::uint16_t>(1u << c);
    }
    // A few busy rows take most of the commands, so that flow commands meet on one row.
    std::vector<std::pair<std::uint16_t, std::uint8_t>> busyRows(Pick(1, 2));
    for (auto& [pattern, row] : busyRows) {
      pattern = static_cast<std::uint16_t>(Pick(0, song.patternRows.size() - 1));
      row = static_cast<std::uint8_t>(Pick(0, song.patternRows[pattern] - 1));
    }
    const std::size_t commands = Pick(3, 12);
    for (std::size_t i = 0; i < commands; i++) {
      RandomCommand command{};
      if (Chance(2) || Chance(2)) {
        std::tie(command.pattern, command.row) = busyRows[Pick(0, busyRows.size() - 1)];
      } else {
        command.pattern = static_cast<std::uint16_t>(Pick(0, song.patternRows.size() - 1));
        command.row = static_cast<std::uint8_t>(Pick(0, song.patternRows[command.pattern] - 1));
      }
      command.channel = static_cast<std::uint8_t>(Pick(0, song.channels - 1u));
      Command(family, vocabulary, song, command);
      song.commands.push_back(command);
    }
    return song;
  }

private:
  std::size_t Pick(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(m_random);
  }
  bool Chance(std::size_t oneIn) { return Pick(1, oneIn) == 1; }

  // A slide parameter of each shape: up, down, fine up, fine down, or the memory.
  std::uint8_t SlideParam() {
    const auto x = static_cast<std::uint8_t>(Pick(1, 15));
    switch (Pick(0, 4)) {
    case 0: return static_cast<std::uint8_t>(x << 4);
    case 1: return x;
    case 2: return static_cast<std::uint8_t>(0xF0 | x);
    case 3: return static_cast<std::uint8_t>((x << 4) | 0x0F);
    default: return 0;
    }
  }

  void Command(const FlowFamily& family, const Vocabulary& vocabulary, const RandomSong& song, RandomCommand& command) {
    const EffectType group = family.sGroup ? EffectType::ExtendedGroupS : EffectType::ExtendedGroupE;
    const std::size_t rows = *std::max_element(song.patternRows.begin(), song.patternRows.end());
    const auto set = [&command](EffectType effect, std::size_t param) {
      command.effect = effect;
      command.param = static_cast<std::uint8_t>(param);
    };
    for (;;) {
      // Flow commands come twice as often as the others.
      switch (Pick(0, 17)) {
      case 0: set(group, family.sGroup ? 0xB0 : 0x60); return;  // loop start
      case 1:
      case 2: set(group, (family.sGroup ? 0xB0 : 0x60) | Pick(1, 3)); return;
      case 3:
      case 4: set(group, 0xE0 | Pick(1, 3)); return;
      case 5:
      case 6: set(EffectType::PatternBreak, Pick(0, rows + 1)); return;
      case 7:
      case 8: set(EffectType::PositionJump, Pick(0, song.orders.size())); return;
      case 9: set(EffectType::SetSpeed, Pick(1, 6)); return;
      case 10: set(EffectType::SetTempo, Pick(0x20, 0xFF)); return;
      case 11:
        if (!vocabulary.tempoSlides)
          continue;
        set(EffectType::SetTempo, Chance(4) ? 0 : (Chance(2) ? 0x10 : 0) | Pick(1, 15));
        return;
      case 12:
        if (vocabulary.tickDelay)
          set(EffectType::ExtendedGroupS, 0x60 | Pick(1, 3));
        else if (vocabulary.xTickDelay)
          set(EffectType::ExtendedGroupX, 0x60 | Pick(1, 3));
        else
          continue;
        return;
      case 13:
        if (!vocabulary.globalVolume)
          continue;
        set(EffectType::SetGlobalVolume, Pick(0, 0x90));
        return;
      case 14:
      case 15:
        if (!vocabulary.globalVolume)
          continue;
        set(EffectType::GlobalVolumeSlide, SlideParam());
        return;
      default:
        if (!vocabulary.channelVolume)
          continue;
        if (Chance(3))
          set(EffectType::SetChannelVolume, Pick(0, 0x48));
        else
          set(EffectType::ChannelVolumeSlide, SlideParam());
        return;
      }
    }
  }

  std::mt19937_64 m_random;
};

std::unique_ptr<CSoundFile> build(const RandomSong& description) {
  const FlowFamily& family = family_of(description);
  auto song = korvane_test::make_song({.type = family.type,
                                       .channels = description.channels,
                                       .patternRows = description.patternRows,
                                       .orders = description.orders,
                                       .mixRate = kRate});
  korvane_test::apply_family(*song, family);
  song->m_nDefaultSpeed = description.speed;
  song->m_nDefaultTempo = description.tempo * 10000u;
  song->m_nDefaultGlobalVolume = description.globalVolume;
  for (std::uint16_t c = 0; c < description.channels; c++) {
    song->m_ChannelSettings[c].m_volume = description.channelVolume;
    if (description.mutedChannels & (1u << c))
      song->m_ChannelSettings[c].m_flags |= ChnMute;
  }
  for (const RandomCommand& command : description.commands)
    korvane_test::put_effect(*song, command.pattern, command.row, command.channel, command.effect, command.param);
  song->m_noFadeAtEnd = true;
  song->ResetAllChannels();
  song->UpdateSamplesPerTick();
  return song;
}

class DiscardingTarget final : public IAudioTarget {
public:
  void ProcessFixed(MixSpanInterleaved) override {}
};

// The frame at which playing first started a row and the state it left there.
struct RowStart {
  std::int64_t frame;
  std::string state;
};

struct Played {
  std::uint64_t frames = 0;
  bool ended = false;
  std::map<std::pair<std::uint16_t, std::uint32_t>, RowStart> rows;
};

// Renders to the end a tick at a time, noting the first time each row starts and its state there.
Played play(CSoundFile& song, std::uint16_t channels) {
  DiscardingTarget target;
  Played played;
  for (std::uint64_t ticks = 0; ticks <= kMaxTicks;) {
    const std::uint32_t left = song.m_PlayState.framesLeftInTick;
    const samplecount_t got = song.ReadToTarget(left != 0 ? left : 1, target);
    if (got == 0) {
      played.ended = true;
      break;
    }
    if (left == 0) {
      ticks++;
      const PlaybackState& state = song.m_PlayState;
      if (state.tickCount == 0 && !played.rows.contains({state.order, state.row})) {
        const auto frame = static_cast<std::int64_t>(played.frames);
        played.rows[{state.order, state.row}] = {frame,
                                                 korvane_test::describe_play_state(song, channels, false, frame)};
      }
    }
    played.frames += got;
  }
  return played;
}

// Chooses a subsong as the library does: the play-all flag, then a seek to its start.
void select_subsong(CSoundFile& song, const SongLengthInfo& subsong, bool all) {
  if (all)
    song.m_SongFlags |= SongPlayAllSubsongs;
  else
    song.m_SongFlags &= ~static_cast<std::uint32_t>(SongPlayAllSubsongs);
  song.m_PlayState.order = subsong.startOrder;
  song.JumpToOrder(subsong.startOrder);
  song.m_PlayState.nextRow = subsong.startRow;
  song.m_PlayState.tickCount = 0xFFFFFFFE;
  song.SimulatePlayback(SimulateApply, SimulationTarget::ToOrderRow(subsong.startOrder, subsong.startRow));
}

std::int64_t frames_of(double seconds) { return std::llround(seconds * kRate); }

// Seeks by time within a subsong as the library does, to half a frame before `frame`: the walk
// stops at the first row that starts at or after it. Describes the state after the first tick.
std::string seeked_to_time(CSoundFile& song, const std::vector<SongLengthInfo>& subsongs, std::size_t subsong,
                           std::int64_t frame, std::uint16_t channels) {
  song.JumpToOrder(subsongs[subsong].startOrder);
  SimulationTarget target = SimulationTarget::ToSeconds(std::max(0.0, (static_cast<double>(frame) - 0.5) / kRate));
  target.startOrder = subsongs.front().startOrder;
  target.startRow = subsongs.front().startRow;
  target.timedSubsong = static_cast<std::uint32_t>(subsong);
  const SongLengthInfo reached = song.SimulatePlayback(SimulateApply, target).back();
  if (!reached.targetReached)
    return "target not reached";
  PlaybackState& state = song.m_PlayState;
  state.order = state.nextOrder = reached.restartOrder;
  state.nextRow = reached.restartRow;
  state.tickCount = 0xFFFFFFFE;
  if (!song.NextTick())
    return "song ended at the target";
  return korvane_test::describe_play_state(song, channels, false, frames_of(reached.duration));
}

// The disagreements between measuring, seeking and playing the song, or "" when they agree (also for
// a song too long to judge). Each subsong is played, and each seek made, on a module of its own, as
// just loaded.
std::string check_song(const RandomSong& description, std::uint64_t seed) {
  auto song = build(description);
  const std::vector<SongLengthInfo> subsongs =
      song->SimulatePlayback(SimulateMeasureOnly, SimulationTarget::AllSubsongsOf(0));
  double total = 0.0;
  for (const SongLengthInfo& subsong : subsongs) {
    if (subsong.cutShort || !std::isfinite(subsong.duration))
      return "";
    total += subsong.duration;
  }
  std::ostringstream failure;

  select_subsong(*song, subsongs.front(), true);
  const Played allPlayed = play(*song, description.channels);
  if (!allPlayed.ended)
    return "";
  if (static_cast<std::int64_t>(allPlayed.frames) != frames_of(total)) {
    failure << "all subsongs: measured " << total << " s (" << frames_of(total) << " frames), played "
            << allPlayed.frames << " frames\n";
  }

  std::mt19937_64 random(seed);
  std::vector<Played> subsongsPlayed;
  for (std::size_t s = 0; s < subsongs.size(); s++) {
    auto playing = build(description);
    select_subsong(*playing, subsongs[s], false);
    const Played& played = subsongsPlayed.emplace_back(play(*playing, description.channels));
    if (!played.ended)
      return "";
    if (static_cast<std::int64_t>(played.frames) != frames_of(subsongs[s].duration)) {
      failure << "subsong " << s << " (from order " << subsongs[s].startOrder << " row " << subsongs[s].startRow
              << "): measured " << subsongs[s].duration << " s (" << frames_of(subsongs[s].duration)
              << " frames), played " << played.frames << " frames\n";
    }
  }
  for (std::size_t s = 0; s < subsongs.size(); s++) {
    const Played& played = subsongsPlayed[s];
    if (played.rows.empty())
      continue;
    for (int seek = 0; seek < kSeeksPerSubsong; seek++) {
      auto where = played.rows.begin();
      std::advance(where, std::uniform_int_distribution<std::size_t>(0, played.rows.size() - 1)(random));
      const auto [order, row] = where->first;
      const RowStart& start = where->second;
      auto seeking = build(description);
      const std::string sought = korvane_test::seeked_to(*seeking, order, row, description.channels, SimulateApply);
      if (sought != start.state) {
        failure << "subsong " << s << ", seek to order " << order << " row " << row << ":\n  sought: " << sought
                << "  played: " << start.state;
      }
      auto timing = build(description);
      const std::string timed = seeked_to_time(*timing, subsongs, s, start.frame, description.channels);
      if (timed != start.state) {
        failure << "subsong " << s << ", seek to frame " << start.frame << " (order " << order << " row " << row
                << "):\n  sought: " << timed << "  played: " << start.state;
      }
    }
  }
  return failure.str();
}

// Removes every command that the failure does not need, one at a time.
RandomSong shrink(RandomSong song, std::uint64_t seed) {
  for (std::size_t i = song.commands.size(); i-- > 0;) {
    RandomSong without = song;
    without.commands.erase(without.commands.begin() + static_cast<std::ptrdiff_t>(i));
    if (!check_song(without, seed).empty())
      song = without;
  }
  for (std::uint16_t c = 0; c < song.channels; c++) {
    RandomSong unmuted = song;
    unmuted.mutedChannels &= static_cast<std::uint16_t>(~(1u << c));
    if (unmuted.mutedChannels != song.mutedChannels && !check_song(unmuted, seed).empty())
      song = unmuted;
  }
  return song;
}

// Seeds that once failed, each module checked on every run.
constexpr std::uint64_t kFoundSeeds[] = {
    1797214503815,  // STM: tempo commands, then in a later channel a speed command, which sets the tempo too
    1797214504613,  // STM: the same with a pattern delay, a break and a jump on nearby rows
    1797232545667,  // MOD, ProTracker mode: a break under a pattern delay passes over a row that a loop brings back
};

void check_seed(std::uint64_t seed, bool shrinking) {
  const RandomSong song = Generator(seed).Song(seed % korvane_test::flow_families().size());
  const std::string failure = check_song(song, seed);
  if (failure.empty())
    return;
  ADD_FAILURE() << "seed " << seed << ": " << describe_song(song) << "\n" << failure;
  if (shrinking) {
    const RandomSong small = shrink(song, seed);
    std::cout << "seed " << seed << " shrunk: " << describe_song(small) << "\n" << check_song(small, seed) << "\n";
  }
}

TEST(SongFlowRandom, MeasuredSoughtAndPlayedAgreeOnRandomModules) {
  const bool shrinking = korvane_test::env_setting("KORVANE_FLOW_SHRINK", 0) != 0;
  korvane_test::for_each_seed("KORVANE_FLOW", 1, 180, [shrinking](std::uint64_t seed) { check_seed(seed, shrinking); });
}

TEST(SongFlowRandom, FoundSeedsAgree) {
  for (const std::uint64_t seed : kFoundSeeds)
    check_seed(seed, false);
}

}  // namespace
