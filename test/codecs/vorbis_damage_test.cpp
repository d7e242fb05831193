// Damage inside Ogg Vorbis streams and chains of streams, through every path that decodes them: the
// sample-file import, an XM's Ogg-packed sample and an MO3's Vorbis sample. Each decodes the bytes as
// the reference decoder's tool reading a pipe does (the same frames, each value within one step),
// says once what damage lost, and calls a stream cut only where the file ends inside its data.
#include "support/audio_encoders.hpp"
#include "support/module_loading.hpp"
#include "support/support.hpp"
#include "support/vorbis_paths.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/samples/OggStream.hpp"
#include "soundlib/samples/SampleFormatVorbis.hpp"
#include "soundlib/samples/VorbisDecoder.hpp"
#include "soundlib/Sndfile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Korvane;
using zrk::IO::FileReader;
using Bytes = std::vector<std::uint8_t>;
using korvane_test::decode_vorbis_through;
using korvane_test::DecodedSample;
using korvane_test::vorbis_path_name;
using korvane_test::VorbisPath;
using korvane_test::within_one_step;

class VorbisDamage : public testing::Test {
protected:
  void SetUp() override {
    if (!korvane_test::oggenc_available() || !korvane_test::oggdec_available())
      GTEST_SKIP() << "oggenc and oggdec (vorbis-tools) are not installed";
  }
};

// Where each page of a stream starts, the end of the last one included.
std::vector<std::size_t> PageStarts(const Bytes& ogg) {
  FileReader pages(ogg);
  std::vector<std::size_t> starts{0};
  while (ReadOggPageAndDiscard(pages))
    starts.push_back(pages.position());
  return starts;
}

Bytes Join(std::initializer_list<const Bytes*> parts) {
  Bytes out;
  for (const Bytes* part : parts)
    out.insert(out.end(), part->begin(), part->end());
  return out;
}

// The message with {lost}, {added} or {told} filled in: the frames `decoded` falls short of `whole` or
// runs beyond it.
std::string WithFrames(std::string message, std::size_t whole, std::size_t decoded) {
  // {told}: what the count says of the difference, whichever way it goes.
  if (const std::size_t at = message.find("{told}"); at != std::string::npos) {
    const auto lost = static_cast<std::int64_t>(whole) - static_cast<std::int64_t>(decoded);
    message.replace(at, 6,
                    lost == 0  ? "no frames are lost"
                    : lost > 0 ? std::to_string(lost) + " frames are lost"
                               : std::to_string(-lost) + " frames are added");
  }
  if (const std::size_t at = message.find("{lost}"); at != std::string::npos)
    message.replace(at, 6, std::to_string(static_cast<std::int64_t>(whole) - static_cast<std::int64_t>(decoded)));
  if (const std::size_t at = message.find("{added}"); at != std::string::npos)
    message.replace(at, 7, std::to_string(static_cast<std::int64_t>(decoded) - static_cast<std::int64_t>(whole)));
  return message;
}

// Flips one bit of the byte at `at`: the page that holds it fails its check.
Bytes Flipped(Bytes ogg, std::size_t at) {
  ogg[at] ^= 0x10;
  return ogg;
}

// A first page whose segment count is changed claims other bytes as its segment table and data: more
// than the stream holds from 106 segments on. In a module whose sample chunk is whole, that page is
// damaged, not cut, whatever the count: the sample stays silent and the log says its first page is
// damaged, never that its codec is unsupported; its bytes are never played as sample data.
TEST_F(VorbisDamage, EverySegmentCountOfAFirstPageInAWholeChunkIsDamage) {
  const Bytes ogg = korvane_test::encode_tone_ogg(8000, 1, 8000);
  ASSERT_FALSE(ogg.empty());
  ASSERT_EQ(ogg[26], 1);
  const std::string damaged = "2 Sample 1 not loaded: the first page of its Ogg stream is damaged";
  for (int count = 0; count < 256; count++) {
    if (count == 1)
      continue;
    Bytes changed = ogg;
    changed[26] = static_cast<std::uint8_t>(count);
    for (const VorbisPath path : {VorbisPath::XM, VorbisPath::MO3}) {
      SCOPED_TRACE(std::string(vorbis_path_name(path)) + ", segment count " + std::to_string(count));
      const DecodedSample decoded = decode_vorbis_through(path, changed, 8000);
      EXPECT_TRUE(decoded.values.empty());
      EXPECT_EQ(decoded.messages, std::vector<std::string>{damaged});
    }
  }
}

// A damaged page after the headers is skipped, as the tool skips it (it says "hole in data"), also
// where it ends a link of a chain or is a link's only audio page: the next link's first page starts
// the next link whether or not the link before it ended. The log says once what was lost, in frames
// where the pages after the damage tell it, and never that the file is cut.
TEST_F(VorbisDamage, DamagedPagesAreSkippedAsTheReferenceToolSkipsThem) {
  const Bytes one = korvane_test::encode_tone_ogg(44100, 1, 132300, 2, 1);
  const Bytes first = korvane_test::encode_tone_ogg(44100, 1, 13230, 2, 1);
  const Bytes middle = korvane_test::encode_tone_ogg(44100, 1, 2205, 2, 2);
  const Bytes last = korvane_test::encode_tone_ogg(44100, 1, 8820, 2, 3);
  for (const Bytes* stream : {&one, &first, &middle, &last})
    ASSERT_FALSE(stream->empty());
  const std::vector<std::size_t> onePages = PageStarts(one);
  const std::vector<std::size_t> firstPages = PageStarts(first);
  const std::vector<std::size_t> middlePages = PageStarts(middle);
  ASSERT_EQ(middlePages.size(), 4u);  // identification, the other headers, one audio page
  const Bytes chain = Join({&first, &middle, &last});
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  const Case cases[] = {
      {"a data byte of the first audio page", Flipped(one, onePages[2] + 100),
       "2 Sample 1: a damaged page of its Ogg stream was skipped; {lost} frames are lost"},
      {"the checksum of a chain's first link's last page", Flipped(chain, firstPages[firstPages.size() - 2] + 22),
       "2 Sample 1: a damaged page of its Ogg stream was skipped; the frames it held are lost"},
      {"the only audio page of a chain's middle link", Flipped(chain, first.size() + middlePages[2] + 60),
       "2 Sample 1: a damaged page of its Ogg stream was skipped; the frames it held are lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    korvane_test::keep_as_fuzz_seed(c.file);
    const std::vector<std::int16_t> reference = korvane_test::reference_decode_ogg(c.file);
    ASSERT_FALSE(reference.empty());
    const std::string message = WithFrames(c.message, 132300, reference.size());
    for (const VorbisPath path : {VorbisPath::Import, VorbisPath::XM, VorbisPath::MO3}) {
      SCOPED_TRACE(vorbis_path_name(path));
      const DecodedSample decoded = decode_vorbis_through(path, c.file, static_cast<std::uint32_t>(reference.size()));
      EXPECT_TRUE(within_one_step(reference, decoded.values));
      EXPECT_EQ(decoded.messages, std::vector<std::string>{message});
    }
  }
}

// A chain's links are taken by the frames they decode, not by the most their packets could give, so
// that a module's sample that states the tool's count of a chain holds all of it. Links whose headers
// are those of the link before decode with its tables as with their own, and links of another set-up
// between them with theirs.
TEST_F(VorbisDamage, ChainsStatedAtTheirDecodedLengthDecodeWhole) {
  const Bytes a = korvane_test::encode_tone_ogg(22050, 1, 9000, 2, 1);
  const Bytes b = korvane_test::encode_tone_ogg(22050, 1, 5000, 2, 2);
  const Bytes c = korvane_test::encode_tone_ogg(22050, 1, 300, 2, 3);
  const Bytes otherSetup = korvane_test::encode_tone_ogg(22050, 1, 5000, 8, 4);
  for (const Bytes* stream : {&a, &b, &c, &otherSetup})
    ASSERT_FALSE(stream->empty());
  Bytes many;
  for (int link = 0; link < 20; link++)
    many = Join({&many, link % 2 == 0 ? &c : &b});
  const std::pair<const char*, Bytes> chains[] = {
      {"three links, the last short", Join({&a, &b, &c})},
      {"twenty links", many},
      {"links of two set-ups in turn", Join({&a, &otherSetup, &b, &otherSetup, &c})},
  };
  for (const auto& [what, chain] : chains) {
    SCOPED_TRACE(what);
    const std::vector<std::int16_t> reference = korvane_test::reference_decode_ogg(chain);
    ASSERT_FALSE(reference.empty());
    for (const VorbisPath path : {VorbisPath::Import, VorbisPath::XM, VorbisPath::MO3}) {
      SCOPED_TRACE(vorbis_path_name(path));
      const DecodedSample decoded = decode_vorbis_through(path, chain, static_cast<std::uint32_t>(reference.size()));
      EXPECT_TRUE(within_one_step(reference, decoded.values));
      EXPECT_EQ(decoded.messages, std::vector<std::string>{});
    }
  }
}

// A link whose headers are damaged ends the sample, as it stops the tool, and the log says so: with
// another link after it, the link is not cut, whether or not its last page is there.
TEST_F(VorbisDamage, ALinkWithDamagedHeadersBeforeAnotherEndsTheSampleAndSaysSo) {
  const Bytes first = korvane_test::encode_tone_ogg(22050, 1, 9000, 2, 1);
  const Bytes second = korvane_test::encode_noise_ogg(22050, 1, 30000, 2);
  const Bytes third = korvane_test::encode_tone_ogg(22050, 1, 3000, 2, 3);
  for (const Bytes* stream : {&first, &second, &third})
    ASSERT_FALSE(stream->empty());
  const std::vector<std::size_t> pages = PageStarts(second);
  ASSERT_GE(pages.size(), 5u);  // the identification header, the other headers, two audio pages
  // The page of the comment and set-up headers damaged, a whole audio page, the last page missing.
  Bytes spoilt = Flipped(second, pages[1] + 100);
  spoilt.erase(spoilt.begin() + static_cast<std::ptrdiff_t>(pages[3]), spoilt.end());
  const Bytes chain = Join({&first, &spoilt, &third});
  const std::vector<std::int16_t> reference = korvane_test::reference_decode_ogg(chain);
  ASSERT_EQ(reference.size(), 9000u);
  const DecodedSample decoded = decode_vorbis_through(VorbisPath::Import, chain, 0);
  EXPECT_TRUE(within_one_step(reference, decoded.values));
  EXPECT_EQ(decoded.messages, std::vector<std::string>{"2 Sample 1 stops after stream 1 of the file: the next stream "
                                                       "has other channels or another rate, or does not decode"});
}

// Sets the granule position of the page at `start` and gives it its checksum again.
void SetGranule(Bytes& ogg, std::size_t start, std::int64_t granule) {
  OggPageInfo info;
  info.header =
      OggPageHeader::FromBytes(std::span<const std::uint8_t, OggPageHeaderSize>(&ogg[start], OggPageHeaderSize));
  std::copy_n(&ogg[start + OggPageHeaderSize], info.header.segmentCount, info.segmentTable.begin());
  info.header.granulePosition = static_cast<std::uint64_t>(granule);
  ASSERT_TRUE(UpdateOggPageChecksum(info, std::span(&ogg[start + info.GetHeaderSize()], info.GetDataSize())));
  const auto header = info.header.ToBytes();
  std::copy(header.begin(), header.end(), ogg.begin() + static_cast<std::ptrdiff_t>(start));
}

// The positions of the pages around a damaged one are the file's word: at their extremes the frames
// they tell lost stay defined arithmetic (the sanitizers watch), and the frames decoded are the tool's.
TEST_F(VorbisDamage, ExtremePositionsAroundDamageDecodeAsTheReferenceTool) {
  const Bytes ogg = korvane_test::encode_noise_ogg(22050, 1, 30000, 5);
  ASSERT_FALSE(ogg.empty());
  const std::vector<std::size_t> pages = PageStarts(ogg);
  ASSERT_GE(pages.size(), 5u);  // the identification header, the other headers, two audio pages
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();
  const std::pair<std::int64_t, std::int64_t> positions[] = {
      {kHighest, kLowest + 1}, {kLowest + 1, kHighest}, {-2, kHighest}, {kHighest, 100}};
  for (const auto& [before, after] : positions) {
    SCOPED_TRACE(std::to_string(before) + " before the damaged page, " + std::to_string(after) + " after it");
    Bytes file = ogg;
    SetGranule(file, pages[2], before);
    SetGranule(file, pages[3], after);
    // A third audio page, damaged, between the two: the first audio page again under a later number.
    Bytes damaged(ogg.begin() + static_cast<std::ptrdiff_t>(pages[2]),
                  ogg.begin() + static_cast<std::ptrdiff_t>(pages[3]));
    damaged[100] ^= 0x10;
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(pages[3]), damaged.begin(), damaged.end());
    const std::vector<std::int16_t> reference = korvane_test::reference_decode_ogg(file);
    const DecodedSample decoded = decode_vorbis_through(VorbisPath::Import, file, 0);
    EXPECT_TRUE(within_one_step(reference, decoded.values));
  }
}

