// The S3M reader, through the load path: header checks, writer identification with the behaviours
// and levels it selects, channel panning, samples (PCM, ADPCM, AdLib), pattern unpacking and the
// repair of old Zxx panning, and the truncated and damaged files it must survive.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "soundlib/samples/ITTools.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/module_loading.hpp"
#include "support/render_check.hpp"
#include "support/s3m_writer.hpp"
#include "support/support.hpp"

namespace {

using namespace Korvane;
using korvane_test::build_s3m;
using korvane_test::S3mEntrySpec;
using korvane_test::S3mFileSpec;
using korvane_test::S3mSampleSpec;

using Loaded = korvane_test::LoadedModule;
using korvane_test::load_module;

// Passes the buffer length as the known file size so the probe can judge the whole header. The
// header-check test instead passes null with a prefix cut short and expects ProbeNeedMoreData
// rather than a verdict.
HeaderProbeResult probe(const std::vector<std::uint8_t>& bytes) {
  const std::uint64_t size = bytes.size();
  return CSoundFile::ProbeS3M(zrk::IO::MemoryReader(bytes), &size);
}

// A file as Scream Tracker 3.20 saves it (the ultra-click byte keeps it apart from the trackers
// that imitate the version word).
S3mFileSpec scream_tracker_spec() {
  S3mFileSpec spec;
  spec.ultraClicks = 16;
  return spec;
}

// Four unsigned 8-bit frames. SamplesPcmAdpcmAndAdlib reads the first three back as signed 0, 127
// and -128, so 0x80, 0xFF and 0x00 lose their unsigned bias on load. The GUS address is the only
// argument because the sound-card tests vary nothing else.
S3mSampleSpec pcm_sample(std::uint16_t gusAddress) {
  S3mSampleSpec sample;
  sample.length = 4;
  sample.data = {0x80, 0xFF, 0x00, 0x80};
  sample.gusAddress = gusAddress;
  return sample;
}

// Each of the three specs breaks a single header field, so a rejection can be pinned to that
// field, and both the probe and a full load must refuse it. The 95-byte prefix stops one byte
// short of the 96-byte fixed header that the truncation test counts.
TEST(S3MLoader, HeaderChecksRejectForeignFiles) {
  S3mFileSpec version3;
  version3.formatVersion = 3;
  S3mFileSpec type17;
  type17.fileType = 17;
  S3mFileSpec badMagic;
  badMagic.magic = "SCRX";
  for (const S3mFileSpec& spec : {version3, type17, badMagic}) {
    const auto bytes = build_s3m(spec);
    EXPECT_EQ(probe(bytes), ProbeNoMatch);
    EXPECT_FALSE(load_module(bytes).ok);
  }
  const auto good = build_s3m(S3mFileSpec{});
  EXPECT_EQ(probe(good), ProbeMatch);
  const std::vector<std::uint8_t> head(good.begin(), good.begin() + 95);
  EXPECT_EQ(CSoundFile::ProbeS3M(zrk::IO::MemoryReader(head), nullptr), ProbeNeedMoreData);
}

// Speed 0 falls back to 6. Tempo 140 is stored scaled by 10000, giving 1400000. Global volume 48
// comes back four times larger, as 192, and header flag 0x40 turns on fast volume slides. Order
// bytes 0xFE and 0xFF widen to 0xFFFE and 0xFFFF. Channel 1 is marked disabled and channel 5 lies
// beyond the three used channels, so both are expected muted.
TEST(S3MLoader, HeaderSongAndChannels) {
  S3mFileSpec spec = scream_tracker_spec();
  spec.title = "s3m title";
  spec.speed = 0;
  spec.tempo = 140;
  spec.globalVolume = 48;
  spec.flags = 0x40;
  spec.UseChannels(3);
  spec.channels[1] |= 0x80;  // disabled
  spec.orders = {0, 0xFE, 0xFF, 1};
  spec.patterns.resize(2);
  const Loaded s3m = load_module(build_s3m(spec));
  ASSERT_TRUE(s3m.ok);
  const CSoundFile& sndFile = *s3m.sndFile;
  EXPECT_EQ(sndFile.GetType(), ModTypeS3m);
  EXPECT_EQ(sndFile.m_songName, "s3m title");
  EXPECT_EQ(sndFile.m_modFormat.type, "s3m");
  EXPECT_EQ(sndFile.m_modFormat.typeLong, "Scream Tracker 3");
  EXPECT_EQ(sndFile.m_nDefaultSpeed, 6u);
  EXPECT_EQ(sndFile.m_nDefaultTempo, 1400000u);
  EXPECT_EQ(sndFile.m_nDefaultGlobalVolume, 192u);
  EXPECT_TRUE(sndFile.m_SongFlags & SongFastVolumeSlides);
  EXPECT_EQ(sndFile.GetNumChannels(), 3);
  EXPECT_EQ(sndFile.m_ChannelSettings[0].m_pan, 51);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_pan, 204);
  EXPECT_EQ(sndFile.m_ChannelSettings[1].m_flags, std::uint32_t{ChnMute});
  EXPECT_EQ(sndFile.m_ChannelSettings[2].m_flags, 0u);
  EXPECT_EQ(sndFile.m_ChannelSettings[5].m_flags, std::uint32_t{ChnMute});
  EXPECT_EQ(sndFile.Order().Entries(), (std::vector<std::uint16_t>{0, 0xFFFE, 0xFFFF, 1}));
  EXPECT_EQ(sndFile.m_Patterns.Size(), 2);
  EXPECT_EQ(sndFile.m_modFormat.charset, static_cast<std::uint32_t>(CharEncoding::CP437));
}

