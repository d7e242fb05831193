// What reading pages flagged as their stream's last costs. Whether a stream goes on after such a page
// is read from the pages after it; however their numbers and flags come (falling, repeated, among a
// grouped stream's pages), a load looks at each page a few times, never once for each flagged page
// before it. What decodes stays what oggdec decodes from a pipe.
#include "support/audio_encoders.hpp"
#include "support/support.hpp"
#include "support/vorbis_paths.hpp"
#include "soundlib/model/ModLimits.hpp"
#include "soundlib/samples/OggPageMap.hpp"
#include "soundlib/samples/OggStream.hpp"
#include "soundlib/samples/VorbisChain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Korvane;
using Bytes = std::vector<std::uint8_t>;
using korvane_test::OggPageCopy;

class OggLastFlagLooks : public testing::Test {
protected:
  void SetUp() override {
    if (!korvane_test::oggenc_available() || !korvane_test::oggdec_available())
      GTEST_SKIP() << "oggenc and oggdec (vorbis-tools) are not installed";
  }
};

// Noise on pages of one packet each: 44.1 kHz mono, about 430 audio pages.
const Bytes& OnePacketPages(std::uint32_t serial) {
  static std::map<std::uint32_t, Bytes> streams;
  auto [at, added] = streams.try_emplace(serial);
  if (added)
    at->second = korvane_test::ogg_repaged(korvane_test::encode_noise_ogg(44100, 1, 441000, serial, -1), 1);
  return at->second;
}

// The most entries of the page record that a load's readings of `ogg` look up for each entry walked:
// its links opened, counted and decoded (as a file and as a module's chunk), where its Vorbis stream
// begins and how it ends.
double VisitsPerPage(const Bytes& ogg) {
  double most = 0;
  for (const OggDataEnd end : {OggDataEnd::FileEnd, OggDataEnd::ChunkEnd}) {
    OggPageMap pages{zrk::IO::FileReader(ogg)};
    VorbisChain chain;
    if (chain.Open(pages, MaxSampleFrames, end)) {
      std::vector<std::int16_t> values(static_cast<std::size_t>(chain.Frames()) * chain.Channels());
      chain.Decode(values.data());
    }
    FindVorbisStreamStart(pages, end);
    FindOggEnding(OggPageRange{&pages}, end);
    most = std::max(
        most, static_cast<double>(pages.Visits()) / static_cast<double>(std::max<std::size_t>(pages.Walked(), 1)));
  }
  return most;
}

// A few looks at each entry: the walk of each reader of the record (the packet follower of the
// headers, of the count and of the decoding, where the stream begins, how it ends), the looks after
// flagged pages and the pages around a page that bears the number such a page's stream expects next.
constexpr double MostVisitsPerPage = 24;

// Every path decodes `ogg` as oggdec does, and the load's readings look at each page a few times.
void ExpectDecodedAsTheToolAtAFewVisitsAPage(const Bytes& ogg) {
  korvane_test::keep_as_fuzz_seed(ogg);
  const std::vector<std::int16_t> reference = korvane_test::reference_decode_ogg(ogg);
  ASSERT_FALSE(reference.empty());
  for (const korvane_test::VorbisPath path : korvane_test::AllVorbisPaths) {
    SCOPED_TRACE(korvane_test::vorbis_path_name(path));
    const korvane_test::DecodedSample decoded =
        korvane_test::decode_vorbis_through(path, ogg, static_cast<std::uint32_t>(reference.size()));
    EXPECT_TRUE(korvane_test::within_one_step(reference, decoded.values));
  }
  EXPECT_LE(VisitsPerPage(ogg), MostVisitsPerPage);
}

// Pairs of pages whose numbers fall from pair to pair, the first of each flagged as its stream's last
// and the second bearing the number it expects next: each flagged page's stream goes on, and looking
// on from the second for a page of its number or a later one, the stream gives none.
TEST_F(OggLastFlagLooks, FallingPairsOfFlaggedPagesCostAFewVisitsAPage) {
  const Bytes& stream = OnePacketPages(7);
  const Bytes& other = OnePacketPages(8);
  ASSERT_FALSE(stream.empty() || other.empty());
  for (const bool grouped : {false, true}) {
    SCOPED_TRACE(grouped ? "with a grouped stream's pages between the pairs" : "alone");
    ExpectDecodedAsTheToolAtAFewVisitsAPage(korvane_test::ogg_flagged_pairs_falling(stream, grouped ? other : Bytes{}));
  }
}

