// Files of the further readers that declare the most data from the fewest bytes: for each reader the
// largest row, channel, pattern and sample counts its headers allow, with as little data behind them
// as the reader accepts.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/amf_writer.hpp"
#include "support/amiga_writer.hpp"
#include "support/amplification_cases.hpp"
#include "support/ams_writer.hpp"
#include "support/byte_writer.hpp"
#include "support/chunk_writer.hpp"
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
#include "support/mdl_writer.hpp"
#include "support/mt2_writer.hpp"
#include "support/mus_writer.hpp"
#include "support/plm_writer.hpp"
#include "support/psm_writer.hpp"
#include "support/symmod_writer.hpp"

namespace korvane_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Enough small records to come close to 64 KB, the size below which a load must stay cheap.
constexpr std::size_t kFileBytes = 60000;

AmplificationCase Mt2EmptyPatterns(bool packed) {
  Mt2Spec spec;
  spec.channels = 64;
  spec.flags = packed ? 1 : 0;
  // The header and its tables take 18 KB; packed, 9 KB of patterns already take hundreds of megabytes.
  spec.patterns.assign(packed ? 1500 : 7000, Mt2PatternSpec{1024, {}});
  return {packed ? "MT2 packed patterns of 1024 rows without data" : "MT2 plain patterns of 1024 rows without data",
          build_mt2(spec)};
}

AmplificationCase Gt2PatternsWithoutTracks() {
  Gt2Spec spec;
  spec.chunks = {gt2_pats(127), gt2_song({0})};
  for (std::uint16_t pat = 0; pat < kFileBytes / 32; pat++)
    spec.chunks.push_back(gt2_patd(pat, 1024, 0, {}));
  return {"GT2 patterns of 1024 rows without tracks", build_gt2(spec)};
}

AmplificationCase PsmEmptyPatternBodies() {
  const PsmBytes fixedOpcode{12, 0, 0xFF, 0, 0, 1, 0};  // the opcode every song starts with
  std::vector<PsmBytes> chunks = {
      psm_song("song", 127, {psm_opcodes(psm_concat({fixedOpcode, psm_order("PATT1000")}))})};
  for (std::uint16_t pat = 0; pat < kFileBytes / 22; pat++)
    chunks.push_back(psm_pattern("PATT" + std::to_string(1000 + pat), 1024, {}));
  return {"PSM pattern bodies of 1024 rows without rows", build_psm(chunks)};
}

AmplificationCase Psm16EmptyPatterns() {
  Psm16Spec spec;
  spec.channelsPlayed = spec.channelsProcessed = 127;
  spec.patterns.assign(kFileBytes / 16, Psm16PatternSpec{255, {}});
  return {"PSM old form patterns of 255 rows without data", build_psm16(spec)};
}

AmplificationCase DbmEmptyPatterns() {
  DbmSpec spec;
  spec.channels = 127;
  spec.patterns.assign(kFileBytes / 6, DbmPatternSpec{1024, {}});
  return {"DBM patterns of 1024 rows without packed data", build_dbm(spec)};
}

AmplificationCase ImfEmptyPatterns() {
  ImfSpec spec;
  spec.status.fill(0);
  spec.patterns.assign(kFileBytes / 4, ImfSpec::PatternSpec{1024, {}});
  return {"IMF patterns of 1024 rows without data", build_imf(spec)};
}

// Every order record of the largest row count on 32 channels, naming no track.
AmplificationCase DsmiOrdersWithoutTracks() {
  DsmiFileSpec spec;
  spec.channels = 32;
  spec.orders.assign(255, DsmiFileSpec::Order{1024, {}});
  return {"AMF DSMI 255 orders of 1024 rows without tracks", build_dsmi(spec)};
}

// The patterns must be stored whole; the samples declare the longest lengths with no data behind them.
AmplificationCase AsylumSamplesWithoutData() {
  AsylumFileSpec spec;
  spec.numSamples = 64;
  spec.samples.assign(64, AsylumFileSpec::Sample{});
  for (auto& sample : spec.samples)
    sample.length = 0xFFFFFFFF;
  return {"AMF ASYLUM 64 samples of the longest length without data", build_asylum(spec)};
}