// Header bit 0x01 is the ST2 vibrato and 0x10 the Amiga period limits; each sets its own song flag.
TEST(S3MLoader, HeaderFlagsSelectVibratoShiftAndAmigaLimits) {
  struct Case {
    std::uint16_t headerFlags;
    bool vibratoShift;
    bool amigaLimits;
  };
  // Each bit is tried alone and then both together, which shows that neither flag depends on the
  // other.
  for (const Case& c : {Case{0x01, true, false}, Case{0x10, false, true}, Case{0x11, true, true}}) {
    S3mFileSpec spec = scream_tracker_spec();
    spec.flags = c.headerFlags;
    const Loaded s3m = load_module(build_s3m(spec));
    ASSERT_TRUE(s3m.ok);
    EXPECT_EQ((s3m.sndFile->m_SongFlags & SongS3mVibratoShift) != 0, c.vibratoShift) << c.headerFlags;
    EXPECT_EQ((s3m.sndFile->m_SongFlags & SongAmigaLimits) != 0, c.amigaLimits) << c.headerFlags;
  }
}

// The high nibble of a note byte is the octave and the low nibble the semitone, so 0x4C lands on
// 73 and 0x9F is capped at 120. The channel-20 entry shares row 4 with the A03 entry on channel 0.
// Its note must not leak into channel 0, which is why that cell's note is checked to be NoteNone.
TEST(S3MLoader, NoteAndVolumeBytes) {
  S3mFileSpec spec = scream_tracker_spec();
  spec.UseChannels(4);
  spec.patterns[0] = {
      {0, 0, std::array<std::uint8_t, 2>{0x4C, 3}, 0xC0, {}},  // C-4 + 12 semitones; pan 64
      {1, 1, std::array<std::uint8_t, 2>{0x9F, 1}, 0xC1, {}},  // capped at B-9; volume 64
      {2, 2, std::array<std::uint8_t, 2>{0xFE, 0}, 0x20, {}},  // note cut; volume 32
      {3, 3, std::array<std::uint8_t, 2>{0xFF, 7}, {}, {}},    // instrument only
      {4, 20, std::array<std::uint8_t, 2>{0x40, 1}, 0x10, std::array<std::uint8_t, 2>{1, 3}},  // beyond the channels
      {4, 0, {}, {}, std::array<std::uint8_t, 2>{1, 3}},                                       // A03: set speed
  };
  const Loaded s3m = load_module(build_s3m(spec));
  ASSERT_TRUE(s3m.ok);
  const Pattern& pattern = s3m.sndFile->m_Patterns[0];
  // Every unpacked S3M pattern is expected to have 64 rows, whatever its packed contents.
  ASSERT_EQ(pattern.GetNumRows(), 64u);
  EXPECT_EQ(pattern.GetCell(0, 0).note, 73);
  EXPECT_EQ(pattern.GetCell(0, 0).instr, 3);
  EXPECT_EQ(pattern.GetCell(0, 0).volcmd, VolumeEffectType::SetPanning);
  EXPECT_EQ(pattern.GetCell(0, 0).vol, 64);
  EXPECT_EQ(pattern.GetCell(1, 1).note, 120);
  EXPECT_EQ(pattern.GetCell(1, 1).volcmd, VolumeEffectType::SetVolume);
  EXPECT_EQ(pattern.GetCell(1, 1).vol, 64);
  EXPECT_EQ(pattern.GetCell(2, 2).note, NoteCut);
  EXPECT_EQ(pattern.GetCell(2, 2).vol, 32);
  EXPECT_EQ(pattern.GetCell(3, 3).note, NoteNone);
  EXPECT_EQ(pattern.GetCell(3, 3).instr, 7);
  EXPECT_EQ(pattern.GetCell(4, 0).command, EffectType::SetSpeed);
  EXPECT_EQ(pattern.GetCell(4, 0).param, 3);
  EXPECT_EQ(pattern.GetCell(4, 0).note, NoteNone);
}

