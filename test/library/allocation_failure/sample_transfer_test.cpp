// Importing sample files and copying samples and instruments into a playing song while one allocation
// fails: each either gives what an unfailed call gives, or fails and leaves the song as it was. The
// sanitizers watch the rendering after each call and the leak check every scratch buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "library/allocation_failure/allocation_sweep.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/audio_encoders.hpp"
#include "support/it_writer.hpp"
#include "support/module_loading.hpp"
#include "support/render_check.hpp"
#include "support/sample_file_writer.hpp"

namespace {

using namespace Korvane;
using Bytes = std::vector<std::uint8_t>;

// An IT song with two instruments on two samples of `frames` values from `seed`, instrument 1 playing
// sample 1 on channel 1.
Bytes Song(std::uint8_t seed, std::uint32_t frames) {
  korvane_test::ItFileSpec spec;
  spec.flags |= 0x04;  // instruments
  for (std::uint8_t n = 0; n < 2; n++) {
    korvane_test::ItSampleSpec sample;
    sample.name = "sample " + std::to_string(seed + n);
    sample.flags = 0x01 | 0x10;  // data, loop
    sample.length = sample.loopEnd = frames;
    sample.data.resize(frames);
    for (std::uint32_t i = 0; i < frames; i++)
      sample.data[i] = static_cast<std::uint8_t>(i * (seed + n + 3));
    spec.samples.push_back(sample);
    Bytes instrument = korvane_test::it_instrument_record("instrument " + std::to_string(seed + n));
    // Every key plays the instrument's own sample.
    for (std::size_t key = 0; key < 120; key++)
      instrument[0x41 + 2 * key] = static_cast<std::uint8_t>(n + 1);
    spec.instruments.push_back(instrument);
  }
  korvane_test::ItPatternSpec pattern;
  pattern.entries = {korvane_test::ItEntrySpec{0, 0, 60, 1, std::nullopt, std::nullopt}};
  spec.patterns = {pattern};
  return korvane_test::build_it(spec);
}

// A loaded song playing sample 1 of `Song(seed, frames)`.
korvane_test::LoadedModule PlayingSong(std::uint8_t seed, std::uint32_t frames = 4000) {
  korvane_test::LoadedModule song = korvane_test::load_module_unkept(Song(seed, frames));
  EXPECT_TRUE(song.ok);
  korvane_test::render_frames(*song.sndFile, 1000);
  EXPECT_EQ(song.sndFile->m_PlayState.channels[0].sample, &song.sndFile->m_Samples[1]);
  return song;
}

// What the song's slots hold: the instruments with their sample maps, the samples with their data.
std::string SlotsOf(const CSoundFile& sndFile) {
  std::ostringstream text;
  text << sndFile.m_nInstruments << " instruments, " << sndFile.m_nSamples << " samples\n";
  for (std::uint16_t ins = 1; ins <= sndFile.m_nInstruments; ins++) {
    const InstrumentRecord* instrument = sndFile.m_Instruments[ins].get();
    if (instrument == nullptr) {
      text << "instrument " << ins << ": none\n";
      continue;
    }
    text << "instrument " << ins << ": " << instrument->m_name << ", map "
         << korvane_test::hash_of(instrument->m_sampleMap, sizeof(instrument->m_sampleMap)) << ", volume envelope of "
         << instrument->m_volumeEnvelope.m_points.size() << " points\n";
  }
  for (std::uint16_t slot = 1; slot <= sndFile.m_nSamples; slot++) {
    const SampleRecord& sample = sndFile.m_Samples[slot];
    text << "sample " << slot << ": " << sndFile.m_szNames[slot].data() << ", " << sample.m_length << " frames, flags "
         << sample.m_flags << ", rate " << sample.m_c5Rate << ", data "
         << (sample.m_data != nullptr ? korvane_test::hash_of(sample.m_data, sample.DataSizeBytes()) : 0) << "\n";
  }
  return text.str();
}

// Every import and copy below runs into the song playing sample 1.
void Sweep(const std::function<bool(CSoundFile&)>& call) {
  korvane_test::sweep_allocations([] { return PlayingSong(1); }, SlotsOf, call, 2000);
}

bool Import(CSoundFile& sndFile, const Bytes& file) {
  zrk::IO::FileReader reader(file);
  return sndFile.ImportSampleFile(1, reader, false, false);
}

}  // namespace

// One file of each kind of decode: through the sample decoder, by a reader of its own, and aside
// before the slot takes it.
TEST(SampleTransferOutOfMemory, ImportGivesTheWholeSampleOrLeavesTheSlot) {
  std::vector<std::pair<const char*, Bytes>> files = {
      {"wav", korvane_test::wav_file(korvane_test::wav_format(1, 1, 8000, 2, 16), Bytes(2000, 3))},
      {"wav ima", korvane_test::wav_file(korvane_test::wav_format(0x11, 1, 8000, 64, 4), Bytes(256, 0x37))},
  };
  if (korvane_test::lame_available())
    files.emplace_back("mp3", korvane_test::encode_tone_mp3(8000, 1, 1000));
  if (korvane_test::oggenc_available())
    files.emplace_back("ogg", korvane_test::encode_tone_ogg(8000, 1, 1000));
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    Sweep([&file = file](CSoundFile& sndFile) { return Import(sndFile, file); });
  }
}

TEST(SampleTransferOutOfMemory, SampleCopyGivesTheWholeSampleOrLeavesTheSlot) {
  const korvane_test::LoadedModule source = korvane_test::load_module_unkept(Song(7, 3000));
  ASSERT_TRUE(source.ok);
  Sweep([&](CSoundFile& sndFile) { return sndFile.CopySampleFrom(1, *source.sndFile, 2); });
}

TEST(SampleTransferOutOfMemory, InstrumentCopyGivesTheWholeInstrumentOrLeavesTheSlots) {
  const korvane_test::LoadedModule source = korvane_test::load_module_unkept(Song(7, 3000));
  ASSERT_TRUE(source.ok);
  {
    SCOPED_TRACE("from another song");
    Sweep([&](CSoundFile& sndFile) { return sndFile.CopyInstrumentFrom(1, *source.sndFile, 2); });
  }
  SCOPED_TRACE("onto another instrument of the same song");
  Sweep([](CSoundFile& sndFile) { return sndFile.CopyInstrumentFrom(1, sndFile, 2); });
}
