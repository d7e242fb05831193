// Importing instrument files, and sample files as instruments, into a playing song while one
// allocation fails: each import either gives what an unfailed one gives, or fails and leaves every
// instrument, sample, map and count as it was. The songs play on after each failure under the
// sanitizers' watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "library/allocation_failure/allocation_sweep.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/it_writer.hpp"
#include "support/module_loading.hpp"
#include "support/render_check.hpp"
#include "support/sample_file_writer.hpp"
#include "support/xm_writer.hpp"

namespace {

using namespace Korvane;
using Bytes = std::vector<std::uint8_t>;

Bytes Ramp(std::uint32_t bytes, std::uint8_t step) {
  Bytes data(bytes);
  for (std::uint32_t i = 0; i < bytes; i++)
    data[i] = static_cast<std::uint8_t>(i * step + 1);
  return data;
}

// An IT song (or an own-format one, which plays FM instruments) of three samples and three
// instruments. Instrument 1 plays sample 1 below middle C and sample 3 (its own) from there; 2 and 3
// share sample 2. Instrument 1 continues its old notes in the background.
Bytes ItSong(bool ownFormat) {
  korvane_test::ItFileSpec spec;
  if (ownFormat) {
    spec.magic = "krz.";
    spec.cwtv = 0x888;  // a version without song data after the patterns
  }
  spec.flags |= 0x04;  // instruments
  for (std::uint8_t n = 0; n < 3; n++) {
    korvane_test::ItSampleSpec sample;
    sample.name = "sample " + std::to_string(n + 1);
    sample.flags = 0x01 | 0x10;  // data, loop
    sample.length = sample.loopEnd = 3000;
    sample.data = Ramp(3000, static_cast<std::uint8_t>(n + 3));
    spec.samples.push_back(sample);
    Bytes instrument = korvane_test::it_instrument_record("instrument " + std::to_string(n + 1));
    for (std::size_t key = 0; key < 120; key++)
      instrument[0x41 + 2 * key] = n == 0 ? (key < 60 ? 1 : 3) : 2;
    spec.instruments.push_back(instrument);
  }
  korvane_test::ItPatternSpec pattern;
  pattern.entries = {
      {0, 0, 60, 1, std::nullopt, std::nullopt},
      {0, 1, 60, 2, std::nullopt, std::nullopt},
      {1, 0, 48, 1, std::nullopt, std::nullopt},
      {2, 0, 62, 1, std::nullopt, std::nullopt},
  };
  spec.patterns = {pattern};
  return korvane_test::build_it(spec);
}

// An XM song of two instruments of one sample each, instrument 1 playing on channel 1.
Bytes XmSong() {
  korvane_test::XmFileSpec spec;
  for (std::uint8_t n = 0; n < 2; n++) {
    korvane_test::XmInstrumentSpec instrument;
    instrument.name = "instrument " + std::to_string(n + 1);
    korvane_test::XmSampleSpec sample;
    sample.name = "sample " + std::to_string(n + 1);
    sample.lengthBytes = sample.loopLengthBytes = 2000;
    sample.flags = 0x01;
    sample.data = Ramp(2000, static_cast<std::uint8_t>(n + 1));
    instrument.samples.push_back(sample);
    spec.instruments.push_back(instrument);
  }
  korvane_test::XmFileSpec::Pattern pattern;
  pattern.packed = {0x83, 49, 1, 0x80, 0x80, 0x80};
  for (int row = 1; row < 64; row++)
    pattern.packed.insert(pattern.packed.end(), 4, 0x80);
  spec.patterns = {pattern};
  return korvane_test::build_xm(spec);
}

// The song loaded and playing: instrument 1 of the IT song gets a volume envelope, a fade-out and
// new-note action "continue", so that its notes sound on in the background.
korvane_test::LoadedModule PlayingSong(bool it, bool ownFormat = false) {
  korvane_test::LoadedModule song = korvane_test::load_module_unkept(it ? ItSong(ownFormat) : XmSong());
  EXPECT_TRUE(song.ok);
  InstrumentRecord& instrument = *song.sndFile->m_Instruments[1];
  instrument.m_volumeEnvelope.m_points = {{0, 64}, {10, 32}, {40, 16}};
  instrument.m_volumeEnvelope.m_flags |= EnvelopeEnabled;
  instrument.m_fadeOut = 1536;
  if (it)
    instrument.m_newNoteAction = NnaContinue;
  korvane_test::render_frames(*song.sndFile, it ? 14000 : 3000);
  const auto& channels = song.sndFile->m_PlayState.channels;
  EXPECT_NE(channels[0].length, 0u);
  if (it) {
    EXPECT_TRUE(std::any_of(channels.begin() + song.sndFile->GetNumChannels(), channels.end(),
                            [](const ChannelState& channel) { return channel.length != 0; }))
        << "no voice in the background";
  }
  return song;
}

void DumpEnvelope(std::ostream& text, const char* name, const Envelope& envelope) {
  text << ", " << name << " envelope " << int{envelope.m_flags};
  for (const EnvelopePoint& point : envelope.m_points)
    text << " " << point.tick << ":" << int{point.value};
}

// Everything an import may change: the counts, each instrument with its settings, envelopes and
// maps, each sample with its settings, names and data, and whether the song has an FM chip.
std::string SlotsOf(const CSoundFile& sndFile) {
  std::ostringstream text;
  text << sndFile.m_nInstruments << " instruments, " << sndFile.m_nSamples << " samples, "
       << (sndFile.m_opl != nullptr ? "an FM chip" : "no FM chip") << "\n";
  for (std::uint16_t ins = 1; ins <= MaxInstruments; ins++) {
    const InstrumentRecord* instrument = sndFile.m_Instruments[ins].get();
    if (instrument == nullptr) {
      if (ins <= sndFile.m_nInstruments)
        text << "instrument " << ins << ": none\n";
      continue;
    }
    text << "instrument " << ins << ": '" << std::string(instrument->m_name, sizeof(instrument->m_name)).c_str()
         << "', fade " << instrument->m_fadeOut << ", NNA " << int{instrument->m_newNoteAction} << ", volume "
         << instrument->m_globalVolume << ", notes "
         << korvane_test::hash_of(instrument->m_noteMap, sizeof(instrument->m_noteMap)) << ", samples";
    // In runs of keys that play the same slot: "1x60 3x60 0x8".
    for (std::size_t key = 0; key < std::size(instrument->m_sampleMap);) {
      std::size_t end = key;
      while (end < std::size(instrument->m_sampleMap) && instrument->m_sampleMap[end] == instrument->m_sampleMap[key])
        end++;
      text << " " << instrument->m_sampleMap[key] << "x" << end - key;
      key = end;
    }
    DumpEnvelope(text, "volume", instrument->m_volumeEnvelope);
    DumpEnvelope(text, "panning", instrument->m_panningEnvelope);
    DumpEnvelope(text, "pitch", instrument->m_pitchEnvelope);
    text << "\n";
  }
  for (std::uint16_t slot = 1; slot <= MaxSamples; slot++) {
    const SampleRecord& sample = sndFile.m_Samples[slot];
    if (slot > sndFile.m_nSamples && sample.m_data == nullptr && sndFile.m_szNames[slot][0] == '\0')
      continue;
    text << "sample " << slot << ": '" << std::string(sndFile.m_szNames[slot].data(), MaxNameLength).c_str() << "', "
         << sample.m_length << " frames, flags " << sample.m_flags << ", rate " << sample.m_c5Rate << ", loop "
         << sample.m_loopStart << "-" << sample.m_loopEnd << ", data "
         << (sample.m_data != nullptr ? korvane_test::hash_of(sample.m_data, sample.DataSizeBytes()) : 0) << "\n";
  }
  return text.str();
}

void Sweep(bool it, const std::function<bool(CSoundFile&)>& call) {
  korvane_test::sweep_allocations([it] { return PlayingSong(it); }, SlotsOf, call, 12000);
}

// Cut inside the last sample's data: the sample headers are whole.
Bytes CutInData(Bytes file) {
  file.resize(file.size() - 3);
  return file;
}

struct InstrumentFile {
  const char* name;
  Bytes bytes;
};

std::vector<InstrumentFile> InstrumentFiles() {
  korvane_test::XiSample first{{1, 9, 17, 25, 33, 41}, "xi one"}, second{{-5, 3, 11, 19, 27, 35, 43}, "xi two"},
      third{{2, 4, 6, 8, 10, 12, 14, 16}, "xi three"};
  std::vector<std::uint8_t> xiMap(96, 0);
  for (std::size_t key = 0; key < 96; key++)
    xiMap[key] = static_cast<std::uint8_t>(key / 32);
  const Bytes xi = korvane_test::xi_file({first, second, third}, xiMap);
  korvane_test::PatchSample low, high;
  low.data = Ramp(40, 5);
  low.high = 261626;
  low.scaleFactor = 1024;
  high.data = Ramp(60, 7);
  high.low = 261627;
  high.scaleFactor = 1024;
  high.name = "high";
  const Bytes patch = korvane_test::patch_file({low, high});
  const Bytes iti = korvane_test::iti_file(3);
  return {
      {"ITI", iti},
      {"cut ITI", CutInData(iti)},
      {"XI", xi},
      {"cut XI", CutInData(xi)},
      {"GF1 patch", patch},
      {"cut GF1 patch", CutInData(patch)},
      {"16-bit WAV", korvane_test::wav_file(korvane_test::wav_format(1, 1, 8000, 2, 16), Ramp(800, 9))},
  };
}

}  // namespace

