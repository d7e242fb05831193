// Writes a FlowSong in each format's own notation through that format's test writer.
#include "support/flow_song.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>

#include "support/it_writer.hpp"
#include "support/mod_writer.hpp"
#include "support/s3m_writer.hpp"
#include "support/xm_writer.hpp"

namespace korvane_test {

namespace {

// A cell in the format's own numbers: MOD/XM effect digits, S3M/IT command letters 1..26.
struct NativeCell {
  bool note = false;
  bool instrument = false;
  std::uint8_t command = 0;
  std::uint8_t param = 0;
  bool hasCommand = false;
};

using CellKey = std::tuple<std::uint16_t, std::uint8_t, std::uint8_t>;

// Packs a decimal 0..99 into two nibbles with the tens in the high one: 32 becomes 0x32.
std::uint8_t bcd(std::uint8_t value) { return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10)); }

// Translates one format-neutral command into the target format's command number and parameter. MOD
// and XM share the effect digits, and S3M and IT share the letter numbers (1 is A). A command the
// format lacks throws invalid_argument before any bytes are built. For example, Loop 3 in S3M
// becomes command 19 (S) with parameter 0xB3.
NativeCell encode(FlowFormat format, const FlowCommand& command) {
  const bool tracker = format == FlowFormat::Mod || format == FlowFormat::Xm;
  const std::uint8_t v = command.value;
  NativeCell cell;
  // Separates "no command" from a command whose number and parameter are both 0, which MOD and XM
  // would otherwise read as an empty cell.
  cell.hasCommand = true;
  const auto set = [&cell](std::uint8_t c, std::uint8_t p) {
    cell.command = c;
    cell.param = p;
  };
  const auto unsupported = [&] {
    throw std::invalid_argument(std::string("no such command in ") + flow_format_name(format));
  };
  switch (command.what) {
  case Flow::Break:
    // MOD, XM and S3M store the break row in BCD, and IT stores it in binary. Row 20 becomes 0x20
    // in S3M but 0x14 in IT.
    if (tracker)
      set(0xD, bcd(v));
    else
      set(3, format == FlowFormat::S3m ? bcd(v) : v);
    break;
  case Flow::Jump: set(tracker ? 0xB : 2, v); break;
  // The value fills the low nibble, so it must stay in 0..15 or it changes the sub-command in the
  // high nibble. This holds for the delay lines below as well.
  case Flow::Loop: tracker ? set(0xE, 0x60 | v) : set(19, 0xB0 | v); break;
  case Flow::PatternDelay: tracker ? set(0xE, 0xE0 | v) : set(19, 0xE0 | v); break;
  case Flow::NoteDelay: tracker ? set(0xE, 0xD0 | v) : set(19, 0xD0 | v); break;
  // Only the S3M/IT S6x form exists, so unsupported() throws before set is reached for MOD and XM.
  case Flow::TickDelay:
    if (tracker)
      unsupported();
    set(19, 0x60 | v);
    break;
  // Speed and Tempo both map to F in MOD and XM, where only the parameter's size tells them apart.
  case Flow::Speed: set(tracker ? 0xF : 1, v); break;
  case Flow::Tempo: set(tracker ? 0xF : 20, v); break;
  case Flow::TempoSlideDown:
  case Flow::TempoSlideUp:
    if (tracker)
      unsupported();
    set(20, static_cast<std::uint8_t>((command.what == Flow::TempoSlideUp ? 0x10 : 0) | v));
    break;
  case Flow::VolumeSlideDown: set(tracker ? 0xA : 4, v); break;
  case Flow::GlobalVolumeSlideDown:
    // MOD has no global volume. XM uses effect 0x11 and S3M/IT use command 23.
    if (format == FlowFormat::Mod)
      unsupported();
    set(format == FlowFormat::Xm ? 0x11 : 23, v);
    break;
  }
  return cell;
}

