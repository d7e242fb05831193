// Fuzz target for the sample and instrument file readers: imports the input as a sample file into
// slot 1 and as an instrument file into instrument 1 of a song that is playing that slot (an IT song
// with instruments, an S3M song without), and renders a few ticks after each import, as a caller
// adds samples while a song plays; a reader that frees the slot's data under a playing channel shows
// in the mixer. With clang and KORVANE_FUZZ it is a libFuzzer program; with replay_main.cpp it is
// `korvane_import_fuzz_replay <files or folders>`, which runs every file once.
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

// Instrument 1 maps every note to sample 1; channel 1 starts it on the first row and the loop keeps
// it playing for the whole pattern.
std::vector<std::uint8_t> playing_it_song() {
  korvane_test::ItFileSpec spec;
  spec.flags = 0x0D;  // stereo, instruments, linear slides
  spec.instruments = {korvane_test::it_instrument_record("Playing")};
  korvane_test::ItSampleSpec sample;
  sample.flags = 0x11;  // present, looped
  sample.data = square_wave();
  sample.length = static_cast<std::uint32_t>(sample.data.size());
  sample.loopEnd = sample.length;
  spec.samples = {sample};
  korvane_test::ItPatternSpec pattern;
  korvane_test::ItEntrySpec note;
  note.note = 60;
  note.instrument = 1;
  pattern.entries = {note};
  spec.patterns = {pattern};
  return korvane_test::build_it(spec);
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

void import_while_playing(const std::vector<std::uint8_t>& song, bool allowNormalization, const std::uint8_t* data,
                          std::size_t size) {
  null_log log;
  Korvane::CSoundFile sndFile;
  sndFile.SetCustomLog(&log);
  if (!sndFile.OpenFromReader(zrk::IO::FileReader(song), Korvane::LoadCompletely))
    __builtin_trap();  // the song built above must load, or the target tests nothing
  sndFile.PrepareMixer(true);
  render(sndFile, 1024);
  const std::span<const std::uint8_t> input(data, size);
  {
    zrk::IO::FileReader file(input);
    sndFile.ImportSampleFile(1, file, allowNormalization, true);
  }
  render(sndFile, FramesAfterImport);
  check_lengths(sndFile, "sample");
  {
    zrk::IO::FileReader file(input);
    sndFile.ImportInstrumentFile(1, file, allowNormalization);
  }
  render(sndFile, FramesAfterImport);
  check_lengths(sndFile, "instrument");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::uint8_t> itSong = playing_it_song();
  static const std::vector<std::uint8_t> s3mSong = playing_s3m_song();
  const korvane_fuzz::input_heap_scope heap;
  import_while_playing(itSong, false, data, size);
  import_while_playing(s3mSong, true, data, size);
  return 0;
}
