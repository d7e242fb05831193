// Pitch slides in every format that has them: each reader loads a small file of its format, which
// decides the pitch model (Amiga periods, linear slides, frequencies, the 669 and FAR units); the
// song written into it plays a note, then portamento up, portamento down or tone portamento, from a
// square-wave sample. The pitch heard (zero crossings per frame) must rise, fall, or settle on the
// target note.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/amf_writer.hpp"
#include "support/amiga_writer.hpp"
#include "support/ams_writer.hpp"
#include "support/chunk_writer.hpp"
#include "support/dbm_writer.hpp"
#include "support/digi_writer.hpp"
#include "support/dmf_writer.hpp"
#include "support/dsm_writer.hpp"
#include "support/dsym_writer.hpp"
#include "support/dtm_writer.hpp"
#include "support/galaxy_writer.hpp"
#include "support/gdm_writer.hpp"
#include "support/graoumf_writer.hpp"
#include "support/imf_writer.hpp"
#include "support/it_writer.hpp"
#include "support/mdl_writer.hpp"
#include "support/med_writer.hpp"
#include "support/mo3_writer.hpp"
#include "support/mod_writer.hpp"
#include "support/module_loading.hpp"
#include "support/mt2_writer.hpp"
#include "support/mus_writer.hpp"
#include "support/pc_module_writers.hpp"
#include "support/plm_writer.hpp"
#include "support/psm_writer.hpp"
#include "support/s3m_writer.hpp"
#include "support/st2_writer.hpp"
#include "support/symmod_writer.hpp"
#include "support/xm_writer.hpp"

using namespace Korvane;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Reader {
  const char* format;                   // the type the reader reports, then what tells rows of one type apart
  std::function<Bytes()> smallestFile;  // any file the reader takes; the song is written into it
};

// A one-sample, one-pattern Oktalyzer file; voices unsplit.
Bytes SmallestOkt() {
  const auto words = [](std::initializer_list<std::uint16_t> values) {
    Bytes out;
    for (const std::uint16_t value : values)
      korvane_test::append_be16(out, value);
    return out;
  };
  Bytes samp(32, 0);
  samp[0] = 's';
  samp[23] = 16;  // length
  samp[29] = 64;  // volume
  samp[31] = 1;   // mode
  Bytes pattern = words({64});
  pattern.resize(2 + 64 * 4 * 4, 0);
  return korvane_test::build_be_chunks("OKTASONG", {{"CMOD", words({0, 0, 0, 0})},
                                                    {"SAMP", samp},
                                                    {"SPEE", words({6})},
                                                    {"SLEN", words({1})},
                                                    {"PLEN", words({1})},
                                                    {"PATT", {0, 0, 0, 0}},
                                                    {"PBOD", pattern},
                                                    {"SBOD", Bytes(16, 0)}});
}

// A ProTracker 3.6 container around a plain MOD file; the first chunk's length counts "MODL" too.
Bytes SmallestPt36() {
  const Bytes mod = korvane_test::build_mod(korvane_test::ModFileSpec{});
  Bytes out = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'M', 'O', 'D', 'L', 'P', 'T', 'D', 'T'};
  korvane_test::append_be32(out, static_cast<std::uint32_t>(mod.size() + 12));
  out.insert(out.end(), mod.begin(), mod.end());
  return out;
}

// An MO3 file of one empty pattern with the given header flags (which choose the original type and
// its slide mode).
Bytes SmallestMo3(std::uint32_t flags) {
  korvane_test::Mo3FileSpec spec;
  spec.flags = flags;
  spec.patterns = {{64, {0, 0, 0, 0}}};
  spec.tracks = {{{64, {}}}};
  spec.samples = {{}};
  return korvane_test::build_mo3(spec);
}

// A "TCN2" chunk of timing version 1 or later chooses the slide mode; without one slides are not linear.
Bytes SmallestGt2(const Bytes& timing) {
  using namespace korvane_test;
  Gt2Spec spec;
  spec.chunks = {gt2_pats(2), gt2_song({0}), gt2_patd(0, 4, 2, Bytes(4 * 2 * 5, 0))};
  if (!timing.empty())
    spec.chunks.push_back({"TCN2", timing});
  return build_gt2(spec);
}