// The file declares 300 patterns, but only 255 are kept, so index 254 is the last valid one.
TEST(S3MLoader, PatternCountIsLimitedTo255) {
  S3mFileSpec spec = scream_tracker_spec();
  spec.patterns.resize(300);
  const Loaded s3m = load_module(build_s3m(spec));
  ASSERT_TRUE(s3m.ok);
  EXPECT_EQ(s3m.sndFile->m_Patterns.Size(), 255);
  EXPECT_TRUE(s3m.sndFile->m_Patterns.IsValidIndex(254));
}

// The GUS address of sample 1 picks the sound card: 0 leaves the writer unknown, 1 reads as Sound
// Blaster and 0x1000 as GUS. Only the GUS case replaces the header-derived pre-amp of 64 with 48.
// CompatPortaKeepsPlayingSample is checked for both addressed cases and is expected set only for
// GUS.
TEST(S3MLoader, ScreamTrackerSoundCardFromGusAddresses) {
  struct Case {
    std::uint16_t gusAddress;
    const char* tracker;
    std::uint32_t preAmp;
    bool portaKeepsSample;
  };
  // Master volume 0xB0 gives a pre-amp of 48 from the header already; 0xC0 shows the GUS override.
  for (const Case& c : {Case{0, "Unknown", 64, false}, Case{1, "Scream Tracker 3.20 (SB)", 64, false},
                        Case{0x1000, "Scream Tracker 3.20 (GUS)", 48, true}}) {
    SCOPED_TRACE(c.tracker);
    S3mFileSpec spec = scream_tracker_spec();
    spec.masterVolume = 0xC0;
    spec.samples = {pcm_sample(c.gusAddress), pcm_sample(0)};
    const Loaded s3m = load_module(build_s3m(spec));
    ASSERT_TRUE(s3m.ok);
    EXPECT_EQ(s3m.sndFile->m_modFormat.tracker, c.tracker);
    EXPECT_EQ(s3m.sndFile->m_nSamplePreAmp, c.preAmp);
    if (c.gusAddress != 0) {
      EXPECT_EQ(s3m.sndFile->m_playBehaviour.test(CompatPortaKeepsPlayingSample), c.portaKeepsSample);
    }
  }
  // Scream Tracker 3.00 wrote no addresses with a Sound Blaster.
  S3mFileSpec old = scream_tracker_spec();
  // Version word 0x1300, with sample addresses all zero, is expected to name Scream Tracker 3.00
  // with a Sound Blaster.
  old.cwtv = 0x1300;
  old.samples = {pcm_sample(0)};
  EXPECT_EQ(load_module(build_s3m(old)).sndFile->m_modFormat.tracker, "Scream Tracker 3.00 (SB)");
}