// An MO3 sample whose audio pages take their headers from another sample's stream skips a damaged
// page as the tool skips it in the whole stream, and says what it took.
TEST_F(VorbisDamage, DamagedPagesOfSamplesSharingHeadersAreSkippedAndSaid) {
  const Bytes ogg = korvane_test::encode_noise_ogg(22050, 1, 30000, 9);
  ASSERT_FALSE(ogg.empty());
  const std::vector<std::size_t> pages = PageStarts(ogg);
  ASSERT_GE(pages.size(), 5u);  // the identification header, the other headers, two audio pages
  const Bytes damaged = Flipped(ogg, pages[2] + 200);
  const std::vector<std::int16_t> reference = korvane_test::reference_decode_ogg(damaged);
  ASSERT_FALSE(reference.empty());
  korvane_test::Mo3SampleSpec owner;
  owner.flags = 0x3001;  // Vorbis, 16-bit
  owner.length = 30000;
  owner.data = ogg;
  korvane_test::Mo3SampleSpec sharing;
  sharing.flags = 0x7001;  // Vorbis with the headers of another sample, 16-bit
  sharing.length = static_cast<std::uint32_t>(reference.size());
  sharing.data.assign(damaged.begin() + static_cast<std::ptrdiff_t>(pages[2]), damaged.end());
  sharing.encoderDelay = static_cast<std::uint16_t>(pages[2]);  // the size of the headers
  sharing.sharedHeader = -1;
  const auto loaded = korvane_test::load_module(korvane_test::mo3_with_samples({owner, sharing}));
  ASSERT_TRUE(loaded.ok);
  const SampleRecord& sample = loaded.sndFile->m_Samples[2];
  ASSERT_TRUE(sample.HasSampleData());
  EXPECT_TRUE(within_one_step(reference, std::vector<std::int16_t>(sample.Frames<std::int16_t>(),
                                                                   sample.Frames<std::int16_t>() + sample.m_length)));
  EXPECT_EQ(loaded.log->messages,
            std::vector<std::string>{"2 Sample 2: a damaged page of its Ogg stream was skipped; " +
                                     std::to_string(30000 - reference.size()) + " frames are lost"});
}

// Gives the page at `start` another header through `change`, and its checksum again, so that only the
// Ogg library's rules for taking a page can tell it.
void RewritePageHeader(Bytes& ogg, std::size_t start, const std::function<void(OggPageHeader&)>& change) {
  OggPageInfo info;
  info.header =
      OggPageHeader::FromBytes(std::span<const std::uint8_t, OggPageHeaderSize>(&ogg[start], OggPageHeaderSize));
  std::copy_n(&ogg[start + OggPageHeaderSize], info.header.segmentCount, info.segmentTable.begin());
  change(info.header);
  ASSERT_TRUE(UpdateOggPageChecksum(info, std::span(&ogg[start + info.GetHeaderSize()], info.GetDataSize())));
  const auto header = info.header.ToBytes();
  std::copy(header.begin(), header.end(), ogg.begin() + static_cast<std::ptrdiff_t>(start));
}

// Page `page` of the pages that start at `starts` (the end of the last one included).
Bytes PageOf(const Bytes& ogg, const std::vector<std::size_t>& starts, std::size_t page) {
  return Bytes(ogg.begin() + static_cast<std::ptrdiff_t>(starts[page]),
               ogg.begin() + static_cast<std::ptrdiff_t>(starts[page + 1]));
}