AmplificationCase ExtremePatternNames() {
  ExtremeSpec spec;
  spec.channelConfig = 31;
  spec.patterns.assign(kFileBytes / 5, AmsPattern{});  // the name's length byte and an empty body
  return {"AMS Extreme patterns named by a byte each", build_ams_extreme(spec)};
}

AmplificationCase VelvetEmptyPatterns() {
  VelvetSpec spec;
  spec.patterns.assign(kFileBytes / 7, AmsPattern{"", 0, {}});  // rows - 1 stored: 0 gives 256 rows
  return {"AMS Velvet patterns of 256 rows without data", build_ams_velvet(spec)};
}

AmplificationCase C67SamplesWithoutData() {
  C67FileSpec spec;
  for (auto& pcm : spec.pcm)
    pcm.length = 0xFFFFF;
  return {"C67 32 samples of the longest length without data", build_c67(spec)};
}

AmplificationCase DigiEmptyPackedPatterns() {
  DigiFileSpec spec;
  spec.channels = 8;
  spec.packed = true;
  spec.patterns.assign(256, DigiFileSpec::Cells{});
  for (auto& sample : spec.samples)
    sample.length = 0xFFFFFFFF;
  return {"DIGI 256 packed patterns on 8 channels and samples without data", build_digi(spec)};
}

AmplificationCase DmfEmptyPatternsInOrder() {
  DmfSpec spec;
  spec.trackCount = 32;
  spec.patterns.assign(kFileBytes / 10, DmfPattern{32, 0, 1024, {}});
  spec.orders.clear();
  for (std::uint16_t pat = 0; pat < spec.patterns.size(); pat++)
    spec.orders.push_back(pat);
  return {"DMF patterns of 1024 rows on 32 tracks without data, each in the order list", build_dmf(spec)};
}

AmplificationCase DsmEmptyPatternChunks() {
  DsmFileSpec spec;
  spec.channels = 16;
  spec.patterns = 256;
  for (int pat = 0; pat < 256; pat++)
    spec.chunks.push_back({"PATT", dsm_pattern({})});
  return {"DSM 256 pattern chunks without rows", build_dsm(spec)};
}

AmplificationCase DsymLongestSequence() {
  DSymSpec spec;
  spec.channels = 8;
  spec.orders = 3600;
  return {"DSym 3600 orders on 8 channels without tracks", build_dsym(spec)};
}

AmplificationCase DtmEmptyPatterns() {
  DtmFileSpec spec;
  spec.chunks.push_back({"PATT", dtm_patt(32, 256, "")});
  for (std::uint16_t pat = 0; pat < 256; pat++) {
    std::vector<std::uint8_t> dapt(4, 0);
    append16be(dapt, pat);
    append16be(dapt, 1024);
    spec.chunks.push_back({"DAPT", dapt});
  }
  return {"DTM 256 patterns of 1024 rows on 32 channels without data", build_dtm(spec)};
}

AmplificationCase FmtEmptyPatterns() {
  FmtFileSpec spec;
  spec.lastRow = 255;
  spec.orders.assign(128, 0);
  spec.speeds.assign(128, 6);
  spec.patternNumbers.clear();
  for (std::uint16_t pat = 0; pat < 128; pat++) {
    spec.orders[pat] = static_cast<std::uint8_t>(pat);
    spec.patternNumbers.push_back(static_cast<std::uint8_t>(pat));
  }
  spec.patterns.assign(128, {});
  return {"FMT 128 patterns of 256 rows without events", build_fmt(spec)};
}

AmplificationCase GdmEmptyPatterns() {
  GdmSpec spec;
  spec.panning.assign(32, 8);
  spec.patterns.assign(256, {});
  return {"GDM 256 patterns on 32 channels without events", build_gdm(spec)};
}