// 0x30 differs from the usual 0xB0 only in the top bit. Without that bit, all 16 channels are
// centred at 128 and the pre-amp is scaled down by 8/11 with rounding.
TEST(S3MLoader, MonoMasterVolumeScalesPreAmpAndCentresChannels) {
  S3mFileSpec spec = scream_tracker_spec();
  spec.masterVolume = 0x30;
  const Loaded s3m = load_module(build_s3m(spec));
  ASSERT_TRUE(s3m.ok);
  EXPECT_EQ(s3m.sndFile->m_nSamplePreAmp, 35u);  // (48 * 8 + 5) / 11
  for (int chn = 0; chn < 16; chn++)
    EXPECT_EQ(s3m.sndFile->m_ChannelSettings[chn].m_pan, 128);
}

// The version word alone does not settle the writer. 0x1320 splits three ways on master volume,
// header flags and the ultra-click byte. Only the Trellic/Korvane cases yield a nonzero
// created-with version. The MIDI macros are expected to differ from the defaults for Scream
// Tracker 3.20, Impulse Tracker 2.00 and Akord only.
TEST(S3MLoader, WriterIdentification) {
  struct Case {
    std::uint16_t cwtv;
    std::uint8_t masterVolume;
    std::uint16_t flags;
    std::uint8_t ultraClicks;
    std::string tracker;
    std::uint32_t createdWith;
    bool macrosAreDefaults;
  };
  const Case cases[] = {
      {0x1320, 0xB0, 0x50, 0, "Trellic Tracker / Korvane 1.17", 0x01160000, true},
      {0x1320, 0x30, 0x50, 0, "Trellic Tracker 1.0 alpha", 0x01000000, true},
      {0x1320, 0xB0, 0, 16, "Scream Tracker 3.20 (SB)", 0, false},
      {0x2104, 0xB0, 0, 0, "Imago Orpheus 1.04", 0, true},
      {0x3216, 0xB0, 0, 0, "Impulse Tracker 2.14p2", 0, true},
      {0x3200, 0xB0, 0, 0, "Impulse Tracker 2.00", 0, false},
      {0x4100, 0xB0, 0, 0, "BeRoTracker", 0, true},
      {0x1050 + 0x3000, 0xB0, 0, 0, "Schism Tracker 0.50", 0, true},
      {0x5447, 0xB0, 0, 0, "Graoumf Tracker", 0, true},
      {0xCA00, 0xB0, 0, 0, "Camoto", 0, true},
      {0x0208, 0xB0, 0, 0, "Akord", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tracker);
    S3mFileSpec spec;
    spec.cwtv = c.cwtv;
    spec.masterVolume = c.masterVolume;
    spec.flags = c.flags;
    spec.ultraClicks = c.ultraClicks;
    spec.orders = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const Loaded s3m = load_module(build_s3m(spec));
    ASSERT_TRUE(s3m.ok);
    EXPECT_EQ(s3m.sndFile->m_modFormat.tracker, c.tracker);
    EXPECT_EQ(s3m.sndFile->m_dwCreatedWithVersion, VersionWord(c.createdWith));
    EXPECT_EQ(s3m.sndFile->m_MidiCfg.EqualsDefaults(), c.macrosAreDefaults);
  }
}

