// Opening songs while one allocation fails, in both interfaces: every open either fails with the
// library's out-of-memory error or gives the whole song, or says in a warning what it lost. The
// sanitizer's leak check watches every failed open (the MO3 song decodes an MPEG sample aside).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "libkorvane/libkorvane.h"
#include "libkorvane/libkorvane.hpp"
#include "library/allocation_failure/failing_allocation.hpp"
#include "support/audio_encoders.hpp"
#include "support/it_writer.hpp"
#include "support/mod_writer.hpp"
#include "support/pc_module_writers.hpp"
#include "support/s3m_writer.hpp"
#include "support/xm_writer.hpp"

namespace {

using korvane_test::fail_nth_allocation;
using korvane_test::stop_counting_allocations;

// Each song has two patterns, an order list in which the first pattern jumps back to itself so that
// the second is a subsong of its own, a sample, and a message where the format stores one.
std::vector<std::uint8_t> mod_song() {
  korvane_test::ModFileSpec spec;
  spec.title = "two patterns";
  // Two orders, the second naming pattern 1, and both patterns stored: since pattern 0 jumps back
  // to order 0, pattern 1 is reached only as a subsong of its own, so losing either pattern
  // changes the subsongs= line of the shape.
  spec.songLength = 2;
  spec.orders[1] = 1;
  spec.storedPatterns = 2;
  spec.samples[0] = {"lead", 16, 0, 64, 0, 1, korvane_test::near_silent_bytes(32)};
  // Effect 0xB with parameter 0 is the jump back to order 0; pattern 1 below uses the period of 52
  // against 49 here, so the two patterns hash differently.
  spec.Cell(0, 0, 0) = {korvane_test::mod_period_of(49), 1, 0xB, 0};
  spec.Cell(1, 0, 0) = {korvane_test::mod_period_of(52), 1, 0, 0};
  return korvane_test::build_mod(spec);
}

// Writes the four bytes lowest first, the order the plug-in chunk's sizes are stored in; 136
// becomes 88 00 00 00.
void append_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The plug-in chunk of slot 1: the built-in chorus, processing the master mix, with its defaults.
std::vector<std::uint8_t> chorus_on_the_master_mix() {
  // Zero-filled, so each name copied below at offsets 32 and 64 ends in zeros well before the next
  // field.
  std::vector<std::uint8_t> info(128, 0);
  const std::string name = "Chorus";
  const std::uint32_t ids[2] = {0x44584D4F, 0xEFE6629C};  // "OMXD" read as a little-endian word
  std::memcpy(&info[0], ids, 8);
  info[8] = 0x01;  // master effect
  std::memcpy(&info[32], name.data(), name.size());
  std::memcpy(&info[64], name.data(), name.size());
  std::vector<std::uint8_t> chunk = {'F', 'X', '0', '0'};
  // The length counts the 128 info bytes plus the two 4-byte words appended after them, 136 in
  // all.
  append_le32(chunk, static_cast<std::uint32_t>(info.size() + 8));
  chunk.insert(chunk.end(), info.begin(), info.end());
  append_le32(chunk, 0);  // no parameter data
  append_le32(chunk, 0);  // no modifiers
  return chunk;
}

std::vector<std::uint8_t> it_song() {
  korvane_test::ItFileSpec spec;
  spec.title = "two subsongs";
  spec.flags |= 0x04;  // instruments
  spec.orders = {0, 1, 255};
  spec.instruments = {korvane_test::it_instrument_record("lead")};
  korvane_test::ItSampleSpec sample;
  sample.name = "lead";
  sample.length = 32;
  sample.data = korvane_test::near_silent_bytes(32);
  spec.samples = {sample};
  spec.patterns.resize(2);
  // Pattern 0's entry carries a note, instrument 1 and an effect pair, the jump back that leaves
  // pattern 1 a subsong of its own.
  spec.patterns[0].entries = {{0, 0, 60, 1, {}, std::array<std::uint8_t, 2>{2, 0}}};
  // Pattern 1 is 32 rows long, unlike pattern 0, so a lost or swapped row count shows in the
  // shape.
  spec.patterns[1].rows = 32;
  spec.patterns[1].entries = {{0, 1, 64, 1, {}, {}}};
  // A carriage return splits the message into two lines, so the message metadata covers a
  // multi-line text.
  spec.message = "first line\rsecond line";
  // Placed after the tables so the chorus is loaded with the song; an open that drops it changes
  // the rendered sound hash.
  spec.afterTables = chorus_on_the_master_mix();
  return korvane_test::build_it(spec);
}

std::vector<std::uint8_t> s3m_song() {
  korvane_test::S3mFileSpec spec;
  spec.title = "two subsongs";
  spec.UseChannels(4);
  spec.orders = {0, 1, 0xFF};
  korvane_test::S3mSampleSpec sample;
  sample.name = "lead";
  sample.length = 32;
  sample.data = korvane_test::near_silent_bytes(32);
  spec.samples = {sample};
  // Pattern 0 holds a note with the jump back, pattern 1 a different note, so their cell hashes
  // differ.
  spec.patterns = {{{0, 0, std::array<std::uint8_t, 2>{0x40, 1}, {}, std::array<std::uint8_t, 2>{2, 0}}},
                   {{0, 1, std::array<std::uint8_t, 2>{0x44, 1}, {}, {}}}};
  return korvane_test::build_s3m(spec);
}

std::vector<std::uint8_t> xm_song() {
  korvane_test::XmFileSpec spec;
  spec.songName = "two subsongs";
  spec.orders = {0, 1};
  // Packed cells: a note with a jump to order 0, then empty cells.
  std::vector<std::uint8_t> jumping = {49, 1, 0, 0x0B, 0};
  // Each 0x80 byte is one empty packed cell: 64 rows times 4 cells is 256, less the full cell
  // written above, so 255 are appended.
  jumping.insert(jumping.end(), 64 * 4 - 1, 0x80);
  std::vector<std::uint8_t> plain = {0x80, 52, 1, 0, 0, 0};
  // One empty cell, then a full cell for the second channel, then 32 × 4 − 2 = 126 empty ones, 128
  // cells for 32 rows.
  plain.insert(plain.end(), 32 * 4 - 2, 0x80);
  spec.patterns = {{64, jumping}, {32, plain}};
  korvane_test::XmInstrumentSpec instrument;
  instrument.name = "lead";
  korvane_test::XmSampleSpec sample;
  sample.name = "lead";
  sample.lengthBytes = 32;
  sample.data = korvane_test::near_silent_bytes(32);
  instrument.samples = {sample};
  spec.instruments = {instrument};
  return korvane_test::build_xm(spec);
}

std::vector<std::uint8_t> composer669_song() {
  korvane_test::Composer669Spec spec;
  spec.message = "a 669 song with two patterns";
  spec.orders[1] = 1;
  spec.samples = {{"lead.smp", 32, 0, 0xFFFFF, 64, 0, korvane_test::near_silent_bytes(32)}};
  spec.Cell(0, 0, 0) = {0x60, 0x0F, 0xFF};
  // Pattern 1's note sits in channel 1 and pattern 0's in channel 0, so the two patterns differ in
  // place as well as pitch.
  spec.Cell(1, 0, 1) = {0x64, 0x0F, 0xFF};
  return korvane_test::build_669(spec);
}

// An MO3 song whose one sample is an MPEG stream; empty without lame.
std::vector<std::uint8_t> mo3_mpeg_song() {
  // An empty result makes sweep skip the test rather than fail it.
  if (!korvane_test::lame_available())
    return {};
  korvane_test::Mo3SampleSpec sample;
  sample.name = "lead";
  sample.flags = 0x1001;  // MPEG, 16-bit
  sample.data = korvane_test::encode_tone_mp3(8000, 1, 1000);
  sample.length = 1000;
  return korvane_test::mo3_with_samples({sample});
}

// A test parameter: the name gtest puts into each test's name, and the builder of the song's
// bytes.
struct SongCase {
  const char* name;
  std::vector<std::uint8_t> (*build)();
};

// The name generator of both suites; gtest takes only letters, digits and underscores there, hence
// names such as Composer669 and MO3MPEG.
std::string case_name(const testing::TestParamInfo<SongCase>& info) { return info.param.name; }

// Lets gtest print a parameter by its name instead of dumping the struct's bytes.
void PrintTo(const SongCase& song, std::ostream* out) { *out << song.name; }

// What the queries of either interface show of a song: what an open that lost something without a
// word would get wrong.
struct SongView {
  // Each query is a function, so song_shape reads the C++ object and the C handle alike; the two
  // view_of overloads fill them in.
  std::function<std::string(const char*)> metadata;
  std::function<std::int32_t()> channels, orders, patterns, subsongs, instruments, samples;
  std::function<std::int32_t(std::int32_t)> orderPattern, patternRows;
  std::function<std::uint8_t(std::int32_t, std::int32_t, std::int32_t, int)> command;
  // Selects all subsongs before measuring, and that selection also decides what render plays
  // afterwards.
  std::function<double()> durationOfAll;
  std::function<std::size_t(std::int16_t*, std::size_t)> render;  // interleaved stereo at 44.1 kHz
};

// Builds one text of everything the view shows, one fact per line, so two shapes compare whole and
// lines_not_in can list the lines that differ.
std::string song_shape(const SongView& song) {
  std::ostringstream text;
  for (const char* key : {"type", "title", "message"})
    text << key << "=" << song.metadata(key) << "\n";
  text << "channels=" << song.channels() << " instruments=" << song.instruments() << " samples=" << song.samples()
       << "\norders=";
  for (std::int32_t order = 0; order < song.orders(); ++order)
    text << song.orderPattern(order) << " ";
  text << "\npatterns=" << song.patterns();
  for (std::int32_t pattern = 0; pattern < song.patterns(); ++pattern) {
    // The cells as one hash, to keep a failure's report short.
    std::uint32_t cells = 2166136261u;
    for (std::int32_t row = 0; row < song.patternRows(pattern); ++row)
      for (std::int32_t channel = 0; channel < song.channels(); ++channel)
        for (int command = KORVANE_COMMAND_NOTE; command <= KORVANE_COMMAND_PARAMETER; ++command)
          cells = (cells ^ song.command(pattern, row, channel, command)) * 16777619u;
    text << " (" << song.patternRows(pattern) << " rows, cells " << cells << ")";
  }
  // Rounds to milliseconds, so 3.8404 seconds gives lround(3840.4) = 3840 and prints as 3.84; this
  // call also selects all subsongs for the render below.
  text << "\nsubsongs=" << song.subsongs() << " seconds=" << std::lround(song.durationOfAll() * 1000) / 1000.0;
  // The first tenth of a second of all subsongs: samples or effects lost show here.
  std::vector<std::int16_t> frames(4410 * 2);
  const std::size_t rendered = song.render(frames.data(), 4410);
  std::uint32_t sound = 2166136261u;
  for (const std::int16_t value : frames)
    sound = (sound ^ static_cast<std::uint16_t>(value)) * 16777619u;
  text << "\nrendered " << rendered << " frames, sound " << sound;
  return text.str();
}

// The lambdas hold a reference to mod, so the view must be used while mod lives, as open_cpp does
// inside its try block.
SongView view_of(korvane::module& mod) {
  return {
      [&mod](const char* key) { return mod.get_metadata(key); },
      [&mod] { return mod.get_num_channels(); },
      [&mod] { return mod.get_num_orders(); },
      [&mod] { return mod.get_num_patterns(); },
      [&mod] { return mod.get_num_subsongs(); },
      [&mod] { return mod.get_num_instruments(); },
      [&mod] { return mod.get_num_samples(); },
      [&mod](std::int32_t order) { return mod.get_order_pattern(order); },
      [&mod](std::int32_t pattern) { return mod.get_pattern_num_rows(pattern); },
      [&mod](std::int32_t pattern, std::int32_t row, std::int32_t channel, int command) {
        return mod.get_pattern_row_channel_command(pattern, row, channel, command);
      },
      [&mod] {
        // Selecting -1 makes the duration cover all subsongs; the selection stays for the render
        // song_shape does afterwards.
        mod.select_subsong(-1);
        return mod.get_duration_seconds();
      },
      [&mod](std::int16_t* frames, std::size_t count) { return mod.read_interleaved_stereo(44100, count, frames); }};
}

// The lambdas copy the handle, which must stay valid until the view is done; open_c destroys it
// only after song_shape.
SongView view_of(korvane_module* mod) {
  return {[mod](const char* key) {
            const char* value = korvane_module_get_metadata(mod, key);
            // A null value is written as (null), so it differs from an empty string in the shape;
            // the copy is made before the string is released.
            std::string copy = value != nullptr ? value : "(null)";
            korvane_free_string(value);
            return copy;
          },
          [mod] { return korvane_module_get_num_channels(mod); },
          [mod] { return korvane_module_get_num_orders(mod); },
          [mod] { return korvane_module_get_num_patterns(mod); },
          [mod] { return korvane_module_get_num_subsongs(mod); },
          [mod] { return korvane_module_get_num_instruments(mod); },
          [mod] { return korvane_module_get_num_samples(mod); },
          [mod](std::int32_t order) { return korvane_module_get_order_pattern(mod, order); },
          [mod](std::int32_t pattern) { return korvane_module_get_pattern_num_rows(mod, pattern); },
          [mod](std::int32_t pattern, std::int32_t row, std::int32_t channel, int command) {
            return korvane_module_get_pattern_row_channel_command(mod, pattern, row, channel, command);
          },
          [mod] {
            korvane_module_select_subsong(mod, -1);
            return korvane_module_get_duration_seconds(mod);
          },
          [mod](std::int16_t* frames, std::size_t count) {
            return korvane_module_read_interleaved_stereo(mod, 44100, count, frames);
          }};
}

// One open: the song's shape and the log's lines when it succeeds, the error's text when it fails.
struct OpenResult {
  // opened decides which of shape and error is filled; log is filled either way.
  bool opened = false;
  std::string shape;
  std::vector<std::string> log;
  std::string error;
};

// Splits on newlines: a final newline adds no empty line, and an empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// sweep passes 0 for the opens it expects to succeed and counts, and n from 1 up for the opens
// that fail one allocation.
OpenResult open_cpp(const std::vector<std::uint8_t>& bytes, std::size_t failingAllocation) {
  OpenResult result;
  std::ostringstream log;
  // The same initial ctl open_c gives, so the whole open and each failing open render with the
  // same setting.
  const std::map<std::string, std::string> noDither = {{"dither", "0"}};
  // Armed right before construction, so the counted allocations are those of the open.
  fail_nth_allocation(failingAllocation);
  try {
    korvane::module mod(bytes, log, noDither);
    // Counting stops before song_shape's queries, so none of their allocations is the one that
    // fails.
    stop_counting_allocations();
    result.opened = true;
    result.shape = song_shape(view_of(mod));
  } catch (const korvane::exception& e) {
    stop_counting_allocations();
    result.error = e.what();
  } catch (const std::exception& e) {
    stop_counting_allocations();
    result.error = std::string("(let out) ") + e.what();
  }
  // Taken after the try, so failed opens keep their log lines too.
  result.log = lines_of(log.str());
  return result;
}

// Serves a byte vector to the C interface's read, seek and tell callbacks; read clamps and seek
// refuses targets past the end, so position stays within 0 to the size.
struct CallbackStream {
  const std::vector<std::uint8_t>* bytes;
  std::size_t position = 0;
  static std::size_t read(void* stream, void* destination, std::size_t count) {
    auto& self = *static_cast<CallbackStream*>(stream);
    // Clamps to what is left: with 1000 bytes at position 990 a read of 16 gives 10, and at the
    // end it gives 0.
    const std::size_t n = std::min(count, self.bytes->size() - self.position);
    if (n > 0)
      std::memcpy(destination, self.bytes->data() + self.position, n);
    self.position += n;
    return n;
  }
  static int seek(void* stream, std::int64_t offset, int origin) {
    auto& self = *static_cast<CallbackStream*>(stream);
    // From the end, offsets count from the size: seeking -4 in 1000 bytes lands at 996.
    const std::int64_t base = origin == KORVANE_STREAM_SEEK_END ? static_cast<std::int64_t>(self.bytes->size()) : 0;
    // A target before 0 or past the size is refused with -1 and the position is kept.
    if (base + offset < 0 || base + offset > static_cast<std::int64_t>(self.bytes->size()))
      return -1;
    self.position = static_cast<std::size_t>(base + offset);
    return 0;
  }
  static std::int64_t tell(void* stream) {
    return static_cast<std::int64_t>(static_cast<CallbackStream*>(stream)->position);
  }
};

// user is the vector open_c passes, so each log message becomes one element.
void collect_line(const char* message, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(message); }

// The C call returns null instead of throwing, so the reason for a failed open is read from the
// log.
OpenResult open_c(const std::vector<std::uint8_t>& bytes, std::size_t failingAllocation) {
  OpenResult result;
  CallbackStream stream{&bytes};
  fail_nth_allocation(failingAllocation);
  // The list ends with a null pair.
  const korvane_module_initial_ctl noDither[] = {{"dither", "0"}, {nullptr, nullptr}};
  korvane_module* mod = korvane_module_create({CallbackStream::read, CallbackStream::seek, CallbackStream::tell},
                                              &stream, collect_line, &result.log, noDither);
  stop_counting_allocations();
  if (mod != nullptr) {
    result.opened = true;
    result.shape = song_shape(view_of(mod));
    // Destroyed only after song_shape, which uses the handle the view copied.
    korvane_module_destroy(mod);
  } else {
    // The last log line is taken as the error, where an out-of-memory open puts the text sweep
    // looks for.
    result.error = result.log.empty() ? "(nothing logged)" : result.log.back();
  }
  return result;
}

// The lines of `shape` that `other` lacks.
std::string lines_not_in(const std::string& shape, const std::string& other) {
  const std::vector<std::string> others = lines_of(other);
  std::string text;
  for (const std::string& line : lines_of(shape))
    if (std::find(others.begin(), others.end(), line) == others.end())
      text += "  " + line + "\n";
  return text;
}

// A warning the unfailed open did not print excuses a changed song; one both opens printed does
// not.
bool has_new_warning(const OpenResult& open, const OpenResult& whole) {
  return std::any_of(open.log.begin(), open.log.end(), [&whole](const std::string& line) {
    return line.find("warning: ") != std::string::npos &&
           std::find(whole.log.begin(), whole.log.end(), line) == whole.log.end();
  });
}

// Opens the song once without failing (also to create what the library makes once per process),
// counts the allocations of a second open, then fails each of them in turn.
void sweep(const SongCase& song, OpenResult (*open)(const std::vector<std::uint8_t>&, std::size_t),
           const std::string& outOfMemory) {
  const std::vector<std::uint8_t> bytes = song.build();
  // mo3_mpeg_song returns no bytes when lame is missing.
  if (bytes.empty())
    GTEST_SKIP() << "lame is not installed";
  // The reference open whose shape and log every failing open is compared against.
  const OpenResult whole = open(bytes, 0);
  ASSERT_TRUE(whole.opened) << song.name << ": " << whole.error;
  // Its count is the one used, since the first open already did the once-per-process work.
  open(bytes, 0);
  // The allocations counted in that open, the range n sweeps over.
  const std::size_t allocations = stop_counting_allocations();
  ASSERT_GT(allocations, 0u);
  int failures = 0;
  // n starts at 1 because 0 fails nothing; after five unclean opens the loop stops, keeping the
  // report short.
  for (std::size_t n = 1; n <= allocations && failures < 5; ++n) {
    const OpenResult open_n = open(bytes, n);
    // Clean means opened with the whole song's shape, opened with a new warning, or failed with
    // the out-of-memory text.
    const bool clean = open_n.opened ? open_n.shape == whole.shape || has_new_warning(open_n, whole)
                                     : open_n.error.find(outOfMemory) != std::string::npos;
    if (!clean)
      failures++;
    EXPECT_TRUE(clean) << song.name << ", allocation " << n << " of " << allocations << " failing: "
                       << (open_n.opened
                               ? "opened without a warning, with\n" + lines_not_in(open_n.shape, whole.shape) +
                                     "instead of\n" + lines_not_in(whole.shape, open_n.shape)
                               : "failed with \"" + open_n.error + "\"");
  }
}

}  // namespace

class OpenOutOfMemory : public testing::TestWithParam<SongCase> {};
class COpenOutOfMemory : public testing::TestWithParam<SongCase> {};

// The C++ class reports with an exception whose text holds out of memory.
TEST_P(OpenOutOfMemory, FailsOrGivesTheWholeSongOrWarns) { sweep(GetParam(), open_cpp, "out of memory"); }

// The C interface opens through the same object as the C++ one: two songs show how it reports.
TEST_P(COpenOutOfMemory, FailsOrGivesTheWholeSongOrWarns) { sweep(GetParam(), open_c, ": OUT OF MEMORY: "); }

// All six songs go through the C++ interface; the MO3 case skips when lame is missing.
INSTANTIATE_TEST_SUITE_P(Songs, OpenOutOfMemory,
                         testing::Values(SongCase{"MOD", mod_song}, SongCase{"S3M", s3m_song}, SongCase{"XM", xm_song},
                                         SongCase{"IT", it_song}, SongCase{"Composer669", composer669_song},
                                         SongCase{"MO3MPEG", mo3_mpeg_song}),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Songs, COpenOutOfMemory, testing::Values(SongCase{"MOD", mod_song}, SongCase{"IT", it_song}),
                         case_name);
