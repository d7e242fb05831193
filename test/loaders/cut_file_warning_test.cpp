// Files cut short: every reader and container loads a whole small file without a word, and the same
// file without its last bytes (inside the sample data the song plays) with exactly one warning that
// says how much is missing. A caller's stream that ends before the length it reports loads, probes
// and is judged as the file cut there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "libkorvane/libkorvane.h"
#include "libkorvane/libkorvane.hpp"
#include "support/amf_writer.hpp"
#include "support/amiga_writer.hpp"
#include "support/ams_writer.hpp"
#include "support/chunk_writer.hpp"
#include "support/container_writers.hpp"
#include "support/dbm_writer.hpp"
#include "support/digi_writer.hpp"
#include "support/dmf_writer.hpp"
#include "support/dsm_writer.hpp"
#include "support/dsym_writer.hpp"
#include "support/dtm_writer.hpp"
#include "support/fm_module_writer.hpp"
#include "support/galaxy_writer.hpp"
#include "support/gdm_writer.hpp"
#include "support/graoumf_writer.hpp"
#include "support/imf_writer.hpp"
#include "support/it_writer.hpp"
#include "support/mdl_writer.hpp"
#include "support/med_writer.hpp"
#include "support/mo3_writer.hpp"
#include "support/mod_writer.hpp"
#include "support/mt2_writer.hpp"
#include "support/mus_writer.hpp"
#include "support/module_loading.hpp"
#include "support/pc_module_writers.hpp"
#include "support/plm_writer.hpp"
#include "support/psm_writer.hpp"
#include "support/s3m_writer.hpp"
#include "support/short_streams.hpp"
#include "support/st2_writer.hpp"
#include "support/support.hpp"
#include "support/symmod_writer.hpp"
#include "support/xm_writer.hpp"