// For version word 0x4FFF the build date comes from the reserved word. The later build sets
// CompatPeriodIsFrequency and CompatRetriggerNeedsSound and lowers the synth volume from 64 to 36.
// Both builds are expected to allow a minimum period of 1.
TEST(S3MLoader, SchismAndOwnEditorVersions) {
  struct Case {
    std::uint16_t cwtv;
    std::uint16_t reservedWord;
    std::string tracker;
    bool periodIsFrequency;
    bool retriggerNeedsSound;
    std::uint32_t synthVolume;
  };
  // The reserved word counts days from 2009-10-31 for version word 0x4FFF; 0x1069 days later
  // builds play like Impulse Tracker in two more respects and FM instruments more quietly.
  const Case cases[] = {
      {0x4FFF, 0, "Schism Tracker 2009-10-31", false, false, 64},
      {0x4FFF, 0x1069, "Schism Tracker 2021-05-02", true, true, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tracker);
    S3mFileSpec spec;
    spec.cwtv = c.cwtv;
    spec.reservedWord = c.reservedWord;
    const Loaded s3m = load_module(build_s3m(spec));
    ASSERT_TRUE(s3m.ok);
    EXPECT_EQ(s3m.sndFile->m_modFormat.tracker, c.tracker);
    EXPECT_EQ(s3m.sndFile->m_playBehaviour.test(CompatPeriodIsFrequency), c.periodIsFrequency);
    EXPECT_EQ(s3m.sndFile->m_playBehaviour.test(CompatRetriggerNeedsSound), c.retriggerNeedsSound);
    EXPECT_EQ(s3m.sndFile->m_nSynthVolume, c.synthVolume);
    EXPECT_EQ(s3m.sndFile->m_nMinPeriod, 1u);
  }

  // The editor's own files split the version across two words. The low 12 bits of cwtv 0x5131
  // (0x131) become the upper half and the reserved word 0x0025 the lower half, giving 0x01310025.
  // These files are also read as Windows-1252 rather than the CP437 used for Scream Tracker.
  S3mFileSpec own;
  own.cwtv = 0x5131;
  own.reservedWord = 0x0025;
  const Loaded s3m = load_module(build_s3m(own));
  ASSERT_TRUE(s3m.ok);
  EXPECT_EQ(s3m.sndFile->m_dwCreatedWithVersion, VersionWord(0x01310025u));
  EXPECT_EQ(s3m.sndFile->m_modFormat.tracker, "Korvane " + zrk::ustring_bytes(VersionWord::ToUString(0x01310025u)));
  EXPECT_EQ(s3m.sndFile->m_modFormat.charset, static_cast<std::uint32_t>(CharEncoding::Windows1252));
}

// Under version word 0x3214, tempo 20 is raised to 32 (320000). The minimum period is 1, periods
// count as frequencies and effect memory is not shared. The reserved stamp is decoded into a
// single history entry's open ticks.
TEST(S3MLoader, ImpulseTrackerRulesAndTempo) {
  S3mFileSpec spec;
  spec.cwtv = 0x3214;
  spec.tempo = 20;
  spec.reservedStamp = 0x1234;
  const Loaded it = load_module(build_s3m(spec));
  ASSERT_TRUE(it.ok);
  EXPECT_EQ(it.sndFile->m_nDefaultTempo, 320000u);
  EXPECT_EQ(it.sndFile->m_nMinPeriod, 1u);
  EXPECT_TRUE(it.sndFile->m_playBehaviour.test(CompatPeriodIsFrequency));
  EXPECT_FALSE(it.sndFile->m_playBehaviour.test(CompatSharedEffectMemory));
  ASSERT_EQ(it.sndFile->m_FileHistory.size(), 1u);
  EXPECT_EQ(it.sndFile->m_FileHistory[0].openTicks, DecodeReservedVersionStamp(0x3214, 0x1234));

  // The same tempo 20 under Scream Tracker comes back as 125 (1250000). The minimum period is 64
  // and no history entry is made.
  S3mFileSpec st = scream_tracker_spec();
  st.tempo = 20;
  const Loaded s3m = load_module(build_s3m(st));
  EXPECT_EQ(s3m.sndFile->m_nDefaultTempo, 1250000u);
  EXPECT_EQ(s3m.sndFile->m_nMinPeriod, 64u);
  EXPECT_TRUE(s3m.sndFile->m_FileHistory.empty());
}