// Song flag 1 turns linear slides off.
Bytes SmallestGalaxy(bool newLayout, std::uint8_t flags) {
  korvane_test::GalaxySong song;
  song.newLayout = newLayout;
  song.flags = flags;
  song.orders = {0};
  song.patterns = {{0, 4, {0, 0, 0, 0}}};
  return korvane_test::build_galaxy_riff(song);
}

// Ice Tracker ("IT10") or SoundTracker 2.6 ("MTN\0"): one track for all four channels.
Bytes SmallestIce(const std::string& tag) {
  korvane_test::IceFileSpec spec;
  spec.mod.channels = 1;
  spec.tag = tag;
  spec.trackCount = 1;
  spec.trackTable = {{0, 0, 0, 0}};
  return korvane_test::build_ice(spec);
}

Bytes SmallestMus() {
  korvane_test::MusSong song;
  song.refs = {{"s", 0, 64}};
  song.channels = 1;
  song.stream = {13, 1, 12, 3};  // one note of reference 1
  return korvane_test::build_mus({song}, {{"s", 0, Bytes(32, 0)}});
}

std::vector<Reader> readers() {
  using namespace korvane_test;
  return {
      {"mod", [] { return build_mod(ModFileSpec{}); }},
      {"s3m", [] { return build_s3m(S3mFileSpec{}); }},
      {"xm", [] { return build_xm(XmFileSpec{}); }},
      {"xm amiga",
       [] {
         XmFileSpec s;
         s.flags = 0;
         return build_xm(s);
       }},
      {"it", [] { return build_it(ItFileSpec{}); }},
      {"it amiga",
       [] {
         ItFileSpec s;
         s.flags = 0x01;
         return build_it(s);
       }},
      {"stm", [] { return build_stm(STMFileSpec{}); }},
      {"stx", [] { return build_stx(STXFileSpec{}); }},
      {"669", [] { return build_669(Composer669Spec{}); }},
      {"mtm",
       [] {
         MTMSpec s;
         s.tracks.resize(1);
         s.patterns.resize(1);
         return build_mtm(s);
       }},
      {"ptm",
       [] {
         PTMSpec s;
         s.samples.push_back({"s", 16, 0, 16, 64, 1, Bytes(16, 0)});
         s.patterns.push_back({0});
         return build_ptm(s);
       }},
      {"ult", [] { return build_ult(ULTSpec{}); }},
      {"far", [] { return build_far(FARSpec{}); }},
      {"med", [] { return build_med(MedFileSpec{}); }},
      {"dbm", [] { return build_dbm(DbmSpec{}); }},
      {"mdl", [] { return build_mdl(MdlSpec{}); }},
      {"imf", [] { return build_imf(ImfSpec{}); }},
      {"gdm", [] { return build_gdm(GdmSpec{}); }},
      {"ams extreme", [] { return build_ams_extreme(ExtremeSpec{}); }},
      {"ams velvet", [] { return build_ams_velvet(VelvetSpec{}); }},
      {"dmf", [] { return build_dmf(DmfSpec{}); }},
      {"dsym",
       [] {
         DSymSpec s;
         s.tracks = {{}};
         s.sequence = {0, 0, 0, 0};
         return build_dsym(s);
       }},
      {"dtm",
       [] {
         DtmFileSpec s;
         s.chunks = {{"S.Q.", {0, 1, 0, 0, 0, 0, 0, 0, 0}}, {"PATT", dtm_patt(4, 1, "")}};
         return build_dtm(s);
       }},
      {"amf dsmi", [] { return build_dsmi(DsmiFileSpec{}); }},
      {"amf asylum", [] { return build_asylum(AsylumFileSpec{}); }},
      {"dsm", [] { return build_dsm(DsmFileSpec{}); }},
      {"digi", [] { return build_digi(DigiFileSpec{}); }},
      {"plm", [] { return build_plm(PlmFileSpec{}); }},
      {"mt2", [] { return build_mt2(Mt2Spec{}); }},
      {"sfx", [] { return build_sfx(SfxFileSpec{}); }},
      {"stp", [] { return build_stp(StpFileSpec{}); }},
      {"okt", SmallestOkt},
      {"psm",
       [] {
         return build_psm(
             {psm_song("S", 4, {psm_opcodes(psm_concat({{12, 0, 0xFF, 0, 0, 1, 0}, psm_order("P0  ")}))})});
       }},
      {"psm old form",
       [] {
         Psm16Spec s;
         s.pan.assign(32, 8);
         s.patterns = {{64, {}}};
         return build_psm16(s);
       }},  // centred
      {"gtk",
       [] {
         GtkSpec s;
         s.SetCell(0, 0, 0, {});
         return build_gtk(s);
       }},
      {"gt2", [] { return SmallestGt2({}); }},
      {"gt2 linear",
       [] {
         return SmallestGt2(be16s({1, 125, 0, 6, 4, 4, 0}));
       }},
      {"j2b am", [] { return SmallestGalaxy(true, 0); }},
      {"j2b am amiga", [] { return SmallestGalaxy(true, 1); }},
      {"j2b amff", [] { return SmallestGalaxy(false, 0); }},
      {"j2b muse", [] { return build_galaxy_muse(SmallestGalaxy(true, 0)); }},
      {"symmod", [] { return build_symmod(SymFileSpec{}); }},
      {"mus", SmallestMus},
      {"mo3 mod", [] { return SmallestMo3(0x80); }},
      {"mo3 mtm", [] { return SmallestMo3(0x08); }},
      {"mo3 s3m", [] { return SmallestMo3(0x02); }},
      {"mo3 xm", [] { return SmallestMo3(0); }},
      {"mo3 xm linear", [] { return SmallestMo3(0x01); }},
      {"mo3 it", [] { return SmallestMo3(0x100); }},
      {"mo3 it linear", [] { return SmallestMo3(0x101); }},
      {"stk",
       [] {
         ModFileSpec s;
         s.restart = 120;
         s.samples[0] = {"st-01:square", 8, 0, 64, 0, 8, Bytes(16, 0)};
         return build_m15(s);
       }},
      {"ice", [] { return SmallestIce("IT10"); }},
      {"st26", [] { return SmallestIce(std::string("MTN\0", 4)); }},
      {"mod pt36", SmallestPt36},
  };
}

