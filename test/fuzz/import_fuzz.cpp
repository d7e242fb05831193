// Fuzz target for the sample and instrument file readers: imports the input as a sample file into
// slot 1, and (into a fresh copy of the song) as an instrument file into instrument 1, of a song that
// is playing that slot, as a caller adds samples while a song plays; a reader that frees the slot's
// data under a playing channel shows in the mixer. The IT song (with instruments) plays a 16-bit
// stereo sample with a sustain loop on three voices, two of them in the background, and after the
// import its rows key notes off, reach the background voices, set offsets forwards and backwards and
// retrigger, so that a voice taking up the new data in the old format shows too; the S3M song
// (without instruments) plays an 8-bit sample. With clang and KORVANE_FUZZ it is a libFuzzer program;
// with replay_main.cpp it is `korvane_import_fuzz_replay <files or folders>`, which runs every file
// once.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "input_heap.hpp"
#include "soundlib/AudioInterfaces.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/it_writer.hpp"
#include "support/s3m_writer.hpp"

namespace {

// One looped square wave, long enough for the mixer's interpolation to read across it.
std::vector<std::uint8_t> square_wave() {
  std::vector<std::uint8_t> data(64);
  for (std::size_t i = 0; i < data.size(); i++)
    data[i] = i < data.size() / 2 ? 0x60 : 0xA0;
  return data;
}

// 16-bit stereo frames, stored as IT stores them (the left channel, then the right), never silent.
std::vector<std::uint8_t> stereo_16bit_wave(std::uint32_t frames) {
  std::vector<std::uint8_t> data;
  for (std::uint32_t i = 0; i < 2 * frames; i++) {
    const auto value = static_cast<std::uint16_t>((i % 64 < 32 ? 0x60 : 0xA0) << 8);
    data.push_back(static_cast<std::uint8_t>(value));
    data.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  return data;
}

constexpr std::uint32_t ItSampleFrames = 600;
constexpr std::uint32_t ItSustainStart = 100;
constexpr std::uint32_t ItSustainEnd = 300;

// Instrument 1 maps every note to sample 1 and lets a replaced note go on in the background; channel 1
// starts it on rows 0 to 2, so three voices play it when the import comes. The sustain loop keeps
// them playing until a key-off; after it the sample's own loop does.
std::vector<std::uint8_t> playing_it_song() {
  korvane_test::ItFileSpec spec;
  spec.flags = 0x0D;  // stereo, instruments, linear slides
  spec.speed = 1;     // a row a tick: the rows after the import take little rendering
  spec.instruments = {korvane_test::it_instrument_record("Playing")};
  spec.instruments[0][17] = 1;  // new-note action: continue
  korvane_test::ItSampleSpec sample;
  sample.flags = 0x01 | 0x02 | 0x04 | 0x10 | 0x20;  // present, 16-bit, stereo, looped, sustain loop
  sample.length = ItSampleFrames;
  sample.loopStart = ItSustainEnd;
  sample.loopEnd = ItSampleFrames;
  sample.data = stereo_16bit_wave(sample.length);
  spec.samples = {sample};
  korvane_test::ItPatternSpec pattern;
  pattern.rows = 16;
  for (std::uint16_t row = 0; row < 3; row++) {
    korvane_test::ItEntrySpec note;
    note.row = row;
    note.note = 60;
    note.instrument = 1;
    pattern.entries.push_back(note);
  }
  spec.patterns = {pattern};
  std::vector<std::uint8_t> song = korvane_test::build_it(spec);
  // The writer leaves the sample header's sustain loop empty.
  const char imps[] = "IMPS";
  const auto header = std::search(song.begin(), song.end(), imps, imps + 4) - song.begin();
  for (int i = 0; i < 4; i++) {
    song[static_cast<std::size_t>(header + 64 + i)] = static_cast<std::uint8_t>(ItSustainStart >> (8 * i));
    song[static_cast<std::size_t>(header + 68 + i)] = static_cast<std::uint8_t>(ItSustainEnd >> (8 * i));
  }
  return song;
}

// Rows 3 to 15 after the import, on channel 1: commands that take the slot's sample up again without
// a new note, then a note that plays the new sample, and the same commands on it.
void put_commands_after_import(Korvane::CSoundFile& sndFile) {
  using Korvane::EffectType;
  struct row_command {
    std::uint8_t note;
    std::uint8_t instrument;
    EffectType command;
    std::uint8_t param;
  };
  static constexpr row_command commands[] = {
      {Korvane::NoteKeyOff, 0, EffectType::None, 0},
      {0, 0, EffectType::ExtendedGroupS, 0x71},  // past note-off
      {0, 0, EffectType::SampleOffset, 0x01},
      {0, 0, EffectType::OffsetBackwardsFromEnd, 0x01},
      {0, 0, EffectType::Retrigger, 0x01},
      {0, 1, EffectType::PlayBackwardsFromEnd, 0x01},
      {Korvane::NoteFade, 0, EffectType::ExtendedGroupS, 0x72},  // note fade, past note fade
      {60, 1, EffectType::None, 0},
      {0, 0, EffectType::OffsetBackwardsFromEnd, 0x00},
      {Korvane::NoteKeyOff, 0, EffectType::ExtendedGroupS, 0x71},
      {0, 1, EffectType::SampleOffset, 0x02},
      {0, 0, EffectType::Retrigger, 0x02},
      {0, 0, EffectType::PlayBackwardsFromEnd, 0x00},
  };
  std::uint32_t row = 3;
  for (const row_command& c : commands) {
    Korvane::PatternCell& cell = sndFile.m_Patterns[0].GetCell(row++, 0);
    cell.note = c.note;
    cell.instr = c.instrument;
    cell.command = c.command;
    cell.param = c.param;
  }
}

// A song without instruments: channel 1 plays sample 1 itself.
std::vector<std::uint8_t> playing_s3m_song() {
  korvane_test::S3mFileSpec spec;
  spec.UseChannels(4);
  korvane_test::S3mSampleSpec sample;
  sample.flags = 1;  // looped
  sample.data = square_wave();
  sample.length = static_cast<std::uint32_t>(sample.data.size());
  sample.loopEnd = sample.length;
  spec.samples = {sample};
  korvane_test::S3mEntrySpec note;
  note.noteInstrument = std::array<std::uint8_t, 2>{0x40, 1};
  spec.patterns = {{note}};
  return korvane_test::build_s3m(spec);
}

struct null_log final : Korvane::ILog {
  void AddToLog(Korvane::LogLevel, const zrk::ustring&) override {}
};

struct null_target final : Korvane::IAudioTarget {
  void ProcessFixed(Korvane::MixSpanInterleaved) override {}
};

// About four ticks at the default tempo and mix rate.
constexpr Korvane::samplecount_t FramesAfterImport = 4096;

void render(Korvane::CSoundFile& sndFile, Korvane::samplecount_t frames) {
  null_target target;
  while (frames > 0) {
    const Korvane::samplecount_t got = sndFile.ReadToTarget(frames, target);
    if (got == 0)
      return;
    frames -= got;
  }
}

// An import leaves no sample with a length it holds no data for (a reader that stops at the end of
// the file must shorten the sample, or refuse it): every caller trusts the length. Checked after the
// render, so that a read of freed data shows as what it is.
void check_lengths(const Korvane::CSoundFile& sndFile, const char* import) {
  for (std::uint16_t slot = 1; slot <= sndFile.m_nSamples; slot++) {
    const Korvane::SampleRecord& sample = sndFile.m_Samples[slot];
    if (!sample.IsOpl() && sample.m_length != 0 && sample.m_data == nullptr) {
      std::fprintf(stderr, "==korvane import fuzz== ERROR: after the %s import, sample %u has %u frames and no data\n",
                   import, static_cast<unsigned>(slot), static_cast<unsigned>(sample.m_length));
      std::abort();
    }
  }
}

enum class import_kind { sample, instrument };

// The IT song plays a row a tick, 960 frames at the default mix rate. The import comes in row 2,
// after its three notes started, and the song renders on through the commands of rows 3 to 15.
constexpr Korvane::samplecount_t FramesBeforeImport = 2 * 960 + 256;
constexpr Korvane::samplecount_t FramesAfterImportIt = 14 * 960;

void import_while_playing(const std::vector<std::uint8_t>& song, bool it, import_kind kind, bool allowNormalization,
                          const std::uint8_t* data, std::size_t size) {
  null_log log;
  Korvane::CSoundFile sndFile;
  sndFile.SetCustomLog(&log);
  if (!sndFile.OpenFromReader(zrk::IO::FileReader(song), Korvane::LoadCompletely))
    __builtin_trap();  // the song built above must load, or the target tests nothing
  if (it)
    put_commands_after_import(sndFile);
  sndFile.PrepareMixer(true);
  render(sndFile, it ? FramesBeforeImport : 1024);
  zrk::IO::FileReader file(std::span<const std::uint8_t>(data, size));
  if (kind == import_kind::sample)
    sndFile.ImportSampleFile(1, file, allowNormalization, true);
  else
    sndFile.ImportInstrumentFile(1, file, allowNormalization);
  render(sndFile, it ? FramesAfterImportIt : FramesAfterImport);
  check_lengths(sndFile, kind == import_kind::sample ? "sample" : "instrument");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::uint8_t> itSong = playing_it_song();
  static const std::vector<std::uint8_t> s3mSong = playing_s3m_song();
  const korvane_fuzz::input_heap_scope heap;
  for (const import_kind kind : {import_kind::sample, import_kind::instrument}) {
    import_while_playing(itSong, true, kind, false, data, size);
    import_while_playing(s3mSong, false, kind, true, data, size);
  }
  return 0;
}