// The pattern data must be stored whole; rows and channels at their largest.
AmplificationCase GtkLargestPattern() {
  GtkSpec spec;
  spec.version = 4;
  spec.rows = 256;
  spec.channels = 32;
  spec.patterns.assign(1, {});
  return {"GTK one pattern of 256 rows on 32 channels", build_gtk(spec)};
}

AmplificationCase MdlPatternsWithoutTracks() {
  MdlSpec spec;
  spec.channels.fill(0);
  spec.patterns.assign(255, MdlPatternSpec{32, 255, "", {}});
  return {"MDL 255 patterns of 256 rows on 32 channels without tracks", build_mdl(spec)};
}

// Repeat bytes, each filling 128 rows, after one note.
AmplificationCase MusRepeatedRows() {
  MusSong song;
  song.refs = {{"piano", 0, 64}};
  song.stream = {13, 1, 12, 3};
  song.stream.resize(kFileBytes - 1200, 0xFF);
  return {"MUS a note and then repeat bytes", build_mus({song}, {{"piano", 0, std::vector<std::uint8_t>(16, 0x40)}})};
}

// One stored pattern of the largest size, placed again and again along the song.
AmplificationCase PlmRepeatedPlacements() {
  PlmFileSpec spec;
  spec.channels = 32;
  spec.patterns.push_back({255, 32, {}});
  for (std::uint32_t x = 0; x < 65536 - 256; x += 64)
    spec.entries.push_back({static_cast<std::uint16_t>(x), 0, 0});
  return {"PLM one pattern of 255 rows on 32 channels placed at every order", build_plm(spec)};
}

AmplificationCase SfxSamplesWithoutData() {
  SfxFileSpec spec;
  spec.samples = 31;
  // Every pattern is stored whole.
  spec.orders.assign(60, 0);
  for (std::uint8_t ord = 0; ord < 60; ord++)
    spec.orders[ord] = ord;
  return {"SFX 60 patterns and 31 samples", build_sfx(spec)};
}

// Version 2 patterns store every cell; many patterns of one row on the most channels.
AmplificationCase StpWidePatterns() {
  StpFileSpec spec;
  for (std::uint16_t pat = 0; pat < 100; pat++)
    spec.patterns.push_back({pat, 1, 127, {}});
  return {"STP 100 patterns of one row on 127 channels", build_stp(spec)};
}

// Each sequence transposes the same positions differently, so every use is a pattern of its own.
AmplificationCase SymModTransposes() {
  SymFileSpec spec;
  spec.channels = 127;
  spec.trackLength = 1;
  spec.positions.assign(16, SymPositionSpec{1, 0, 0, 1024, 6, 0});
  spec.sequences.clear();
  for (int transpose = 0; transpose < 256; transpose++)
    spec.sequences.push_back({0, 16, 0, static_cast<std::int16_t>(transpose)});
  return {"SymMOD 16 positions of 1024 rows under 256 sequence transposes", build_symmod(spec)};
}

GalaxySong GalaxyEmptyPatterns() {
  GalaxySong song;
  song.channels = 32;
  song.orders = {0};
  for (int pat = 0; pat < 256; pat++)
    song.patterns.push_back({static_cast<std::uint8_t>(pat), 0, {}});
  return song;
}

// A file of 2 MB or more whose chunks after the song are all empty: one index entry for every 8 bytes
// (6 for two-character ids). An index takes about twice what its headers take; a list with a
// reader for each chunk took 16 times the file.
constexpr std::size_t kEmptyChunks = 262144;
constexpr std::uint32_t kChunkIndexHeapPerFileByte = 4;

AmplificationCase WithEmptyChunks(std::string name, Bytes head, std::string id, std::uint32_t storedLength = 0) {
  return {std::move(name), {}, kChunkIndexHeapPerFileByte, [head = std::move(head), id = std::move(id), storedLength] {
            Bytes file = head;
            append_empty_chunks(file, id, kEmptyChunks, storedLength);
            return file;
          }};
}