constexpr std::uint32_t kRate = 48000;
constexpr std::uint8_t kNote = NoteMiddleC;

// Sample 1 becomes a looped square wave of 16 frames per period, and the only sample played.
void SetSquareWave(CSoundFile& sf) {
  sf.m_nSamples = std::max<std::uint16_t>(sf.GetNumSamples(), 1);
  sf.m_nInstruments = 0;
  SampleRecord& sample = sf.m_Samples[1];
  auto* data = static_cast<std::int8_t*>(AllocateSampleBuffer(64, 1));
  for (int i = 0; i < 64; i++)
    data[i] = (i / 8) % 2 == 0 ? 100 : -100;
  sample.m_flags = SampleFlagLoop;
  sample.ReplaceData(data, 64, sf);
  sample.AssignLoop(0, 64, true, false, sf);  // also rebuilds the look-ahead the mixer reads at the wrap
  sample.m_volume = 256;
  sample.m_globalVolume = 64;
  sample.m_transpose = 0;
  sample.m_finetune = 0;
  if (sample.m_c5Rate == 0)
    sample.m_c5Rate = 8363;
}

enum class Slide { Up, Down, ToNote };

// One pattern: the note on row 0, held on row 1, then the slide on rows 2..9; tone portamento goes
// to the note an octave down.
void WriteSong(CSoundFile& sf, Slide slide) {
  sf.m_nChannels = std::max<std::uint16_t>(sf.GetNumChannels(), 1);
  if (!sf.m_Patterns.IsValidIndex(0) || sf.m_Patterns[0].GetNumRows() < 11) {
    sf.m_Patterns.SetCount(std::max<std::uint16_t>(sf.m_Patterns.Size(), 1));
    sf.m_Patterns.Remove(0);
    ASSERT_TRUE(sf.m_Patterns.Insert(0, 64));
  }
  Pattern& pattern = sf.m_Patterns[0];
  for (std::uint32_t row = 0; row < pattern.GetNumRows(); row++) {
    for (std::uint16_t c = 0; c < pattern.GetNumChannels(); c++)
      pattern.GetCell(row, c) = PatternCell{};
  }
  pattern.GetCell(0, 0).note = kNote;
  pattern.GetCell(0, 0).instr = 1;
  for (std::uint32_t row = 2; row <= 9; row++) {
    PatternCell& cell = pattern.GetCell(row, 0);
    cell.command = slide == Slide::Up     ? EffectType::PitchSlideUp
                   : slide == Slide::Down ? EffectType::PitchSlideDown
                                          : EffectType::SlideToNote;
    cell.param = slide == Slide::ToNote ? 0xC0 : 0x08;  // below the fine forms of some formats
  }
  if (slide == Slide::ToNote)
    pattern.GetCell(2, 0).note = kNote - 12;
  pattern.GetCell(10, 0).command = EffectType::PatternBreak;
  OrderSequence& orders = sf.Order();
  orders.Resize(1);
  orders[0] = 0;
  orders.SetRestartPosition(0);
  sf.m_ChannelSettings[0].m_volume = 64;
  sf.m_ChannelSettings[0].m_flags = 0;
  sf.m_nDefaultSpeed = 6;
  sf.m_nDefaultTempo = 1250000;
  sf.m_nDefaultGlobalVolume = 256;
  MixerSettings settings = sf.m_MixerSettings;
  settings.m_mixRate = kRate;
  sf.ApplyMixerSettings(settings);
  sf.ResetAllChannels();
  sf.m_PlayState.order = 0;
  sf.m_PlayState.row = 0;
}