std::map<CellKey, NativeCell> native_cells(FlowFormat format, const FlowSong& song) {
  std::map<CellKey, NativeCell> cells;
  for (const auto& [pattern, row, channel] : song.notes)
    cells[{pattern, row, channel}].note = true;
  for (const auto& [pattern, row, channel] : song.instrumentsAlone)
    cells[{pattern, row, channel}].instrument = true;
  for (const FlowCommand& command : song.commands) {
    NativeCell& cell = cells[{command.pattern, command.row, command.channel}];
    const NativeCell encoded = encode(format, command);
    cell.command = encoded.command;
    cell.param = encoded.param;
    cell.hasCommand = true;
  }
  // MOD has no header speed or tempo: the first row sets them.
  if (format == FlowFormat::Mod && !song.orders.empty()) {
    const auto setAt = [&](std::uint8_t channel, std::uint8_t param) {
      NativeCell& cell = cells[{song.orders[0], 0, channel}];
      if (!cell.hasCommand) {
        cell.command = 0xF;
        cell.param = param;
        cell.hasCommand = true;
      }
    };
    // Values equal to FlowSong's defaults are not written at all.
    if (song.speed != 6)
      setAt(static_cast<std::uint8_t>(song.channels - 1), song.speed);
    if (song.tempo != 125)
      setAt(static_cast<std::uint8_t>(song.channels - 2), song.tempo);
  }
  return cells;
}

// Takes the larger of the patternRows length and the highest referenced pattern plus one, with end
// and skip markers ignored. patternRows {64} with orders {0, 3} gives 4.
std::uint16_t pattern_count(const FlowSong& song) {
  std::uint16_t count = static_cast<std::uint16_t>(song.patternRows.size());
  for (const std::uint8_t order : song.orders) {
    if (order != kFlowEndMarker && order != kFlowSkipMarker)
      count = std::max<std::uint16_t>(count, static_cast<std::uint16_t>(order + 1));
  }
  return count;
}

std::uint8_t rows_of(const FlowSong& song, std::uint16_t pattern) {
  // A pattern beyond patternRows gets 64 rows.
  return pattern < song.patternRows.size() ? song.patternRows[pattern] : 64;
}

std::vector<std::uint8_t> build_mod_song(const FlowSong& song, const std::map<CellKey, NativeCell>& cells) {
  ModFileSpec spec;
  spec.channels = song.channels;
  // Four channels use "M.K.", and any other count is written as digits plus "CHN", so 8 becomes
  // "8CHN".
  spec.tag = song.channels == 4 ? "M.K." : std::to_string(song.channels) + "CHN";
  spec.songLength = static_cast<std::uint8_t>(song.orders.size());
  std::copy(song.orders.begin(), song.orders.end(), spec.orders.begin());
  spec.storedPatterns = pattern_count(song);
  spec.samples[0].lengthWords = 64;
  spec.samples[0].loopLengthWords = 64;
  spec.samples[0].data.assign(128, 0x40);
  spec.Cell(spec.storedPatterns - 1, 63, song.channels - 1u);  // every pattern stored in full
  for (const auto& [key, native] : cells) {
    const auto& [pattern, row, channel] = key;
    ModCellSpec& cell = spec.Cell(pattern, row, channel);
    if (native.note || native.instrument)
      cell = {native.note ? mod_period_of(49) : std::uint16_t{0}, 1, cell.effect, cell.param};
    if (native.hasCommand) {
      cell.effect = native.command;
      cell.param = native.param;
    }
  }
  return build_mod(spec);
}

// Writes every row of every pattern unpacked, five bytes per channel: note 49 or 0, instrument,
// volume 0, effect and parameter. Cells missing from the map come out as all zeros.
std::vector<std::uint8_t> build_xm_song(const FlowSong& song, const std::map<CellKey, NativeCell>& cells) {
  XmFileSpec spec;
  spec.channels = song.channels;
  spec.speed = song.speed;
  spec.tempo = song.tempo;
  spec.orders = song.orders;
  for (std::uint16_t p = 0; p < pattern_count(song); p++) {
    XmFileSpec::Pattern pattern;
    pattern.rows = rows_of(song, p);
    for (std::uint8_t row = 0; row < pattern.rows; row++) {
      for (std::uint8_t channel = 0; channel < song.channels; channel++) {
        const auto found = cells.find({p, row, channel});
        const NativeCell cell = found != cells.end() ? found->second : NativeCell{};
        pattern.packed.insert(pattern.packed.end(), {static_cast<std::uint8_t>(cell.note ? 49 : 0),
                                                     static_cast<std::uint8_t>(cell.note || cell.instrument ? 1 : 0), 0,
                                                     cell.command, cell.param});
      }
    }
    spec.patterns.push_back(pattern);
  }
  XmInstrumentSpec instrument;
  XmSampleSpec sample;
  sample.lengthBytes = 128;
  sample.loopLengthBytes = 128;
  sample.flags = 1;
  sample.data.assign(128, 0);
  sample.data[0] = 0x40;  // stored as deltas: a constant level
  instrument.samples.push_back(sample);
  spec.instruments.push_back(instrument);
  return build_xm(spec);
}

