// Identification of the program that wrote an XM file.
#include "soundlib/loaders/XMWriterId.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "soundlib/model/ModSequence.hpp"
#include "soundlib/model/PatternList.hpp"
#include "zrk/format/format_message.hpp"
#include "zrk/format/number_text.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// Format versions up to this value count as the old layout: ReadHeader only confirms FastTracker 2
// at or below it, and DecideWriter only sets the fixed-ramp behaviour above it.
constexpr std::uint16_t kLastOldLayoutVersion = 0x0103;
constexpr std::uint32_t kFastTrackerHeaderSize = 276;
constexpr std::uint32_t kEmptyInstrumentHeaderSize = 33;
constexpr std::uint32_t kShortEmptyInstrumentHeaderSize = 29;
constexpr std::uint32_t kTrellicAlphaInstrumentHeaderSize = 245;
constexpr std::uint8_t kPingPongLoopType = 3;

constexpr VersionWord kTrellicAlpha(0x010000A5u);
constexpr VersionWord kTrellicBeta(0x010000B3u);
constexpr VersionWord kTrellic109(0x01090000u);
constexpr VersionWord kTrellic116(0x01160000u);
constexpr VersionWord kFirstExtensionVersion(0x01170000u);
constexpr VersionWord kFirstMixLevel5Version(0x01220719u);
constexpr VersionWord kLastLiteralMarkerVersion(0x01220201u);

constexpr std::string_view kOwnPrefix = "Korvane ";

// True when the field begins with text. A 20-character text must therefore match the whole field,
// padding included, so "MilkyTracker" matches any field with that start, but "MilkyTracker
// " matches only that exact field. The size test runs first, so memcmp never reads past the field.
bool FieldEquals(const char (&field)[20], std::string_view text) {
  return text.size() <= sizeof(field) && std::memcmp(field, text.data(), text.size()) == 0;
}

// An index the list does not hold counts the same as an empty pattern.
bool PatternHoldsNothing(const PatternList& patterns, std::uint16_t pattern) {
  return !patterns.IsValidIndex(pattern) || patterns.IsPatternEmpty(pattern);
}

}  // namespace

// True when any byte of the stored song name is zero.
bool XMWriterIdentification::SongNameHasZeroByte() const {
  return std::memchr(m_songName, 0, sizeof(m_songName)) != nullptr;
}

bool XMWriterIdentification::TrackerFieldStartsWith(std::string_view prefix) const {
  return FieldEquals(m_trackerField, prefix);
}

// Needs the conversion marker, zero reserved bytes in every sample header, and either no
// instrument type seen yet or a first type of 0.
bool XMWriterIdentification::LooksLikeDigiTrakker() const {
  return Has(Converted) && m_reservedBytes == 0 && (!m_firstInstrumentType || *m_firstInstrumentType == 0);
}

void XMWriterIdentification::NameWriter(const char* name, VersionWord createdWith) {
  m_tracker = zrk::ustring_from_literal(name);
  m_createdWith = createdWith;
}

// Must run before the other readers, because they rely on the tracker field, song name and format
// version it copies. It sets m_candidates as a bit mask that the later calls narrow or confirm.
void XMWriterIdentification::ReadHeader(const XMFileHeader& header, CompatBehaviourSet& behaviours) {
  std::memcpy(m_trackerField, header.trackerName, sizeof(m_trackerField));
  std::memcpy(m_songName, header.songName, sizeof(m_songName));
  m_formatVersion = header.version;

  // Both the name and a header size of 276 are required; a matching name with another size falls
  // through to the generic branch.
  if (FieldEquals(m_trackerField, "FastTracker v2.00   ") && header.size == kFastTrackerHeaderSize) {
    // FastTracker 2's own name, which Trellic Tracker 1.09 to 1.16 wrote into newer-layout files too;
    // only those leave zero bytes in the song name.
    if (m_formatVersion <= kLastOldLayoutVersion)
      m_candidates = Confirmed | FastTracker;
    else if (SongNameHasZeroByte())
      m_candidates = NewTrellic | UnfaithfulClone | EmptyOrderListOk;
    else
      m_candidates = NewTrellic | FastTracker;
  } else if (FieldEquals(m_trackerField, "FastTracker v 2.00  ")) {
    m_candidates = OldTrellic;
  } else {
    // Here the field's own text becomes the tracker name, read as a space-padded fixed string in
    // CP437. Only the conversion branch clears it again.
    m_tracker =
        to_ustring(CharEncoding::CP437, zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, m_trackerField));
    if (TrackerFieldStartsWith(kOwnPrefix)) {
      m_candidates = OwnWriter | Confirmed | EmptyOrderListOk;
    } else if (TrackerFieldStartsWith("MilkyTracker")) {
      m_candidates = Confirmed;
      // Only the plain 20-byte name keeps the default mix level; any other text after the prefix
      // selects type 5.
      if (!FieldEquals(m_trackerField, "MilkyTracker        "))
        m_mixLevelType = 5;
    } else if (FieldEquals(m_trackerField, "Fasttracker II clone")) {
      m_candidates = Confirmed | FastTracker;
    } else if (FieldEquals(m_trackerField, std::string_view("MadTracker 2.0\0", 15))) {
      m_candidates = Confirmed;
      behaviours.reset(CompatXmArpeggio);
      behaviours.reset(CompatPortaOnStoppedChannelIgnored);
      m_madTracker = true;
    } else if (FieldEquals(m_trackerField, std::string_view("Skale Tracker\0", 14)) ||
               FieldEquals(m_trackerField, std::string_view("Sk@le Tracker\0", 14))) {
      m_candidates = Confirmed;
      behaviours.reset(CompatXmArpeggio);
      behaviours.reset(CompatOffsetBeyondEndStops);
    } else if (TrackerFieldStartsWith("*Converted ")) {
      // Only the conversion is known; the end of the load decides whether DigiTrakker made it.
      m_candidates = Converted;
      m_tracker.clear();
    } else {
      m_candidates = Confirmed;
    }
  }

  // This only applies when exactly these two candidate bits are set; any other combination is left
  // alone.
  if ((header.flags & XMFileHeader::ExtendedFilterRange) && m_candidates == (NewTrellic | FastTracker))
    m_candidates = NewTrellic | Confirmed | UnfaithfulClone;
}