// The same inside a RIFF form, whose length must cover them.
AmplificationCase RiffWithEmptyChunks(std::string name, Bytes head) {
  return {std::move(name), {}, kChunkIndexHeapPerFileByte, [head = std::move(head)] {
            Bytes file = head;
            append_empty_chunks(file, "JUNK", kEmptyChunks);
            put32le(file, 4, static_cast<std::uint32_t>(file.size() - 8));
            return file;
          }};
}

}  // namespace

std::vector<AmplificationCase> chunk_index_amplification_cases() {
  DmfSpec dmf;
  dmf.patterns.assign(1, DmfPattern{});
  DtmFileSpec dtm;
  dtm.chunks.push_back({"PATT", dtm_patt(4, 1, "")});
  const Bytes mus = build_mus({MusSong{}}, {{"piano", 0, Bytes(16, 0x40)}});
  const PsmBytes fixedOpcode{12, 0, 0xFF, 0, 0, 1, 0};
  const Bytes psm = build_psm({psm_song("song", 4, {psm_opcodes(psm_concat({fixedOpcode, psm_order("PATT1000")}))}),
                               psm_pattern("PATT1000", 64, {})});
  GalaxySong galaxy;
  galaxy.orders = {0};
  galaxy.patterns.push_back({0, 0, {}});
  return {
      WithEmptyChunks("DMF 262,144 empty chunks of no known kind", build_dmf(dmf), "JUNK"),
      WithEmptyChunks("DMF 262,144 empty pattern chunks", build_dmf(dmf), "PATT"),
      WithEmptyChunks("DTM 262,144 empty chunks of no known kind", build_dtm(dtm), "JUNK"),
      WithEmptyChunks("DTM 262,144 empty pattern chunks", build_dtm(dtm), "DAPT"),
      WithEmptyChunks("DTM 262,144 empty sample data chunks", build_dtm(dtm), "DAIT"),
      WithEmptyChunks("MUS 262,144 empty chunks", mus, "JUNK", 8),
      WithEmptyChunks("DBM 262,144 empty chunks", build_dbm(DbmSpec{}), "JUNK"),
      WithEmptyChunks("MDL 262,144 empty chunks", build_mdl(MdlSpec{}), "JU"),
      RiffWithEmptyChunks("PSM 262,144 empty chunks", psm),
      RiffWithEmptyChunks("Galaxy AM 262,144 empty chunks", build_galaxy_riff(galaxy)),
  };
}

std::vector<AmplificationCase> further_amplification_cases() {
  return {
      DsmiOrdersWithoutTracks(),
      AsylumSamplesWithoutData(),
      ExtremePatternNames(),
      VelvetEmptyPatterns(),
      C67SamplesWithoutData(),
      DbmEmptyPatterns(),
      DigiEmptyPackedPatterns(),
      DmfEmptyPatternsInOrder(),
      DsmEmptyPatternChunks(),
      DsymLongestSequence(),
      DtmEmptyPatterns(),
      FmtEmptyPatterns(),
      {"Galaxy AM 256 patterns on 32 channels without data", build_galaxy_riff(GalaxyEmptyPatterns())},
      {"Galaxy J2B 256 patterns on 32 channels without data",
       build_galaxy_muse(build_galaxy_riff(GalaxyEmptyPatterns()))},
      GdmEmptyPatterns(),
      Gt2PatternsWithoutTracks(),
      GtkLargestPattern(),
      ImfEmptyPatterns(),
      MdlPatternsWithoutTracks(),
      Mt2EmptyPatterns(false),
      Mt2EmptyPatterns(true),
      MusRepeatedRows(),
      PlmRepeatedPlacements(),
      PsmEmptyPatternBodies(),
      Psm16EmptyPatterns(),
      SfxSamplesWithoutData(),
      StpWidePatterns(),
      SymModTransposes(),
  };
}

}  // namespace korvane_test