// Zero crossings per 1000 frames of the left channel, row by row.
std::map<std::uint32_t, double> PitchPerRow(CSoundFile& sf) {
  class Crossings final : public IAudioTarget {
  public:
    void ProcessFixed(MixSpanInterleaved chunk) override {
      for (std::size_t i = 0; i < chunk.frames; i++) {
        const bool positive = chunk.data[i * chunk.channels] > 0;
        if (positive != last)
          count++;
        last = positive;
      }
    }
    std::uint64_t count = 0;
    bool last = false;
  };
  Crossings target;
  std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> rows;  // crossings, frames
  for (int reads = 0; reads < 20000; reads++) {
    const std::uint32_t row = sf.m_PlayState.row;
    const std::uint64_t before = target.count;
    const std::uint32_t left = sf.m_PlayState.framesLeftInTick;
    const auto got = sf.ReadToTarget(left != 0 ? left : 1, target);
    if (got == 0 || sf.m_PlayState.row > 9)
      break;
    rows[row].first += target.count - before;
    rows[row].second += got;
  }
  std::map<std::uint32_t, double> pitch;
  for (const auto& [row, counts] : rows)
    pitch[row] = counts.second != 0 ? 1000.0 * counts.first / counts.second : 0.0;
  return pitch;
}

}  // namespace

TEST(SlideDirection, SlidesMoveThePitchTheWayTheySay) {
  for (const Reader& reader : readers()) {
    SCOPED_TRACE(reader.format);
    for (const Slide slide : {Slide::Up, Slide::Down, Slide::ToNote}) {
      korvane_test::LoadedModule loaded = korvane_test::load_module(reader.smallestFile());
      ASSERT_TRUE(loaded.ok);
      EXPECT_EQ(loaded.sndFile->m_modFormat.type,
                std::string(reader.format).substr(0, std::string(reader.format).find(' ')));
      CSoundFile& sf = *loaded.sndFile;
      SetSquareWave(sf);
      WriteSong(sf, slide);
      std::map<std::uint32_t, double> pitch = PitchPerRow(sf);
      ASSERT_GT(pitch[1], 1.0);
      switch (slide) {
      case Slide::Up: EXPECT_GT(pitch[5], pitch[1] * 1.02) << "portamento up"; break;
      case Slide::Down: EXPECT_LT(pitch[5], pitch[1] * 0.98) << "portamento down"; break;
      case Slide::ToNote: EXPECT_NEAR(pitch[9], pitch[1] / 2, pitch[1] * 0.03) << "tone portamento"; break;
      }
    }
  }
}