// Gives `pages` page numbers and last flags in runs of random orders: in sequence, falling page by
// page or pair by pair (the first of a pair flagged), one number again and again, or numbers at
// random, also across the wrap of the numbers; each run flagging none, all, or some of its pages.
void RenumberRandomly(std::vector<OggPageCopy>& pages, std::mt19937_64& random, std::string& what) {
  std::uint32_t number = pages.empty() ? 0 : pages.front().info.header.pageSequence;
  for (std::size_t at = 0; at < pages.size();) {
    const std::size_t run =
        std::min<std::size_t>(pages.size() - at, 1 + random() % (random() % 2 == 0 ? pages.size() : 60));
    // (Falling pairs, the hardest order for the looks, a third of the time.)
    const int order = random() % 3 == 0 ? 2 : static_cast<int>(random() % 5);
    const int flags = static_cast<int>(random() % 3);
    if (random() % 4 == 0)
      number = random() % 3 == 0 ? static_cast<std::uint32_t>(random())
                                 : number + static_cast<std::uint32_t>(random() % 200) - 100;
    const char* orders[] = {"in sequence", "falling", "falling in pairs", "one number", "at random"};
    what += std::to_string(run) + " pages " + orders[order] + " from " + std::to_string(number) +
            (flags == 0   ? ""
             : flags == 1 ? ", all flagged"
                          : ", some flagged") +
            "; ";
    const std::uint32_t top = number + static_cast<std::uint32_t>(run);
    for (std::size_t i = 0; i < run; i++) {
      OggPageHeader& header = pages[at + i].info.header;
      switch (order) {
      case 0: header.pageSequence = number + static_cast<std::uint32_t>(i); break;
      case 1: header.pageSequence = top - static_cast<std::uint32_t>(i); break;
      case 2: header.pageSequence = top - static_cast<std::uint32_t>(i / 2) + static_cast<std::uint32_t>(i % 2); break;
      case 3: header.pageSequence = number; break;
      default: header.pageSequence = number + static_cast<std::uint32_t>(random() % (2 * run + 1)); break;
      }
      const bool flagged = flags == 1 || (flags == 2 && (order == 2 ? i % 2 == 0 : random() % 2 == 0));
      header.headerType = flagged ? OggLastPageFlag : 0;
    }
    number = order == 0 ? top : pages[at + run - 1].info.header.pageSequence + 1;
    at += run;
  }
}

// A stream whose audio pages (one packet each) come in random orders of numbers and flags, some of them
// repeated, and maybe a grouped stream's pages among them, in sequence or in such orders too.
Bytes RandomFlagOrders(std::uint64_t seed, std::string& what) {
  std::mt19937_64 random(seed ^ 0x0F1A6C057ull);
  const korvane_test::OggStreamPages own = korvane_test::ogg_stream_pages(OnePacketPages(7));
  korvane_test::OggStreamPages other;
  // Enough pages for frames to decode: the first packet completes none.
  constexpr std::size_t fewest = 16;
  std::vector<OggPageCopy> audio(
      own.audio.begin(),
      own.audio.begin() + static_cast<std::ptrdiff_t>(fewest + random() % (own.audio.size() - fewest + 1)));
  RenumberRandomly(audio, random, what);
  if (random() % 2 == 0) {
    other = korvane_test::ogg_stream_pages(OnePacketPages(8));
    for (std::vector<OggPageCopy>* pages : {&other.headers, &other.audio}) {
      for (OggPageCopy& page : *pages)
        page.info.header.streamSerial = own.headers[0].info.header.streamSerial + 1;
    }
    what += "with a grouped stream";
    if (random() % 2 == 0) {
      what += " (";
      RenumberRandomly(other.audio, random, what);
      what += ")";
    }
    what += "; ";
  }
  Bytes out = korvane_test::ogg_grouped_header_pages(own, other);
  const unsigned repeats = static_cast<unsigned>(random() % 3) * 10;  // in a hundred
  const unsigned otherShare = static_cast<unsigned>(1 + random() % 99);
  std::size_t nextOther = 0;
  for (const OggPageCopy& page : audio) {
    korvane_test::append_ogg_page(out, page);
    while (random() % 100 < repeats)
      korvane_test::append_ogg_page(out, page);
    if (nextOther < other.audio.size() && random() % 100 < otherShare)
      korvane_test::append_ogg_page(out, other.audio[nextOther++]);
  }
  if (repeats != 0)
    what += "pages repeated; ";
  return out;
}

// Random orders of page numbers and flags, judged by the rules above. More seeds:
// KORVANE_OGG_DAMAGE_SEEDS and KORVANE_OGG_DAMAGE_FIRST_SEED (scripts/fuzz.sh ogg).
TEST_F(OggLastFlagLooks, RandomOrdersOfNumbersAndFlagsCostAFewVisitsAPage) {
  ASSERT_FALSE(OnePacketPages(7).empty() || OnePacketPages(8).empty());
  korvane_test::for_each_seed("KORVANE_OGG_DAMAGE", 1, 8, [](std::uint64_t seed) {
    std::string what;
    const Bytes ogg = RandomFlagOrders(seed, what);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + what);
    ExpectDecodedAsTheToolAtAFewVisitsAPage(ogg);
  });
}

}  // namespace
