// Identification of the program that wrote an XM file: the evidence of header, instruments,
// samples and extension chunks fed in the XM reader's order, and what the verdict changes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "soundlib/loaders/XMWriterId.hpp"
#include "support/model_fixture.hpp"

namespace {

using namespace Korvane;
using Id = XMWriterIdentification;

// Returns a T whose bytes are all zero, so any disk-header field a helper does not set reads as 0
// rather than leftover memory.
template <typename T>
T Zeroed() {
  T value;
  std::memset(static_cast<void*>(&value), 0, sizeof(value));
  return value;
}

// `tracker` holds the 20 bytes of the field.
XMFileHeader Header(const char* tracker, std::uint32_t size = 276, std::uint16_t version = 0x0104) {
  // The song name gets 20 non-zero characters and so carries no zero byte, which the Trellic
  // checks look at. The tracker field is copied as exactly 20 bytes, so callers pass 20-byte
  // literals with any zero bytes spelled out.
  auto header = Zeroed<XMFileHeader>();
  std::memcpy(header.signature, "Extended Module: ", 17);
  std::memcpy(header.songName, "A song without zeros", 20);
  std::memcpy(header.trackerName, tracker, 20);
  header.version = version;
  header.size = size;
  header.channels = 4;
  return header;
}

// Leaves "short" followed by 15 zero bytes, which gives the song name the zero byte that the newer
// Trellic Tracker identification needs.
void PadSongNameWithZeros(XMFileHeader& header) {
  std::memset(header.songName, 0, sizeof(header.songName));
  std::memcpy(header.songName, "short", 5);
}

// Length 100 keeps the sample non-empty. Flags carry the loop type (3 in the ping-pong case), and
// reserved is the byte the converted-file and packed-sample cases vary.
XMSampleDiskHeader SampleHeader(std::uint8_t flags = 0, std::uint8_t reserved = 0) {
  auto header = Zeroed<XMSampleDiskHeader>();
  header.length = 100;
  header.flags = flags;
  header.reserved = reserved;
  return header;
}

// Describes one instrument as the identification sees it. A headerSize of 33 is the
// empty-instrument size that FastTracker 2 is accepted with; 29 and 100 turn the verdict to
// Unknown.
struct InstrumentEvidence {
  std::uint32_t headerSize = 33;
  std::uint8_t type = 0;
  std::vector<XMSampleDiskHeader> samples;
  bool midi = false;
};

// Builds an instrument with no samples, so Identify stops after its header and type.
InstrumentEvidence Empty(std::uint32_t headerSize = 33, std::uint8_t type = 0) {
  InstrumentEvidence instrument;
  instrument.headerSize = headerSize;
  instrument.type = type;
  return instrument;
}

// Instruments with a sample use a header size of 263 (the same size that names the 1.0 beta when
// the name is "FastTracker v 2.00  ").
InstrumentEvidence WithSample(const XMSampleDiskHeader& sample, std::uint8_t type = 0) {
  InstrumentEvidence instrument = Empty(263, type);
  instrument.samples.push_back(sample);
  return instrument;
}

struct Evidence {
  std::vector<InstrumentEvidence> instruments;
  bool textChunk = false;
  bool midiChunk = false;
  bool oggPacked = false;
  bool extensionsFound = false;
  // Identify only substitutes this for the identified version when it is non-zero.
  VersionWord propertiesCreatedWith{};  // what the song properties store, 0 for none
};

struct Verdict {
  Id id;
  CompatBehaviourSet behaviours;
  bool macrosEmptied = false;
  XMFormatDescription info;
};

// Feeds the evidence in the order the XM reader meets it.
Verdict Identify(const XMFileHeader& header, const Evidence& evidence) {
  // The four behaviours set here are what DecideWriter may keep or clear, so a count of 4
  // afterwards means nothing changed. The macros start from defaults, so an empty first entry
  // later can only mean they were emptied.
  Verdict verdict;
  for (const std::size_t bit :
       {CompatXmArpeggio, CompatPortaOnStoppedChannelIgnored, CompatOffsetBeyondEndStops, CompatPanClearsSurround})
    verdict.behaviours.set(bit);
  MidiMacroSet macros;
  macros.LoadDefaults();
  verdict.id.ReadHeader(header, verdict.behaviours);
  for (const InstrumentEvidence& instrument : evidence.instruments) {
    // Only size, type, sample count, sample header size and the MIDI flag are filled in. The
    // sample header size is 40 when there are samples and 0 otherwise.
    auto image = Zeroed<XMInstrumentDiskHeader>();
    image.size = instrument.headerSize;
    image.type = instrument.type;
    image.numSamples = static_cast<std::uint16_t>(instrument.samples.size());
    image.sampleHeaderSize = instrument.samples.empty() ? 0 : 40;
    image.body.midiEnabled = instrument.midi ? 1 : 0;
    verdict.id.ReadInstrumentHeader(image, instrument.headerSize);
    verdict.id.NoteInstrumentType(instrument.type);
    // Instruments without samples skip the MIDI and sample steps, so a MIDI flag on an empty
    // instrument is never seen.
    if (instrument.samples.empty())
      continue;
    verdict.id.ReadInstrumentMidi(image);
    for (const XMSampleDiskHeader& sample : instrument.samples)
      verdict.id.ReadSampleHeader(sample, true);
  }
  // Closes the instrument evidence before the sample packing and extension chunks are reported.
  verdict.id.FinishInstruments();
  if (evidence.oggPacked)
    verdict.id.NoteOggPackedSample();
  // A text chunk is reported with false and a "MIDI" chunk with true.
  if (evidence.textChunk)
    verdict.id.NoteExtensionChunk(false);
  if (evidence.midiChunk)
    verdict.id.NoteExtensionChunk(true);
  // May change both the behaviour set and the macros; the tests read the results from the verdict
  // and from macrosEmptied.
  verdict.id.DecideWriter(verdict.behaviours, macros);
  VersionWord createdWith = verdict.id.CreatedWith();
  if (evidence.propertiesCreatedWith != 0)
    createdWith = evidence.propertiesCreatedWith;
  // The check on the next line requires the identification's version to agree with the local value
  // afterwards. For a stored 0x01100000 with extensions, both must end at 0x01170000.
  verdict.id.ApplyExtensions(evidence.extensionsFound, createdWith);
  EXPECT_EQ(createdWith, verdict.id.CreatedWith());
  verdict.info = verdict.id.Describe();
  // Counts as emptied only when the first parametered and the first fixed macro are both empty.
  verdict.macrosEmptied = MacroTextView(macros.Parametered()[0]).empty() && MacroTextView(macros.Fixed()[0]).empty();
  return verdict;
}

// Two 33-byte instruments with no samples: the baseline that FastTracker 2 itself is recognised
// with.
const Evidence kEmptyInstruments{{Empty(), Empty()}};

TEST(XMWriterId, FastTrackerItself) {
  const Verdict v = Identify(Header("FastTracker v2.00   "), kEmptyInstruments);
  EXPECT_EQ(v.info.tracker, "FastTracker 2 or compatible");
  EXPECT_EQ(v.info.typeLong, "FastTracker 2 v1.04");
  EXPECT_EQ(v.info.type, "xm");
  EXPECT_EQ(v.info.charset, CharEncoding::CP437);
  // Mix level type 5 here is also what the newer Korvane and named MilkyTracker versions get,
  // against 4 for nameless ones.
  EXPECT_EQ(v.id.MixLevelType(), 5);
  EXPECT_TRUE(v.macrosEmptied);
  EXPECT_TRUE(v.behaviours.test(CompatXmFixedRamp));
  EXPECT_EQ(v.id.CreatedWith(), 0u);
  EXPECT_FALSE(v.id.AllowsEmptyOrderList());

  // The fixed volume ramp belongs to the newer layout only; a "MIDI" chunk keeps the macros.
  Evidence withMidi = kEmptyInstruments;
  withMidi.midiChunk = true;
  // Version 0x0103 keeps the FastTracker name and mix level but loses the fixed ramp; the "MIDI"
  // chunk stops the macros from being emptied.
  const Verdict old = Identify(Header("FastTracker v2.00   ", 276, 0x0103), withMidi);
  EXPECT_EQ(old.info.tracker, "FastTracker 2 or compatible");
  EXPECT_FALSE(old.macrosEmptied);
  EXPECT_FALSE(old.behaviours.test(CompatXmFixedRamp));
  EXPECT_EQ(old.id.MixLevelType(), 5);
  EXPECT_EQ(old.info.typeLong, "FastTracker 2 v1.03");
}

TEST(XMWriterId, EvidenceAgainstFastTracker) {
  struct Case {
    const char* what;
    Evidence evidence;
  };
  // Each case breaks one FastTracker 2 trait while keeping the name and header size, and each must
  // fall back to Unknown with the initial mix level.
  const Case cases[] = {
      {"empty instrument of 29 bytes", {{Empty(), Empty(29)}}},
      {"empty instrument of 100 bytes", {{Empty(100)}}},
      {"instruments of different types", {{Empty(33, 0), Empty(33, 1)}}},
  };
  for (const Case& c : cases) {
    const Verdict v = Identify(Header("FastTracker v2.00   "), c.evidence);
    EXPECT_EQ(v.info.tracker, "Unknown") << c.what;
    EXPECT_EQ(v.id.MixLevelType(), Id::kInitialMixLevelType) << c.what;
    EXPECT_FALSE(v.macrosEmptied) << c.what;
  }
  // The header size must be FastTracker 2's too; otherwise the name is just a name.
  const Verdict other = Identify(Header("FastTracker v2.00   ", 277), kEmptyInstruments);
  EXPECT_EQ(other.info.tracker, "FastTracker v2.00");
  EXPECT_EQ(other.id.MixLevelType(), Id::kInitialMixLevelType);
}

TEST(XMWriterId, NewerTrellicTracker) {
  XMFileHeader header = Header("FastTracker v2.00   ");
  PadSongNameWithZeros(header);
  Evidence evidence = kEmptyInstruments;
  evidence.textChunk = true;
  Verdict v = Identify(header, evidence);
  EXPECT_EQ(v.info.tracker, "Trellic Tracker 1.10 - 1.16");
  EXPECT_EQ(v.id.CreatedWith(), 0x01160000u);
  EXPECT_EQ(v.id.MixLevelType(), 0);
  // A zero-padded song name plus a text chunk clears all four starting behaviours.
  EXPECT_TRUE(v.behaviours.none());
  EXPECT_EQ(v.info.charset, CharEncoding::Windows1252);
  EXPECT_TRUE(v.id.AllowsEmptyOrderList());

  // A ping-pong loop of type 3 only came from 1.09.
  evidence.instruments.push_back(WithSample(SampleHeader(3)));
  v = Identify(header, evidence);
  EXPECT_EQ(v.info.tracker, "Trellic Tracker 1.09");
  EXPECT_EQ(v.id.CreatedWith(), 0x01090000u);

  // MIDI settings were never written by it.
  evidence.instruments.back().midi = true;
  v = Identify(header, evidence);
  EXPECT_EQ(v.info.tracker, "Unknown");
  EXPECT_EQ(v.id.CreatedWith(), 0u);

  // Without a zero byte in the name but with the extended filter range it is no faithful clone either.
  XMFileHeader filter = Header("FastTracker v2.00   ");
  // The extended filter range takes the place of the zero byte in the song name, and no text chunk
  // is needed.
  filter.flags = XMFileHeader::ExtendedFilterRange;
  v = Identify(filter, kEmptyInstruments);
  EXPECT_EQ(v.info.tracker, "Trellic Tracker 1.10 - 1.16");
}

TEST(XMWriterId, OldTrellicTrackerByFirstInstrumentSize) {
  struct Case {
    std::uint32_t headerSize;
    const char* tracker;
    std::uint32_t createdWith;
  };
  // The first instrument's header size alone picks the version: 245 gives the alpha, 263 the beta,
  // and the FastTracker size 33 rules Trellic out.
  const Case cases[] = {
      {245, "Trellic Tracker 1.0 alpha", 0x010000A5},
      {263, "Trellic Tracker 1.0 beta", 0x010000B3},
      {33, "Unknown", 0},
  };
  for (const Case& c : cases) {
    // The tracker field has a space after "v", unlike the FastTracker 2 name used elsewhere.
    const Verdict v = Identify(Header("FastTracker v 2.00  "), Evidence{{Empty(c.headerSize)}});
    EXPECT_EQ(v.info.tracker, c.tracker) << c.headerSize;
    EXPECT_EQ(v.id.CreatedWith(), c.createdWith) << c.headerSize;
  }
}

TEST(XMWriterId, OwnWriterVersionFromTheTrackerField) {
  struct Case {
    const char* tracker;
    std::uint32_t createdWith;
    std::uint8_t mixLevel;
    const char* text;
  };
  const Case cases[] = {
      {"Korvane 1.20.00.00  ", 0x01200000, 4, "Korvane 1.20"},
      {"Korvane 1.22.07.18  ", 0x01220718, 4, "Korvane 1.22.07.18"},
      {"Korvane 1.22.07.19\0\0", 0x01220719, 5, "Korvane 1.22.07.19"},
      {"Korvane             ", 0, 4, "Korvane"},
  };
  for (const Case& c : cases) {
    // No instruments at all; the name decides everything, and each of these verdicts allows an
    // empty order list.
    const Verdict v = Identify(Header(c.tracker), Evidence{});
    EXPECT_EQ(v.id.CreatedWith(), c.createdWith) << c.text;
    EXPECT_EQ(v.id.MixLevelType(), c.mixLevel) << c.text;
    EXPECT_EQ(v.info.tracker, c.text);
    EXPECT_TRUE(v.id.AllowsEmptyOrderList()) << c.text;
    EXPECT_EQ(v.behaviours.count(), 4u) << c.text;
  }
}

TEST(XMWriterId, OtherTrackersByName) {
  {
    const Verdict v = Identify(Header("MilkyTracker 1.02.00"), kEmptyInstruments);
    EXPECT_EQ(v.info.tracker, "MilkyTracker 1.02.00");
    EXPECT_EQ(v.id.MixLevelType(), 5);
    // Without a version number MilkyTracker gets mix level 4 instead of 5.
    EXPECT_EQ(Identify(Header("MilkyTracker        "), kEmptyInstruments).id.MixLevelType(), 4);
  }
  {
    // The zero byte inside the 20-byte field ends the name; the same text padded with spaces is
    // not taken as MadTracker.
    const Verdict v = Identify(Header("MadTracker 2.0\0     "), kEmptyInstruments);
    EXPECT_EQ(v.info.tracker, "MadTracker 2.0");
    EXPECT_FALSE(v.behaviours.test(CompatXmArpeggio));
    EXPECT_FALSE(v.behaviours.test(CompatPortaOnStoppedChannelIgnored));
    EXPECT_TRUE(v.behaviours.test(CompatOffsetBeyondEndStops));
    EXPECT_EQ(v.info.charset, CharEncoding::Windows1252);
    // Only the exact name, ended by a zero byte, is MadTracker.
    EXPECT_TRUE(Identify(Header("MadTracker 2.0      "), kEmptyInstruments).behaviours.test(CompatXmArpeggio));
  }
  // Both spellings clear arpeggio and the offset rule but keep the stopped-channel portamento
  // rule.
  for (const char* name : {"Skale Tracker\0      ", "Sk@le Tracker\0      "}) {
    const Verdict v = Identify(Header(name), kEmptyInstruments);
    EXPECT_FALSE(v.behaviours.test(CompatXmArpeggio)) << name;
    EXPECT_FALSE(v.behaviours.test(CompatOffsetBeyondEndStops)) << name;
    EXPECT_TRUE(v.behaviours.test(CompatPortaOnStoppedChannelIgnored)) << name;
  }
  {
    const Verdict v = Identify(Header("Fasttracker II clone"), kEmptyInstruments);
    EXPECT_EQ(v.info.tracker, "Fasttracker II clone");
    EXPECT_EQ(v.id.MixLevelType(), 5);
    EXPECT_TRUE(v.macrosEmptied);
  }
}

TEST(XMWriterId, ConvertedFiles) {
  struct Case {
    const char* what;
    std::uint8_t firstType, reserved;
    const char* tracker;
  };
  const Case cases[] = {
      {"plain conversion", 0, 0, "DigiTrakker"},
      {"reserved byte used", 0, 1, "Unknown"},
      {"instrument type used", 3, 0, "Unknown"},
  };
  for (const Case& c : cases) {
    // The first instrument's type and its sample's reserved byte must both be 0 for the converter
    // to be named.
    Evidence evidence{{WithSample(SampleHeader(0, c.reserved), c.firstType)}};
    EXPECT_EQ(Identify(Header("*Converted MOD-File "), evidence).info.tracker, c.tracker) << c.what;
  }
  EXPECT_EQ(Identify(Header("*Converted MOD-File "), Evidence{}).info.tracker, "DigiTrakker");
  // An empty instrument header that the converter does not write takes the hypothesis back.
  EXPECT_EQ(Identify(Header("*Converted MOD-File "), Evidence{{Empty(50)}}).info.tracker, "Unknown");
}

TEST(XMWriterId, ExtensionsDateTheFile) {
  Evidence evidence = kEmptyInstruments;
  evidence.extensionsFound = true;
  const Verdict v = Identify(Header("FastTracker v2.00   "), evidence);
  EXPECT_EQ(v.id.CreatedWith(), 0x01170000u);
  EXPECT_EQ(v.info.tracker, "Korvane 1.17");
  EXPECT_EQ(v.info.charset, CharEncoding::Windows1252);

  // The song properties may store the version; an older one is raised to the first with extensions.
  struct Case {
    std::uint32_t stored, expected;
    const char* tracker;
  };
  // A stored version at or above 0x01170000 is kept as it is, while an older one is raised to
  // 0x01170000.
  const Case cases[] = {{0x01250100, 0x01250100, "Korvane 1.25.01.00"}, {0x01100000, 0x01170000, "Korvane 1.17"}};
  for (const Case& c : cases) {
    evidence.propertiesCreatedWith = c.stored;
    const Verdict dated = Identify(Header("FastTracker v2.00   "), evidence);
    EXPECT_EQ(dated.id.CreatedWith(), c.expected);
    EXPECT_EQ(dated.info.tracker, c.tracker);
  }
}

TEST(XMWriterId, PackedSamplesNameTheFormat) {
  // The reserved byte 0xAD, together with the Ogg report, turns the type into "oxm" and keeps the
  // plain XM description as the original type.
  Evidence evidence{{WithSample(SampleHeader(0, 0xAD))}};
  evidence.oggPacked = true;
  const Verdict v = Identify(Header("FastTracker v2.00   ", 276, 0x0104), evidence);
  EXPECT_EQ(v.info.type, "oxm");
  EXPECT_EQ(v.info.typeLong, "OggMod FastTracker 2");
  EXPECT_EQ(v.info.originalType, "xm");
  EXPECT_EQ(v.info.originalTypeLong, "FastTracker 2 v1.04");
  EXPECT_EQ(v.info.tracker, "FastTracker 2 or compatible (ADPCM packed)");
  // The minor version is two lower-case hexadecimal digits.
  EXPECT_EQ(Identify(Header("FastTracker v2.00   ", 276, 0x021A), Evidence{}).info.typeLong, "FastTracker 2 v2.1a");
}

TEST(XMWriterId, OrderListRepairForOldWriters) {
  // Ten 64-row patterns so every plain order number in the list points at an existing pattern.
  auto module = korvane_test::make_module(ModTypeXm, 4);
  module->m_Patterns.SetCount(10);
  for (std::uint16_t pattern = 0; pattern < 10; ++pattern)
    ASSERT_TRUE(module->m_Patterns.Insert(pattern, 64));
  const std::vector<std::uint16_t> stored = {0, 1, 254, 255, 2};
  // RepairOrderList changes the order in place, so each check refills it from the stored five
  // entries.
  const auto fill = [&]() -> OrderSequence& {
    OrderSequence& order = module->Order();
    order.Resize(0);
    for (const std::uint16_t entry : stored)
      order.Append(entry);
    return order;
  };

  XMFileHeader header = Header("FastTracker v2.00   ");
  PadSongNameWithZeros(header);
  Evidence evidence = kEmptyInstruments;
  evidence.textChunk = true;
  const Verdict trellic = Identify(header, evidence);
  ASSERT_EQ(trellic.id.CreatedWith(), 0x01160000u);
  OrderSequence& order = fill();
  trellic.id.RepairOrderList(order, module->m_Patterns);
  // For version 0x01160000 the entries 254 and 255 become a single end-of-song entry, turning five
  // entries into four.
  EXPECT_EQ(order.Entries(), (std::vector<std::uint16_t>{0, 1, kOrderEndOfSong, 2}));

  // Newer versions and FastTracker 2 itself keep the numbers as they are.
  for (const Verdict& v : {Identify(Header("Korvane 1.30        "), Evidence{}),
                           Identify(Header("FastTracker v2.00   "), kEmptyInstruments)}) {
    OrderSequence& kept = fill();
    v.id.RepairOrderList(kept, module->m_Patterns);
    EXPECT_EQ(kept.Entries(), stored) << v.info.tracker;
  }
}

}  // namespace
