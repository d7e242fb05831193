// Ogg pages (layout, checksum, damage) and Vorbis samples decoded from streams that the system's
// Vorbis encoder makes at test time: whole, truncated and imported into a sample slot.
#include "support/allocation_probe.hpp"
#include "support/audio_encoders.hpp"
#include "support/module_loading.hpp"
#include "support/support.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/samples/OggPageMap.hpp"
#include "soundlib/samples/OggStream.hpp"
#include "soundlib/samples/SampleFormatVorbis.hpp"
#include "soundlib/samples/VorbisDecoder.hpp"
#include "soundlib/Sndfile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace Korvane;
using zrk::IO::FileReader;
using Bytes = std::vector<std::uint8_t>;

// A page of the given lacing values with data bytes 0, 1, 2, ... and a correct checksum.
Bytes MakePage(const std::vector<std::uint8_t>& lacing, std::uint32_t sequence = 0, std::uint8_t flags = 0,
               std::uint32_t serial = 0) {
  OggPageInfo info;
  info.header.capturePattern = {'O', 'g', 'g', 'S'};
  info.header.headerType = flags;
  info.header.streamSerial = serial;
  info.header.pageSequence = sequence;
  info.header.segmentCount = static_cast<std::uint8_t>(lacing.size());
  std::copy(lacing.begin(), lacing.end(), info.segmentTable.begin());
  Bytes data(info.GetDataSize());
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i);
  EXPECT_TRUE(UpdateOggPageChecksum(info, data));
  const auto header = info.header.ToBytes();
  Bytes page(header.begin(), header.end());
  page.insert(page.end(), lacing.begin(), lacing.end());
  page.insert(page.end(), data.begin(), data.end());
  return page;
}

TEST(OggPages, ChecksumIsTheOggCrcNotZlibs) {
  const std::string check = "123456789";
  const std::uint32_t crc =
      ogg_crc32_update(0, std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()));
  EXPECT_EQ(crc, 0x89A1897Fu);  // unreflected, initial 0, not inverted
  EXPECT_NE(crc, 0xCBF43926u);  // what zlib's crc32 gives
}

TEST(OggPages, SizesComeFromTheSegmentTable) {
  struct Case {
    std::vector<std::uint8_t> lacing;
    std::uint32_t headerSize, dataSize;
  };
  const Case cases[] = {
      {{}, 27, 0},
      {{10, 0, 3}, 30, 13},
      {std::vector<std::uint8_t>(255, 255), 282, 65025},
  };
  for (const Case& c : cases) {
    const Bytes page = MakePage(c.lacing);
    FileReader file(page);
    OggPageInfo info;
    Bytes data;
    ASSERT_TRUE(ReadOggPage(file, info, &data)) << c.lacing.size() << " segments";
    EXPECT_EQ(info.GetHeaderSize(), c.headerSize);
    EXPECT_EQ(info.GetDataSize(), c.dataSize);
    EXPECT_EQ(info.GetPageSize(), page.size());
    EXPECT_EQ(data.size(), c.dataSize);
    EXPECT_EQ(file.position(), page.size());
  }
}

