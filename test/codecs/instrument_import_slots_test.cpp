// Instrument files imported, and instruments copied, into a song with fewer free sample slots than
// they have samples: the import keeps the samples that found a slot, and the log names, once, those
// that did not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/it_writer.hpp"
#include "support/module_loading.hpp"
#include "support/sample_file_writer.hpp"

namespace {

using namespace Korvane;
using namespace korvane_test;

// An IT song with instruments whose sample slots are all taken but the last `free` ones. Instrument 1
// plays sample 1; the other taken slots hold a frame each.
LoadedModule SongWithFreeSlots(std::uint16_t free) {
  ItFileSpec spec;
  spec.flags |= 0x04;  // instruments
  ItSampleSpec sample;
  sample.length = 10;
  sample.data = Bytes(10, 0x20);
  spec.samples = {sample};
  spec.instruments = {it_instrument_record("playing")};
  spec.patterns = {ItPatternSpec{}};
  LoadedModule module = load_module_unkept(build_it(spec));
  EXPECT_TRUE(module.ok);
  CSoundFile& sndFile = *module.sndFile;
  const auto last = static_cast<std::uint16_t>(sndFile.GetModSpecifications().samplesMax - free);
  for (std::uint16_t slot = 2; slot <= last; slot++) {
    sndFile.m_Samples[slot].m_length = 1;
    sndFile.m_Samples[slot].CreateData();
  }
  sndFile.m_nSamples = std::max<std::uint16_t>(last, 1);
  return module;
}

// What the log says about sample slots.
std::vector<std::string> SlotMessages(const LoadedModule& module) {
  std::vector<std::string> said;
  std::copy_if(module.log->messages.begin(), module.log->messages.end(), std::back_inserter(said),
               [](const std::string& m) { return m.find("sample slot") != std::string::npos; });
  return said;
}

// An XI file of three samples whose keys play the file samples `first` and `second` (from 0).
Bytes ThreeSampleXi(std::uint8_t first, std::uint8_t second) {
  std::vector<std::uint8_t> map(96, first);
  std::fill(map.begin() + 48, map.end(), second);
  return xi_file({{std::vector<std::int8_t>(30, 1), "one"},
                  {std::vector<std::int8_t>(30, 2), "two"},
                  {std::vector<std::int8_t>(30, 3), "three"}},
                 map);
}

TEST(InstrumentImportSlots, SamplesWithoutAFreeSlotAreNamed) {
  struct Case {
    const char* what;
    Bytes file;
    std::uint16_t free;
    std::string message;  // empty: none about slots
    bool middleCPlays;    // whether the key of middle C plays a sample after the import
  };
  PatchSample wave;
  wave.data = Bytes(40, 0x30);
  const Case cases[] = {
      {"ITI of three samples, three free slots", iti_file(1), 3, "", true},
      {"ITI of three samples, two free slots", iti_file(1), 2,
       "Instrument 2: sample 3 of the file was not imported: no free sample slot", true},
      {"ITI of three samples, no free slot", iti_file(1), 0,
       "Instrument 2: samples 1 to 3 of the file were not imported: no free sample slot", false},
      {"XI of three samples, one free slot", ThreeSampleXi(0, 2), 1,
       "Instrument 2: sample 3 of the file was not imported: no free sample slot", false},
      // The keys ask for the third sample first, so it takes the slot.
      {"XI of three samples played in reverse, one free slot", ThreeSampleXi(2, 1), 1,
       "Instrument 2: sample 2 of the file was not imported: no free sample slot", false},
      {"XI of three samples, no free slot", ThreeSampleXi(1, 0), 0,
       "Instrument 2: samples 1 and 2 of the file were not imported: no free sample slot", false},
      // A patch fills the keys of a missing sample from its neighbours.
      {"GF1 patch of three samples, two free slots", patch_file({wave, wave, wave}), 2,
       "Instrument 2: sample 3 of the file was not imported: no free sample slot", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadedModule module = SongWithFreeSlots(c.free);
    CSoundFile& sndFile = *module.sndFile;
    zrk::IO::FileReader reader(c.file);
    ASSERT_TRUE(sndFile.ImportInstrumentFile(2, reader, false));
    const std::vector<std::string> said = SlotMessages(module);
    EXPECT_EQ(sndFile.m_Instruments[2]->m_sampleMap[60] != 0, c.middleCPlays);
    if (c.message.empty()) {
      EXPECT_TRUE(said.empty()) << said.front();
      continue;
    }
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said.front(), "2 " + c.message);
  }
}

// A sample file offered as an instrument needs a slot for its sample: without one it is refused, and
// the log says why.
TEST(InstrumentImportSlots, SampleFileWithoutAFreeSlotIsRefusedWithAReason) {
  LoadedModule module = SongWithFreeSlots(0);
  CSoundFile& sndFile = *module.sndFile;
  const Bytes wav = wav_file(wav_format(1, 1, 8000, 2, 16), Bytes(200, 3));
  zrk::IO::FileReader reader(wav);
  EXPECT_FALSE(sndFile.ImportInstrumentFile(2, reader, false));
  EXPECT_EQ(sndFile.GetNumInstruments(), 1);
  ASSERT_EQ(module.log->messages.size(), 1u);
  EXPECT_EQ(module.log->messages.front(), "2 Instrument 2 not imported: no free sample slot");
}

// Copying an instrument from another song places its samples in free slots the same way, and the log
// names the source song's samples that found none; the copy itself still succeeds. A taken slot is
// never given away, also not one whose number the source instrument's keys happen to name.
TEST(InstrumentImportSlots, CopiedInstrumentNamesTheSamplesWithoutASlot) {
  ItFileSpec spec;
  spec.flags |= 0x04;  // instruments
  ItSampleSpec sample;
  sample.length = 10;
  sample.data = Bytes(10, 0x20);
  spec.samples = {sample, sample, sample};
  spec.instruments = {it_instrument_record("source")};
  spec.patterns = {ItPatternSpec{}};
  LoadedModule source = load_module_unkept(build_it(spec));
  ASSERT_TRUE(source.ok);
  // Low keys play sample 3, middle keys sample 1, high keys sample 2: slots go in the order keys ask.
  auto& map = source.sndFile->m_Instruments[1]->m_sampleMap;
  std::fill(std::begin(map), std::begin(map) + 40, 3);
  std::fill(std::begin(map) + 40, std::begin(map) + 80, 1);
  std::fill(std::begin(map) + 80, std::end(map), 2);

  const struct {
    std::uint16_t free;
    std::string message;  // empty: none about slots
  } cases[] = {
      {3, ""},
      {2, "Instrument 2: sample 2 of the source song was not copied: no free sample slot"},
      {1, "Instrument 2: samples 1 and 2 of the source song were not copied: no free sample slot"},
      {0, "Instrument 2: samples 1 to 3 of the source song were not copied: no free sample slot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free);
    LoadedModule module = SongWithFreeSlots(c.free);
    CSoundFile& sndFile = *module.sndFile;
    const auto lastTaken = static_cast<std::uint16_t>(sndFile.GetModSpecifications().samplesMax - c.free);
    ASSERT_TRUE(sndFile.CopyInstrumentFrom(2, *source.sndFile, 1));
    for (std::uint16_t slot = 2; slot <= lastTaken; slot++)
      ASSERT_EQ(sndFile.m_Samples[slot].m_length, 1u) << "slot " << slot;
    const auto& copied = sndFile.m_Instruments[2]->m_sampleMap;
    EXPECT_EQ(copied[0] != 0, c.free >= 1);
    EXPECT_EQ(copied[40] != 0, c.free >= 2);
    EXPECT_EQ(copied[80] != 0, c.free >= 3);
    const std::vector<std::string> said = SlotMessages(module);
    if (c.message.empty()) {
      EXPECT_TRUE(said.empty()) << said.front();
      continue;
    }
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said.front(), "2 " + c.message);
  }
}

}  // namespace