// Panning-table entries 0x20 and 0x2F give pans of 0 and 256 where they apply. Channel 1 is an
// AdLib channel: the Scream Tracker version word ignores its entry and leaves it at 128, while the
// Impulse Tracker version word applies it.
TEST(S3MLoader, PanningTableLeavesScreamTrackerAdlibChannelsCentred) {
  for (const std::uint16_t cwtv : {0x1320, 0x3214}) {
    S3mFileSpec spec = scream_tracker_spec();
    spec.cwtv = cwtv;
    spec.UseChannels(2);
    spec.channels[1] = 0x1A;  // an AdLib channel
    spec.panningTable.emplace();
    spec.panningTable->fill(0);
    (*spec.panningTable)[0] = 0x20;
    (*spec.panningTable)[1] = 0x2F;
    const Loaded s3m = load_module(build_s3m(spec));
    ASSERT_TRUE(s3m.ok);
    EXPECT_EQ(s3m.sndFile->m_ChannelSettings[0].m_pan, 0);
    EXPECT_EQ(s3m.sndFile->m_ChannelSettings[1].m_pan, cwtv == 0x1320 ? 128 : 256);
  }
}

// Under the old version word 0x1300, Z00 to Z0F are read as panning. They come back as S80 to S8F,
// SA2 comes back as S8A, and O00 becomes a bare ParameterOnly cell.
TEST(S3MLoader, OldZxxPanningBecomesS8x) {
  S3mFileSpec spec = scream_tracker_spec();
  spec.cwtv = 0x1300;
  spec.UseChannels(4);
  const auto z = [](std::uint8_t row, std::uint8_t channel, std::uint8_t param) {
    return S3mEntrySpec{row, channel, {}, {}, std::array<std::uint8_t, 2>{26, param}};
  };
  spec.patterns[0] = {z(0, 0, 0x00),
                      z(0, 1, 0x0F),
                      z(1, 2, 0x00),
                      z(1, 3, 0x0F),
                      {2, 0, {}, {}, std::array<std::uint8_t, 2>{19, 0xA2}},   // SA2, old panning
                      {3, 0, {}, {}, std::array<std::uint8_t, 2>{15, 0x00}}};  // O00
  const Loaded s3m = load_module(build_s3m(spec));
  ASSERT_TRUE(s3m.ok);
  const Pattern& pattern = s3m.sndFile->m_Patterns[0];
  EXPECT_EQ(pattern.GetCell(0, 0).command, EffectType::ExtendedGroupS);
  EXPECT_EQ(pattern.GetCell(0, 0).param, 0x80);
  EXPECT_EQ(pattern.GetCell(1, 3).command, EffectType::ExtendedGroupS);
  EXPECT_EQ(pattern.GetCell(1, 3).param, 0x8F);
  EXPECT_EQ(pattern.GetCell(2, 0).param, 0x8A);
  EXPECT_EQ(pattern.GetCell(3, 0).command, EffectType::ParameterOnly);

  // One Zxx above 0x0F shows that the file uses them as macros.
  spec.patterns[0].push_back(z(4, 0, 0x10));
  // Macro detection covers the whole file, so after Z10 is added on row 4 even the Z00 on row 0
  // stays a MacroTrigger.
  const Loaded macros = load_module(build_s3m(spec));
  EXPECT_EQ(macros.sndFile->m_Patterns[0].GetCell(0, 0).command, EffectType::MacroTrigger);
}