namespace {

using korvane_test::load_module_unkept;

constexpr std::uint32_t kSampleBytes = 256;
constexpr std::size_t kCutBytes = 16;  // less than the sample data at the end of every file below

std::vector<std::uint8_t> SampleData() { return std::vector<std::uint8_t>(kSampleBytes, 0x40); }

// The writer's default song with one sample, whose data the writer stores last.
template <typename Spec, typename Sample>
Spec OneSample(Sample sample = {}) {
  sample.data = SampleData();
  Spec spec;
  spec.samples.push_back(sample);
  return spec;
}

// A sample header whose length field states the data.
template <typename Sample>
Sample Stated(Sample sample) {
  sample.length = kSampleBytes;
  return sample;
}

korvane_test::ModFileSpec ModWithOneSample() {
  korvane_test::ModFileSpec spec;
  spec.samples[0] = {"one", kSampleBytes / 2, 0, 64, 0, 1, SampleData()};
  spec.Cell(0, 0, 0) = {428, 1, 0, 0};  // the sample is played, so its data counts
  return spec;
}

std::vector<std::uint8_t> Mod() { return korvane_test::build_mod(ModWithOneSample()); }

// The same traits as an eight-channel Mod's Grave file (full volume, finetune 0, restart 0) and a
// sample that starts near silent where eight-channel patterns would continue.
std::vector<std::uint8_t> ModStartingNearSilent() {
  korvane_test::ModFileSpec spec = ModWithOneSample();
  spec.samples[0].lengthWords = 1024;
  spec.samples[0].data = korvane_test::near_silent_bytes(1024);
  spec.samples[0].data.resize(2048, 0x40);
  return korvane_test::build_mod(spec);
}

std::vector<std::uint8_t> M15() { return korvane_test::build_m15(ModWithOneSample()); }

std::vector<std::uint8_t> Ice() {
  korvane_test::IceFileSpec spec;
  spec.mod = ModWithOneSample();
  spec.mod.channels = 1;
  spec.mod.cells.clear();
  spec.mod.Cell(0, 0, 0) = {428, 1, 0, 0};
  spec.trackCount = 1;
  spec.trackTable = {{0, 0, 0, 0}};
  return korvane_test::build_ice(spec);
}

std::vector<std::uint8_t> S3m() {
  return korvane_test::build_s3m(OneSample<korvane_test::S3mFileSpec>(Stated(korvane_test::S3mSampleSpec{})));
}

std::vector<std::uint8_t> Xm() {
  korvane_test::XmFileSpec spec;
  spec.patterns.push_back({64, {0x83, 49, 1}});  // note and instrument 1 in the first cell
  korvane_test::XmInstrumentSpec instrument;
  korvane_test::XmSampleSpec sample;
  sample.lengthBytes = kSampleBytes;
  sample.data = SampleData();
  instrument.samples.push_back(sample);
  spec.instruments.push_back(instrument);
  return korvane_test::build_xm(spec);
}

std::vector<std::uint8_t> It() {
  auto spec = OneSample<korvane_test::ItFileSpec>(Stated(korvane_test::ItSampleSpec{}));
  spec.patterns.push_back({});
  return korvane_test::build_it(spec);
}

std::vector<std::uint8_t> Stm() {
  korvane_test::STMFileSpec spec;
  spec.samples[0].length = kSampleBytes;
  spec.samples[0].data = SampleData();
  return korvane_test::build_stm(spec);
}

std::vector<std::uint8_t> Stx() {
  auto spec = OneSample<korvane_test::STXFileSpec>(Stated(korvane_test::ST2SampleSpec{}));
  spec.patterns.resize(1);
  return korvane_test::build_stx(spec);
}

korvane_test::PcSampleSpec PcSample() { return {"one", kSampleBytes, 0, 0, 64, 0, SampleData()}; }

std::vector<std::uint8_t> Composer669() {
  korvane_test::Composer669Spec spec;
  spec.samples.push_back(PcSample());
  spec.Cell(0, 0, 0) = {0x11, 0x00, 0x40};
  return korvane_test::build_669(spec);
}

std::vector<std::uint8_t> Mtm() {
  korvane_test::MTMSpec spec;
  spec.samples.push_back(PcSample());
  spec.tracks.resize(1);
  spec.patterns.push_back({1, 0, 0, 0});
  return korvane_test::build_mtm(spec);
}

std::vector<std::uint8_t> Ptm() {
  korvane_test::PTMSpec spec;
  korvane_test::PcSampleSpec sample = PcSample();
  sample.flags = 0x01;  // PCM
  spec.samples.push_back(sample);
  spec.patterns.push_back(std::vector<std::uint8_t>(64, 0));  // 64 rows, each ended by a zero byte
  return korvane_test::build_ptm(spec);
}

std::vector<std::uint8_t> Ult() {
  korvane_test::ULTSpec spec;
  spec.samples.push_back(PcSample());
  spec.trackData.assign(4 * 64 * 5, 0);  // four channels of 64 empty cells
  return korvane_test::build_ult(spec);
}

std::vector<std::uint8_t> Far() {
  korvane_test::FARSpec spec;
  std::vector<std::uint8_t> pattern(2 + 64 * 16 * 4, 0);
  pattern[0] = 63;  // break row
  spec.patterns.push_back(pattern);
  spec.samples.push_back({0, PcSample()});
  return korvane_test::build_far(spec);
}

std::vector<std::uint8_t> Med() {
  return korvane_test::build_med(OneSample<korvane_test::MedFileSpec, korvane_test::MedSampleSpec>());
}

std::vector<std::uint8_t> Mdl() {
  auto spec = OneSample<korvane_test::MdlSpec, korvane_test::MdlSampleSpec>();
  spec.instruments.push_back({1, "one", {korvane_test::MdlSampleEntry{}}});
  spec.patterns.push_back({});  // the one its order names
  return korvane_test::build_mdl(spec);
}

std::vector<std::uint8_t> Dbm() {
  korvane_test::DbmSpec spec;
  spec.instruments.push_back({});
  spec.samples.push_back({1, kSampleBytes, SampleData()});
  return korvane_test::build_dbm(spec);
}

std::vector<std::uint8_t> Gdm() {
  return korvane_test::build_gdm(OneSample<korvane_test::GdmSpec, korvane_test::GdmSampleSpec>());
}

std::vector<std::uint8_t> Imf() {
  korvane_test::ImfSpec spec;
  korvane_test::ImfInstrumentSpec instrument;
  korvane_test::ImfSampleSpec sample;
  sample.data = SampleData();
  instrument.samples.push_back(sample);
  spec.instruments.push_back(instrument);
  return korvane_test::build_imf(spec);
}

std::vector<std::uint8_t> Asylum() {
  korvane_test::AsylumFileSpec spec;
  spec.samples[0].length = kSampleBytes;
  spec.samples[0].data = SampleData();
  return korvane_test::build_asylum(spec);
}

std::vector<std::uint8_t> Dsmi() {
  korvane_test::DsmiFileSpec spec;
  korvane_test::DsmiFileSpec::Sample sample;
  sample.type = 1;
  sample.index = 1;
  sample.length = kSampleBytes;
  spec.samples.push_back(sample);
  spec.sampleData = SampleData();
  return korvane_test::build_dsmi(spec);
}

std::vector<std::uint8_t> Digi() {
  korvane_test::DigiFileSpec spec;
  spec.samples[0].length = kSampleBytes;
  spec.samples[0].data = SampleData();
  return korvane_test::build_digi(spec);
}

std::vector<std::uint8_t> Dmf() {
  korvane_test::DmfSpec spec;
  // Row 0: an empty global track, then note 49 with sample 1; rows 1 to 3 empty.
  spec.patterns.push_back({1, 0, 4, {0x00, 0x60, 1, 49, 0, 0, 0, 0, 0, 0}});
  spec.sampleData = SampleData();
  return korvane_test::build_dmf(spec);
}

std::vector<std::uint8_t> DSym() {
  korvane_test::DSymSpec spec;
  spec.sequence = {0, 0, 0, 0};
  spec.tracks.resize(1);
  korvane_test::DSymSample sample;
  sample.data = SampleData();
  sample.lengthWords = kSampleBytes / 2;
  spec.samples.push_back(sample);
  return korvane_test::build_dsym(spec);
}

std::vector<std::uint8_t> Psm16() {
  auto spec = OneSample<korvane_test::Psm16Spec>(Stated(korvane_test::Psm16SampleSpec{}));
  spec.patterns.push_back({64, std::vector<std::uint8_t>(64, 0)});
  return korvane_test::build_psm16(spec);
}

std::vector<std::uint8_t> Plm() {
  auto spec = OneSample<korvane_test::PlmFileSpec, korvane_test::PlmFileSpec::Sample>();
  spec.entries.push_back({0, 0, 0});
  spec.patterns.push_back({64, 4, {}});
  return korvane_test::build_plm(spec);
}

std::vector<std::uint8_t> Mus() {
  korvane_test::MusSong song;
  song.refs.push_back({"one"});
  song.stream = {0x80, 0x00};  // end of song
  return korvane_test::build_mus({song}, {{"one", 0, SampleData()}});
}

std::vector<std::uint8_t> Gtk() {
  auto spec = OneSample<korvane_test::GtkSpec>(Stated(korvane_test::GtkSampleSpec{}));
  spec.SetCell(0, 0, 0, {});
  return korvane_test::build_gtk(spec);
}

std::vector<std::uint8_t> SymMod() {
  korvane_test::SymFileSpec spec;
  spec.samples.push_back(SampleData());
  return korvane_test::build_symmod(spec);
}

std::vector<std::uint8_t> Sfx() {
  korvane_test::SfxFileSpec spec;
  spec.sampleSpecs.push_back({"one", SampleData()});
  spec.patterns.push_back(std::vector<std::array<std::uint8_t, 4>>(256));
  return korvane_test::build_sfx(spec);
}

std::vector<std::uint8_t> Stp() {
  auto spec = OneSample<korvane_test::StpFileSpec, korvane_test::StpSampleSpec>();
  spec.patterns.push_back({});
  return korvane_test::build_stp(spec);
}

std::vector<std::uint8_t> AmsExtreme() {
  auto spec = OneSample<korvane_test::ExtremeSpec>(Stated(korvane_test::AmsSample{}));
  spec.patterns.push_back({"one", 64, {}});
  return korvane_test::build_ams_extreme(spec);
}

std::vector<std::uint8_t> C67() {
  korvane_test::C67FileSpec spec;
  spec.pcm[0].length = kSampleBytes;
  spec.pcm[0].data = SampleData();
  return korvane_test::build_c67(spec);
}

std::vector<std::uint8_t> Mt2() {
  korvane_test::Mt2Spec spec;
  spec.patterns.push_back({});
  korvane_test::Mt2InstrumentSpec instrument;
  instrument.groups.push_back({});
  spec.instruments.push_back(instrument);
  korvane_test::Mt2SampleSpec sample;
  sample.data = SampleData();
  spec.samples.push_back(sample);
  return korvane_test::build_mt2(spec);
}

std::vector<std::uint8_t> Okt() {
  std::vector<std::uint8_t> samp(20, 0);  // name, length, loop start and length, volume, mode
  korvane_test::append_be32(samp, kSampleBytes);
  samp.insert(samp.end(), {0, 0, 0, 0, 0, 64, 0, 0});
  std::vector<std::uint8_t> body = {0, 64};
  body.resize(2 + 64 * 4 * 4, 0);
  return korvane_test::build_be_chunks("OKTASONG", {{"CMOD", {0, 0, 0, 0, 0, 0, 0, 0}},
                                                    {"SAMP", samp},
                                                    {"SPEE", {0, 6}},
                                                    {"SLEN", {0, 1}},
                                                    {"PLEN", {0, 1}},
                                                    {"PATT", {0}},
                                                    {"PBOD", body},
                                                    {"SBOD", SampleData()}});
}

std::vector<std::uint8_t> Gt2() {
  korvane_test::Gt2Spec spec;
  korvane_test::Gt2SampleSpec sample;
  sample.length = kSampleBytes;
  sample.data = SampleData();
  spec.chunks = {korvane_test::gt2_pats(2), korvane_test::gt2_song({0}),
                 korvane_test::gt2_patd(0, 4, 2, {49, 1, 0, 0, 0}),  // the first cell plays sample 1
                 korvane_test::gt2_samp(sample)};
  return korvane_test::build_gt2(spec);
}

std::vector<std::uint8_t> Dtm() {
  korvane_test::DtmFileSpec spec;
  std::vector<std::uint8_t> inst = {0, 1};
  const auto record = korvane_test::dtm_sample(kSampleBytes, 0, 64, 0, 0, "one", 0, 8, 48, 8363);
  inst.insert(inst.end(), record.begin(), record.end());
  std::vector<std::uint8_t> dait = {0, 0};
  const auto data = SampleData();
  dait.insert(dait.end(), data.begin(), data.end());
  std::vector<std::uint8_t> dapt = {0, 0, 0, 0, 0, 0, 0, 1};  // pattern 0 of one row
  dapt.resize(dapt.size() + 4 * 4, 0);
  spec.chunks = {{"PATT", korvane_test::dtm_patt(4, 1, "")}, {"INST", inst}, {"DAPT", dapt}, {"DAIT", dait}};
  return korvane_test::build_dtm(spec);
}

std::vector<std::uint8_t> GalaxyRiff() {
  korvane_test::GalaxySong song;
  song.orders = {0};
  korvane_test::GalaxyPattern pattern;
  pattern.rows = 4;
  pattern.packed = {0};
  song.patterns.push_back(pattern);
  korvane_test::GalaxyInstrument instrument;
  korvane_test::GalaxySample sample;
  sample.data = SampleData();
  instrument.samples.push_back(sample);
  song.instruments.push_back(instrument);
  return korvane_test::build_galaxy_riff(song);
}

// The first row plays sample 1, so the pattern announces its INST chunk; further samples are played
// by no pattern.
std::vector<std::uint8_t> DsmWithSamples(std::size_t samples) {
  std::vector<std::uint8_t> rows = {0xC0, 49, 1};  // note and sample on channel 0
  rows.resize(rows.size() + 64, 0);
  korvane_test::DsmFileSpec spec;
  spec.chunks = {{"PATT", korvane_test::dsm_pattern(rows)}};
  for (std::size_t i = 0; i < samples; i++)
    spec.chunks.push_back({"INST", korvane_test::dsm_sample("one", 0, 64, kSampleBytes, 0, 0, 8363, SampleData())});
  return korvane_test::build_dsm(spec);
}

std::vector<std::uint8_t> Dsm() { return DsmWithSamples(1); }

std::vector<std::uint8_t> Mo3() {
  korvane_test::Mo3FileSpec spec;
  spec.patterns = {{64, {0, 1, 1, 1}}};
  spec.tracks = {{{64, {}}}};
  spec.instruments = {{"one", 0}};
  korvane_test::Mo3SampleSpec sample;
  sample.length = kSampleBytes;
  sample.data = SampleData();
  spec.samples = {sample};
  return korvane_test::build_mo3(spec);
}

// The pattern plays the sample numbered 0; further samples are played by no pattern.
std::vector<std::uint8_t> PsmWithSamples(std::uint16_t samples) {
  const korvane_test::PsmBytes order = korvane_test::psm_order("P0  ");
  const korvane_test::PsmBytes opcodes =
      korvane_test::psm_opcodes(korvane_test::psm_concat({{12, 0, 0xFF, 0, 0, 1, 0}, order}));
  const korvane_test::PsmBytes playsSample = {0x40, 0, 0};  // sample number 0 on channel 0
  std::vector<korvane_test::PsmBytes> chunks = {korvane_test::psm_song("SONG", 4, {opcodes}),
                                                korvane_test::psm_pattern("P0  ", 1, {playsSample})};
  for (std::uint16_t number = 0; number < samples; number++) {
    korvane_test::PsmSampleSpec sample;
    sample.number = number;
    sample.length = kSampleBytes;
    sample.data = SampleData();
    chunks.push_back(korvane_test::psm_sample(sample));
  }
  return korvane_test::build_psm(chunks);
}

std::vector<std::uint8_t> Psm() { return PsmWithSamples(1); }

std::vector<std::uint8_t> AmsVelvet() {
  korvane_test::VelvetSpec spec;
  korvane_test::VelvetInstrument instrument;
  korvane_test::AmsSample sample;
  sample.length = kSampleBytes;
  sample.data = SampleData();
  instrument.samples = {sample};
  spec.instruments = {instrument};
  spec.patterns = {korvane_test::AmsPattern{"P", 4, {0xFF, 0xFF, 0xFF, 0xFF}}};
  return korvane_test::build_ams_velvet(spec);
}

// ProTracker 3.6: an IFF form around a MOD. Each stored chunk length counts its header, the first
// one the form type as well.
std::vector<std::uint8_t> Pt36() {
  const std::vector<std::uint8_t> version = {0, 0, 0, 0, 'P', 'T', '3', '.', '6', '1'};
  const std::vector<std::uint8_t> module = Mod();
  std::vector<std::uint8_t> body = {'M', 'O', 'D', 'L', 'V', 'E', 'R', 'S'};
  korvane_test::append_be32(body, static_cast<std::uint32_t>(12 + version.size()));
  body.insert(body.end(), version.begin(), version.end());
  body.insert(body.end(), {'P', 'T', 'D', 'T'});
  korvane_test::append_be32(body, static_cast<std::uint32_t>(8 + module.size()));
  body.insert(body.end(), module.begin(), module.end());
  std::vector<std::uint8_t> file = {'F', 'O', 'R', 'M'};
  korvane_test::append_be32(file, static_cast<std::uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

struct CutCase {
  const char* name;
  std::function<std::vector<std::uint8_t>()> build;
  // Bytes the warning names: what the cut takes of the data that the rest of the file announces.
  // That is less than the cut where the cut also takes what nothing left announces: the GT2 end
  // chunk; STX pattern bytes read one at a time, where the reader wants one more. 0: the reader
  // refuses the cut file.
  std::size_t missing = kCutBytes;
};

std::vector<CutCase> Cases() {
  return {
      {"MOD", Mod},
      {"M15", M15},
      {"ICE", Ice},
      {"S3M", S3m},
      {"XM", Xm},
      {"IT", It},
      {"STM", Stm},
      {"STX", Stx, 1},
      {"669", Composer669},
      {"MTM", Mtm},
      {"PTM", Ptm},
      {"ULT", Ult},
      {"FAR", Far},
      {"MED", Med},
      {"MDL", Mdl},
      {"DBM", Dbm},
      {"GDM", Gdm},
      {"IMF", Imf},
      {"AMF (ASYLUM)", Asylum},
      {"AMF (DSMI)", Dsmi},
      {"DIGI", Digi},
      {"DMF", Dmf},
      {"DSym", DSym},
      {"PSM16", Psm16},
      {"PLM", Plm},
      {"MUS", Mus},
      {"GTK", Gtk},
      {"SymMOD", SymMod, 0},  // refuses a file cut short
      {"SFX", Sfx},
      {"STP", Stp},
      {"AMS (Extreme)", AmsExtreme},
      {"C67", C67},
      {"MT2", Mt2},
      {"OKT", Okt},
      {"GT2", Gt2, 8},
      {"DTM", Dtm},
      {"AM", GalaxyRiff},
      {"DSM", Dsm},
      {"MO3", Mo3},
      {"PSM", Psm},
      {"PT36", Pt36},
      {"FMT", [] { return korvane_test::build_fmt({}); }, 0},  // refuses patterns cut short
      {"AMS (Velvet)", AmsVelvet},
      // A container cut short is refused as a whole.
      {"MMCMP", [] { return korvane_test::wrap_mmcmp(S3m()); }, 0},
      {"PP20", [] { return korvane_test::wrap_pp20(S3m()); }, 0},
      {"XPK", [] { return korvane_test::wrap_xpk(S3m()); }, 0},
      {"UMX", [] { return korvane_test::wrap_umx(S3m()); }, 0},
      {"J2B", [] { return korvane_test::build_galaxy_muse(GalaxyRiff()); }, 0},
  };
}

std::vector<std::string> CutWarnings(const korvane_test::LoadedModule& loaded) {
  std::vector<std::string> found;
  for (const std::string& message : loaded.log->messages) {
    if (message.find("bytes before the data it describes") != std::string::npos)
      found.push_back(message);
  }
  return found;
}

TEST(CutFileWarning, OneWarningForACutFileNoneForAWholeOne) {
  for (const CutCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> whole = c.build();
    const korvane_test::LoadedModule loaded = load_module_unkept(whole);
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(CutWarnings(loaded), std::vector<std::string>{});

    const std::vector<std::uint8_t> cut(whole.begin(), whole.end() - kCutBytes);
    const korvane_test::LoadedModule cutLoaded = load_module_unkept(cut);
    EXPECT_EQ(cutLoaded.ok, c.missing != 0);
    std::vector<std::string> expected;
    if (c.missing != 0)
      expected.push_back("2 the file ends " + std::to_string(c.missing) +
                         " bytes before the data it describes; what is missing is silent");
    EXPECT_EQ(CutWarnings(cutLoaded), expected);
  }
}

// A whole container around a cut module: the warning counts the bytes the module lacks.
TEST(CutFileWarning, ContainersPassOnTheWarningOfTheModuleInside) {
  std::vector<std::uint8_t> module = S3m();
  module.resize(module.size() - kCutBytes);
  for (auto wrap :
       {korvane_test::wrap_mmcmp, korvane_test::wrap_pp20, korvane_test::wrap_xpk, korvane_test::wrap_umx}) {
    const korvane_test::LoadedModule loaded = load_module_unkept(wrap(module));
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(CutWarnings(loaded), std::vector<std::string>{"2 the file ends 16 bytes before the data it describes; "
                                                            "what is missing is silent"});
  }
}

// Cuts at the edges of what a header declares. A cut copy warns and keeps the whole file's writer
// identification, or loads as the whole file would: what identifies the file and how it plays.
korvane_test::XmFileSpec XmWithUnplayedInstruments(std::size_t instruments = 3) {
  korvane_test::XmFileSpec spec;
  spec.patterns.push_back({64, {0x83, 49, 1}});  // only instrument 1 is played
  korvane_test::XmInstrumentSpec played;
  korvane_test::XmSampleSpec sample;
  sample.lengthBytes = kSampleBytes;
  sample.data = SampleData();
  played.samples.push_back(sample);
  korvane_test::XmInstrumentSpec empty;
  empty.headerSize = 33;  // as FastTracker 2 writes an instrument without samples
  spec.instruments = {played, empty, played};
  spec.instruments.resize(instruments);
  return spec;
}

std::vector<std::uint8_t> XmUnplayed() { return korvane_test::build_xm(XmWithUnplayedInstruments()); }

// Where the 0-based instrument starts: the size of the file without it and those after it.
std::size_t XmInstrumentStart(std::size_t instrument) {
  return korvane_test::build_xm(XmWithUnplayedInstruments(instrument)).size();
}

std::vector<std::uint8_t> DbmWithOneOfEach() {
  korvane_test::DbmSpec spec;
  spec.instruments.push_back({});
  spec.samples.push_back({1, kSampleBytes, SampleData()});
  return korvane_test::build_dbm(spec);
}

// The DBM file up to the end of its SONG chunk.
std::size_t DbmSongEnd() {
  korvane_test::DbmSpec spec;
  return korvane_test::build_dbm(spec).size() - (8 + 6) - 8;  // less PATT with one empty pattern, SMPL empty
}

std::size_t BigEndian32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::size_t{bytes[at]} << 24 | std::size_t{bytes[at + 1]} << 16 | std::size_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

std::size_t Find(const std::vector<std::uint8_t>& bytes, const std::string& text) {
  return static_cast<std::size_t>(std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) - bytes.begin());
}

struct CutShape {
  const char* name;
  std::function<std::vector<std::uint8_t>()> build;
  std::function<std::size_t()> keep;  // bytes of the whole file that the cut copy keeps
  std::size_t missing;                // bytes the warning names; 0: none, the copy loads as the whole file
};

std::vector<CutShape> Shapes() {
  constexpr std::size_t kInstrumentHead = 263;
  constexpr std::size_t kSampleHead = 40;
  return {
      // Writers leave out the trailing instruments no pattern plays, or stop them before the count of
      // their samples; the zeros read in their place are no evidence of another writer.
      {"XM without its unplayed trailing instruments", XmUnplayed, [] { return XmInstrumentStart(1); }, 0},
      {"XM whose unplayed instrument stops before its sample count", XmUnplayed,
       [] { return XmInstrumentStart(1) + 24; }, 0},
      {"XM without the last of its unplayed instruments", XmUnplayed, [] { return XmInstrumentStart(2); }, 0},
      // What an unplayed instrument declares once its sample count is there is wanted.
      {"XM cut inside the sample data of an unplayed instrument", XmUnplayed,
       [] { return XmUnplayed().size() - kCutBytes; }, kCutBytes},
      {"XM cut inside the header of an unplayed instrument", XmUnplayed, [] { return XmInstrumentStart(2) + 100; },
       kInstrumentHead - 100},
      {"XM cut inside the sample header of a played instrument", XmUnplayed,
       [] { return XmInstrumentStart(0) + kInstrumentHead + 10; }, kSampleHead - 10},
      // A four-channel file a few bytes short stays four-channel.
      {"MOD starting near silent, two bytes short", ModStartingNearSilent,
       [] { return ModStartingNearSilent().size() - 2; }, 2},
      {"DBM cut after its SONG chunk", DbmWithOneOfEach, DbmSongEnd,
       (8 + 50) + (8 + 6) + (8 + 8)},  // each missing chunk's header and its declared records
      // The INST or DSMP chunk whose sample the pattern plays is wanted: its header and its sample
      // header. A sample that no pattern plays may be left out.
      {"DSM cut after its PATT chunk", Dsm, [] { return Dsm().size() - (8 + 64 + kSampleBytes); }, 8 + 64},
      {"DSM without a trailing sample no pattern plays", [] { return DsmWithSamples(2); },
       [] { return DsmWithSamples(1).size(); }, 0},
      {"PSM cut after its PBOD chunk", Psm, [] { return Psm().size() - (8 + 96 + kSampleBytes); }, 8 + 96},
      {"PSM without a trailing sample no pattern plays", [] { return PsmWithSamples(2); },
       [] { return PsmWithSamples(1).size(); }, 0},
      // The pattern the order names: the chunk header, the count and the pattern header.
      {"MDL cut before its PA chunk", Mdl, [] { return Mdl().size() - (6 + 1 + 18 + 4 * 2); }, 6 + 1 + 18},
      // The song counts the sample pointers; the header points past each block's magic.
      {"MED cut inside its sample pointers", Med, [] { return BigEndian32At(Med(), 0x18) + 2; }, 2},
      {"PSM16 cut inside the magic of its sample block", Psm16, [] { return Find(Psm16(), "PSAH") + 2; }, 2},
      // SMPD: its header, the length word and the bytes of the unpacked sample SMPI describes.
      {"DMF cut after its SMPI chunk", Dmf, [] { return Dmf().size() - (8 + 4 + kSampleBytes); }, 8 + 4 + kSampleBytes},
      // The pattern plays sample 1: SMPI with its count and the shortest record, SMPD with a length word.
      {"DMF cut after its PATT chunk", Dmf, [] { return Dmf().size() - (8 + 4 + kSampleBytes) - (8 + 36); },
       (8 + 1 + 31) + (8 + 4)},
      // DAPT with its pattern head (its rows are not known), DAIT with the index and the sample's bytes.
      {"DTM cut after its INST chunk", Dtm, [] { return Dtm().size() - (8 + 8 + 4 * 4) - (8 + 2 + kSampleBytes); },
       (8 + 8) + (8 + 2 + kSampleBytes)},
      // The order list plays pattern 0: PATD with its head. The end chunk is no part of what is missing.
      {"GT2 cut after its SONG chunk", Gt2, [] { return Gt2().size() - 8 - (8 + 56 + kSampleBytes) - (8 + 24 + 40); },
       8 + 24},
      // The pattern plays sample 1, and the file has no sample chunk: SAMP with its head.
      {"GT2 cut after its PATD chunk", Gt2, [] { return Gt2().size() - 8 - (8 + 56 + kSampleBytes); }, 8 + 56},
  };
}

TEST(CutFileWarning, CutsAtTheEdgesOfWhatTheHeaderDeclares) {
  for (const CutShape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    const std::vector<std::uint8_t> whole = shape.build();
    const korvane_test::LoadedModule wholeLoaded = load_module_unkept(whole);
    ASSERT_TRUE(wholeLoaded.ok);
    ASSERT_EQ(CutWarnings(wholeLoaded), std::vector<std::string>{});

    const std::size_t keep = shape.keep();
    ASSERT_LT(keep, whole.size());
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
    const korvane_test::LoadedModule cutLoaded = load_module_unkept(cut);
    ASSERT_TRUE(cutLoaded.ok);
    std::vector<std::string> expected;
    if (shape.missing != 0)
      expected.push_back("2 the file ends " + std::to_string(shape.missing) +
                         " bytes before the data it describes; what is missing is silent");
    EXPECT_EQ(CutWarnings(cutLoaded), expected);

    const Korvane::CSoundFile& a = *wholeLoaded.sndFile;
    const Korvane::CSoundFile& b = *cutLoaded.sndFile;
    EXPECT_EQ(b.m_modFormat.tracker, a.m_modFormat.tracker);
    EXPECT_EQ(b.m_dwCreatedWithVersion, a.m_dwCreatedWithVersion);
    EXPECT_EQ(b.GetMixLevelType(), a.GetMixLevelType());
    EXPECT_EQ(b.m_playBehaviour, a.m_playBehaviour);
  }
}

void CutEveryFixture(std::mt19937& random, int cutsPerFixture) {
  for (const CutCase& c : Cases()) {
    const std::string name = c.name;
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> whole = c.build();
    // An OKT that ends after its channel modes, or a DMF after its header, announces nothing more;
    // the package writer pads the end of the package with 8 bytes that nothing announces, and a GT2
    // ends with its end chunk.
    const std::size_t first = name == "OKT" ? 32 : name == "DMF" ? 67 : 1;
    const std::size_t unannounced = name == "UMX" || name == "GT2" ? 8 : 0;
    std::uniform_int_distribution<std::size_t> keep(first, whole.size() - unannounced - 1);
    for (int i = 0; i < cutsPerFixture; i++) {
      const std::size_t size = keep(random);
      const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
      const korvane_test::LoadedModule loaded = load_module_unkept(cut);
      EXPECT_TRUE(!loaded.ok || !CutWarnings(loaded).empty()) << "cut after " << size << " bytes";
    }
  }
}

// Every fixture cut at random points: each copy is refused or warns, except where the cut takes only
// what nothing left in the file announces. CI runs one seed; scripts/fuzz.sh cuts runs
// KORVANE_CUT_SEEDS seeds from KORVANE_CUT_FIRST_SEED.
TEST(CutFileWarning, CutsAnywhereWarnOrAreRefused) {
  constexpr int kCutsPerFixture = 8;
  korvane_test::for_each_seed("KORVANE_CUT", 62, 1, [](std::uint64_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    CutEveryFixture(random, kCutsPerFixture);
  });
}

// --- streams that end before the length they report ------------------------------------------------

// What a caller sees of one load: refused or loaded, the log, and the first frames rendered.
struct CallerView {
  bool loaded = false;
  std::string log;
  std::vector<std::int16_t> frames;
  bool operator==(const CallerView&) const = default;
};

void PrintTo(const CallerView& view, std::ostream* out) {
  *out << (view.loaded ? "loaded" : "refused") << ", log {" << view.log << "}, " << view.frames.size() / 2 << " frames";
}

constexpr std::size_t kFramesCompared = 4096;
// Dither would make every rendering differ.
const std::map<std::string, std::string> kNoDither = {{"dither", "0"}};
const korvane_module_initial_ctl kNoDitherC[] = {{"dither", "0"}, {nullptr, nullptr}};

CallerView ViewOfCxx(const std::function<std::unique_ptr<korvane::module>(std::ostream&)>& open) {
  CallerView view;
  std::ostringstream log;
  try {
    const std::unique_ptr<korvane::module> mod = open(log);
    view.loaded = true;
    view.frames.resize(2 * kFramesCompared);
    view.frames.resize(2 * mod->read_interleaved_stereo(44100, kFramesCompared, view.frames.data()));
  } catch (const korvane::exception&) {
  }
  view.log = log.str();
  return view;
}

void AppendLine(const char* message, void* user) { static_cast<std::string*>(user)->append(message).append("\n"); }

CallerView ViewOfC(const std::function<korvane_module*(std::string&)>& open) {
  CallerView view;
  korvane_module* mod = open(view.log);
  if (mod != nullptr) {
    view.loaded = true;
    view.frames.resize(2 * kFramesCompared);
    view.frames.resize(2 * korvane_module_read_interleaved_stereo(mod, 44100, kFramesCompared, view.frames.data()));
    korvane_module_destroy(mod);
  }
  return view;
}

korvane_stream_callbacks ShortCallbacks() {
  return {&korvane_test::ShortCallbackStream::read, &korvane_test::ShortCallbackStream::seek,
          &korvane_test::ShortCallbackStream::tell};
}

// The header probe and the could-open estimate by a header probe and by a load: what a caller asks
// before a load.
std::string ProbeAnswers(const std::function<int()>& probe, const std::function<double(double)>& couldOpen) {
  std::ostringstream answers;
  answers << "probe " << probe();
  for (double effort : {0.15, 1.0})
    answers << ", " << effort << ": " << couldOpen(effort);
  return answers.str();
}

// The file cut after `keep` bytes, given whole from memory and as a whole stream, against the whole
// file given as a stream that ends after those bytes: through a stream buffer that gives end of
// file, one that throws, and the C callbacks whose read returns 0.
void ExpectShortStreamsLoadAsTheCutFile(const std::vector<std::uint8_t>& whole, std::size_t keep) {
  SCOPED_TRACE("cut after " + std::to_string(keep) + " bytes");
  const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
  std::ostringstream ignored;

  const CallerView fromMemory =
      ViewOfCxx([&](std::ostream& log) { return std::make_unique<korvane::module>(cut, log, kNoDither); });
  const std::string cutAnswers = ProbeAnswers(
      [&] {
        std::istringstream stream(std::string(cut.begin(), cut.end()));
        return korvane::probe_file_header(korvane::probe_flags_default, stream);
      },
      [&](double effort) {
        std::istringstream stream(std::string(cut.begin(), cut.end()));
        return korvane::could_open_probability(stream, effort, ignored);
      });
  for (bool throws : {false, true}) {
    SCOPED_TRACE(
        korvane_test::stream_end_name(throws ? korvane_test::StreamEnd::throws : korvane_test::StreamEnd::end_of_file));
    const CallerView fromStream = ViewOfCxx([&](std::ostream& log) {
      korvane_test::ShortStreamBuffer buffer(whole, keep, throws);
      std::istream stream(&buffer);
      return std::make_unique<korvane::module>(stream, log, kNoDither);
    });
    EXPECT_EQ(fromStream, fromMemory);
    EXPECT_EQ(ProbeAnswers(
                  [&] {
                    korvane_test::ShortStreamBuffer buffer(whole, keep, throws);
                    std::istream stream(&buffer);
                    return korvane::probe_file_header(korvane::probe_flags_default, stream);
                  },
                  [&](double effort) {
                    korvane_test::ShortStreamBuffer buffer(whole, keep, throws);
                    std::istream stream(&buffer);
                    return korvane::could_open_probability(stream, effort, ignored);
                  }),
              cutAnswers);
  }

  SCOPED_TRACE(korvane_test::stream_end_name(korvane_test::StreamEnd::read_zero));
  const CallerView fromMemoryC = ViewOfC([&](std::string& log) {
    return korvane_module_create_from_memory2(cut.data(), cut.size(), &AppendLine, &log, nullptr, nullptr, nullptr,
                                              nullptr, kNoDitherC);
  });
  const CallerView fromCallbacks = ViewOfC([&](std::string& log) {
    korvane_test::ShortCallbackStream stream{whole, keep};
    return korvane_module_create2(ShortCallbacks(), &stream, &AppendLine, &log, nullptr, nullptr, nullptr, nullptr,
                                  kNoDitherC);
  });
  CallerView fromCallbacksAsFromMemory = fromCallbacks;
  // An error names the function that met it.
  for (std::size_t at; (at = fromCallbacksAsFromMemory.log.find("korvane_module_create2")) != std::string::npos;)
    fromCallbacksAsFromMemory.log.replace(at, 22, "korvane_module_create_from_memory2");
  EXPECT_EQ(fromCallbacksAsFromMemory, fromMemoryC);
  // The cut file as a stream that holds just its bytes, against the whole file's stream that ends there.
  const auto answersC = [](const std::vector<std::uint8_t>& bytes, std::size_t end) {
    return ProbeAnswers(
        [&] {
          korvane_test::ShortCallbackStream stream{bytes, end};
          return korvane_probe_file_header_from_stream(korvane::probe_flags_default, ShortCallbacks(), &stream, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr);
        },
        [&](double effort) {
          korvane_test::ShortCallbackStream stream{bytes, end};
          std::string log;
          return korvane_could_open_probability2(ShortCallbacks(), &stream, effort, &AppendLine, &log, nullptr, nullptr,
                                                 nullptr, nullptr);
        });
  };
  EXPECT_EQ(answersC(whole, keep), answersC(cut, cut.size()));
}

TEST(ShortStreams, LoadAsTheFileCutThereForEveryReader) {
  for (const CutCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> whole = c.build();
    ExpectShortStreamsLoadAsTheCutFile(whole, whole.size() - kCutBytes);
  }
}

// Every fixture through short streams that end at random points, from the first byte on. CI runs one
// seed; scripts/fuzz.sh cuts runs more, as for the table above.
TEST(CutFileWarning, CutsAnywhereLoadTheSameFromAShortStream) {
  constexpr int kCutsPerFixture = 3;
  korvane_test::for_each_seed("KORVANE_CUT", 62, 1, [](std::uint64_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    for (const CutCase& c : Cases()) {
      SCOPED_TRACE(c.name);
      const std::vector<std::uint8_t> whole = c.build();
      std::uniform_int_distribution<std::size_t> keep(0, whole.size() - 1);
      for (int i = 0; i < kCutsPerFixture; i++)
        ExpectShortStreamsLoadAsTheCutFile(whole, keep(random));
    }
  });
}

}  // namespace