// Every instrument import entry point, over instrument files whole and cut, into an instrument of the
// song and into a new one, of a playing IT song and a playing XM song.
TEST(InstrumentImportOutOfMemory, ImportGivesTheWholeInstrumentOrLeavesTheSong) {
  using Entry = std::function<bool(CSoundFile&, std::uint16_t, zrk::IO::FileReader&)>;
  const std::vector<std::pair<const char*, Entry>> entries = {
      {"ImportInstrumentFile",
       [](CSoundFile& sndFile, std::uint16_t slot, zrk::IO::FileReader& file) {
         return sndFile.ImportInstrumentFile(slot, file, false);
       }},
      {"ImportSampleFileAsInstrument",
       [](CSoundFile& sndFile, std::uint16_t slot, zrk::IO::FileReader& file) {
         return sndFile.ImportSampleFileAsInstrument(slot, file, false);
       }},
  };
  for (const bool it : {true, false}) {
    const std::uint16_t newSlot = it ? 4 : 3;
    for (std::size_t e = 0; e < entries.size(); e++) {
      const auto& [entryName, entry] = entries[e];
      for (const InstrumentFile& file : InstrumentFiles()) {
        // Only the instrument-file dispatcher reads instrument files as instruments.
        const bool instrumentFile = std::string(file.name).find("WAV") == std::string::npos;
        if (instrumentFile && e != 0)
          continue;
        for (const std::uint16_t slot : {std::uint16_t{1}, newSlot}) {
          SCOPED_TRACE(testing::Message() << (it ? "IT" : "XM") << " song, " << entryName << ", " << file.name
                                          << " into instrument " << slot);
          Sweep(it, [&bytes = file.bytes, &entry = entry, slot](CSoundFile& sndFile) {
            zrk::IO::FileReader reader(bytes);
            return entry(sndFile, slot, reader);
          });
        }
      }
    }
  }
}

