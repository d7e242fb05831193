// Cost of the song-length walk per unit of its work budget: each row walks a song of one shape to
// its end, measuring it, seeking past its end, or seeking past its end while following the samples,
// and reports the processor time one unit of work costs, and where it follows the samples, one
// channel tick it replays. The dearest rows size the budget a load or a seek may spend
// (module_subsongs.cpp). Run by hand, in Release.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/engine_fixture.hpp"
#include "support/song_fixture.hpp"

namespace {

using namespace Korvane;
using korvane_test::put_effect;

// Each song plays its one 64-row pattern this many times; it takes milliseconds to walk.
constexpr std::uint16_t kOrders = 100;

std::unique_ptr<CSoundFile> wide_song(std::uint16_t channels, std::size_t orders = kOrders) {
  auto song = korvane_test::make_song(
      {.type = ModTypeIt, .channels = channels, .orders = std::vector<std::uint16_t>(orders, 0)});
  korvane_test::add_sample(*song, 1, 20000, 0, 20000);
  return song;
}

// A note of sample 1 in every cell of the song's channels, with `command` on each.
void fill(CSoundFile& song, std::uint16_t channels, EffectType command = EffectType::None, std::uint8_t param = 0) {
  for (std::uint32_t row = 0; row < 64; row++) {
    for (std::uint16_t c = 0; c < channels; c++) {
      PatternCell& cell = song.m_Patterns[0].GetCell(row, c);
      cell.note = NoteMiddleC;
      cell.instr = 1;
      cell.command = command;
      cell.param = param;
    }
  }
}

// Every cell of 64 channels slides down and up on alternate rows, so that nothing settles, at speed 31.
std::unique_ptr<CSoundFile> sliding(EffectType command, std::uint8_t down, std::uint8_t up) {
  auto song = wide_song(64);
  for (std::uint32_t row = 0; row < 64; row++) {
    for (std::uint16_t c = 0; c < 64; c++)
      put_effect(*song, 0, row, c, command, row % 2 == 0 ? down : up);
  }
  put_effect(*song, 0, 0, 0, EffectType::SetSpeed, 31);
  return song;
}

// Speed 255 and a pattern delay of 15 on every row: 4,080 ticks a row.
std::unique_ptr<CSoundFile> delayed(std::unique_ptr<CSoundFile> song) {
  put_effect(*song, 0, 0, 0, EffectType::SetSpeed, 255);
  for (std::uint32_t row = 0; row < 64; row++)
    put_effect(*song, 0, row, 1, EffectType::ExtendedGroupS, 0xEF);
  return song;
}

// A volume-column slide in every cell of 64 channels, with `command` besides, at speed 255 under a
// pattern delay of 15; with `notes`, a note of sample 1 on the first row of every channel.
std::unique_ptr<CSoundFile> volume_slides(EffectType command, bool notes) {
  auto song = wide_song(64, 2);
  for (std::uint32_t row = 0; row < 64; row++) {
    for (std::uint16_t c = 0; c < 64; c++) {
      PatternCell& cell = song->m_Patterns[0].GetCell(row, c);
      cell.volcmd = VolumeEffectType::VolumeSlideDown;
      cell.vol = 1;
      if (command != EffectType::None)
        put_effect(*song, 0, row, c, command, 0x01);
      if (notes && row == 0) {
        cell.note = NoteMiddleC;
        cell.instr = 1;
      }
    }
  }
  return delayed(std::move(song));
}

struct Shape {
  const char* name;
  std::function<std::unique_ptr<CSoundFile>()> build;
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> list = {
      {"4 empty channels", [] { return wide_song(4, 1000); }},
      {"127 empty channels", [] { return wide_song(127, 1000); }},
      {"64 channels, a note in every cell",
       [] {
         auto song = wide_song(64);
         fill(*song, 64);
         return song;
       }},
      {"64 channels, a note and a pitch slide in every cell at speed 31",
       [] {
         auto song = wide_song(64);
         fill(*song, 64, EffectType::PitchSlideDown, 0x01);
         put_effect(*song, 0, 0, 0, EffectType::SetSpeed, 31);
         return song;
       }},
      {"64 channels, a note and a pitch slide in every cell, speed 255, pattern delay 15",
       [] {
         auto song = wide_song(64, 10);
         fill(*song, 64, EffectType::PitchSlideDown, 0x01);
         return delayed(std::move(song));
       }},
      {"64 channels, a volume-column slide and a volume slide in every cell, speed 255, pattern delay 15",
       [] { return volume_slides(EffectType::VolumeSlide, false); }},
      {"64 channels, a note on the first row, a volume-column slide in every cell, speed 255, pattern delay 15",
       [] { return volume_slides(EffectType::None, true); }},
      {"64 channels, a macro of two filter messages in every cell",
       [] {
         auto song = wide_song(64);
         StoreMacroText(song->m_MidiCfg.Parametered()[0], "F0F000z F0F001z");
         fill(*song, 64, EffectType::MacroTrigger, 0x40);
         return song;
       }},
      {"64 channels, a macro of sixteen stop messages in every cell",
       [] {
         auto song = wide_song(64);
         StoreMacroText(song->m_MidiCfg.Parametered()[0], "FCFCFCFCFCFCFCFCFCFCFCFCFCFCFCFC");
         fill(*song, 64, EffectType::MacroTrigger, 0x40);
         return song;
       }},
      {"64 channels sliding the tempo at speed 31", [] { return sliding(EffectType::SetTempo, 0x01, 0x11); }},
      {"64 channels sliding the global volume at speed 31",
       [] { return sliding(EffectType::GlobalVolumeSlide, 0x01, 0x10); }},
      {"64 channels, a note on the first row, speed 255, pattern delay 15",
       [] {
         auto song = wide_song(64, 10);
         for (std::uint16_t c = 0; c < 64; c++) {
           PatternCell& cell = song->m_Patterns[0].GetCell(0, c);
           cell.note = NoteMiddleC;
           cell.instr = 1;
         }
         return delayed(std::move(song));
       }},
      {"skip markers",
       [] {
         std::vector<std::uint16_t> orders(60000, 0xFFFE);
         orders.front() = 0;
         orders.push_back(0);
         return korvane_test::make_song({.type = ModTypeIt, .orders = orders});
       }},
  };
  return list;
}

struct Walk {
  const char* name;
  std::uint32_t flags;
  bool seek;
};
constexpr Walk kWalks[] = {
    {"measure", SimulateMeasureOnly, false},
    {"seek", SimulateApply, true},
    {"seek following samples", SimulateApplySyncSamples, true},
};

void BM_SongWalk(benchmark::State& state) {
  const Shape& shape = shapes()[static_cast<std::size_t>(state.range(0))];
  const Walk& walk = kWalks[state.range(1)];
  state.SetLabel(std::string(shape.name) + ": " + walk.name);
  auto song = shape.build();
  std::uint64_t units = 0;
  std::uint64_t channelTicks = 0;
  for (auto _ : state) {
    const SimulationTarget target =
        walk.seek ? SimulationTarget::ToSeconds(1e12, 0) : SimulationTarget::AllSubsongsOf(0);
    for (const SongLengthInfo& info : song->SimulatePlayback(walk.flags, target)) {
      units += info.workDone;
      channelTicks += info.channelTicksDone;
    }
  }
  state.counters["units"] = benchmark::Counter(static_cast<double>(units), benchmark::Counter::kAvgIterations);
  // Processor time per unit, in nanoseconds.
  state.counters["ns_per_unit"] =
      benchmark::Counter(static_cast<double>(units) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Where a seek follows the samples, the channel ticks it replays, and the processor time per tick:
  // the cost of one where they outnumber the units by far.
  if (channelTicks != 0) {
    state.counters["channel_ticks"] =
        benchmark::Counter(static_cast<double>(channelTicks), benchmark::Counter::kAvgIterations);
    state.counters["ns_per_channel_tick"] = benchmark::Counter(
        static_cast<double>(channelTicks) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
}

}  // namespace

BENCHMARK(BM_SongWalk)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(shapes().size()) - 1, 1), {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);