// The pages in the order given, as indices into `starts`.
Bytes Reordered(const Bytes& ogg, const std::vector<std::size_t>& starts, const std::vector<std::size_t>& order) {
  Bytes out;
  for (const std::size_t page : order) {
    const Bytes bytes = PageOf(ogg, starts, page);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// Two streams grouped in one link: their pages in turns, so that both begin before either goes on.
Bytes Grouped(const Bytes& first, const Bytes& second) {
  const std::vector<std::size_t> firstStarts = PageStarts(first);
  const std::vector<std::size_t> secondStarts = PageStarts(second);
  Bytes out;
  for (std::size_t page = 0; page + 1 < std::max(firstStarts.size(), secondStarts.size()); page++) {
    for (const auto& [stream, starts] : {std::pair(&first, &firstStarts), std::pair(&second, &secondStarts)}) {
      if (page + 1 < starts->size()) {
        const Bytes bytes = PageOf(*stream, *starts, page);
        out.insert(out.end(), bytes.begin(), bytes.end());
      }
    }
  }
  return out;
}

// What a module's sample holds of the tool's values when it states `stated` frames: MO3 what decodes
// up to that, XM that length with what decodes and silence after it; the import what decodes.
testing::AssertionResult HoldsTheReference(VorbisPath path, const std::vector<std::int16_t>& reference,
                                           const std::vector<std::int16_t>& values, std::size_t stated) {
  std::size_t length = reference.size();
  if (path == VorbisPath::MO3)
    length = std::min(reference.size(), stated);
  else if (path == VorbisPath::XM && !reference.empty())
    length = stated;
  if (values.size() != length)
    return testing::AssertionFailure() << values.size() << " values for " << length;
  for (std::size_t i = 0; i < length; ++i) {
    const int expected = i < reference.size() ? reference[i] : 0;
    if (std::abs(expected - int{values[i]}) > 1)
      return testing::AssertionFailure() << "value " << i << ": " << values[i] << " for " << expected;
  }
  return testing::AssertionSuccess();
}

// A page of a two-link chain changed with a right checksum, left out, repeated or moved: the Ogg
// library refuses it or takes it out of sequence, as oggdec reading a pipe says ("hole in data").
// Every path decodes what oggdec decodes and says once what was skipped, and the frames that lost or
// added where the pages after it tell them. Damaged header pages read as damaged headers, of the
// first link or of the link the sample stops before; never as another codec or a cut. The modules
// state the chain's length before the change.
TEST_F(VorbisDamage, PagesTheOggLibraryRefusesAreSaidWithTheFramesTheyChanged) {
  const Bytes first = korvane_test::encode_noise_ogg(22050, 1, 30000, 1);
  const Bytes second = korvane_test::encode_noise_ogg(22050, 1, 15000, 2);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  const Bytes chain = Join({&first, &second});
  const std::vector<std::size_t> starts = PageStarts(chain);
  // Link 1: identification, comment and set-up, two audio pages; link 2: the headers, one audio page.
  ASSERT_EQ(starts.size(), 8u);
  ASSERT_EQ(starts[4], first.size());
  const std::vector<std::int16_t> clean = korvane_test::reference_decode_ogg(chain);
  ASSERT_EQ(clean.size(), 45000u);

  const auto changed = [&](std::size_t page, const std::function<void(OggPageHeader&)>& change) {
    Bytes file = chain;
    RewritePageHeader(file, starts[page], change);
    return file;
  };
  const auto version = [](OggPageHeader& h) { h.version = 1; };
  const auto continued = [](OggPageHeader& h) { h.headerType ^= OggContinuedFlag; };
  const auto firstFlag = [](OggPageHeader& h) { h.headerType ^= OggFirstPageFlag; };
  const auto serial = [](OggPageHeader& h) { h.streamSerial += 100; };
  const auto number = [](OggPageHeader& h) { h.pageSequence += 1; };
  const auto between = [&](const Bytes& bytes) {
    Bytes file = first;
    file.insert(file.end(), bytes.begin(), bytes.end());
    file.insert(file.end(), second.begin(), second.end());
    return file;
  };
  const std::string damaged = "2 Sample 1: a damaged page of its Ogg stream was skipped; ";
  const std::string outOfOrder = "2 Sample 1: pages of its Ogg stream are missing, repeated or out of order; ";
  const std::string headers = "the headers of its Ogg Vorbis stream are damaged";
  const std::string stops =
      "2 Sample 1 stops after stream 1 of the file: the next stream has other channels or "
      "another rate, or does not decode";
  struct Case {
    const char* what;
    Bytes file;
    std::string message;  // {lost} and {added}: the frames oggdec decodes fewer or more
  };
  const Case cases[] = {
      // Audio pages of the first link.
      {"an audio page of version 1", changed(2, version), damaged + "{lost} frames are lost"},
      {"an audio page that says it goes on with a packet", changed(2, continued), damaged + "{lost} frames are lost"},
      {"an audio page of another serial number", changed(2, serial), damaged + "{lost} frames are lost"},
      {"an audio page left out", Reordered(chain, starts, {0, 1, 3, 4, 5, 6}), outOfOrder + "{lost} frames are lost"},
      {"an audio page twice", Reordered(chain, starts, {0, 1, 2, 2, 3, 4, 5, 6}),
       outOfOrder + "{added} frames are added"},
      {"two audio pages swapped", Reordered(chain, starts, {0, 1, 3, 2, 4, 5, 6}),
       outOfOrder + "{added} frames are added"},
      {"an audio page numbered as the next", changed(2, number), outOfOrder + "{added} frames are added"},
      {"the link's last page without its continued flag", changed(3, continued), damaged + "{lost} frames are lost"},
      {"the link's last page of version 1", changed(3, version), damaged + "the frames it held are lost"},
      {"the link's last page left out", Reordered(chain, starts, {0, 1, 2, 4, 5, 6}),
       outOfOrder + "the frames they held are lost"},
      {"an audio page flagged as a stream's first", changed(2, firstFlag), ""},
      // The second link.
      {"the next link's first page without its flag", changed(4, firstFlag),
       "2 Sample 1: 3 damaged pages of its Ogg stream were skipped; the frames they held are lost"},
      {"the next link's first page left out", Reordered(chain, starts, {0, 1, 2, 3, 5, 6}),
       "2 Sample 1: 2 damaged pages of its Ogg stream were skipped; the frames they held are lost"},
      {"the next link's audio page of version 1", changed(6, version), damaged + "the frames it held are lost"},
      {"the next link's audio page twice", Reordered(chain, starts, {0, 1, 2, 3, 4, 5, 6, 6}),
       outOfOrder + "{added} frames are added"},
      {"the next link's first page of version 1", changed(4, version), stops},
      {"the next link's first page of another serial number", changed(4, serial), stops},
      {"the next link's set-up page of another serial number", changed(5, serial), stops},
      {"the next link's set-up page left out", Reordered(chain, starts, {0, 1, 2, 3, 4, 6}), stops},
      {"the next link's set-up and audio pages swapped", Reordered(chain, starts, {0, 1, 2, 3, 4, 6, 5}), stops},
      // Bytes between the links after every stream of the first ended: no page is lost.
      {"a tag between the links", between(Bytes(128, 'T')), ""},
      {"4 KB of zeros between the links", between(Bytes(4096, 0)), ""},
      {"junk between the links", between(Bytes(1000, 0x5A)), ""},
      // The first link's header pages.
      {"the first page of version 1", changed(0, version), headers},
      {"the first page that says it goes on with a packet", changed(0, continued), headers},
      {"the first page without its flag", changed(0, firstFlag), headers},
      {"the first page of another serial number", changed(0, serial), headers},
      {"the first page left out", Reordered(chain, starts, {1, 2, 3, 4, 5, 6}), headers},
      {"the first two pages swapped", Reordered(chain, starts, {1, 0, 2, 3, 4, 5, 6}), headers},
      {"the set-up page of version 1", changed(1, version), headers},
      {"the set-up page that says it goes on with a packet", changed(1, continued), headers},
      {"the set-up page of another serial number", changed(1, serial), headers},
      {"the set-up page left out", Reordered(chain, starts, {0, 2, 3, 4, 5, 6}), headers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    korvane_test::keep_as_fuzz_seed(c.file);
    const std::vector<std::int16_t> reference = korvane_test::reference_decode_ogg(c.file);
    const std::string message = WithFrames(c.message, clean.size(), reference.size());
    for (const VorbisPath path : {VorbisPath::Import, VorbisPath::XM, VorbisPath::MO3}) {
      SCOPED_TRACE(vorbis_path_name(path));
      const DecodedSample decoded = decode_vorbis_through(path, c.file, static_cast<std::uint32_t>(clean.size()));
      EXPECT_TRUE(HoldsTheReference(path, reference, decoded.values, clean.size()));
      std::string expected = message;
      if (message == headers)
        expected = path == VorbisPath::Import
                       ? "2 Sample 1 not imported: the headers of the Ogg Vorbis stream are damaged"
                       : "2 Sample 1 not loaded: " + headers;
      EXPECT_EQ(decoded.messages, expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
    }
  }
}

// A link's Vorbis stream is looked for among the pages that begin the link's streams, as the tool
// looks: where a header page that begins no stream comes first, the link does not decode and the tool
// stops there; a first page the Ogg library refuses is stepped over. And a link ends at the first page
// of another stream once any page of its own passed, also one flagged as beginning a stream.
TEST_F(VorbisDamage, LinksAndTheirHeadersAreFoundAsTheToolFindsThem) {
  const Bytes a = korvane_test::encode_noise_ogg(22050, 1, 9000, 4);
  const Bytes b = korvane_test::encode_noise_ogg(22050, 1, 4000, 1);
  const Bytes c = korvane_test::encode_noise_ogg(22050, 1, 9000, 1);
  for (const Bytes* stream : {&a, &b, &c})
    ASSERT_FALSE(stream->empty());
  const std::vector<std::size_t> bPages = PageStarts(b);
  ASSERT_EQ(bPages.size(), 4u);  // identification, comment and set-up, audio
  const auto setUpFlagged = [&](Bytes chain, std::size_t bStart) {
    RewritePageHeader(chain, bStart + bPages[1], [](OggPageHeader& h) { h.headerType |= OggFirstPageFlag; });
    return chain;
  };
  const Bytes linkAfter = Join({&a, &b, &a});  // the third link of a serial number of its own
  const Bytes sameSerialAfter = Join({&a, &b, &c});
  Bytes refusedFirst = linkAfter;
  RewritePageHeader(refusedFirst, a.size(), [](OggPageHeader& h) { h.version = 1; });
  refusedFirst = Flipped(Flipped(refusedFirst, a.size() + bPages[1] + 100), a.size() + bPages[2] + 100);
  const std::pair<const char*, Bytes> cases[] = {
      {"the set-up page flagged as a first page and the audio page damaged, another link after",
       Flipped(setUpFlagged(linkAfter, a.size()), a.size() + bPages[2] + 100)},
      {"the identification page damaged and the set-up page flagged as a first page, a link of that serial "
       "number after",
       Flipped(setUpFlagged(sameSerialAfter, a.size()), a.size() + 40)},
      {"the identification page of version 1 and the other pages damaged: the next link's first page is "
       "among those that begin the link",
       refusedFirst},
  };
  for (const auto& [what, file] : cases) {
    SCOPED_TRACE(what);
    const std::vector<std::int16_t> reference = korvane_test::reference_decode_ogg(file);
    ASSERT_FALSE(reference.empty());
    for (const VorbisPath path : {VorbisPath::Import, VorbisPath::XM, VorbisPath::MO3}) {
      SCOPED_TRACE(vorbis_path_name(path));
      EXPECT_TRUE(HoldsTheReference(path, reference, decode_vorbis_through(path, file, 18000).values, 18000));
    }
  }
}

// The two streams of noise (mono, 22,050 Hz) that cases join or damage: 30,000 frames under serial
// number 1 and 15,000 under 2, with where their pages start; empty where the encoder fails.
struct TwoStreams {
  Bytes first;
  Bytes second;
  std::vector<std::size_t> firstPages;
  std::vector<std::size_t> secondPages;
};

TwoStreams TwoNoiseStreams() {
  TwoStreams streams{
      korvane_test::encode_noise_ogg(22050, 1, 30000, 1), korvane_test::encode_noise_ogg(22050, 1, 15000, 2), {}, {}};
  if (!streams.first.empty() && !streams.second.empty()) {
    streams.firstPages = PageStarts(streams.first);
    streams.secondPages = PageStarts(streams.second);
  }
  return streams;
}

// Damage that took none of the stream's frames says so, and a tag after the pages keeps a loss told
// exactly: a damaged page of another stream of a grouped file after the decoded stream ended.
TEST_F(VorbisDamage, DamageThatTookNoFramesSaysSo) {
  const auto [decoded, other, decodedPages, otherPages] = TwoNoiseStreams();
  ASSERT_FALSE(decoded.empty() || other.empty());
  // Both streams begin, then the first's pages, then the other's.
  Bytes grouped = PageOf(decoded, decodedPages, 0);
  const Bytes otherFirst = PageOf(other, otherPages, 0);
  grouped.insert(grouped.end(), otherFirst.begin(), otherFirst.end());
  grouped.insert(grouped.end(), decoded.begin() + static_cast<std::ptrdiff_t>(decodedPages[1]), decoded.end());
  const std::size_t otherAfterEnd = grouped.size();
  grouped.insert(grouped.end(), other.begin() + static_cast<std::ptrdiff_t>(otherPages[1]), other.end());
  Bytes tagged = Flipped(decoded, decodedPages[2] + 100);
  tagged.insert(tagged.end(), 128, 'T');
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  const Case cases[] = {
      {"a page of the other stream damaged after the decoded one ended", Flipped(grouped, otherAfterEnd + 100),
       "2 Sample 1: a damaged page of its Ogg stream was skipped; no frames are lost"},
      {"the other stream's last page damaged", Flipped(grouped, grouped.size() - 50),
       "2 Sample 1: a damaged page of its Ogg stream was skipped; no frames are lost"},
      {"a damaged audio page and a tag after the last page", tagged,
       "2 Sample 1: a damaged page of its Ogg stream was skipped; {lost} frames are lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::int16_t> reference = korvane_test::reference_decode_ogg(c.file);
    ASSERT_FALSE(reference.empty());
    const std::string message = WithFrames(c.message, 30000, reference.size());
    for (const VorbisPath path : {VorbisPath::Import, VorbisPath::XM, VorbisPath::MO3}) {
      SCOPED_TRACE(vorbis_path_name(path));
      const DecodedSample result = decode_vorbis_through(path, c.file, 30000);
      EXPECT_TRUE(HoldsTheReference(path, reference, result.values, 30000));
      EXPECT_EQ(result.messages, std::vector<std::string>{message});
    }
  }
}

// An MO3 file that ends inside the capture pattern of a sample's Ogg data says the sample is cut, as
// where it ends later in the data, and never that the codec is unsupported.
TEST_F(VorbisDamage, AnMO3CutInsideTheCapturePatternSaysOnlyTheCut) {
  const Bytes ogg = korvane_test::encode_noise_ogg(22050, 1, 30000, 1);
  ASSERT_FALSE(ogg.empty());
  korvane_test::Mo3SampleSpec sample;
  sample.flags = 0x3001;  // Vorbis, 16-bit
  sample.length = 30000;
  sample.data = ogg;
  const Bytes mo3 = korvane_test::mo3_with_samples({sample});
  const std::size_t dataStart = mo3.size() - ogg.size();
  ASSERT_TRUE(std::equal(ogg.begin(), ogg.begin() + 4, mo3.begin() + static_cast<std::ptrdiff_t>(dataStart)));
  for (const std::size_t into : {1, 3, 4, 100}) {
    SCOPED_TRACE(std::to_string(into) + " bytes into the data");
    const Bytes cut(mo3.begin(), mo3.begin() + static_cast<std::ptrdiff_t>(dataStart + into));
    const auto loaded = korvane_test::load_module_unkept(cut);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.log->messages,
              (std::vector<std::string>{"2 Sample 1 not loaded: the file holds none of the 30000 frames it describes",
                                        "2 the file ends " + std::to_string(ogg.size() - into) +
                                            " bytes before the data it describes; what is missing is silent"}));
  }
}

// A page of one packet of a stream of another codec, with its checksum.
Bytes OtherCodecPage(std::uint32_t serial, std::uint32_t sequence, std::uint8_t flags) {
  const Bytes data = {'O', 'T', 'H', 'E', 'R', 0, 1, 2, 3, 4, 5, 6};
  OggPageInfo info;
  info.header.capturePattern = {'O', 'g', 'g', 'S'};
  info.header.headerType = flags;
  info.header.streamSerial = serial;
  info.header.pageSequence = sequence;
  info.header.segmentCount = 1;
  info.segmentTable[0] = static_cast<std::uint8_t>(data.size());
  EXPECT_TRUE(UpdateOggPageChecksum(info, data));
  const auto header = info.header.ToBytes();
  Bytes page(header.begin(), header.end());
  page.push_back(info.segmentTable[0]);
  page.insert(page.end(), data.begin(), data.end());
  return page;
}

// The page at `start` without its last lacing value, its checksum made right again: its last packet
// loses its end, and the bytes that were that end follow the page as junk.
Bytes LastLacingDropped(Bytes ogg, std::size_t start) {
  const std::size_t segments = ogg[start + 26];
  ogg.erase(ogg.begin() + static_cast<std::ptrdiff_t>(start + OggPageHeaderSize + segments - 1));
  RewritePageHeader(ogg, start, [](OggPageHeader& h) { h.segmentCount--; });
  return ogg;
}

// What a case expects each path to log: one text for all three, or the import's apart.
struct PathMessages {
  PathMessages() = default;
  PathMessages(std::string all) : modules(std::move(all)) {}  // NOLINT: a case's text for every path
  PathMessages(std::string inModules, std::string imported) : modules(std::move(inModules)), import(imported) {}

  std::string modules;
  std::optional<std::string> import;

  std::vector<std::string> For(VorbisPath path) const {
    const std::string& message = path == VorbisPath::Import && import ? *import : modules;
    return message.empty() ? std::vector<std::string>{} : std::vector<std::string>{message};
  }
};

struct ShapeCase {
  const char* what;
  Bytes file;
  PathMessages messages;  // {lost}: the frames oggdec decodes fewer than from the chain before the damage
};

// Every path decodes each case as oggdec decodes it from a pipe and logs what the case expects, the
// modules stating `stated` frames (the undamaged chain's) of `channels` channels.
void ExpectShapes(const std::vector<ShapeCase>& cases, std::size_t stated, std::uint16_t channels = 1) {
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    korvane_test::keep_as_fuzz_seed(c.file);
    const std::vector<std::int16_t> reference = korvane_test::reference_decode_ogg(c.file);
    for (const VorbisPath path : {VorbisPath::Import, VorbisPath::XM, VorbisPath::MO3}) {
      SCOPED_TRACE(vorbis_path_name(path));
      const DecodedSample decoded = decode_vorbis_through(path, c.file, static_cast<std::uint32_t>(stated), channels);
      EXPECT_TRUE(HoldsTheReference(path, reference, decoded.values, stated * channels));
      std::vector<std::string> expected = c.messages.For(path);
      for (std::string& message : expected)
        message = WithFrames(message, stated, reference.size() / channels);
      EXPECT_EQ(decoded.messages, expected);
    }
  }
}

// A link ends where the Ogg library's reader of chains ends it, whatever streams lead it: once the
// link's Vorbis stream has ended its headers, a page that begins a stream of another serial number
// begins the next link; a page of the Vorbis stream's serial number is that stream's, whatever its
// flags, and first pages of other streams before its headers end are the link's. A link with two
// Vorbis streams decodes the first whose first page the tool takes: first pages repeated, moved or
// damaged change the link as they change it for the tool, and where another stream decodes in the
// place of the first, no count is told of what the first held.
TEST_F(VorbisDamage, ALinkEndsWhereTheOggLibraryEndsItWhateverStreamsLeadIt) {
  const auto [a, b, aPages, bPages] = TwoNoiseStreams();
  ASSERT_FALSE(a.empty() || b.empty());
  ASSERT_GE(aPages.size(), 5u);  // identification, comment and set-up, two audio pages
  const Bytes onePageStream = OtherCodecPage(900, 0, OggFirstPageFlag | OggLastPageFlag);
  const Bytes secondOnePageStream = OtherCodecPage(901, 0, OggFirstPageFlag | OggLastPageFlag);
  // A stream of two pages leads the link, its last page among the Vorbis stream's header pages.
  Bytes audioFlagged = a;
  RewritePageHeader(audioFlagged, aPages[2], [](OggPageHeader& h) { h.headerType |= OggFirstPageFlag; });
  Bytes twoPageLed = OtherCodecPage(902, 0, OggFirstPageFlag);
  const Bytes otherLast = OtherCodecPage(902, 1, OggLastPageFlag);
  twoPageLed.insert(twoPageLed.end(), audioFlagged.begin(), audioFlagged.begin() + aPages[1]);
  twoPageLed.insert(twoPageLed.end(), otherLast.begin(), otherLast.end());
  twoPageLed.insert(twoPageLed.end(), audioFlagged.begin() + aPages[1], audioFlagged.end());
  const std::vector<ShapeCase> cases = {
      {"a one-page stream before the first link's Vorbis stream", Join({&onePageStream, &a, &b}), {}},
      {"a one-page stream before each link", Join({&onePageStream, &a, &secondOnePageStream, &b}), {}},
      {"a two-page stream leads the link, and an audio page is flagged as a stream's first",
       Join({&twoPageLed, &b}),
       {}},
      {"another codec's first page twice before the next link's Vorbis stream",
       Join({&a, &onePageStream, &onePageStream, &b}),
       {}},
  };
  for (const ShapeCase& c : cases)
    ASSERT_EQ(korvane_test::reference_decode_ogg(c.file).size(), 45000u) << c.what;
  ExpectShapes(cases, 45000);

  const Bytes grouped = Grouped(a, b);
  const std::vector<std::size_t> pages = PageStarts(grouped);
  ASSERT_EQ(pages.size(), 8u);  // a0 b0 a1 b1 a2 b2 a3
  const std::string headers = "2 Sample 1 not loaded: the headers of its Ogg Vorbis stream are damaged";
  ExpectShapes(
      {
          {"a stream's first page repeated among its audio pages",
           Reordered(a, aPages, {0, 1, 2, 0, 3}),
           {"2 Sample 1: pages of its Ogg stream are missing, repeated or out of order; {told}"}},
          {"the second stream's first page twice among the first pages",
           Reordered(grouped, pages, {0, 1, 1, 2, 3, 4, 5, 6}),
           {headers, "2 Sample 1 not imported: the headers of the Ogg Vorbis stream are damaged"}},
          {"the second stream's first page damaged, its header page after the first stream's end",
           Flipped(Reordered(grouped, pages, {0, 1, 2, 4, 6, 3, 5}), pages[1] - pages[0] + 40),
           {"2 Sample 1: 3 damaged pages of its Ogg stream were skipped; no frames are lost"}},
          {"the first stream's first page damaged: the second decodes in its place",
           Flipped(grouped, 40),
           {"2 Sample 1: 4 damaged pages of its Ogg stream were skipped; the frames they held are lost"}},
      },
      30000);
}

// Where oggdec decodes what it decodes of the chain before the damage, no frame is said lost: bytes
// after every stream ended that could not begin another link are junk, as a tag is, and damage to the
// pages of a stream that is not decoded is not its loss.
TEST_F(VorbisDamage, NoLossIsSaidWhereTheToolDecodesTheUndamagedStream) {
  const auto [a, other, aPages, otherPages] = TwoNoiseStreams();
  ASSERT_FALSE(a.empty() || other.empty());
  ASSERT_GE(aPages.size(), 5u);
  const auto after = [&](const Bytes& tail) { return Join({&a, &tail}); };
  const Bytes falseStarts = korvane_test::ogg_with_false_page_starts({}, 2000);
  const Bytes halfAudioPage(a.begin() + aPages[2], a.begin() + (aPages[2] + aPages[3]) / 2);
  // Both streams in one link; the other's pages changed by `change`.
  const auto grouped = [&](const std::function<void(OggPageHeader&)>& change) {
    Bytes changed = other;
    for (std::size_t page = 0; page + 1 < otherPages.size(); page++)
      RewritePageHeader(changed, otherPages[page], change);
    return Grouped(a, changed);
  };
  const std::string damaged = "2 Sample 1: " + std::to_string(otherPages.size() - 1) +
                              " damaged pages of its Ogg stream were skipped; no frames are lost";
  // A longer other stream whose pages after the decoded stream's end bear another serial number:
  // while the other stream goes on, they are its pages, not those of a link that never began.
  const Bytes longer = korvane_test::encode_noise_ogg(22050, 1, 90000, 2);
  ASSERT_FALSE(longer.empty());
  const std::vector<std::size_t> longerPages = PageStarts(longer);
  ASSERT_GT(longerPages.size(), aPages.size() + 1);
  Bytes renamed = longer;
  for (std::size_t page = aPages.size() - 1; page + 1 < longerPages.size(); page++)
    RewritePageHeader(renamed, longerPages[page], [](OggPageHeader& h) { h.streamSerial += 100; });
  const std::string renamedDamaged = "2 Sample 1: " + std::to_string(longerPages.size() - aPages.size()) +
                                     " damaged pages of its Ogg stream were skipped; no frames are lost";
  const std::vector<ShapeCase> cases = {
      {"false page starts after the last page", after(falseStarts), {}},
      {"half an audio page after the last page", after(halfAudioPage), {}},
      // A file that ends in the first bytes of a capture pattern may have been cut before another link.
      {"the first three bytes of a capture pattern after the last page",
       after(Bytes{'O', 'g', 'g'}),
       {"", "2 Sample 1 is truncated: the file holds 30000 frames and ends inside its sample data"}},
      {"the other stream of a grouped link without its first-page flag",
       grouped([](OggPageHeader& h) { h.headerType &= ~OggFirstPageFlag; }),
       {damaged}},
      {"the other stream of a grouped link of version 1", grouped([](OggPageHeader& h) { h.version = 1; }), {damaged}},
      {"the other stream of a grouped link under another serial number after the decoded stream's end",
       Grouped(a, renamed),
       {renamedDamaged}},
  };
  for (const ShapeCase& c : cases)
    ASSERT_EQ(korvane_test::reference_decode_ogg(c.file), korvane_test::reference_decode_ogg(a)) << c.what;
  ExpectShapes(cases, 30000);

  // After a chain, half a page or a whole page of a stream of an earlier link is junk as well: the
  // tool skips it without a word.
  const Bytes chain = Join({&a, &other});
  const Bytes threeLinks = Join({&a, &other, &a});
  const Bytes wholeAudioPage = PageOf(a, aPages, 2);
  const Bytes halfOtherPage(other.begin() + otherPages[1], other.begin() + (otherPages[1] + otherPages[2]) / 2);
  const std::vector<ShapeCase> afterChain = {
      {"half an audio page of the first link after two links", Join({&chain, &halfAudioPage}), {}},
      {"an audio page of the first link after two links", Join({&chain, &wholeAudioPage}), {}},
  };
  for (const ShapeCase& c : afterChain)
    ASSERT_EQ(korvane_test::reference_decode_ogg(c.file), korvane_test::reference_decode_ogg(chain)) << c.what;
  ExpectShapes(afterChain, 45000);
  const Bytes halfAfterThree = Join({&threeLinks, &halfOtherPage});
  ASSERT_EQ(korvane_test::reference_decode_ogg(halfAfterThree), korvane_test::reference_decode_ogg(threeLinks));
  ExpectShapes({{"half a header page of the second link after three links", halfAfterThree, {}}}, 75000);
}

// Pages of a link that the sample does not take are not its loss: where the first page of the link
// after it moved, the pages before that page are the next link's, and the sample says only where it
// stops and why.
TEST_F(VorbisDamage, DamageInALinkTheSampleDoesNotTakeIsNotItsLoss) {
  const Bytes a = korvane_test::encode_noise_ogg(22050, 1, 30000, 1);
  const Bytes otherRate = korvane_test::encode_noise_ogg(44100, 1, 132300, 3);
  const Bytes sameRate = korvane_test::encode_noise_ogg(22050, 1, 90000, 2);
  for (const Bytes* stream : {&a, &otherRate, &sameRate})
    ASSERT_FALSE(stream->empty());
  const std::string stops =
      "2 Sample 1 stops after stream 1 of the file: the next stream has other channels or another rate, or does "
      "not decode";
  // `a`, then `next` with its first page moved after `after` of its pages.
  const auto firstMoved = [&](const Bytes& next, std::size_t after) {
    const std::vector<std::size_t> pages = PageStarts(next);
    EXPECT_GE(pages.size(), 7u);  // identification, comment and set-up, four audio pages
    std::vector<std::size_t> order;
    for (std::size_t page = 1; page + 1 < pages.size(); page++) {
      order.push_back(page);
      if (page == after)
        order.push_back(0);
    }
    const Bytes moved = Reordered(next, pages, order);
    return Join({&a, &moved});
  };
  // The tool stops at the link whose headers it no longer finds.
  const std::vector<ShapeCase> cases = {
      {"its first page moved after three of its pages", firstMoved(otherRate, 3), {stops}},
      {"its first page swapped with the next", firstMoved(otherRate, 1), {stops}},
      {"its first page moved after all its other pages",
       firstMoved(otherRate, PageStarts(otherRate).size() - 2),
       {stops}},
      {"a link of the same rate whose first page moved after three of its pages", firstMoved(sameRate, 3), {stops}},
  };
  for (const ShapeCase& c : cases)
    ASSERT_EQ(korvane_test::reference_decode_ogg(c.file).size(), 30000u) << c.what;
  // The modules state more frames than the first link holds, so that they look on past it.
  ExpectShapes(cases, 60000);
}

// A page of the other stream of a grouped link given the decoded stream's serial number decodes into
// it, as the tool decodes it after a hole: the frames it adds are said as added, the stream's length
// told by its own pages, not by the position the page brought.
TEST_F(VorbisDamage, APageOfTheOtherGroupedStreamUnderTheDecodedStreamsNumberAddsFrames) {
  const auto [a, other, aPages, otherPages] = TwoNoiseStreams();
  ASSERT_FALSE(a.empty() || other.empty());
  const Bytes longer = korvane_test::encode_noise_ogg(22050, 1, 90000, 2);
  ASSERT_FALSE(longer.empty());
  const std::vector<std::size_t> longerPages = PageStarts(longer);
  ASSERT_GT(longerPages.size(), aPages.size() + 2);
  const auto relabeled = [&](std::size_t page) {
    Bytes changed = longer;
    RewritePageHeader(changed, longerPages[page], [](OggPageHeader& h) { h.streamSerial = 1; });
    return Grouped(a, changed);
  };
  // A module's sample, which takes the frames it states, holds the whole stream where the page comes
  // after its end; where the page comes before, the stream's last page, which alone tells its length
  // once another stream's position came, lies beyond them.
  const std::string outOfOrder = "2 Sample 1: pages of its Ogg stream are missing, repeated or out of order; ";
  ExpectShapes({{"one of its pages after the decoded stream's end",
                 relabeled(longerPages.size() - 3),
                 {outOfOrder + "no frames are lost", outOfOrder + "{told}"}},
                {"its page among the decoded stream's audio pages",
                 relabeled(2),
                 {outOfOrder + "the frames they held are lost", outOfOrder + "{told}"}}},
               30000);
}

// A page flagged as its stream's last, whose stream goes on after it in sequence, did not end the
// stream: oggdec decodes on through it, and where that gives the undamaged stream, nothing is said.
// Where other damage changes the frames too, what is told is what that damage alone tells.
TEST_F(VorbisDamage, APageFlaggedLastWhoseStreamGoesOnInSequenceEndsNothing) {
  const Bytes a = korvane_test::encode_noise_ogg(22050, 1, 90000, 3);
  const Bytes other = TwoNoiseStreams().second;
  ASSERT_FALSE(a.empty() || other.empty());
  const std::vector<std::size_t> aPages = PageStarts(a);
  ASSERT_GE(aPages.size(), 7u);  // identification, comment and set-up, four audio pages
  const auto flagged = [](Bytes ogg, std::size_t start) {
    RewritePageHeader(ogg, start, [](OggPageHeader& h) { h.headerType |= OggLastPageFlag; });
    return ogg;
  };
  const Bytes chain = Join({&a, &other});
  const Bytes grouped = Grouped(a, other);
  const Bytes otherFirst = OtherCodecPage(902, 0, OggFirstPageFlag);
  const Bytes otherLast = OtherCodecPage(902, 1, OggLastPageFlag);
  const Bytes aFirst = PageOf(a, aPages, 0);
  const Bytes aRest(a.begin() + static_cast<std::ptrdiff_t>(aPages[1]), a.end());
  const Bytes behindTwoPages = Join({&otherFirst, &aFirst, &otherLast, &aRest});
  const Bytes stereo = korvane_test::ogg_repaged(korvane_test::encode_noise_ogg(11025, 2, 22050, 3), 600);
  ASSERT_FALSE(stereo.empty());
  struct Case {
    const char* what;
    Bytes undamaged;
    std::size_t page;  // the page flagged, of the undamaged file's
    std::uint16_t channels = 1;
  };
  const Case cases[] = {
      {"the first audio page", a, 2},
      {"an audio page in the middle", a, 3},
      {"the first link's first audio page of a chain", chain, 2},
      {"an audio page of the decoded stream of a grouped link", grouped, 4},
      {"the first audio page, behind a two-page stream", behindTwoPages, 4},
      {"the first audio page of a stereo stream on pages of 600 bytes", stereo, 2, 2},
  };
  for (const Case& c : cases) {
    const std::vector<std::int16_t> reference = korvane_test::reference_decode_ogg(c.undamaged);
    const Bytes file = flagged(c.undamaged, PageStarts(c.undamaged)[c.page]);
    ASSERT_EQ(korvane_test::reference_decode_ogg(file), reference) << c.what;
    ExpectShapes({{c.what, file, {}}}, reference.size() / c.channels, c.channels);
  }

  // The same damage with and without the flag before it says the same on every path.
  constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  const auto without = [&](std::size_t left, std::size_t twice) {
    std::vector<std::size_t> order;
    for (std::size_t page = 0; page + 1 < aPages.size(); page++) {
      if (page != left)
        order.push_back(page);
      if (page == twice)
        order.push_back(page);
    }
    return Reordered(a, aPages, order);
  };
  const std::size_t last = aPages.size() - 2;
  const Bytes cut(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(aPages[3] + 100));
  struct Damaged {
    const char* what;
    Bytes file;
    std::size_t flaggedPage = 2;
  };
  const Damaged damaged[] = {
      {"the next audio page left out", without(3, none)},
      {"a later audio page left out", without(4, none)},
      {"a later audio page damaged", Flipped(a, aPages[4] + 100)},
      {"a later audio page repeated", without(none, 4)},
      {"the file cut inside the next audio page", cut},
      {"the next page, the last, damaged", Flipped(a, aPages[last] + 40), last - 1},
  };
  for (const auto& [what, file, flaggedPage] : damaged) {
    SCOPED_TRACE(what);
    const Bytes withFlag = flagged(file, aPages[flaggedPage]);
    ASSERT_NE(korvane_test::reference_decode_ogg(file), korvane_test::reference_decode_ogg(a));
    ASSERT_EQ(korvane_test::reference_decode_ogg(withFlag), korvane_test::reference_decode_ogg(file));
    for (const VorbisPath path : {VorbisPath::Import, VorbisPath::XM, VorbisPath::MO3}) {
      SCOPED_TRACE(vorbis_path_name(path));
      const std::vector<std::string> unflagged = decode_vorbis_through(path, file, 90000).messages;
      EXPECT_FALSE(unflagged.empty());
      EXPECT_EQ(decode_vorbis_through(path, withFlag, 90000).messages, unflagged);
    }
  }
}

// A count of the frames that damage lost is oggdec's difference from the undamaged stream, also where
// the first audio page lost them: positions count from where every stream begins. A header page
// repeated among the audio pages is out of place, not a stream begun again.
TEST_F(VorbisDamage, AToldCountIsTheToolsDifferenceFromTheUndamagedStream) {
  struct Stream {
    std::uint32_t rate;
    int quality;
  };
  for (const Stream stream : {Stream{8000, -1}, Stream{22050, 0}, Stream{44100, 4}}) {
    SCOPED_TRACE(std::to_string(stream.rate) + " Hz, quality " + std::to_string(stream.quality));
    const std::uint32_t frames = stream.rate * 3;
    const Bytes ogg = korvane_test::encode_tone_ogg(stream.rate, 1, frames, stream.quality, 5);
    ASSERT_FALSE(ogg.empty());
    const std::vector<std::size_t> pages = PageStarts(ogg);
    ASSERT_GE(pages.size(), 4u);  // identification, comment and set-up, audio
    ASSERT_EQ(korvane_test::reference_decode_ogg(ogg).size(), frames);
    Bytes lastContinued = ogg;
    RewritePageHeader(lastContinued, pages[pages.size() - 2], [](OggPageHeader& h) { h.headerType |= 1; });
    // A next link whose first pages were lost, and whose last page the file ends inside: a page of a
    // serial number that no stream of the chain showed, past a stream's headers.
    const Bytes next = korvane_test::encode_noise_ogg(stream.rate, 1, frames, 9);
    const std::vector<std::size_t> nextPages = PageStarts(next);
    ASSERT_GE(nextPages.size(), 5u);
    const std::size_t nextLast = nextPages[nextPages.size() - 2];
    Bytes lastOfNextCut = ogg;
    lastOfNextCut.insert(lastOfNextCut.end(), next.begin() + static_cast<std::ptrdiff_t>(nextLast),
                         next.begin() + static_cast<std::ptrdiff_t>((nextLast + next.size()) / 2));
    const std::string lost = "2 Sample 1: a damaged page of its Ogg stream was skipped; {told}";
    std::vector<ShapeCase> cases = {
        {"the first audio page without its last lacing value", LastLacingDropped(ogg, pages[2]), {lost}},
        {"the last page flagged as going on with a packet", lastContinued, {lost}},
        {"the last page of a next link whose first pages are lost, cut short",
         lastOfNextCut,
         {"2 Sample 1: a damaged page of its Ogg stream was skipped; the frames it held are lost"}},
    };
    // The Ogg library skips the packet that a continued flag says goes on from the page before: where
    // it is all the page holds, the page's position tells what it held.
    Bytes lastPacketAlone = korvane_test::ogg_repaged(ogg, 600);
    ASSERT_EQ(korvane_test::reference_decode_ogg(lastPacketAlone).size(), frames);
    RewritePageHeader(lastPacketAlone, PageStarts(lastPacketAlone).rbegin()[1],
                      [](OggPageHeader& h) { h.headerType |= OggContinuedFlag; });
    cases.push_back({"the last page, one whole packet, flagged as going on with a packet", lastPacketAlone, {lost}});
    if (pages.size() >= 6) {
      // Out of place, not a stream begun again: it loses what a packet it parts lost.
      std::vector<std::size_t> order = {0, 1, 2, 1};
      for (std::size_t page = 3; page + 1 < pages.size(); page++)
        order.push_back(page);
      cases.push_back({"the comment and set-up page repeated among the audio pages",
                       Reordered(ogg, pages, order),
                       {"2 Sample 1: pages of its Ogg stream are missing, repeated or out of order; {told}"}});
    }
    ExpectShapes(cases, frames);
  }
  // The same in stereo on pages of about 600 bytes, alone and behind a two-page stream of another
  // codec.
  const Bytes stereo = korvane_test::ogg_repaged(korvane_test::encode_noise_ogg(11025, 2, 22050, 3), 600);
  ASSERT_FALSE(stereo.empty());
  const std::vector<std::size_t> pages = PageStarts(stereo);
  Bytes continued = stereo;
  RewritePageHeader(continued, pages.rbegin()[1], [](OggPageHeader& h) { h.headerType |= OggContinuedFlag; });
  const Bytes otherFirst = OtherCodecPage(902, 0, OggFirstPageFlag);
  const Bytes otherLast = OtherCodecPage(902, 1, OggLastPageFlag);
  const Bytes vorbisFirst = PageOf(continued, pages, 0);
  const Bytes vorbisRest(continued.begin() + static_cast<std::ptrdiff_t>(pages[1]), continued.end());
  const std::string lost = "2 Sample 1: a damaged page of its Ogg stream was skipped; {told}";
  ExpectShapes(
      {{"stereo, alone", continued, {lost}},
       {"stereo, behind a two-page stream", Join({&otherFirst, &vorbisFirst, &otherLast, &vorbisRest}), {lost}}},
      22050, 2);
}

// Pages that carry Vorbis header packets make a Vorbis stream, whose headers are damaged where they do
// not decode: never another codec, never sample data. An XM sample whose data after its length begins
// with a capture pattern is Ogg, whatever follows it, and one that holds no page within its first 64 KB
// (where the Ogg library stops looking for the first) says so.
TEST_F(VorbisDamage, DamagedHeadersAreDamagedVorbisNeverAnotherCodecNorSampleData) {
  const Bytes a = korvane_test::encode_noise_ogg(22050, 1, 30000, 1);
  ASSERT_FALSE(a.empty());
  const std::vector<std::size_t> aPages = PageStarts(a);
  // The comment and the set-up header as one packet: the lacing value that ended the comment is 255.
  Bytes joined = a;
  const std::size_t setupLacing = aPages[1] + OggPageHeaderSize;
  std::size_t commentEnd = setupLacing;
  while (joined[commentEnd] == 255)
    commentEnd++;
  // Lacing values of 255 carry on a packet, so the comment's bytes are moved into full segments.
  std::size_t bytes = 0;
  for (std::size_t at = setupLacing; at < setupLacing + joined[aPages[1] + 26]; at++)
    bytes += joined[at];
  Bytes lacing(bytes / 255, 255);
  lacing.push_back(static_cast<std::uint8_t>(bytes % 255));
  ASSERT_LE(lacing.size(), 255u);
  joined.erase(joined.begin() + setupLacing, joined.begin() + setupLacing + joined[aPages[1] + 26]);
  joined.insert(joined.begin() + setupLacing, lacing.begin(), lacing.end());
  joined[aPages[1] + 26] = static_cast<std::uint8_t>(lacing.size());
  RewritePageHeader(joined, aPages[1], [](OggPageHeader&) {});
  const Bytes falseStarts = korvane_test::ogg_with_false_page_starts({}, 2000);
  const Bytes farFalseStarts = korvane_test::ogg_with_false_page_starts({}, 1 << 20);
  Bytes emptyFirstPage = OtherCodecPage(7, 0, 0);
  emptyFirstPage[26] = 0;
  emptyFirstPage.resize(OggPageHeaderSize);
  RewritePageHeader(emptyFirstPage, 0, [](OggPageHeader&) {});
  Bytes pcm(20000);
  for (std::size_t i = 0; i < pcm.size(); i++)
    pcm[i] = static_cast<std::uint8_t>(i * 37);
  const PathMessages headers{"2 Sample 1 not loaded: the headers of its Ogg Vorbis stream are damaged",
                             "2 Sample 1 not imported: the headers of the Ogg Vorbis stream are damaged"};
  const PathMessages outOfReach{"2 Sample 1 not loaded: no Ogg page begins within the first 64 KB of its data",
                                "2 Sample 1 not imported: no Ogg page begins within the first 64 KB of the file"};
  const std::vector<ShapeCase> cases = {
      {"the identification header after an empty first page", LastLacingDropped(a, 0), headers},
      {"the comment and the set-up joined into one packet", joined, headers},
      {"false page starts before the first page", Join({&falseStarts, &a}), headers},
      {"1 MB of false page starts before the first page", Join({&farFalseStarts, &a}), outOfReach},
      {"1 MB of false page starts and no page", farFalseStarts, outOfReach},
      {"an empty first page before other bytes",
       Join({&emptyFirstPage, &pcm}),
       {"2 Some compressed samples could not be loaded because they use an unsupported codec.", ""}},
  };
  for (const ShapeCase& c : cases)
    ASSERT_TRUE(korvane_test::reference_decode_ogg(c.file).empty()) << c.what;
  ExpectShapes(cases, 30000);
}

// The first page is looked for within the first 64 KB of the data, as the Ogg library looks for it:
// a stream after 64 KB less a byte of zeros decodes, one after 64 KB does not, as for oggdec.
TEST_F(VorbisDamage, TheFirstPageIsLookedForWithinTheFirst64KB) {
  const Bytes a = korvane_test::encode_noise_ogg(22050, 1, 30000, 1);
  ASSERT_FALSE(a.empty());
  const Bytes zeros(64 * 1024, 0);
  const Bytes nearZeros(zeros.begin() + 1, zeros.end());
  const Bytes near = Join({&nearZeros, &a});
  const Bytes far = Join({&zeros, &a});
  ASSERT_EQ(korvane_test::reference_decode_ogg(near).size(), 30000u);
  ASSERT_TRUE(korvane_test::reference_decode_ogg(far).empty());
  for (const VorbisPath path : {VorbisPath::Import, VorbisPath::MO3}) {
    SCOPED_TRACE(vorbis_path_name(path));
    EXPECT_TRUE(
        within_one_step(korvane_test::reference_decode_ogg(near), decode_vorbis_through(path, near, 30000).values));
    const DecodedSample refused = decode_vorbis_through(path, far, 30000);
    EXPECT_TRUE(refused.values.empty());
    // Data that does not begin as Ogg is no Ogg file to the import; an MO3 sample says it is Vorbis.
    EXPECT_EQ(refused.messages,
              path == VorbisPath::Import
                  ? std::vector<std::string>{}
                  : std::vector<std::string>{
                        "2 Some compressed samples could not be loaded because they use an unsupported codec."});
  }
}

// Empty pages between audio pages, as streams that hold data back write them, are pages of the stream
// in sequence that carry no packet: they lose nothing, whatever their continued flag says, and one out
// of sequence is a hole as any page's.
TEST_F(VorbisDamage, EmptyPagesAreTakenAsTheOggLibraryTakesThem) {
  const Bytes a = korvane_test::encode_noise_ogg(22050, 1, 30000, 1);
  ASSERT_FALSE(a.empty());
  const Bytes empty = korvane_test::ogg_with_empty_pages(a, 100 * OggPageHeaderSize);
  const std::vector<std::size_t> pages = PageStarts(empty);
  ASSERT_GT(pages.size(), 100u);
  const std::size_t middle = pages[50];
  ASSERT_EQ(empty[middle + 26], 0);  // an empty page
  Bytes renumbered = empty;
  RewritePageHeader(renumbered, middle, [](OggPageHeader& h) { h.pageSequence += 2; });
  Bytes continued = empty;
  RewritePageHeader(continued, middle, [](OggPageHeader& h) { h.headerType ^= OggContinuedFlag; });
  const std::vector<ShapeCase> cases = {
      {"100 empty pages after the first audio page", empty, {}},
      {"one empty page with a continued flag that does not fit", continued, {}},
      {"one empty page numbered out of sequence",
       renumbered,
       {"2 Sample 1: pages of its Ogg stream are missing, repeated or out of order; {told}"}},
  };
  ExpectShapes(cases, 30000);
}

// Streams of noise for the random chains, a few pages each, in groups of one set-up: links of one
// group decode into one sample.
struct StreamGroup {
  std::uint32_t rate;
  std::uint16_t channels;
  int quality;
  std::vector<Bytes> streams;
};

const std::vector<StreamGroup>& StreamGroups() {
  static const std::vector<StreamGroup> groups = [] {
    struct Setup {
      std::uint32_t rate;
      std::uint16_t channels;
      int quality;
      std::vector<std::uint32_t> frames;
    };
    const Setup setups[] = {
        {22050, 1, 0, {4000, 15000, 30000, 9000}},
        {44100, 2, 4, {6000, 20000, 44100}},
        {8000, 1, -1, {2000, 16000, 40000}},
        {96000, 1, 10, {4800, 24000}},
    };
    std::vector<StreamGroup> made;
    std::uint32_t serial = 1;
    for (const Setup& setup : setups) {
      StreamGroup group{setup.rate, setup.channels, setup.quality, {}};
      for (const std::uint32_t frames : setup.frames)
        group.streams.push_back(
            korvane_test::encode_noise_ogg(setup.rate, setup.channels, frames, serial++, setup.quality));
      made.push_back(std::move(group));
    }
    return made;
  }();
  return groups;
}

// The stream under another serial number, every page's checksum made right again.
Bytes WithSerial(Bytes ogg, std::uint32_t serial) {
  const std::vector<std::size_t> starts = PageStarts(ogg);
  for (std::size_t page = 0; page + 1 < starts.size(); page++)
    RewritePageHeader(ogg, starts[page], [&](OggPageHeader& h) { h.streamSerial = serial; });
  return ogg;
}

// A chain of one to four streams of one group, some links led by a stream of another codec of one or
// two pages, or holding a second Vorbis stream grouped with theirs; then one to three pieces of damage:
// a page with a flipped bit, a segment count changed (the page claims other bytes, maybe more than
// there are), left out, with a field of its header changed and its checksum made right again (the Ogg
// library refuses it or takes it out of sequence), repeated or swapped with the next; its segment
// count or lacing values changed with a right checksum (also the first page's); a link's comment and
// set-up page repeated among its audio pages; or junk, false page starts or the first bytes of a page
// before a page or after the last.
struct DamagedChain {
  Bytes clean;  // the chain before the damage
  Bytes file;
  std::uint16_t channels = 1;
  std::string what;
  bool pageLeftOut = false;
  bool pageDamaged = false;  // a page fails its check
  // A page's packets changed with a right checksum: oggdec may decode them otherwise without a word.
  bool packetsChanged = false;
  // A segment count or lacing value changed on a page that only damaged pages follow, or the first
  // bytes of a page at the end: the file ends as a file cut inside a page does.
  bool cutLike = false;
  // A page lost the flag that ends its stream: whole pages without the last, as a cut file has.
  bool endFlagCleared = false;
  // A page given that flag took in the start of the next page (its segment count raised): byte for
  // byte, a stream that ends there with a damaged last page and junk after it, whose pages after
  // that the bytes do not show.
  bool flaggedPageTookInNext = false;
  // Two links one after the other have one serial number.
  bool serialRepeated = false;
  // A link has the serial number of an earlier one, not the one before.
  bool serialUsedBefore = false;
  // A stream's first page left out, or swapped with a page of another stream: which stream a link
  // decodes first, or where a link begins, may change, where no page tells which stream was first.
  bool firstPageMoved = false;
  // A page of an earlier link's stream after the last link, and damage before it: it reads as what is
  // left of a later link of its serial number whose first pages were lost.
  bool strayAfterDamage = false;
  // The sample stops before a link of another set-up whose first pages are damaged: it holds what
  // the tool decodes of the chain's first `takenBytes` bytes (0: all), before and after the damage.
  std::size_t takenBytes = 0;
};

// Whether the page at `start` carries a Vorbis header packet (of a stream's first two pages).
bool CarriesVorbisHeader(const Bytes& ogg, std::size_t start) {
  const std::size_t data = start + OggPageHeaderSize + ogg[start + 26];
  return data + 7 <= ogg.size() && (ogg[data] == 1 || ogg[data] == 3 || ogg[data] == 5) &&
         std::equal(ogg.begin() + static_cast<std::ptrdiff_t>(data) + 1,
                    ogg.begin() + static_cast<std::ptrdiff_t>(data) + 7, "vorbis");
}

// One link of a random chain: the stream, maybe led by another codec's stream or grouped with another
// Vorbis stream under serial numbers of the link's own. `kind` picks which, and `ownIndex` tells the
// stream's place in its group where its pages were changed.
Bytes RandomLink(std::mt19937_64& random, const StreamGroup& group, const Bytes& stream, std::uint32_t link,
                 std::string& what, std::optional<int> kind = std::nullopt,
                 std::optional<std::size_t> ownIndex = std::nullopt) {
  const std::vector<std::size_t> starts = PageStarts(stream);
  const std::uint32_t ownSerial = 5000 + 10 * link;
  switch (kind ? *kind : random() % 8) {
  case 0: {
    what += "led by a one-page stream, ";
    const Bytes other = OtherCodecPage(ownSerial, 0, OggFirstPageFlag | OggLastPageFlag);
    return Join({&other, &stream});
  }
  case 1: {
    what += "led by a two-page stream, ";
    const Bytes first = OtherCodecPage(ownSerial, 0, OggFirstPageFlag);
    const Bytes last = OtherCodecPage(ownSerial, 1, OggLastPageFlag);
    const Bytes vorbisFirst = PageOf(stream, starts, 0);
    const Bytes rest(stream.begin() + static_cast<std::ptrdiff_t>(starts[1]), stream.end());
    return Join({&first, &vorbisFirst, &last, &rest});
  }
  case 2: {
    what += "grouped with another stream, ";
    // Another stream of the group than the link's, so that which of the two decodes shows.
    const auto own = ownIndex ? *ownIndex
                              : static_cast<std::size_t>(std::find(group.streams.begin(), group.streams.end(), stream) -
                                                         group.streams.begin());
    return Grouped(stream,
                   WithSerial(group.streams[(own + 1 + random() % (group.streams.size() - 1)) % group.streams.size()],
                              ownSerial + 1));
  }
  default: return stream;
  }
}

// Junk of one of several kinds: a tag, zeros or noise, which hold no capture pattern; false page
// starts (a capture pattern every 32 bytes, each claiming a page of about 60 KB); or the first bytes
// of a page that could begin a link.
Bytes RandomJunk(std::mt19937_64& random, std::string& what) {
  const int fill = static_cast<int>(random() % 5);
  if (fill == 4) {
    Bytes start = OtherCodecPage(7000, 0, OggFirstPageFlag);
    start.resize(1 + random() % 30);
    what += std::to_string(start.size()) + " bytes of a first page";
    return start;
  }
  Bytes junk(1 + random() % 600);
  for (std::size_t i = 0; i < junk.size(); i++) {
    junk[i] = fill == 0   ? 'T'
              : fill == 1 ? 0
              : fill == 2 ? static_cast<std::uint8_t>(random() % 64)
                          : static_cast<std::uint8_t>(i % 32 < 4 ? "OggS"[i % 32] : 0xFF);
  }
  what += std::to_string(junk.size()) + (fill == 3 ? " bytes of false page starts" : " bytes of junk");
  return junk;
}

// The page at `start` (of `size` bytes) with its segment count lowered or raised by up to three, its
// checksum made right again where the bytes it then claims are there: lowered, its last packets lose
// their ends, which follow it as junk; raised, it takes the bytes after its segment table for lacing
// values and claims what they sum to, the start of the pages after it among them.
// Whether it was raised, so that the page may take in the pages after it.
bool ChangeSegmentCount(Bytes& ogg, std::size_t start, std::size_t size, std::mt19937_64& random, std::string& what) {
  const std::size_t count = ogg[start + 26];
  const auto by = static_cast<std::size_t>(1 + random() % 3);
  std::size_t changed = count;
  if (random() % 2 == 0 && count >= by) {
    changed = count - by;
    // The lacing values left out go, the data they counted stays.
    ogg.erase(ogg.begin() + static_cast<std::ptrdiff_t>(start + OggPageHeaderSize + changed),
              ogg.begin() + static_cast<std::ptrdiff_t>(start + OggPageHeaderSize + count));
  } else {
    changed = std::min<std::size_t>(count + by, 255);
  }
  ogg[start + 26] = static_cast<std::uint8_t>(changed);
  std::size_t claimed = OggPageHeaderSize + changed;
  for (std::size_t i = 0; i < changed && start + OggPageHeaderSize + i < ogg.size(); i++)
    claimed += ogg[start + OggPageHeaderSize + i];
  if (start + claimed <= ogg.size())
    RewritePageHeader(ogg, start, [](OggPageHeader&) {});
  what += "segment count " + std::to_string(count) + " to " + std::to_string(changed) + " (" + std::to_string(size) +
          " bytes) with its checksum, ";
  return changed > count;
}

// Moves lacing between two segments of the page at `start`, its checksum made right again: packets end
// elsewhere, the data stays.
void MoveLacing(Bytes& ogg, std::size_t start, std::mt19937_64& random, std::string& what) {
  const std::size_t count = ogg[start + 26];
  if (count < 2) {
    what += "lacing left (one segment), ";
    return;
  }
  std::uint8_t& from = ogg[start + OggPageHeaderSize + random() % count];
  std::uint8_t& to = ogg[start + OggPageHeaderSize + random() % count];
  const unsigned room = std::min<unsigned>(from, 255u - to);
  const auto moved = static_cast<std::uint8_t>(room == 0 ? 0 : 1 + random() % room);
  from = static_cast<std::uint8_t>(from - moved);
  to = static_cast<std::uint8_t>(to + moved);
  RewritePageHeader(ogg, start, [](OggPageHeader&) {});
  what += "lacing moved by " + std::to_string(moved) + " with its checksum, ";
}

// `count` pieces of damage to the whole pages of `chain.file` (to its first `onlyPages` alone where
// given); `headerPages`: where each link begins, and its comment and set-up page.
void DamageRandomly(DamagedChain& chain, std::mt19937_64& random, int count,
                    const std::vector<std::pair<std::size_t, Bytes>>& headerPages,
                    std::optional<std::size_t> onlyPages = std::nullopt) {
  const std::vector<std::size_t> starts = PageStarts(chain.file);
  const std::size_t pages = std::min(starts.size() - 1, onlyPages.value_or(starts.size() - 1));
  // The damage, later pages first, so that the starts of the pages before stay right: each a page
  // (page `pages` for junk after the last).
  std::vector<std::pair<std::size_t, int>> damage;
  for (; count > 0; count--) {
    const int kind = static_cast<int>(random() % 10);
    // Junk and changed packets may come at the very start; the rest after the first page.
    const bool fromFirst = kind == 6 || kind == 7 || kind == 8;
    const std::size_t page = fromFirst ? random() % (kind == 6 ? pages + 1 : pages) : 1 + random() % (pages - 1);
    if (std::none_of(damage.begin(), damage.end(), [&](const auto& d) { return d.first == page; }))
      damage.emplace_back(page, kind);
  }
  std::sort(damage.rbegin(), damage.rend());
  for (auto [page, kind] : damage) {
    const std::size_t start = starts[page];
    const std::size_t size = page < pages ? starts[page + 1] - start : 0;
    const bool onlyDamageAfter =
        static_cast<std::size_t>(std::count_if(damage.begin(), damage.end(), [&](const auto& d) {
          return d.first > page && d.first < pages;
        })) == pages - 1 - std::min(page, pages - 1);
    const Bytes bytes(chain.file.begin() + static_cast<std::ptrdiff_t>(start),
                      chain.file.begin() + static_cast<std::ptrdiff_t>(start + size));
    const std::string where = page < pages ? "page " + std::to_string(page) + " " : "after the last page ";
    // Renumbered header pages decode whole where the tool refuses them; a page swapped with the next
    // needs the next untouched.
    const bool nextTouched = page + 1 >= pages || std::any_of(damage.begin(), damage.end(),
                                                              [&](const auto& d) { return d.first == page + 1; });
    if (kind == 5 && nextTouched)
      kind = 4;
    chain.what += where;
    chain.pageDamaged = chain.pageDamaged || kind == 1;
    switch (kind) {
    case 0: {
      const std::size_t at = start + random() % size;
      chain.file[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
      chain.what += "byte " + std::to_string(at - start) + " flipped, ";
      // (A page whose capture pattern or version no longer reads as a page's is junk.)
      chain.pageDamaged = chain.pageDamaged || at - start > 4;
      chain.cutLike =
          chain.cutLike || (onlyDamageAfter && at - start >= 26 && at - start < 27u + chain.file[start + 26]);
      break;
    }
    case 1: {
      const auto count = static_cast<std::uint8_t>(chain.file[start + 26] + 1 + random() % 255);
      chain.file[start + 26] = count;
      chain.what += "segment count " + std::to_string(count) + ", ";
      chain.cutLike = chain.cutLike || onlyDamageAfter;
      break;
    }
    case 2:
      chain.file.erase(chain.file.begin() + static_cast<std::ptrdiff_t>(start),
                       chain.file.begin() + static_cast<std::ptrdiff_t>(start + size));
      chain.what += "left out, ";
      chain.pageLeftOut = true;
      chain.firstPageMoved = chain.firstPageMoved || (bytes[5] & OggFirstPageFlag);
      break;
    case 3: {
      int field = static_cast<int>(random() % 6);
      if (field == 5 && CarriesVorbisHeader(chain.file, start))
        field = 4;
      const char* names[] = {"version 1",      "continued flag", "first-page flag",
                             "last-page flag", "serial number",  "page number"};
      RewritePageHeader(chain.file, start, [&](OggPageHeader& header) {
        switch (field) {
        case 0: header.version = 1; break;
        case 1: header.headerType ^= OggContinuedFlag; break;
        case 2: header.headerType ^= OggFirstPageFlag; break;
        case 3: header.headerType ^= OggLastPageFlag; break;
        case 4: header.streamSerial += 100; break;
        default: header.pageSequence += 1 + static_cast<std::uint32_t>(random() % 2) * 0xFFFFFFFEu; break;
        }
      });
      chain.what += std::string(names[field]) + " changed, ";
      chain.endFlagCleared = chain.endFlagCleared || (field == 3 && (bytes[5] & OggLastPageFlag));
      break;
    }
    case 4:
      chain.file.insert(chain.file.begin() + static_cast<std::ptrdiff_t>(start + size), bytes.begin(), bytes.end());
      chain.what += "repeated, ";
      break;
    case 5: {
      const std::size_t nextSize = starts[page + 2] - starts[page + 1];
      std::rotate(chain.file.begin() + static_cast<std::ptrdiff_t>(start),
                  chain.file.begin() + static_cast<std::ptrdiff_t>(start + size),
                  chain.file.begin() + static_cast<std::ptrdiff_t>(start + size + nextSize));
      chain.what += "swapped with the next, ";
      chain.firstPageMoved =
          chain.firstPageMoved || (bytes[5] & OggFirstPageFlag) || (chain.file[start + 5] & OggFirstPageFlag);
      break;
    }
    case 6: {
      const Bytes junk = RandomJunk(random, chain.what);
      chain.file.insert(chain.file.begin() + static_cast<std::ptrdiff_t>(start), junk.begin(), junk.end());
      chain.what += " before it, ";
      chain.cutLike = chain.cutLike || page == pages || onlyDamageAfter;
      break;
    }
    case 7: {
      // A page that takes in the start of the next leaves the rest of it junk, as if it were left out.
      const bool tookInNext = ChangeSegmentCount(chain.file, start, size, random, chain.what);
      chain.pageLeftOut = chain.pageLeftOut || tookInNext;
      // (The pages before the damaged one stand where they stood before the damage.)
      chain.flaggedPageTookInNext =
          chain.flaggedPageTookInNext || (tookInNext && (bytes[5] & OggLastPageFlag) && start < chain.clean.size() &&
                                          !(chain.clean[start + 5] & OggLastPageFlag));
      chain.packetsChanged = true;
      chain.cutLike = chain.cutLike || onlyDamageAfter;
      break;
    }
    case 8:
      MoveLacing(chain.file, start, random, chain.what);
      chain.packetsChanged = true;
      break;
    default: {
      // The comment and set-up page of the link that holds the page, again after it.
      const auto link = std::find_if(headerPages.rbegin(), headerPages.rend(),
                                     [&](const auto& header) { return header.first <= start; });
      chain.file.insert(chain.file.begin() + static_cast<std::ptrdiff_t>(start + size), link->second.begin(),
                        link->second.end());
      chain.what += "followed by its link's comment and set-up page, ";
      break;
    }
    }
  }
}

// A chain of streams of `group`, yet without links, its description begun with the group's set-up.
DamagedChain ChainOf(const StreamGroup& group) {
  DamagedChain chain;
  chain.channels = group.channels;
  chain.what = std::to_string(group.rate) + " Hz, " + std::to_string(group.channels) + " channels, quality " +
               std::to_string(group.quality) + ": ";
  return chain;
}

// Notes that the next link of `chain` is stream `pick` of its group (`before`: the stream of the link
// before, `picked`: the streams of the links so far): whether links share its serial number.
void NoteLinkStream(DamagedChain& chain, std::set<std::size_t>& picked, std::optional<std::size_t>& before,
                    std::size_t pick) {
  const bool pickedBefore = !picked.insert(pick).second;
  chain.serialRepeated = chain.serialRepeated || before == pick;
  chain.serialUsedBefore = chain.serialUsedBefore || (pickedBefore && before != pick);
  before = pick;
}

// Appends `links` links of streams of `group` picked at random, each as `RandomLink` makes it, and
// returns each link's comment and set-up page with where the link begins.
std::vector<std::pair<std::size_t, Bytes>> AppendRandomLinks(DamagedChain& chain, std::mt19937_64& random,
                                                             const StreamGroup& group, int links) {
  std::vector<std::pair<std::size_t, Bytes>> headerPages;
  std::optional<std::size_t> before;
  std::set<std::size_t> picked;
  for (int link = 0; link < links; link++) {
    const std::size_t pick = random() % group.streams.size();
    chain.what += "stream " + std::to_string(pick + 1) + " ";
    const Bytes linked = RandomLink(random, group, group.streams[pick], static_cast<std::uint32_t>(link), chain.what);
    headerPages.emplace_back(chain.file.size(), PageOf(group.streams[pick], PageStarts(group.streams[pick]), 1));
    chain.file.insert(chain.file.end(), linked.begin(), linked.end());
    NoteLinkStream(chain, picked, before, pick);
  }
  return headerPages;
}

DamagedChain RandomDamagedChain(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const std::vector<StreamGroup>& groups = StreamGroups();
  const StreamGroup& group = groups[random() % 2 == 0 ? 0 : 1 + random() % (groups.size() - 1)];
  DamagedChain chain = ChainOf(group);
  // Each link's comment and set-up page, and where the link begins.
  const std::vector<std::pair<std::size_t, Bytes>> headerPages =
      AppendRandomLinks(chain, random, group, 1 + static_cast<int>(random() % 4));
  chain.clean = chain.file;
  DamageRandomly(chain, random, 1 + static_cast<int>(random() % 3), headerPages);
  return chain;
}

// Where the page of stream `serial` flagged as its last starts, between `from` and `to`.
std::optional<std::size_t> LastPageOf(const Bytes& ogg, std::size_t from, std::size_t to, std::uint32_t serial) {
  const std::vector<std::size_t> starts = PageStarts(ogg);
  for (const std::size_t start : starts) {
    if (start >= from && start < to && start + OggPageHeaderSize <= ogg.size()) {
      const OggPageHeader header =
          OggPageHeader::FromBytes(std::span<const std::uint8_t, OggPageHeaderSize>(&ogg[start], OggPageHeaderSize));
      if (header.streamSerial == serial && (header.headerType & OggLastPageFlag))
        return start;
    }
  }
  return std::nullopt;
}

// The size of the whole page at `start`.
std::size_t PageSizeAt(const Bytes& ogg, std::size_t start) {
  const std::size_t segments = ogg[start + 26];
  const auto lacing = ogg.begin() + static_cast<std::ptrdiff_t>(start + OggPageHeaderSize);
  return OggPageHeaderSize + segments +
         std::accumulate(lacing, lacing + static_cast<std::ptrdiff_t>(segments), std::size_t{0});
}

// The starts of the pages between `from` and `to` that begin no stream.
std::vector<std::size_t> PagesBeginningNone(const Bytes& ogg, std::size_t from, std::size_t to) {
  std::vector<std::size_t> found;
  for (const std::size_t start : PageStarts(ogg)) {
    if (start >= from && start < to && start + OggPageHeaderSize <= ogg.size() && !(ogg[start + 5] & OggFirstPageFlag))
      found.push_back(start);
  }
  return found;
}

// A chain in one of the shapes that damage to another link or another stream makes, from `seed`:
// 0. a link on pages of some size whose last page holds one whole packet, that page flagged as going
//    on with a packet;
// 1. half a page, or a whole page, of a stream of an earlier link after the last link;
// 2. a link of another set-up after the links of one, which the sample does not take, its first page
//    moved after some of its pages or its header page or first page changed, maybe a link after it;
// 3. a page of one of a grouped link's two streams under the other's serial number.
// Then, but for shape 2, maybe one piece of the damage `DamageRandomly` makes.
DamagedChain RandomChainOfOtherShapes(std::uint64_t seed) {
  std::mt19937_64 random(seed ^ 0x5EEDF00DC0FFEEull);
  const std::vector<StreamGroup>& groups = StreamGroups();
  const std::size_t groupIndex = random() % groups.size();
  const StreamGroup& group = groups[groupIndex];
  DamagedChain chain = ChainOf(group);
  const int shape = static_cast<int>(random() % 4);
  const int links = (shape == 1 ? 2 : 1) + static_cast<int>(random() % 3);
  const auto special = static_cast<int>(random() % static_cast<std::uint64_t>(links));
  std::vector<std::pair<std::size_t, Bytes>> headerPages;
  std::vector<std::size_t> linkStarts;
  std::optional<std::size_t> before;
  std::set<std::size_t> picked;
  std::uint32_t repagedSerial = 0;
  for (int link = 0; link < links; link++) {
    // (Links of one serial number after another the older table makes.)
    const std::size_t pick = before ? (*before + 1 + random() % (group.streams.size() - 1)) % group.streams.size()
                                    : random() % group.streams.size();
    Bytes stream = group.streams[pick];
    chain.what += "stream " + std::to_string(pick + 1) + " ";
    if (shape == 0 && link == special) {
      const std::size_t pageBytes = std::size_t{200} << (random() % 5);
      stream = korvane_test::ogg_repaged(stream, pageBytes);
      repagedSerial =
          OggPageHeader::FromBytes(std::span<const std::uint8_t, OggPageHeaderSize>(&stream[0], OggPageHeaderSize))
              .streamSerial;
      chain.what += "on pages of " + std::to_string(pageBytes) + " bytes, ";
    }
    const std::optional<int> kind = shape == 3 && link == special ? std::optional(2) : std::nullopt;
    const Bytes linked = RandomLink(random, group, stream, static_cast<std::uint32_t>(link), chain.what, kind, pick);
    headerPages.emplace_back(chain.file.size(), PageOf(stream, PageStarts(stream), 1));
    linkStarts.push_back(chain.file.size());
    chain.file.insert(chain.file.end(), linked.begin(), linked.end());
    NoteLinkStream(chain, picked, before, pick);
  }
  linkStarts.push_back(chain.file.size());
  if (shape == 2) {
    const StreamGroup& other = groups[(groupIndex + 1 + random() % (groups.size() - 1)) % groups.size()];
    const Bytes& stream = other.streams[random() % other.streams.size()];
    const std::vector<std::size_t> pages = PageStarts(stream);
    std::vector<std::size_t> order(pages.size() - 1);
    std::iota(order.begin(), order.end(), 0);
    Bytes damaged;
    chain.what += "then a stream of " + std::to_string(other.rate) + " Hz, ";
    switch (random() % 3) {
    case 0: {
      const std::size_t after = 1 + random() % std::min<std::size_t>(3, order.size() - 1);
      std::rotate(order.begin(), order.begin() + 1, order.begin() + static_cast<std::ptrdiff_t>(after) + 1);
      damaged = Reordered(stream, pages, order);
      chain.what += "its first page moved after " + std::to_string(after) + " of its pages, ";
      break;
    }
    case 1:
      damaged = Flipped(stream, pages[1] + OggPageHeaderSize + random() % (pages[2] - pages[1] - OggPageHeaderSize));
      chain.what += "its header page damaged, ";
      break;
    default: {
      damaged = stream;
      const std::size_t page = random() % 2;
      const int field = static_cast<int>(random() % 3);
      RewritePageHeader(damaged, pages[page], [&](OggPageHeader& header) {
        if (field == 0)
          header.streamSerial += 100;
        else if (field == 1)
          header.version = 1;
        else
          header.pageSequence += 1;
      });
      chain.what +=
          std::string(page == 0 ? "its first page" : "its header page") + (field == 0 ? " under another serial number, "
                                                                           : field == 1 ? " of version 1, "
                                                                                        : " renumbered, ");
      break;
    }
    }
    chain.takenBytes = chain.file.size();
    chain.clean = chain.file;
    chain.clean.insert(chain.clean.end(), stream.begin(), stream.end());
    chain.file.insert(chain.file.end(), damaged.begin(), damaged.end());
    if (random() % 2 == 0) {
      const Bytes& after = group.streams[random() % group.streams.size()];
      chain.what += "and a stream of the first set-up";
      chain.clean.insert(chain.clean.end(), after.begin(), after.end());
      chain.file.insert(chain.file.end(), after.begin(), after.end());
    }
    return chain;
  }
  chain.clean = chain.file;
  switch (shape) {
  case 0:
    if (const std::optional<std::size_t> last =
            LastPageOf(chain.file, linkStarts[special], linkStarts[special + 1], repagedSerial)) {
      RewritePageHeader(chain.file, *last, [](OggPageHeader& h) { h.headerType |= OggContinuedFlag; });
      chain.what += "the last page of link " + std::to_string(special) + " flagged as going on with a packet, ";
    }
    break;
  case 1: {
    const std::size_t earlier = random() % static_cast<std::uint64_t>(links - 1);
    const std::vector<std::size_t> candidates =
        PagesBeginningNone(chain.file, linkStarts[earlier], linkStarts[earlier + 1]);
    const std::size_t start = candidates[random() % candidates.size()];
    const std::size_t size = PageSizeAt(chain.file, start);
    const bool half = random() % 2 == 0;
    const std::size_t taken = half ? OggPageHeaderSize + 1 + random() % (size - OggPageHeaderSize - 1) : size;
    const Bytes stray(chain.file.begin() + static_cast<std::ptrdiff_t>(start),
                      chain.file.begin() + static_cast<std::ptrdiff_t>(start + taken));
    chain.file.insert(chain.file.end(), stray.begin(), stray.end());
    chain.what +=
        std::string(half ? "half of " : "") + "a page of link " + std::to_string(earlier) + " after the last, ";
    // Where further damage leaves a stream of the last link open, the file ends inside a page as a
    // cut one does.
    chain.cutLike = half;
    break;
  }
  default: {
    const std::vector<std::size_t> candidates =
        PagesBeginningNone(chain.file, linkStarts[special], linkStarts[special + 1]);
    const std::size_t start = candidates[random() % candidates.size()];
    const auto serialAt = [&](std::size_t at) {
      return OggPageHeader::FromBytes(
                 std::span<const std::uint8_t, OggPageHeaderSize>(&chain.file[at], OggPageHeaderSize))
          .streamSerial;
    };
    // The link's two first pages begin its two streams.
    const std::uint32_t first = serialAt(linkStarts[special]);
    const std::uint32_t second = serialAt(linkStarts[special] + PageSizeAt(chain.file, linkStarts[special]));
    const std::uint32_t own = serialAt(start);
    RewritePageHeader(chain.file, start, [&](OggPageHeader& h) { h.streamSerial = own == first ? second : first; });
    chain.what += "a page of link " + std::to_string(special) + " under the other stream's serial number, ";
    // A last page given away leaves its stream's pages without the last, as a cut file has.
    chain.endFlagCleared = (chain.file[start + 5] & OggLastPageFlag) != 0;
    break;
  }
  }
  if (random() % 2 == 0) {
    // (Damage to the page after the last link would be damage to junk.)
    DamageRandomly(chain, random, 1, headerPages, PageStarts(chain.clean).size() - 1);
    chain.strayAfterDamage = shape == 1;
  } else {
    chain.cutLike = false;
  }
  return chain;
}

// A chain of one to three links, as `RandomDamagedChain` builds them, where one or two pages that do
// not end their streams (header pages, audio pages, pages of the streams that lead or share a link)
// are flagged as their stream's last, the checksum made right again; the pages of those streams go on
// after them. Then maybe one piece of the damage `DamageRandomly` makes.
DamagedChain RandomChainWithLastFlagsInside(std::uint64_t seed) {
  std::mt19937_64 random(seed ^ 0xE05F1A6E05F1A6ull);
  const std::vector<StreamGroup>& groups = StreamGroups();
  const StreamGroup& group = groups[random() % groups.size()];
  DamagedChain chain = ChainOf(group);
  const std::vector<std::pair<std::size_t, Bytes>> headerPages =
      AppendRandomLinks(chain, random, group, 1 + static_cast<int>(random() % 3));
  chain.clean = chain.file;
  std::vector<std::size_t> going;  // the pages that do not end their streams
  for (const std::size_t start : PageStarts(chain.file)) {
    if (start < chain.file.size() && !(chain.file[start + 5] & OggLastPageFlag))
      going.push_back(start);
  }
  for (int flags = 1 + static_cast<int>(random() % 2); flags > 0; flags--) {
    const std::size_t start = going[random() % going.size()];
    RewritePageHeader(chain.file, start, [](OggPageHeader& h) { h.headerType |= OggLastPageFlag; });
    chain.what += "the page at " + std::to_string(start) + " flagged as its stream's last, ";
  }
  if (random() % 2 == 0)
    DamageRandomly(chain, random, 1, headerPages);
  return chain;
}

// The frames a message of the damage a stream took tells exactly: lost ones count up, added ones down;
// nothing where it tells only a part.
std::optional<std::int64_t> ToldLoss(const std::string& message) {
  static const std::regex exact(
      "; (no frames are lost|(\\d+) frames are lost|(\\d+) frames are added|"
      "(\\d+) frames are lost and (\\d+) are added)$");
  std::smatch match;
  if (!std::regex_search(message, match, exact))
    return std::nullopt;
  if (match[2].matched)
    return std::stoll(match[2]);
  if (match[3].matched)
    return -std::stoll(match[3]);
  if (match[4].matched)
    return std::stoll(match[4]) - std::stoll(match[5]);
  return 0;
}

// The least count a message tells of frames lost: "at least N frames are lost".
std::optional<std::int64_t> LeastLoss(const std::string& message) {
  static const std::regex least("; at least (\\d+) frames are lost");
  std::smatch match;
  return std::regex_search(message, match, least) ? std::optional(std::stoll(match[1])) : std::nullopt;
}

// A random chain decodes through every path as the tool decodes it, and the log never calls it cut
// (none is, but where it ends as a cut file does), nor its codec unsupported. The import, which reads
// the whole file, says once what damage skipped and the frames it lost or added, or that the sample
// stops at the link it spoilt: it says something wherever the tool decodes other values than from the
// chain before the damage (unless the tool too decodes changed packets without a word), and tells a
// loss only where the values differ. A count it tells exactly is the difference from the chain before
// the damage, and one it tells in part is no more than that.
void CheckDamagedChain(const DamagedChain& chain, std::uint64_t seed) {
  SCOPED_TRACE("seed " + std::to_string(seed) + ": " + chain.what);
  korvane_test::keep_as_fuzz_seed(chain.file);
  // A sample that stops before a link of another set-up holds what the tool decodes of the links
  // before it, with the damage after them as without.
  const Bytes taken(
      chain.clean.begin(),
      chain.clean.begin() + static_cast<std::ptrdiff_t>(chain.takenBytes == 0 ? chain.clean.size() : chain.takenBytes));
  const std::vector<std::int16_t> reference =
      korvane_test::reference_decode_ogg(chain.takenBytes == 0 ? chain.file : taken);
  const std::vector<std::int16_t> clean = korvane_test::reference_decode_ogg(taken);
  const std::int64_t difference = static_cast<std::int64_t>(clean.size() / chain.channels) -
                                  static_cast<std::int64_t>(reference.size() / chain.channels);
  for (const VorbisPath path : {VorbisPath::Import, VorbisPath::XM, VorbisPath::MO3}) {
    SCOPED_TRACE(vorbis_path_name(path));
    // A module states the tool's count, or some length where the tool decodes nothing: the XM
    // reader keeps that length silent.
    const auto stated = static_cast<std::uint32_t>(reference.empty() ? 4000 : reference.size() / chain.channels);
    const DecodedSample decoded = decode_vorbis_through(path, chain.file, stated, chain.channels);
    // An XM sample whose data begins with other bytes than a page is sample data, as the format
    // reads it.
    const bool beginsAsOgg = std::equal(OggCapturePattern.begin(), OggCapturePattern.end(), chain.file.begin());
    if (path == VorbisPath::XM && !beginsAsOgg) {
      EXPECT_TRUE(decoded.messages.empty());
      continue;
    }
    if (reference.empty()) {
      EXPECT_TRUE(std::all_of(decoded.values.begin(), decoded.values.end(), [](std::int16_t v) { return v == 0; }));
    } else {
      EXPECT_TRUE(within_one_step(reference, decoded.values));
    }
    int damageMessages = 0;
    // Pages left out may take every Vorbis header with them.
    const bool vorbisShows = HoldsVorbisHeaderSignature(FileReader(chain.file), 0, chain.file.size());
    for (const std::string& message : decoded.messages) {
      if (vorbisShows) {
        EXPECT_EQ(message.find("unsupported codec"), std::string::npos) << message;
      }
      // Pages left out at the end of the last link, or a last page without its flag, leave whole
      // pages without the last one, as a file cut at a page's end does; a sample file that ends
      // inside a page it claims is cut.
      if (!chain.pageLeftOut && !chain.endFlagCleared && !(chain.cutLike && path == VorbisPath::Import)) {
        EXPECT_EQ(message.find("none of the"), std::string::npos) << message;
        EXPECT_EQ(message.find("ends before"), std::string::npos) << message;
        EXPECT_EQ(message.find("truncated"), std::string::npos) << message;
      }
      if (message.rfind("2 Sample 1: ", 0) == 0)
        damageMessages++;
    }
    EXPECT_LE(damageMessages, 1);
    if (chain.takenBytes != 0) {
      // Nothing of what the sample takes is lost: it says only where it stops, and why, where it
      // looks on past the links it takes.
      EXPECT_EQ(damageMessages, 0);
      if (path == VorbisPath::Import) {
        const std::vector<std::string> undamaged =
            decode_vorbis_through(path, chain.clean, stated, chain.channels).messages;
        ASSERT_EQ(undamaged.size(), 1u);
        EXPECT_NE(undamaged[0].find(" stops after stream "), std::string::npos) << undamaged[0];
        EXPECT_EQ(decoded.messages, undamaged);
      }
      continue;
    }
    if (path != VorbisPath::Import)
      continue;  // a module's sample is read only as far as the length it states
    // Pages left out may leave a shorter chain whole, whose bytes tell nothing of what is gone; the
    // tool may decode changed packets otherwise without a word, and so a stream begun again under the
    // serial number of the one before, where what is left of the page that led its link reads as a
    // tag.
    const bool toolSilent =
        (chain.packetsChanged || chain.serialRepeated) &&
        korvane_test::reference_ogg_warnings(chain.file) <= korvane_test::reference_ogg_warnings(chain.clean);
    if (!chain.endFlagCleared && !chain.firstPageMoved &&
        (chain.pageDamaged || (reference != clean && !chain.pageLeftOut && !toolSilent))) {
      EXPECT_FALSE(decoded.messages.empty());
    }
    // A stream begun again with the serial number of the one before goes on from its positions: a
    // damaged or missing first page of it looks like the earlier stream's pages again. A last page
    // whose flag was cleared is, byte for byte, a stream whose last pages are lost, where the tool
    // decodes more frames than the undamaged stream (no last page trims the last block); a page
    // given that flag that took in the next is a stream that ends there.
    // A later link of a serial number that an earlier link used, whose first pages were lost, is byte
    // for byte a stray page of that link's stream, which the tool skips as junk.
    // A sample that stops before a link the tool decodes counts only what it takes.
    if (chain.serialRepeated || (chain.serialUsedBefore && chain.pageLeftOut) || chain.endFlagCleared ||
        chain.flaggedPageTookInNext || chain.firstPageMoved || decoded.messages.size() != 1 ||
        decoded.messages[0].rfind("2 Sample 1: ", 0) != 0)
      continue;
    const std::string& message = decoded.messages[0];
    if (const std::optional<std::int64_t> told = ToldLoss(message)) {
      EXPECT_EQ(*told, difference) << message;
    } else if (const std::optional<std::int64_t> least = LeastLoss(message)) {
      EXPECT_LE(*least, difference) << message;
    } else if (!chain.pageLeftOut && !chain.strayAfterDamage) {
      // A loss it does not count. (A stream's first page left out leaves the stream's pages as those
      // of a link that never began.)
      EXPECT_NE(reference, clean) << message;
    }
  }
}

// From each seed, a chain with random damage, one in a shape that damage to another link or stream
// makes, and one with pages flagged as their stream's last inside it, checked as above. More seeds:
// KORVANE_OGG_DAMAGE_SEEDS and KORVANE_OGG_DAMAGE_FIRST_SEED (scripts/fuzz.sh ogg).
TEST_F(VorbisDamage, RandomDamagedChainsDecodeAsTheReferenceTool) {
  for (const StreamGroup& group : StreamGroups()) {
    for (const Bytes& stream : group.streams)
      ASSERT_FALSE(stream.empty());
  }
  // Seeds that more seeds found failing, kept: pages of a grouped stream under another serial number
  // (its header page among them, or after its first page was damaged), a link whose first pages were
  // lost (after another stream of the link lost its last page, or after a page of the decoded stream
  // under another serial number, or with its last page cut short), a
  // header page out of place in what a page past the end hides, a damaged header page of a stream that
  // would have decoded in place of the link's, and header pages swapped after a damaged first page.
  const auto check = [](std::uint64_t seed) {
    CheckDamagedChain(RandomDamagedChain(seed), seed);
    CheckDamagedChain(RandomChainOfOtherShapes(seed), seed);
    CheckDamagedChain(RandomChainWithLastFlagsInside(seed), seed);
  };
  // And of links of a serial number used before, whose first pages were swallowed by the page before
  // or whose audio page is repeated after what is left of them; a link whose first pages the page
  // before swallowed, its audio page damaged; the first bytes of a first page between links; a link
  // whose first page the last page of the link before took in, what is left of its pages junk (also
  // after a damaged page of the decoded stream, or the first bytes of a first page, before it).
  for (const std::uint64_t seed : {8415, 8728, 14925, 17154, 26235, 27290, 30925, 31376, 32757, 33373, 41756, 478,
                                   43265, 7940, 10507, 23925, 24484, 28674})
    CheckDamagedChain(RandomDamagedChain(seed), seed);
  // Of the other shapes: pages relabeled between grouped streams (in and out of sequence, last pages,
  // header pages, with a page of either left out, renumbered, damaged or moved), a stray page of an
  // earlier link after junk or a damaged page, a link of another set-up whose first page moved last,
  // a first page of a serial number used before without its flag, and a page given the serial number
  // of a stream that ended, where the pages of the stream it came from skip its number or a number
  // where it stands (also damaged, or followed by a header page out of place), or a page of the
  // decoded stream under the other's serial number with the next renumbered into its place, what is
  // left of a grouped link's first page, which would have been the decoded stream, before the link,
  // and junk before the first page whose bytes put an identification header where a page's data
  // would begin.
  for (const std::uint64_t seed :
       {7,    17,    58,    59,    149,   832,   1768, 1873, 2415, 3492,  3600,  3925,  4075,  5645,  8730,
        9932, 14824, 14859, 16588, 43535, 45410, 182,  5864, 8087, 13836, 14368, 21681, 35381, 39309, 55273})
    CheckDamagedChain(RandomChainOfOtherShapes(seed), seed);
  // Of pages flagged as their stream's last: a last page of an earlier number after the real last one,
  // a later page flagged as a first, the flagged page repeated or followed by a header page, the next
  // page damaged, refused or taken in by the flagged page, the first bytes of a first page or false
  // page starts after it (a page past the end that hides the next), and a page of another stream
  // flagged before that stream's next page went under another serial number.
  for (const std::uint64_t seed : {15, 352, 2031, 1638, 3155, 9836, 4378, 10508, 15844, 17631, 21533})
    CheckDamagedChain(RandomChainWithLastFlagsInside(seed), seed);
  korvane_test::for_each_seed("KORVANE_OGG_DAMAGE", 1, 24, check);
}

}  // namespace