std::vector<std::uint8_t> build_s3m_song(const FlowSong& song, const std::map<CellKey, NativeCell>& cells) {
  S3mFileSpec spec;
  spec.UseChannels(song.channels);
  spec.speed = song.speed;
  spec.tempo = song.tempo;
  spec.orders = song.orders;
  // Closes the order list with 0xFF, the same value as kFlowEndMarker.
  spec.orders.push_back(0xFF);
  S3mSampleSpec sample;
  sample.length = 128;
  sample.loopEnd = 128;
  sample.flags = 1;
  sample.data.assign(128, 0xC0);  // unsigned
  spec.samples.push_back(sample);
  // Entries follow the map's key order, so within a pattern they run by row and then by channel.
  spec.patterns.assign(pattern_count(song), {});
  for (const auto& [key, native] : cells) {
    const auto& [pattern, row, channel] = key;
    S3mEntrySpec entry;
    entry.row = row;
    entry.channel = channel;
    if (native.note || native.instrument)
      entry.noteInstrument = std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(native.note ? 0x40 : 0xFF), 1};
    if (native.hasCommand)
      entry.command = std::array<std::uint8_t, 2>{native.command, native.param};
    spec.patterns[pattern].push_back(entry);
  }
  return build_s3m(spec);
}

std::vector<std::uint8_t> build_it_song(const FlowSong& song, const std::map<CellKey, NativeCell>& cells) {
  ItFileSpec spec;
  spec.speed = song.speed;
  spec.tempo = song.tempo;
  spec.orders = song.orders;
  spec.orders.push_back(255);
  ItSampleSpec sample;
  sample.flags = 0x11;  // present, looped
  sample.length = 128;
  sample.loopEnd = 128;
  sample.data.assign(128, 0x40);
  spec.samples.push_back(sample);
  for (std::uint16_t p = 0; p < pattern_count(song); p++)
    spec.patterns.push_back(ItPatternSpec{rows_of(song, p), {}, {}, false});
  for (const auto& [key, native] : cells) {
    const auto& [pattern, row, channel] = key;
    ItEntrySpec entry;
    entry.row = row;
    entry.channel = channel;
    if (native.note)
      entry.note = 60;
    if (native.note || native.instrument)
      entry.instrument = 1;
    if (native.hasCommand)
      entry.command = std::array<std::uint8_t, 2>{native.command, native.param};
    spec.patterns[pattern].entries.push_back(entry);
  }
  return build_it(spec);
}

}  // namespace

const char* flow_format_name(FlowFormat format) {
  switch (format) {
  case FlowFormat::Mod: return "MOD";
  case FlowFormat::Xm: return "XM";
  case FlowFormat::S3m: return "S3M";
  case FlowFormat::It: return "IT";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

FlowSong nested_loops_song() {
  FlowSong song;
  song.notes.push_back({0, 0, 0});
  for (std::uint8_t c = 1; c <= 3; c++) {
    // Channel c opens its loop at row c-1 and repeats it from row 64-c. Channel 1 spans rows
    // 0..63, channel 2 rows 1..62 and channel 3 rows 2..61, each loop inside the one before.
    song.commands.push_back({0, static_cast<std::uint8_t>(c - 1), c, Flow::Loop, 0});
    song.commands.push_back({0, static_cast<std::uint8_t>(64 - c), c, Flow::Loop, 15});
  }
  return song;
}

std::vector<std::uint8_t> build_flow_song(FlowFormat format, const FlowSong& song) {
  // Encodes the cells first, so an unsupported command throws before any writer runs. A format
  // outside the enum returns an empty vector.
  const std::map<CellKey, NativeCell> cells = native_cells(format, song);
  switch (format) {
  case FlowFormat::Mod: return build_mod_song(song, cells);
  case FlowFormat::Xm: return build_xm_song(song, cells);
  case FlowFormat::S3m: return build_s3m_song(song, cells);
  case FlowFormat::It: return build_it_song(song, cells);
  }
  return {};
}

}  // namespace korvane_test