void XMWriterIdentification::ReadInstrumentHeader(const XMInstrumentDiskHeader& header, std::uint32_t headerSize) {
  // The test is for equality, not a bit test. Both outcomes below leave other bits set, so only
  // the first instrument header after an old-Trellic file header is examined here.
  if (m_candidates == OldTrellic) {
    // The 1.0 releases are told apart by the size of the first instrument header.
    if (headerSize == kTrellicAlphaInstrumentHeaderSize) {
      NameWriter("Trellic Tracker 1.0 alpha", kTrellicAlpha);
      m_candidates = OldTrellic | Confirmed;
    } else {
      m_candidates = Confirmed;
      if (headerSize == XMInstrumentDiskHeader::kSize) {
        NameWriter("Trellic Tracker 1.0 beta", kTrellicBeta);
        m_candidates = OldTrellic | Confirmed;
      }
    }
    return;
  }
  // Only instruments without samples carry the size evidence below.
  if (header.numSamples != 0)
    return;
  // FastTracker 2 writes an empty instrument as its 33-byte head only.
  if (headerSize == XMInstrumentDiskHeader::kSize && header.sampleHeaderSize == 0 && Has(NewTrellic)) {
    m_candidates |= Confirmed;
  } else if (headerSize == kShortEmptyInstrumentHeaderSize) {
    // A 29-byte empty header rules out FastTracker 2 and its clone, so every candidate is dropped.
    if (Has(FastTracker | UnfaithfulClone))
      m_candidates = 0;
  } else if (Has(Converted)) {
    // A converted file whose empty instrument header has an unexpected size stops counting as
    // converted, which keeps LooksLikeDigiTrakker false.
    m_candidates &= ~Converted;
  } else if (Has(FastTracker | UnfaithfulClone) && headerSize != kEmptyInstrumentHeaderSize) {
    m_candidates = 0;
  }
}

// The first call records the type. A later differing type moves the file from FastTracker to
// UnfaithfulClone and keeps the other bits.
void XMWriterIdentification::NoteInstrumentType(std::uint8_t type) {
  if (!m_firstInstrumentType) {
    m_firstInstrumentType = type;
  } else if (*m_firstInstrumentType != type && Has(FastTracker)) {
    // FastTracker 2 writes the same type byte for every instrument.
    m_candidates = (m_candidates & ~FastTracker) | UnfaithfulClone;
  }
}

void XMWriterIdentification::ReadInstrumentMidi(const XMInstrumentDiskHeader& header) {
  const XMInstrumentBody& body = header.body;
  // Any MIDI setting in an instrument rules out both Trellic candidates.
  if (body.midiEnabled || body.midiChannel || body.midiProgram || body.muteComputer)
    m_candidates &= ~(OldTrellic | NewTrellic);
}

void XMWriterIdentification::ReadSampleHeader(const XMSampleDiskHeader& header, bool hasSlot) {
  // Bits are OR-ed in, so the value stays zero only if every sample header's reserved byte was
  // zero.
  m_reservedBytes |= header.reserved;
  if (header.GetDataFormat().encoding == SampleEncoding::Adpcm4Bit)
    m_adpcm = true;
  if (hasSlot && header.LoopType() == kPingPongLoopType && Has(NewTrellic))
    m_candidates |= Trellic109;
}

// Call after all instruments, once m_reservedBytes covers every sample header.
void XMWriterIdentification::FinishInstruments() {
  if (m_reservedBytes == 0 && Has(NewTrellic) && SongNameHasZeroByte())
    m_candidates |= Confirmed;
}