// FM instruments into a playing own-format song that has none, through every call that may make the
// FM chip: a call that fails after the chip was made for its FM sample (at the PCM sample after it
// in an ITI file, at the new instrument, at the copy's later allocations) leaves the song without
// the chip, as it leaves every slot.
TEST(InstrumentImportOutOfMemory, FailedFmImportLeavesTheChipAsItWas) {
  Bytes pcm = korvane_test::its_header(3000, 0x01, 0x01, "pcm");
  pcm.resize(pcm.size() + 3000, 0x11);
  const Bytes iti = korvane_test::iti_file_of({korvane_test::its_fm_file("fm"), pcm});
  const Bytes sbi = korvane_test::sbi_file("Organ");
  const Bytes itsFm = korvane_test::its_fm_file("fm");
  korvane_test::LoadedModule source = korvane_test::load_module_unkept(ItSong(true));
  ASSERT_TRUE(source.ok);
  source.sndFile->m_Samples[2].SetOplInstrument(true, korvane_test::kHeldSinePatch);
  const CSoundFile& from = *source.sndFile;
  const auto instrumentFile = [](const Bytes& bytes, std::uint16_t instrument) {
    return [&bytes, instrument](CSoundFile& sndFile) {
      zrk::IO::FileReader file(bytes);
      return sndFile.ImportInstrumentFile(instrument, file, false);
    };
  };
  const auto sampleFile = [](const Bytes& bytes) {
    return [&bytes](CSoundFile& sndFile) {
      zrk::IO::FileReader file(bytes);
      return sndFile.ImportSampleFile(1, file, false, true);
    };
  };
  const std::vector<std::pair<const char*, std::function<bool(CSoundFile&)>>> calls = {
      {"ITI into instrument 1", instrumentFile(iti, 1)},
      {"ITI into a new instrument", instrumentFile(iti, 4)},
      {"SBI as instrument 1",
       [&sbi](CSoundFile& sndFile) {
         zrk::IO::FileReader file(sbi);
         return sndFile.ImportSampleFileAsInstrument(1, file, false);
       }},
      {"SBI as sample 1", sampleFile(sbi)},
      {"ITS as sample 1", sampleFile(itsFm)},
      {"sample copy", [&from](CSoundFile& sndFile) { return sndFile.CopySampleFrom(1, from, 2); }},
      {"instrument copy", [&from](CSoundFile& sndFile) { return sndFile.CopyInstrumentFrom(1, from, 2); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    korvane_test::sweep_allocations([] { return PlayingSong(true, true); }, SlotsOf, call, 12000);
  }
}