// The ADPCM sample holds a 16-byte delta table followed by packed nibbles. Byte 0x11 applies entry
// 1 (value 5) twice, accumulating to 5 and then 10. The AdLib header (type 2) becomes an OPL
// sample. Because one sample is packed, the tracker name gains the "(ADPCM packed)" suffix.
TEST(S3MLoader, SamplesPcmAdpcmAndAdlib) {
  S3mFileSpec spec = scream_tracker_spec();
  S3mSampleSpec pcm = pcm_sample(1);
  pcm.name = "unsigned pcm";
  pcm.flags = 1;
  pcm.loopStart = 1;
  pcm.loopEnd = 4;
  S3mSampleSpec adpcm;
  adpcm.length = 8;
  adpcm.pack = 4;
  adpcm.data.assign(16 + 4, 0);
  adpcm.data[1] = 5;      // table entry 1
  adpcm.data[16] = 0x11;  // two steps of entry 1
  S3mSampleSpec adlib;
  adlib.type = 2;
  adlib.name = "fm";
  spec.samples = {pcm, adpcm, adlib};
  const Loaded s3m = load_module(build_s3m(spec));
  ASSERT_TRUE(s3m.ok);
  const CSoundFile& sndFile = *s3m.sndFile;
  ASSERT_EQ(sndFile.GetNumSamples(), 3);
  const SampleRecord& first = sndFile.m_Samples[1];
  ASSERT_TRUE(first.HasSampleData());
  EXPECT_EQ(first.m_length, 4u);
  EXPECT_EQ(first.m_loopStart, 1u);
  EXPECT_EQ(first.m_loopEnd, 4u);
  EXPECT_EQ(first.Frames<std::int8_t>()[0], 0);
  EXPECT_EQ(first.Frames<std::int8_t>()[1], 127);
  EXPECT_EQ(first.Frames<std::int8_t>()[2], -128);
  EXPECT_EQ(sndFile.GetSampleName(1), "unsigned pcm");
  const SampleRecord& second = sndFile.m_Samples[2];
  ASSERT_TRUE(second.HasSampleData());
  EXPECT_EQ(second.Frames<std::int8_t>()[0], 5);
  EXPECT_EQ(second.Frames<std::int8_t>()[1], 10);
  EXPECT_TRUE(sndFile.m_Samples[3].IsOpl());
  EXPECT_EQ(sndFile.m_modFormat.tracker, "Scream Tracker 3.20 (SB) (ADPCM packed)");

  // Loading with LoadPatterns alone still reads the sample headers but skips their data.
  const Loaded headersOnly = load_module(build_s3m(spec), LoadPatterns);
  ASSERT_TRUE(headersOnly.ok);
  EXPECT_FALSE(headersOnly.sndFile->m_Samples[1].HasSampleData());
}

// Every prefix length is tried. A load fails only before the 96-byte header, the order list and
// the 2-byte pointers for samples and patterns are complete. Any longer prefix loads whatever it
// holds.
TEST(S3MLoader, TruncatedFilesLoadWhatIsThere) {
  S3mFileSpec spec = scream_tracker_spec();
  spec.samples = {pcm_sample(1)};
  spec.patterns[0] = {{0, 0, std::array<std::uint8_t, 2>{0x40, 1}, 0x20, std::array<std::uint8_t, 2>{1, 3}}};
  const auto whole = build_s3m(spec);
  const std::size_t tables = 96 + spec.orders.size() + 2 * (spec.samples.size() + spec.patterns.size());
  for (std::size_t size = 0; size < whole.size(); size++) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(load_module(cut).ok, size >= tables) << size;
  }
  // A sample length far beyond the file ends with the bytes that are there.
  spec.samples[0].length = 0xFFFFFFF0;
  const Loaded huge = load_module(build_s3m(spec));
  ASSERT_TRUE(huge.ok);
  EXPECT_LE(huge.sndFile->m_Samples[1].m_length, 4u);
}

}  // namespace

namespace {

// Every S3M file of the corpus loads as S3M and makes a sound.
TEST(S3MCorpus, RealFilesLoadAndPlay) {
  // Without a corpus the test is skipped rather than failed.
  if (!korvane_test::corpus_available())
    GTEST_SKIP() << "no corpus";
  int files = 0;
  for (const auto& [name, bytes] : korvane_test::corpus_files("music", ".s3m")) {
    SCOPED_TRACE(name);
    const Loaded s3m = load_module(bytes);
    ASSERT_TRUE(s3m.ok);
    EXPECT_EQ(s3m.sndFile->GetType(), ModTypeS3m);
    EXPECT_GT(s3m.sndFile->GetNumSamples(), 0);
    EXPECT_TRUE(korvane_test::renders_sound(*s3m.sndFile));
    files++;
  }
  // Requiring at least one file stops an empty corpus folder from passing unnoticed.
  EXPECT_GT(files, 0);
}

}  // namespace