TEST(OggPages, DamagedPagesFailAndLeaveTheReaderAtThePage) {
  const Bytes good = MakePage({20, 7});
  struct Case {
    const char* what;
    std::size_t offset;  // byte changed, or the page cut there
    bool cut;
  };
  const Case cases[] = {
      {"checksum byte altered", 22, false}, {"data byte altered", good.size() - 1, false},
      {"lacing value altered", 27, false},  {"capture pattern altered", 3, false},
      {"header cut short", 20, true},       {"data cut short", good.size() - 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes page = good;
    if (c.cut)
      page.resize(c.offset);
    else
      page[c.offset] ^= 0x01;
    Bytes file_bytes(5, 0xAA);
    file_bytes.insert(file_bytes.end(), page.begin(), page.end());
    FileReader file(file_bytes);
    file.seek(5);
    OggPageInfo info;
    EXPECT_FALSE(ReadOggPage(file, info));
    EXPECT_EQ(file.position(), 5u);
    EXPECT_FALSE(ReadOggPageAndDiscard(file));
    EXPECT_EQ(file.position(), 5u);
  }
}

TEST(OggPages, JunkAndDamagedPagesAreSkipped) {
  Bytes bytes(100, 'O');  // junk that almost starts a page
  Bytes damaged = MakePage({5}, 1);
  damaged[22] ^= 0xFF;
  bytes.insert(bytes.end(), damaged.begin(), damaged.end());
  const Bytes good = MakePage({9}, 2);
  bytes.insert(bytes.end(), good.begin(), good.end());
  FileReader file(bytes);
  OggPageInfo info;
  Bytes data;
  ASSERT_TRUE(ReadOggPageSkippingJunk(file, info, &data));
  EXPECT_EQ(info.header.pageSequence, 2u);
  EXPECT_EQ(data.size(), 9u);
  EXPECT_EQ(file.bytes_left(), 0u);
  EXPECT_FALSE(ReadOggPageSkippingJunk(file, info));
}

Bytes JoinPages(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}
// The first, an audio and the last page of a stream.
Bytes FirstPageOf(std::uint32_t serial) { return MakePage({30}, 0, OggFirstPageFlag, serial); }
Bytes AudioPageOf(std::uint32_t serial) { return MakePage({255, 40}, 1, 0, serial); }
Bytes LastPageOf(std::uint32_t serial) { return MakePage({12}, 2, OggLastPageFlag, serial); }

// A stream runs from its first page to its last; the file shows whether each that begins ends, or
// that the file ends after whole pages without that, or inside a page: after every stream ended, only
// inside a page that could begin another link.
TEST(OggPages, EndingsTellWhetherEveryStreamEnds) {
  const auto join = JoinPages;
  const auto first = FirstPageOf;
  const auto audio = AudioPageOf;
  const auto last = LastPageOf;
  const Bytes whole = join({first(1), audio(1), last(1)});
  const Bytes cutPage = audio(1);
  const Bytes nextFirst = first(2);
  Bytes damaged = audio(1);
  damaged[40] ^= 0x10;
  struct Case {
    const char* what;
    Bytes file;
    OggEnding ending;
  };
  const Case cases[] = {
      {"one stream from its first page to its last", whole, OggEnding::Whole},
      {"junk after the last page", join({whole, Bytes(9, 'x')}), OggEnding::Whole},
      {"a damaged page between the first and the last", join({first(1), damaged, last(1)}), OggEnding::Whole},
      {"audio pages of a stream whose headers are elsewhere", join({audio(1), last(1)}), OggEnding::Whole},
      {"two streams chained, each ended", join({whole, first(2), audio(2), last(2)}), OggEnding::Whole},
      {"no page", Bytes(5, 'x'), OggEnding::Whole},
      {"the last page without its flag", join({first(1), audio(1)}), OggEnding::WithoutEndPage},
      {"the first page alone", first(1), OggEnding::WithoutEndPage},
      {"a chained stream not ended", join({whole, first(2), audio(2)}), OggEnding::WithoutEndPage},
      {"the same serial begun again and not ended", join({whole, first(1), audio(1)}), OggEnding::WithoutEndPage},
      {"two streams side by side, one ended", join({first(1), first(2), audio(1), last(1), audio(2)}),
       OggEnding::WithoutEndPage},
      {"cut inside the capture pattern", join({whole, Bytes{'O', 'g'}}), OggEnding::InsidePage},
      {"cut inside the header of the next link's first page",
       join({whole, Bytes(nextFirst.begin(), nextFirst.begin() + 20)}), OggEnding::InsidePage},
      {"cut inside the segment table", join({first(1), Bytes(cutPage.begin(), cutPage.begin() + 28)}),
       OggEnding::InsidePage},
      {"cut inside the data", join({first(1), Bytes(cutPage.begin(), cutPage.end() - 1)}), OggEnding::InsidePage},
      {"cut inside the next link's first page", join({whole, Bytes(nextFirst.begin(), nextFirst.end() - 1)}),
       OggEnding::InsidePage},
      // After every stream ended, bytes that could begin no link are junk, as a tag is.
      {"half an audio page after every stream ended", join({whole, Bytes(cutPage.begin(), cutPage.begin() + 50)}),
       OggEnding::Whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OggPageMap pages{FileReader(c.file)};
    EXPECT_EQ(FindOggEnding(OggPageRange{&pages}), c.ending);
  }
}

// What the walk of the pages makes of each entry: W a whole page, J a run of junk, D a run with its
// damaged pages counted (and + for junk it begins with), P a page past the end, p one that whole
// pages follow.
std::string WalkedEntries(OggPageMap& pages) {
  std::string entries;
  for (std::size_t index = 0; const OggMappedPage* page = pages.At(index); index++) {
    switch (page->state) {
    case OggPageState::Whole: entries += "W"; break;
    case OggPageState::Junk: entries += "J"; break;
    case OggPageState::Damaged: entries += "D" + std::to_string(page->pages) + (page->leadingJunk ? "+" : ""); break;
    case OggPageState::PastEnd: entries += page->pagesAfter ? "p" : "P"; break;
    }
  }
  return entries;
}

// Damage is told from a cut by the bytes: a page that fails its check is damaged; one that claims
// more bytes than are left is cut only where the file ends there and no whole page follows it, and
// damaged where the data is a chunk the file holds whole. A page that begins the next link of a
// chain ends the streams before it, and a stream whose last page is damaged is not taken for cut.
TEST(OggPages, DamageIsToldFromACut) {
  const auto join = JoinPages;
  const auto first = FirstPageOf;
  const auto audio = AudioPageOf;
  const auto last = LastPageOf;
  Bytes damagedLast = last(1);
  damagedLast[30] ^= 0x04;
  const Bytes audioPage = audio(1);
  const Bytes cutPage(audioPage.begin(), audioPage.end() - 1);
  Bytes brokenLast = last(1);
  brokenLast[1] = 'x';  // no capture pattern: what is left of it reads as junk
  Bytes overclaiming = audio(1);
  overclaiming[26] = 200;  // its segment table runs into its data, which claims far more than is there
  struct Case {
    const char* what;
    Bytes file;
    OggDataEnd end;
    OggEnding ending;
    const char* entries;
  };
  const Case cases[] = {
      {"the file ends inside a page", join({first(1), cutPage}), OggDataEnd::FileEnd, OggEnding::InsidePage, "WP"},
      {"a whole chunk ends inside a page", join({first(1), cutPage}), OggDataEnd::ChunkEnd, OggEnding::Whole, "WP"},
      {"a page claims more than the file holds, whole pages after it",
       join({first(1), overclaiming, audio(1), last(1)}), OggDataEnd::FileEnd, OggEnding::Whole, "Wp"},
      {"a page claims more than the file holds, none after it", join({first(1), overclaiming}), OggDataEnd::FileEnd,
       OggEnding::InsidePage, "WP"},
      {"the last page damaged", join({first(1), audio(1), damagedLast}), OggDataEnd::FileEnd, OggEnding::Whole, "WWD1"},
      {"a link's last page damaged, the next link whole", join({first(1), damagedLast, first(2), last(2)}),
       OggDataEnd::FileEnd, OggEnding::Whole, "WD1WW"},
      {"a link not ended before the next link's first page", join({first(1), audio(1), first(2), last(2)}),
       OggDataEnd::FileEnd, OggEnding::Whole, "WWWW"},
      {"junk between pages", join({first(1), Bytes(9, 'x'), last(1)}), OggDataEnd::FileEnd, OggEnding::Whole, "WJW"},
      {"a link's last page without its capture pattern, the next link whole",
       join({first(1), audio(1), brokenLast, first(2), last(2)}), OggDataEnd::FileEnd, OggEnding::Whole, "WWJWW"},
      {"the last page without its capture pattern", join({first(1), audio(1), brokenLast}), OggDataEnd::FileEnd,
       OggEnding::Whole, "WWJ"},
      {"junk after the last page", join({first(1), last(1), Bytes(9, 'x')}), OggDataEnd::FileEnd, OggEnding::Whole,
       "WWJ"},
      {"junk, a damaged page and what is left of it between pages",
       join({first(1), Bytes(9, 'x'), damagedLast, Bytes(5, 'y'), audio(1), last(1)}), OggDataEnd::FileEnd,
       OggEnding::Whole, "WD1+WW"},
      {"whole pages without the last, nothing damaged", join({first(1), audio(1)}), OggDataEnd::ChunkEnd,
       OggEnding::WithoutEndPage, "WW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OggPageMap pages{FileReader(c.file)};
    EXPECT_EQ(FindOggEnding(OggPageRange{&pages}, c.end), c.ending);
    EXPECT_EQ(WalkedEntries(pages), c.entries);
  }
}

TEST(VorbisSamples, DecoderValuesBecome8And16BitSamples) {
  struct Case {
    float value;
    std::int16_t expected16;
    std::int8_t expected8;
  };
  const Case cases[] = {
      {1.5f, 32767, 127},
      {1.0f, 32767, 127},
      {-1.0f, -32768, -128},
      {-7.0f, -32768, -128},
      {0.5f, 16384, 64},
      {0.0f, 0, 0},
      {1.0f / 65536, 1, 0},  // half a step of 16 bits rounds away from zero
      {-1.0f / 65536, -1, 0},
      {1.0f / 256, 128, 1},  // half a step of 8 bits
      {-1.0f / 256, -128, -1},
      {0.49999997f / 32768, 0, 0},  // just below half a step
      {std::numeric_limits<float>::quiet_NaN(), 0, 0},
      {std::numeric_limits<float>::infinity(), 32767, 127},
      {-std::numeric_limits<float>::infinity(), -32768, -128},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VorbisSampleTo<std::int16_t>(c.value), c.expected16) << c.value;
    EXPECT_EQ(VorbisSampleTo<std::int8_t>(c.value), c.expected8) << c.value;
  }
}

// --- streams from the system's encoder ------------------------------------------------------------

Bytes EncodeTone(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames) {
  return korvane_test::encode_tone_ogg(rate, channels, frames);
}

class VorbisStreams : public testing::Test {
protected:
  void SetUp() override {
    if (!korvane_test::oggenc_available())
      GTEST_SKIP() << "oggenc is not installed";
  }
};

TEST_F(VorbisStreams, EveryPageOfAnEncodedStreamChecksOut) {
  const Bytes ogg = EncodeTone(8000, 1, 8000);
  ASSERT_FALSE(ogg.empty());
  FileReader file(ogg);
  int pages = 0;
  while (ReadOggPageAndDiscard(file))
    ++pages;
  EXPECT_GE(pages, 3);
  EXPECT_EQ(file.bytes_left(), 0u);
}

TEST_F(VorbisStreams, MonoAndStereoDecodeToTheTone) {
  for (std::uint16_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const std::uint32_t frames = 11025;
    const Bytes ogg = EncodeTone(22050, channels, frames);
    ASSERT_FALSE(ogg.empty());
    FileReader file(ogg);
    VorbisAudio audio;
    ASSERT_TRUE(DecodeVorbisStream(file, audio));
    EXPECT_EQ(audio.sampleRate, 22050u);
    EXPECT_EQ(audio.channels, channels);
    EXPECT_NEAR(static_cast<double>(audio.frames), frames, 2048);
    ASSERT_EQ(audio.samples.size(), audio.frames * channels);
    // A lossy copy of a half-scale tone: the peak is near 16384, and the channels are opposite.
    int peak = 0;
    for (std::uint64_t i = 1000; i < 5000; ++i) {
      peak = std::max(peak, std::abs(int{audio.samples[i * channels]}));
      if (channels == 2) {
        EXPECT_NEAR(audio.samples[i * 2], -audio.samples[i * 2 + 1], 1500) << "frame " << i;
      }
    }
    EXPECT_NEAR(peak, 16384, 1500);
  }
}

// Whether two decodings hold as many values, each within one step of the other.
testing::AssertionResult WithinOneStep(const std::vector<std::int16_t>& reference, const std::int16_t* values,
                                       std::size_t count) {
  if (reference.size() != count)
    return testing::AssertionFailure() << count << " values for the reference's " << reference.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (std::abs(int{reference[i]} - int{values[i]}) > 1)
      return testing::AssertionFailure() << "value " << i << ": " << values[i] << " for " << reference[i];
  }
  return testing::AssertionSuccess();
}

// Every path decodes a stream of the system's encoder to what the reference decoder's tool writes,
// frame for frame within one step (the tool rounds halves to even, the paths away from zero): the
// imported sample holds all of it, the XM's and the MO3's sample the length they declare.
TEST_F(VorbisStreams, EveryPathDecodesAsTheReferenceTool) {
  if (!korvane_test::oggdec_available())
    GTEST_SKIP() << "oggdec is not installed";
  for (const std::uint16_t channels : {1, 2}) {
    for (const std::uint32_t rate : {8000u, 44100u}) {
      SCOPED_TRACE(std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz");
      const Bytes ogg = EncodeTone(rate, channels, 20000);
      ASSERT_FALSE(ogg.empty());
      korvane_test::keep_as_fuzz_seed(ogg);
      const std::vector<std::int16_t> reference = korvane_test::reference_decode_ogg(ogg);
      ASSERT_FALSE(reference.empty());
      const auto frames = static_cast<std::uint32_t>(reference.size() / channels);

      CSoundFile module;
      FileReader file(ogg);
      ASSERT_TRUE(ImportVorbisSampleFile(module, 1, file));
      const SampleRecord& imported = module.m_Samples[1];
      EXPECT_EQ(imported.m_length, frames);
      EXPECT_TRUE(WithinOneStep(reference, imported.Frames<std::int16_t>(), imported.m_length * channels))
          << "sample file";

      korvane_test::Mo3SampleSpec mo3Sample;
      mo3Sample.flags = static_cast<std::uint16_t>(0x3001 | (channels == 2 ? 0x0400 : 0));
      mo3Sample.length = frames;
      mo3Sample.data = ogg;
      const std::pair<const char*, Bytes> modules[] = {
          {"XM", korvane_test::xm_with_ogg_sample(ogg, frames * channels * 2, channels == 2 ? 0x30 : 0x10)},
          {"MO3", korvane_test::mo3_with_samples({mo3Sample})},
      };
      for (const auto& [name, bytes] : modules) {
        const auto loaded = korvane_test::load_module(bytes);
        ASSERT_TRUE(loaded.ok) << name;
        const SampleRecord& sample = loaded.sndFile->m_Samples[1];
        ASSERT_TRUE(sample.HasSampleData()) << name;
        EXPECT_TRUE(WithinOneStep(reference, sample.Frames<std::int16_t>(), sample.m_length * channels)) << name;
      }
    }
  }
}

// A chained file (streams joined end to end, as concatenated files are) imports stream after stream,
// as the reference decoder's tool decodes it: a page that begins a stream of a new serial number
// begins the next stream; the same serial number again continues the stream, as the tool's library
// reads it. A stream of other channels or another rate ends the sample, as it ends the tool's output,
// and the log says so.
TEST_F(VorbisStreams, ChainedFilesImportAsTheReferenceToolDecodesThem) {
  if (!korvane_test::oggdec_available())
    GTEST_SKIP() << "oggdec is not installed";
  const Bytes first = korvane_test::encode_tone_ogg(22050, 1, 9000, 2, 1);
  const Bytes second = korvane_test::encode_tone_ogg(22050, 1, 5000, 2, 2);
  const Bytes third = korvane_test::encode_tone_ogg(22050, 1, 3000, 2, 3);
  const Bytes firstAgain = korvane_test::encode_tone_ogg(22050, 1, 5000, 2, 1);
  const Bytes stereo = korvane_test::encode_tone_ogg(22050, 2, 5000, 2, 4);
  const Bytes otherRate = korvane_test::encode_tone_ogg(44100, 1, 5000, 2, 5);
  const Bytes stereoFirstSerial = korvane_test::encode_tone_ogg(22050, 2, 5000, 2, 1);
  const Bytes otherRateFirstSerial = korvane_test::encode_tone_ogg(44100, 1, 5000, 2, 1);
  for (const Bytes* stream :
       {&first, &second, &third, &firstAgain, &stereo, &otherRate, &stereoFirstSerial, &otherRateFirstSerial})
    ASSERT_FALSE(stream->empty());
  Bytes tag = {'T', 'A', 'G'};  // what some taggers append to any audio file
  tag.resize(128, 'x');
  struct Case {
    const char* what;
    std::vector<const Bytes*> streams;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"two serial numbers", {&first, &second}, {}},
      {"three serial numbers", {&first, &second, &third}, {}},
      {"one serial number twice", {&first, &firstAgain}, {}},
      // The second stream of one serial number continues the first as the tool reads it, with the
      // first stream's headers: its own headers and the audio they do not decode are left out.
      {"one serial number, the second stream stereo", {&first, &stereoFirstSerial}, {}},
      {"one serial number, the second stream at another rate", {&first, &otherRateFirstSerial}, {}},
      {"a tag after the last stream", {&first, &second, &tag}, {}},
      {"a stereo stream after a mono one",
       {&first, &stereo},
       {"2 Sample 1 stops after stream 1 of the file: the next stream has other channels or another rate, or does "
        "not decode"}},
      {"another rate after two streams",
       {&first, &second, &otherRate},
       {"2 Sample 1 stops after stream 2 of the file: the next stream has other channels or another rate, or does "
        "not decode"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes chain;
    for (const Bytes* stream : c.streams)
      chain.insert(chain.end(), stream->begin(), stream->end());
    korvane_test::keep_as_fuzz_seed(chain);
    const std::vector<std::int16_t> reference = korvane_test::reference_decode_ogg(chain);
    ASSERT_FALSE(reference.empty());
    korvane_test::LoadedModule module;
    module.sndFile->SetCustomLog(module.log.get());
    FileReader file(chain);
    ASSERT_TRUE(ImportVorbisSampleFile(*module.sndFile, 1, file));
    const SampleRecord& sample = module.sndFile->m_Samples[1];
    EXPECT_EQ(sample.m_length, reference.size());
    EXPECT_TRUE(WithinOneStep(reference, sample.Frames<std::int16_t>(), sample.m_length));
    EXPECT_EQ(module.log->messages, c.messages);
  }
}

// Where each page of a stream ends.
std::vector<std::size_t> PageEnds(const Bytes& ogg) {
  FileReader pages(ogg);
  std::vector<std::size_t> ends;
  while (ReadOggPageAndDiscard(pages))
    ends.push_back(pages.position());
  return ends;
}

// A page of one packet (`data`, under 255 x 255 bytes) with a correct checksum.
Bytes PageOf(const Bytes& data, std::uint32_t serial, std::uint32_t sequence, std::uint8_t flags) {
  OggPageInfo info;
  info.header.capturePattern = {'O', 'g', 'g', 'S'};
  info.header.headerType = flags;
  info.header.streamSerial = serial;
  info.header.pageSequence = sequence;
  std::size_t segments = 0;
  for (std::size_t left = data.size();; left -= 255) {
    info.segmentTable[segments++] = static_cast<std::uint8_t>(std::min<std::size_t>(left, 255));
    if (left < 255)
      break;
  }
  info.header.segmentCount = static_cast<std::uint8_t>(segments);
  EXPECT_TRUE(UpdateOggPageChecksum(info, data));
  const auto header = info.header.ToBytes();
  Bytes page(header.begin(), header.end());
  page.insert(page.end(), info.segmentTable.begin(), info.segmentTable.begin() + static_cast<std::ptrdiff_t>(segments));
  page.insert(page.end(), data.begin(), data.end());
  return page;
}

// The pages of a skeleton stream (its head packet, one bone naming a Vorbis stream, its end), as some
// tools write one before the streams it describes.
struct SkeletonPages {
  Bytes head, bone, end;
};
SkeletonPages Skeleton(std::uint32_t serial, std::uint32_t vorbisSerial) {
  Bytes head = {'f', 'i', 's', 'h', 'e', 'a', 'd', 0, 3, 0, 0, 0};  // version 3.0
  head.resize(64, 0);
  Bytes bone = {'f', 'i', 's', 'b', 'o', 'n', 'e', 0, 44, 0, 0, 0};  // offset of the message fields
  for (int i = 0; i < 4; i++)
    bone.push_back(static_cast<std::uint8_t>(vorbisSerial >> (8 * i)));
  bone.resize(52, 0);
  const std::string field = "Content-Type: audio/vorbis\r\n";
  bone.insert(bone.end(), field.begin(), field.end());
  return {PageOf(head, serial, 0, OggFirstPageFlag), PageOf(bone, serial, 1, 0),
          PageOf({}, serial, 2, OggLastPageFlag)};
}

// A file whose first stream is a skeleton, the Vorbis stream multiplexed after it as some tools write
// it, imports that Vorbis stream through every import call, as the reference decoder's tool decodes
// it; a file of a skeleton alone holds no Vorbis stream and is refused with that reason.
TEST_F(VorbisStreams, ASkeletonBeforeTheVorbisStreamImportsAsTheReferenceTool) {
  if (!korvane_test::oggdec_available())
    GTEST_SKIP() << "oggdec is not installed";
  const Bytes ogg = korvane_test::encode_tone_ogg(44100, 1, 44100, 2, 7);
  ASSERT_FALSE(ogg.empty());
  const std::vector<std::size_t> ends = PageEnds(ogg);
  ASSERT_GE(ends.size(), 3u);
  const SkeletonPages skeleton = Skeleton(0x5EE1, 7);
  // Every stream's first page first, then the skeleton's bone and end before the Vorbis headers go on.
  Bytes file = skeleton.head;
  file.insert(file.end(), ogg.begin(), ogg.begin() + static_cast<std::ptrdiff_t>(ends[0]));
  file.insert(file.end(), skeleton.bone.begin(), skeleton.bone.end());
  file.insert(file.end(), skeleton.end.begin(), skeleton.end.end());
  file.insert(file.end(), ogg.begin() + static_cast<std::ptrdiff_t>(ends[0]), ogg.end());
  korvane_test::keep_as_fuzz_seed(file);
  const std::vector<std::int16_t> reference = korvane_test::reference_decode_ogg(file);
  ASSERT_EQ(reference.size(), 44100u);
  Bytes skeletonOnly = skeleton.head;
  for (const Bytes* page : {&skeleton.bone, &skeleton.end})
    skeletonOnly.insert(skeletonOnly.end(), page->begin(), page->end());

  struct Call {
    const char* name;
    std::function<bool(CSoundFile&, FileReader&)> import;
  };
  const Call calls[] = {
      {"Vorbis import", [](CSoundFile& module, FileReader& f) { return ImportVorbisSampleFile(module, 1, f); }},
      {"sample file", [](CSoundFile& module, FileReader& f) { return module.ImportSampleFile(1, f, false, true); }},
      {"sample file as instrument",
       [](CSoundFile& module, FileReader& f) { return module.ImportSampleFileAsInstrument(1, f, false); }},
      {"instrument file", [](CSoundFile& module, FileReader& f) { return module.ImportInstrumentFile(1, f, false); }},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    korvane_test::LoadedModule module;
    module.sndFile->SetCustomLog(module.log.get());
    FileReader reader(file);
    ASSERT_TRUE(call.import(*module.sndFile, reader));
    const SampleRecord& sample = module.sndFile->m_Samples[1];
    EXPECT_TRUE(WithinOneStep(reference, sample.Frames<std::int16_t>(), sample.m_length));
    EXPECT_EQ(module.log->messages, std::vector<std::string>{});

    korvane_test::LoadedModule other;
    other.sndFile->SetCustomLog(other.log.get());
    FileReader alone(skeletonOnly);
    EXPECT_FALSE(call.import(*other.sndFile, alone));
    EXPECT_EQ(other.log->messages,
              std::vector<std::string>{"2 Sample 1 not imported: the Ogg file holds no Vorbis stream"});
  }
}

// A module's Vorbis sample that is a chain of streams decodes as the sample-file import decodes the
// same bytes, link after link, as the reference decoder's tool does: the XM's and the MO3's sample
// the length they state.
TEST_F(VorbisStreams, ChainedSamplesInModulesDecodeAsTheImport) {
  if (!korvane_test::oggdec_available())
    GTEST_SKIP() << "oggdec is not installed";
  Bytes chain = korvane_test::encode_tone_ogg(44100, 1, 44100, 2, 1);
  const Bytes second = korvane_test::encode_tone_ogg(44100, 1, 44100, 2, 2);
  ASSERT_FALSE(chain.empty());
  ASSERT_FALSE(second.empty());
  chain.insert(chain.end(), second.begin(), second.end());
  const std::vector<std::int16_t> reference = korvane_test::reference_decode_ogg(chain);
  ASSERT_EQ(reference.size(), 88200u);
  CSoundFile imported;
  FileReader file(chain);
  ASSERT_TRUE(ImportVorbisSampleFile(imported, 1, file));
  ASSERT_EQ(imported.m_Samples[1].m_length, 88200u);
  EXPECT_TRUE(WithinOneStep(reference, imported.m_Samples[1].Frames<std::int16_t>(), 88200));

  korvane_test::Mo3SampleSpec mo3Sample;
  mo3Sample.flags = 0x3001;  // Vorbis, 16-bit
  mo3Sample.length = 88200;
  mo3Sample.data = chain;
  const std::pair<const char*, Bytes> modules[] = {
      {"XM", korvane_test::xm_with_ogg_sample(chain, 88200 * 2, 0x10)},
      {"MO3", korvane_test::mo3_with_samples({mo3Sample})},
  };
  for (const auto& [name, bytes] : modules) {
    SCOPED_TRACE(name);
    const auto loaded = korvane_test::load_module(bytes);
    ASSERT_TRUE(loaded.ok);
    const SampleRecord& sample = loaded.sndFile->m_Samples[1];
    ASSERT_EQ(sample.m_length, 88200u);
    const std::int16_t* values = sample.Frames<std::int16_t>();
    EXPECT_TRUE(std::equal(values, values + 88200, imported.m_Samples[1].Frames<std::int16_t>()));
    EXPECT_EQ(loaded.log->messages, std::vector<std::string>{});
  }
}

// The links of a chained file decode one after the other, and only one link's decoder is open at a
// time: a link's set-up may take tables of thousands of times its bytes, so that links held open
// together would take that for every link of the file.
TEST_F(VorbisStreams, ChainedLinksHoldOneDecoderAtATime) {
  if (!korvane_test::AllocationProbe::available())
    GTEST_SKIP() << "needs the sanitizer's allocation hooks";
  korvane_test::VorbisStreamShape shape;
  shape.channels = 2;
  shape.shortBlockExponent = 13;
  shape.longBlockExponent = 13;
  shape.bigCodebooks = 2;
  shape.bigCodebookBits = 16;
  shape.silentPackets = 4;
  const auto importPeak = [](const Bytes& ogg, std::uint64_t& frames) {
    korvane_test::LoadedModule module;
    FileReader file(ogg);
    const korvane_test::AllocationProbe probe;
    EXPECT_TRUE(ImportVorbisSampleFile(*module.sndFile, 1, file));
    frames = module.sndFile->m_Samples[1].m_length;
    return probe.peak();
  };
  std::uint64_t linkFrames = 0;
  const std::size_t linkPeak = importPeak(korvane_test::vorbis_stream(shape).Whole(), linkFrames);
  ASSERT_GT(linkFrames, 0u);
  constexpr std::uint32_t kLinks = 16;
  Bytes chain;
  for (std::uint32_t link = 0; link < kLinks; link++) {
    shape.serial = 0x100 + link;
    const Bytes stream = korvane_test::vorbis_stream(shape).Whole();
    chain.insert(chain.end(), stream.begin(), stream.end());
  }
  std::uint64_t chainFrames = 0;
  const std::size_t chainPeak = importPeak(chain, chainFrames);
  EXPECT_EQ(chainFrames, linkFrames * kLinks);
  // One link's decoder, the whole sample's buffer, and the reading of the chain's pages.
  EXPECT_LT(chainPeak, linkPeak + chainFrames * 4 + (std::size_t{1} << 20));
}

// Rewrites the flags of the page that starts at `pageStart` and gives it its checksum again.
void SetPageFlags(Bytes& ogg, std::size_t pageStart, std::uint8_t flags) {
  OggPageInfo info;
  info.header =
      OggPageHeader::FromBytes(std::span<const std::uint8_t, OggPageHeaderSize>(&ogg[pageStart], OggPageHeaderSize));
  std::copy_n(&ogg[pageStart + OggPageHeaderSize], info.header.segmentCount, info.segmentTable.begin());
  info.header.headerType = flags;
  ASSERT_TRUE(UpdateOggPageChecksum(info, std::span(&ogg[pageStart + info.GetHeaderSize()], info.GetDataSize())));
  const auto header = info.header.ToBytes();
  std::copy(header.begin(), header.end(), ogg.begin() + static_cast<std::ptrdiff_t>(pageStart));
}

// Where the last page of a stream starts.
std::size_t LastPageStart(const Bytes& ogg) {
  FileReader pages(ogg);
  std::size_t start = 0;
  while (pages.bytes_left() > 0) {
    start = pages.position();
    if (!ReadOggPageAndDiscard(pages))
      break;
  }
  return start;
}

// A stream whose pages are all there but whose last lacks its flag (a writer that left it out, or a
// file cut after a page) imports every frame, as the reference decoder's tool decodes it, and the log
// says what the file shows: no last page, so it may be cut.
TEST_F(VorbisStreams, AStreamWithoutItsLastPageFlagImportsWholeAndMayBeCut) {
  if (!korvane_test::oggdec_available())
    GTEST_SKIP() << "oggdec is not installed";
  Bytes ogg = EncodeTone(22050, 1, 9000);
  ASSERT_FALSE(ogg.empty());
  SetPageFlags(ogg, LastPageStart(ogg), 0);
  const std::vector<std::int16_t> reference = korvane_test::reference_decode_ogg(ogg);
  ASSERT_EQ(reference.size(), 9000u);
  korvane_test::LoadedModule module;
  module.sndFile->SetCustomLog(module.log.get());
  FileReader file(ogg);
  ASSERT_TRUE(ImportVorbisSampleFile(*module.sndFile, 1, file));
  const SampleRecord& sample = module.sndFile->m_Samples[1];
  EXPECT_TRUE(WithinOneStep(reference, sample.Frames<std::int16_t>(), sample.m_length));
  EXPECT_EQ(module.log->messages, std::vector<std::string>{"2 Sample 1 may be truncated: the file holds 9000 frames "
                                                           "and no end-of-stream page"});
}

// A module's Vorbis sample whose stream is cut, inside a whole module or with the module's file,
// decodes what its pages give, never its bytes as sample data (noise at full scale), and the log says
// how much of the length the sample states is there: the XM reader keeps that length with the rest
// silent, the MO3 reader keeps what decoded. The file ending inside the stream cuts it; a whole
// module's chunk that ends after a whole page holds a stream stored cut; one that ends inside a page
// holds that page damaged, and the log says so instead. A stream whose last page lacks only its flag
// holds all the sample states, and says nothing.
TEST_F(VorbisStreams, CutStreamsInModulesDecodeWhatTheirPagesGiveAndSaySo) {
  constexpr std::uint32_t kFrames = 20000;
  const Bytes ogg = EncodeTone(22050, 1, kFrames);
  ASSERT_FALSE(ogg.empty());
  struct Reader {
    const char* name;
    std::function<Bytes(const Bytes&)> module;
    bool keepsLength;
  };
  const Reader readers[] = {
      {"XM", [](const Bytes& stream) { return korvane_test::xm_with_ogg_sample(stream, kFrames * 2, 0x10); }, true},
      {"MO3",
       [](const Bytes& stream) {
         korvane_test::Mo3SampleSpec sample;
         sample.flags = 0x3001;  // Vorbis, 16-bit
         sample.length = kFrames;
         sample.data = stream;
         return korvane_test::mo3_with_samples({sample});
       },
       false},
  };
  const std::regex truncated(
      "2 Sample 1 is truncated: the file holds ([0-9]+) of the 20000 frames it describes"
      "(; what is missing is silent)?");
  const std::string notLoaded = "2 Sample 1 not loaded: the file holds none of the 20000 frames it describes";
  const std::string firstPageDamaged = "2 Sample 1 not loaded: the first page of its Ogg stream is damaged";
  const std::string headersDamaged = "2 Sample 1 not loaded: the headers of its Ogg Vorbis stream are damaged";
  const std::string pageDamaged =
      "2 Sample 1: a damaged page of its Ogg stream was skipped; the frames it held are lost";
  const std::vector<std::size_t> pageEnds = PageEnds(ogg);
  std::vector<std::size_t> keeps = pageEnds;
  keeps.pop_back();
  for (std::size_t keep = 5; keep < ogg.size(); keep += 97)
    keeps.push_back(keep);
  Bytes withoutLastFlag = ogg;
  SetPageFlags(withoutLastFlag, LastPageStart(ogg), 0);

  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    const Bytes wholeModule = reader.module(ogg);
    ASSERT_TRUE(std::equal(ogg.rbegin(), ogg.rend(), wholeModule.rbegin()));  // the stream ends the file
    const auto whole = korvane_test::load_module(wholeModule);
    ASSERT_TRUE(whole.ok);
    const SampleRecord& wholeSample = whole.sndFile->m_Samples[1];
    ASSERT_EQ(wholeSample.m_length, kFrames);
    EXPECT_EQ(whole.log->messages, std::vector<std::string>{});
    const std::int16_t* wholeValues = wholeSample.Frames<std::int16_t>();

    const auto unflagged = korvane_test::load_module(reader.module(withoutLastFlag));
    EXPECT_EQ(unflagged.sndFile->m_Samples[1].m_length, kFrames);
    EXPECT_EQ(unflagged.log->messages, std::vector<std::string>{});

    for (const std::size_t keep : keeps) {
      for (const bool fileCut : {false, true}) {
        SCOPED_TRACE(std::string(fileCut ? "module file cut" : "stream cut inside the module") + ", " +
                     std::to_string(keep) + " bytes of the stream kept");
        const auto loaded = korvane_test::load_module_unkept(
            fileCut ? Bytes(wholeModule.begin(), wholeModule.end() - static_cast<std::ptrdiff_t>(ogg.size() - keep))
                    : reader.module(Bytes(ogg.begin(), ogg.begin() + static_cast<std::ptrdiff_t>(keep))));
        ASSERT_TRUE(loaded.ok);
        if (std::string(reader.name) == "XM") {
          EXPECT_EQ(loaded.sndFile->m_modFormat.type, "oxm");
        }
        const SampleRecord& sample = loaded.sndFile->m_Samples[1];
        const bool damage = !fileCut && std::find(pageEnds.begin(), pageEnds.end(), keep) == pageEnds.end();
        if (damage) {
          ASSERT_EQ(loaded.log->messages.size(), 1u);
          const std::string& message = loaded.log->messages[0];
          if (!sample.HasSampleData()) {
            EXPECT_TRUE(message == firstPageDamaged || message == headersDamaged || message == pageDamaged) << message;
            continue;
          }
          EXPECT_EQ(message, pageDamaged);
          ASSERT_GE(sample.m_length, 1u);
          const std::int16_t* values = sample.Frames<std::int16_t>();
          std::size_t held = sample.m_length;  // what decoded, before the silence the XM reader keeps
          while (held > 0 && values[held - 1] == 0)
            held--;
          EXPECT_TRUE(std::equal(values, values + held, wholeValues));
          if (!reader.keepsLength) {
            EXPECT_LT(sample.m_length, kFrames);
          }
          continue;
        }
        std::optional<std::uint32_t> held;
        bool restSilent = false;
        for (const std::string& message : loaded.log->messages) {
          std::smatch match;
          EXPECT_EQ(message.find("unsupported codec"), std::string::npos) << message;
          if (std::regex_match(message, match, truncated)) {
            held = static_cast<std::uint32_t>(std::stoul(match[1]));
            restSilent = match[2].matched;
          } else if (message == notLoaded) {
            held = 0;
          }
        }
        ASSERT_TRUE(held) << (loaded.log->messages.empty() ? "no message" : loaded.log->messages.back());
        ASSERT_LT(*held, kFrames);
        if (!sample.HasSampleData()) {
          EXPECT_EQ(*held, 0u);
          continue;
        }
        EXPECT_EQ(restSilent, reader.keepsLength);
        ASSERT_EQ(sample.m_length, reader.keepsLength ? kFrames : *held);
        const std::int16_t* values = sample.Frames<std::int16_t>();
        EXPECT_TRUE(std::equal(values, values + *held, wholeValues));
        EXPECT_TRUE(std::all_of(values + *held, values + sample.m_length, [](std::int16_t v) { return v == 0; }));
      }
    }
  }
}

// The set-ups the encoder writes at every quality cost a plain frame's work (three stages over
// partitions of 16 or 32 values, a coupling step), so that their streams keep the whole bound of
// frames per byte, and decode whole, as the reference decoder's tool does.
TEST_F(VorbisStreams, EveryQualityDecodesWholeAsTheReferenceTool) {
  if (!korvane_test::oggdec_available())
    GTEST_SKIP() << "oggdec is not installed";
  for (int quality = -1; quality <= 10; quality++) {
    for (const std::uint16_t channels : {1, 2}) {
      for (const std::uint32_t rate : {8000u, 44100u}) {
        SCOPED_TRACE("quality " + std::to_string(quality) + ", " + std::to_string(channels) + " channels at " +
                     std::to_string(rate) + " Hz");
        const Bytes ogg = korvane_test::encode_tone_ogg(rate, channels, 6000, quality);
        ASSERT_FALSE(ogg.empty());
        OggPageMap pages{FileReader(ogg)};
        OggPageRange headers{&pages};
        VorbisDecoder decoder;
        ASSERT_TRUE(decoder.Open(headers));
        EXPECT_EQ(decoder.FrameWork(), 1u);
        const std::vector<std::int16_t> reference = korvane_test::reference_decode_ogg(ogg);
        FileReader file(ogg);
        VorbisAudio audio;
        ASSERT_TRUE(DecodeVorbisStream(file, audio));
        EXPECT_FALSE(audio.truncated);
        EXPECT_TRUE(WithinOneStep(reference, audio.samples.data(), audio.samples.size()));
      }
    }
  }
}

TEST_F(VorbisStreams, ATruncatedStreamEndsCleanly) {
  const Bytes whole = EncodeTone(8000, 1, 16000);
  ASSERT_FALSE(whole.empty());
  FileReader wholeFile(whole);
  VorbisAudio complete;
  ASSERT_TRUE(DecodeVorbisStream(wholeFile, complete));

  // Cut inside the headers, inside the audio pages and just before the end.
  for (std::size_t keep : {std::size_t{30}, whole.size() / 2, whole.size() * 3 / 4, whole.size() - 1}) {
    SCOPED_TRACE(keep);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
    FileReader file(cut);
    VorbisAudio audio;
    if (DecodeVorbisStream(file, audio)) {
      EXPECT_LT(audio.frames, complete.frames);
      EXPECT_EQ(audio.samples.size(), audio.frames);
      EXPECT_TRUE(std::equal(audio.samples.begin(), audio.samples.end(), complete.samples.begin()));
    }
  }
}

TEST_F(VorbisStreams, ImportFillsTheSampleSlot) {
  const Bytes ogg = EncodeTone(22050, 2, 4000);
  ASSERT_FALSE(ogg.empty());
  CSoundFile module;
  FileReader file(ogg);
  ASSERT_TRUE(ImportVorbisSampleFile(module, 3, file));
  const SampleRecord& sample = module.m_Samples[3];
  EXPECT_EQ(sample.m_flags & (SampleFlag16Bit | SampleFlagStereo), SampleFlag16Bit | SampleFlagStereo);
  EXPECT_EQ(sample.m_c5Rate, 22050u);
  EXPECT_NEAR(sample.m_length, 4000, 2048);
  ASSERT_NE(sample.m_data, nullptr);

  // The sample-file dispatcher reaches the same import and counts the slot.
  FileReader again(ogg);
  ASSERT_TRUE(module.ImportSampleFile(7, again, false, true));
  EXPECT_EQ(module.m_Samples[7].m_length, sample.m_length);
  EXPECT_EQ(module.GetNumSamples(), 7);
}

// Sets a 32-bit value in the comment header (offset counted from its packet type byte) and gives
// the page a correct checksum again, so that only the decoder's own checks can refuse it.
Bytes PatchCommentHeader(Bytes ogg, std::size_t offset, std::uint32_t value) {
  const std::string marker = "\x03vorbis";
  const auto at = std::search(ogg.begin(), ogg.end(), marker.begin(), marker.end());
  EXPECT_NE(at, ogg.end());
  const std::size_t field = static_cast<std::size_t>(at - ogg.begin()) + offset;
  for (int i = 0; i < 4; ++i)
    ogg[field + i] = static_cast<std::uint8_t>(value >> (8 * i));

  const std::string capture = "OggS";
  const auto pageStart = std::find_end(ogg.begin(), at, capture.begin(), capture.end()) - ogg.begin();
  OggPageInfo info;
  info.header =
      OggPageHeader::FromBytes(std::span<const std::uint8_t, OggPageHeaderSize>(&ogg[pageStart], OggPageHeaderSize));
  std::copy_n(&ogg[pageStart + OggPageHeaderSize], info.header.segmentCount, info.segmentTable.begin());
  const std::span<const std::uint8_t> data(&ogg[pageStart + info.GetHeaderSize()], info.GetDataSize());
  EXPECT_TRUE(UpdateOggPageChecksum(info, data));
  const auto header = info.header.ToBytes();
  std::copy(header.begin(), header.end(), ogg.begin() + pageStart);
  return ogg;
}

TEST_F(VorbisStreams, CommentLengthsBeyondTheHeaderAreRefusedWithoutAllocatingThem) {
  const Bytes ogg = EncodeTone(8000, 1, 2000);
  ASSERT_FALSE(ogg.empty());
  const std::uint32_t vendorLength =
      ogg[std::search(ogg.begin(), ogg.end(), std::begin("\x03vorbis"), std::end("\x03vorbis") - 1) - ogg.begin() + 7];
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"vendor length 2 GiB", 7, 0x7FFFFFF0u},
      {"vendor length negative as int", 7, 0xFFFFFFFFu},
      {"comment count 2^28", 11 + vendorLength, 0x10000000u},
      {"comment count negative as int", 11 + vendorLength, 0x80000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes damaged = PatchCommentHeader(ogg, c.offset, c.value);
    FileReader file(damaged);
    VorbisAudio audio;
    const korvane_test::AllocationProbe probe;
    EXPECT_FALSE(DecodeVorbisStream(file, audio));
    if (korvane_test::AllocationProbe::available()) {
      EXPECT_LT(probe.largest(), 1u << 20);
    }
  }
}

TEST_F(VorbisStreams, DamagedStreamsDecodeOrFailCleanly) {
  // Bit flips and cuts anywhere, headers included; the decoder must neither crash nor leak.
  const Bytes ogg = EncodeTone(8000, 1, 8000);
  ASSERT_FALSE(ogg.empty());
  std::uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
  for (int round = 0; round < 150; ++round) {
    Bytes damaged = ogg;
    const int flips = 1 + static_cast<int>(next() % 16);
    for (int f = 0; f < flips; ++f)
      damaged[next() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (next() % 8));
    if (round % 3 == 0)
      damaged.resize(next() % damaged.size());
    FileReader file(damaged);
    VorbisAudio audio;
    if (DecodeVorbisStream(file, audio)) {
      EXPECT_EQ(audio.samples.size(), audio.frames * audio.channels);
    }
  }
}

TEST(VorbisSamples, AnOggStreamThatIsNotVorbisLeavesTheSlotAlone) {
  Bytes bytes = MakePage({30});
  const Bytes second = MakePage({200, 200}, 1);
  bytes.insert(bytes.end(), second.begin(), second.end());
  CSoundFile module;
  module.m_Samples[1].m_length = 123;
  FileReader file(bytes);
  EXPECT_FALSE(ImportVorbisSampleFile(module, 1, file));
  EXPECT_EQ(module.m_Samples[1].m_length, 123u);
  FileReader empty;
  EXPECT_FALSE(ImportVorbisSampleFile(module, 1, empty));
}

}  // namespace