void XMWriterIdentification::NoteExtensionChunk(bool midiChunk) {
  m_candidates |= Confirmed;
  if (midiChunk)
    m_midiChunk = true;
}

void XMWriterIdentification::DecideWriter(CompatBehaviourSet& behaviours, MidiMacroSet& macros) {
  // Naming a Trellic version sets m_createdWith. For example, NewTrellic|Confirmed without
  // Trellic109 yields the 1.10 - 1.16 name; the branch below then sees a nonzero version without
  // OwnWriter, so it sets mix level 0 and resets all behaviours.
  if (Has(Confirmed)) {
    if (Has(Trellic109))
      NameWriter("Trellic Tracker 1.09", kTrellic109);
    else if (Has(NewTrellic))
      NameWriter("Trellic Tracker 1.10 - 1.16", kTrellic116);
  }

  if (TrackerFieldStartsWith(kOwnPrefix)) {
    // The version text is the 12 bytes that follow the 8-byte prefix in the 20-byte field.
    const std::string_view versionText(m_trackerField + kOwnPrefix.size(), sizeof(m_trackerField) - kOwnPrefix.size());
    m_createdWith = VersionWord::Parse(to_ustring(CharEncoding::CP437, versionText));
    m_mixLevelType = m_createdWith < kFirstMixLevel5Version ? 4 : 5;
    if (m_tracker.empty())
      m_tracker = "Unknown";
    return;
  }
  if (m_createdWith != 0 && !Has(OwnWriter)) {
    // The predecessor tracker: its files play by the rules of their version, not by FastTracker 2's.
    m_mixLevelType = 0;
    behaviours.reset();
  } else if (Has(FastTracker)) {
    m_mixLevelType = 5;
    // Without an extension MIDI chunk, the parametered and fixed macros are cleared.
    if (!m_midiChunk)
      macros.ClearParameteredAndFixed();
    if (m_formatVersion > kLastOldLayoutVersion)
      behaviours.set(CompatXmFixedRamp);
    if (m_tracker.empty())
      m_tracker = LooksLikeDigiTrakker() ? "DigiTrakker" : "FastTracker 2 or compatible";
  } else if (m_tracker.empty()) {
    m_tracker = LooksLikeDigiTrakker() ? "DigiTrakker" : "Unknown";
  }
}

void XMWriterIdentification::ApplyExtensions(bool extensionsFound, VersionWord& createdWith) {
  // When extensions are found, the caller's version is raised to at least the first extension
  // version. The tracker name is then rebuilt from it, replacing any earlier name.
  if (extensionsFound && createdWith < kFirstExtensionVersion)
    createdWith = kFirstExtensionVersion;
  m_createdWith = createdWith;
  if (m_createdWith >= kFirstExtensionVersion)
    m_tracker = zrk::ustring(kOwnPrefix.data(), kOwnPrefix.size()) + VersionWord::ToUString(m_createdWith);
}

void XMWriterIdentification::RepairOrderList(OrderSequence& order, const PatternList& patterns) const {
  // Repair applies only to files with a known version at or below kLastLiteralMarkerVersion; an
  // unknown version (0) leaves the list as read.
  if (m_createdWith == 0 || m_createdWith > kLastLiteralMarkerVersion)
    return;
  if (PatternHoldsNothing(patterns, 254))
    order.DeletePatternEntries(254);
  if (PatternHoldsNothing(patterns, 255)) {
    // Entries of 255 become the end-of-song marker only when pattern 255 is missing or empty.
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (order[i] == 255)
        order[i] = kOrderEndOfSong;
    }
  }
}

XMFormatDescription XMWriterIdentification::Describe() const {
  XMFormatDescription description;
  // The minor part is printed as two zero-filled hex digits; for version 0x0104 the text is
  // "FastTracker 2 v1.04".
  const zrk::format_spec minorSpec{zrk::format_spec::hexadecimal | zrk::format_spec::fill_zero, 2, -1, 0, {}};
  const zrk::ustring typeLong = zrk::format_message("FastTracker 2 v{}.{}", m_formatVersion >> 8,
                                                    zrk::format_with_spec(m_formatVersion & 0xFFu, minorSpec));
  description.tracker = m_tracker;
  // Files with a known creating version, or from MadTracker, are read as Windows-1252; all others
  // as CP437.
  description.charset = (m_createdWith != 0 || m_madTracker) ? CharEncoding::Windows1252 : CharEncoding::CP437;
  // For Ogg-packed files the plain XM type moves into the original fields, and the packed type
  // takes its place.
  if (m_oggPacked) {
    description.originalTypeLong = typeLong;
    description.typeLong = "OggMod FastTracker 2";
    description.type = "oxm";
    description.originalType = "xm";
  } else {
    description.typeLong = typeLong;
    description.type = "xm";
  }
  if (m_adpcm)
    description.tracker += " (ADPCM packed)";
  return description;
}

}  // namespace Korvane
