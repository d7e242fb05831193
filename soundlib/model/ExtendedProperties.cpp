// Extension blocks of tagged instrument properties: the property table, the readers used by the
// instrument and song readers, and the writers that produce the same layouts.
#include "soundlib/model/ExtendedProperties.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "soundlib/model/ModLimits.hpp"
#include "soundlib/Sndfile.hpp"

namespace Korvane {

namespace {

using zrk::IO::FileReader;

// Longer envelopes than this cannot be edited or played; a larger point count is cut to it.
constexpr uint32_t kMaxEnvelopePoints = 240;
// Used as a `maxSize` that switches off the size check; sizes are 16-bit, so every entry size
// passes.
constexpr uint16_t kAnySize = 0xFFFF;
// Names keep 31 characters and a terminating zero.
constexpr size_t kNameField = 32;

// The older packing of envelope switches, converted into envelope flags after it is read.
constexpr uint32_t kPackedFlagsCode = PropertyCode("dF..");
// Sample maps are owned by the instrument formats themselves; a block never overrides them.
constexpr uint32_t kSampleMapCode = PropertyCode("K[..");

// Chooses how ReadValue decodes an entry and how ValueSize and PutValue lay it out; scalar kinds
// go through the property's get/set, list kinds through its envelope member, and the rest are
// handled by kind alone.
enum class ValueKind : uint8_t {
  Unsigned,      // little-endian, zero-extended
  Signed8,       // one byte, sign-extended
  Resampling,    // any size, values above 4 ignored
  LockWhole,     // any size, low 16 bits: the whole part of the pitch-to-tempo lock
  LockFraction,  // any size, low 16 bits: the fraction (1/10000) of the lock
  PointCount,    // any size, capped at kMaxEnvelopePoints
  PointTicks,    // 16 bits per existing point
  PointValues,   // 8 bits per existing point
  NoteMap,
  SampleMap,
  Name,
  FileName,
};

// One table row. `get` and `set` are filled only for plain scalars (the lock parts have a getter
// but no setter and are decoded by kind), `envelope` only for point lists, and `maxSize` bounds
// what the reader accepts, independent of `width`.
struct Property {
  uint32_t code;
  uint16_t maxSize;  // kAnySize: any size is accepted
  ValueKind kind;
  uint8_t width;  // bytes the writer stores for a scalar
  uint32_t (*get)(const InstrumentRecord&);
  void (*set)(InstrumentRecord&, uint32_t);
  Envelope InstrumentRecord::*envelope;
};

// Signed members widen by sign, so -1 becomes 0xFFFFFFFF; PutInt then keeps only the low `width`
// bytes, giving 0xFF for a one-byte member.
template <auto Member>
uint32_t GetField(const InstrumentRecord& instrument) {
  return static_cast<uint32_t>(instrument.*Member);
}
// The cast keeps only what fits the member: 0x1234 set into a one-byte member stores 0x34.
template <auto Member>
void SetField(InstrumentRecord& instrument, uint32_t value) {
  using T = std::remove_reference_t<decltype(instrument.*Member)>;
  instrument.*Member = static_cast<T>(value);
}
// Envelope scalars are one byte wide, so the getter and setter reach through the envelope member
// to a byte-sized field.
template <auto Env, auto Member>
uint32_t GetEnvelopeField(const InstrumentRecord& instrument) {
  return (instrument.*Env).*Member;
}
template <auto Env, auto Member>
void SetEnvelopeField(InstrumentRecord& instrument, uint32_t value) {
  (instrument.*Env).*Member = static_cast<uint8_t>(value);
}

// The writer width is the member's own size, so a member wider than `maxSize` would be written
// larger than a reader accepts.
template <auto Member>
constexpr Property Scalar(const char (&code)[5], uint16_t maxSize, ValueKind kind = ValueKind::Unsigned) {
  using T = std::remove_reference_t<decltype(std::declval<InstrumentRecord&>().*Member)>;
  return {PropertyCode(code), maxSize, kind, sizeof(T), &GetField<Member>, &SetField<Member>, nullptr};
}
// Each envelope scalar is read from at most one byte and written as exactly one.
template <auto Env, auto Member>
constexpr Property EnvelopeScalar(const char (&code)[5]) {
  return {PropertyCode(code),
          1,
          ValueKind::Unsigned,
          1,
          &GetEnvelopeField<Env, Member>,
          &SetEnvelopeField<Env, Member>,
          nullptr};
}
// Only the point count has a fixed width (4); tick and value lists have no width because ValueSize
// derives their length from the number of points.
constexpr Property EnvelopeList(const char (&code)[5], ValueKind kind, Envelope InstrumentRecord::*envelope) {
  return {PropertyCode(code),
          kAnySize,
          kind,
          kind == ValueKind::PointCount ? uint8_t{4} : uint8_t{0},
          nullptr,
          nullptr,
          envelope};
}
// Rows without accessors; ReadValue and PutValue handle each of their kinds explicitly.
constexpr Property Special(const char (&code)[5], uint16_t maxSize, ValueKind kind, uint8_t width = 0) {
  return {PropertyCode(code), maxSize, kind, width, nullptr, nullptr, nullptr};
}

// The lock is kept as whole * 10000 + fraction: 123456 gives whole 12 and fraction 3456, each
// written as two bytes.
uint32_t GetLockWhole(const InstrumentRecord& instrument) { return instrument.m_pitchToTempoLock / 10000; }
uint32_t GetLockFraction(const InstrumentRecord& instrument) { return instrument.m_pitchToTempoLock % 10000; }

using IR = InstrumentRecord;
// Member pointers used as template arguments and as the `envelope` of the list rows.
constexpr auto kVolume = &IR::m_volumeEnvelope;
constexpr auto kPanning = &IR::m_panningEnvelope;
constexpr auto kPitch = &IR::m_pitchEnvelope;

// Every property a block may hold. Envelope point counts precede their ticks and values so that a
// writer in table order lets the reader size the envelope first.
const std::array kProperties = {
    Scalar<&IR::m_fadeOut>("FO..", 4),
    Scalar<&IR::m_globalVolume>("GV..", 4),
    Scalar<&IR::m_pan>("P...", 4),
    Scalar<&IR::m_volumeRamp>("VR..", 2),
    Scalar<&IR::m_resampling>("R...", kAnySize, ValueKind::Resampling),
    Scalar<&IR::m_flags>("dF..", 1),
    Scalar<&IR::m_newNoteAction>("NNA.", 1),
    Scalar<&IR::m_duplicateCheckType>("DCT.", 1),
    Scalar<&IR::m_duplicateCheckAction>("DNA.", 1),
    Scalar<&IR::m_panSwing>("PS..", 1),
    Scalar<&IR::m_volumeSwing>("VS..", 1),
    Scalar<&IR::m_filterCutoff>("IFC.", 1),
    Scalar<&IR::m_filterResonance>("IFR.", 1),
    Scalar<&IR::m_cutoffSwing>("CS..", 1),
    Scalar<&IR::m_resonanceSwing>("RS..", 1),
    Scalar<&IR::m_filterMode>("FM..", 1),
    Scalar<&IR::m_pitchPanSeparation>("PPS.", 1, ValueKind::Signed8),
    Scalar<&IR::m_pitchPanCentre>("PPC.", 1),
    Scalar<&IR::m_midiBank>("MB..", 2),
    Scalar<&IR::m_midiProgram>("MP..", 1),
    Scalar<&IR::m_midiChannel>("MC..", 1),
    Scalar<&IR::m_midiPitchWheelDepth>("MPWD", 1, ValueKind::Signed8),
    Scalar<&IR::m_mixPlugin>("MiP.", 1),
    Scalar<&IR::m_pluginVelocityHandling>("PVEH", 1),
    Scalar<&IR::m_pluginVolumeHandling>("PVOH", 1),
    Property{PropertyCode("PTTL"), kAnySize, ValueKind::LockWhole, 2, &GetLockWhole, nullptr, nullptr},
    Property{PropertyCode("FTTP"), kAnySize, ValueKind::LockFraction, 2, &GetLockFraction, nullptr, nullptr},
    EnvelopeScalar<kVolume, &Envelope::m_flags>("VFLG"),
    EnvelopeScalar<kVolume, &Envelope::m_loopStart>("VLS."),
    EnvelopeScalar<kVolume, &Envelope::m_loopEnd>("VLE."),
    EnvelopeScalar<kVolume, &Envelope::m_sustainStart>("VSB."),
    EnvelopeScalar<kVolume, &Envelope::m_sustainEnd>("VSE."),
    EnvelopeScalar<kVolume, &Envelope::m_releaseNode>("VERN"),
    EnvelopeList("VE..", ValueKind::PointCount, kVolume),
    EnvelopeList("VP[.", ValueKind::PointTicks, kVolume),
    EnvelopeList("VE[.", ValueKind::PointValues, kVolume),
    EnvelopeScalar<kPanning, &Envelope::m_flags>("AFLG"),
    EnvelopeScalar<kPanning, &Envelope::m_loopStart>("PLS."),
    EnvelopeScalar<kPanning, &Envelope::m_loopEnd>("PLE."),
    EnvelopeScalar<kPanning, &Envelope::m_sustainStart>("PSB."),
    EnvelopeScalar<kPanning, &Envelope::m_sustainEnd>("PSE."),
    EnvelopeScalar<kPanning, &Envelope::m_releaseNode>("AERN"),
    EnvelopeList("PE..", ValueKind::PointCount, kPanning),
    EnvelopeList("PP[.", ValueKind::PointTicks, kPanning),
    EnvelopeList("PE[.", ValueKind::PointValues, kPanning),
    EnvelopeScalar<kPitch, &Envelope::m_flags>("PFLG"),
    EnvelopeScalar<kPitch, &Envelope::m_loopStart>("PiLS"),
    EnvelopeScalar<kPitch, &Envelope::m_loopEnd>("PiLE"),
    EnvelopeScalar<kPitch, &Envelope::m_sustainStart>("PiSB"),
    EnvelopeScalar<kPitch, &Envelope::m_sustainEnd>("PiSE"),
    EnvelopeScalar<kPitch, &Envelope::m_releaseNode>("PERN"),
    EnvelopeList("PiE.", ValueKind::PointCount, kPitch),
    EnvelopeList("PiP[", ValueKind::PointTicks, kPitch),
    EnvelopeList("PiE[", ValueKind::PointValues, kPitch),
    Special("NM[.", kInstrumentKeys, ValueKind::NoteMap),
    Special("K[..", kInstrumentKeys * 2, ValueKind::SampleMap),
    Special("n[..", kNameField, ValueKind::Name),
    Special("fn[.", kNameField, ValueKind::FileName),
};

// Linear search in table order; unknown codes give nullptr, and the caller then skips the entry.
const Property* FindProperty(uint32_t code) {
  for (const Property& property : kProperties) {
    if (property.code == code)
      return &property;
  }
  return nullptr;
}

// A little-endian value of up to `width` bytes from what is left of an entry; missing bytes are 0.
uint32_t ReadPartial(FileReader& value, uint64_t width) {
  // Reads no more than the entry holds: with one byte left, a two-byte tick is that byte
  // zero-extended.
  return value.read_sized_int_le<uint32_t>(std::min<uint64_t>(width, value.bytes_left()));
}

// Clearing first and copying at most 31 bytes leaves a terminating zero even when the stored name
// is longer.
void ReadName(char (&field)[kNameField], FileReader& value) {
  std::memset(field, 0, sizeof(field));
  value.read_raw(std::span<char>(field, std::min<size_t>(value.bytes_left(), kNameField - 1)));
}

// `value` is a chunk holding exactly this entry's `size` bytes, so the list kinds read from it
// until the envelope or map is full.
void ReadValue(InstrumentRecord& instrument, const Property& property, uint16_t size, FileReader& value) {
  switch (property.kind) {
  case ValueKind::Unsigned: property.set(instrument, value.read_sized_int_le<uint32_t>(size)); break;
  case ValueKind::Signed8:
    property.set(instrument, static_cast<uint32_t>(value.read_sized_int_le<int8_t>(size)));
    break;
  case ValueKind::Resampling:
    // Out-of-range resampling values leave the instrument's current setting untouched instead of
    // being clamped.
    if (const uint32_t resampling = value.read_truncated_int_le<uint32_t>(size); resampling <= 4)
      property.set(instrument, resampling);
    break;
  case ValueKind::LockWhole: {
    const uint32_t whole = value.read_truncated_int_le<uint16_t>(size);
    // Keeps the current fraction and replaces the whole part: lock 123456 with whole 7 gives 3456
    // + 70000 = 73456, so whole and fraction entries may come in either order.
    instrument.m_pitchToTempoLock = instrument.m_pitchToTempoLock % 10000 + whole * 10000;
    break;
  }
  case ValueKind::LockFraction: {
    const uint32_t fraction = value.read_truncated_int_le<uint16_t>(size);
    // Keeps the whole part and replaces the fraction modulo 10000: 73456 with fraction 12 gives
    // 70012, and a fraction of 12345 counts as 2345.
    instrument.m_pitchToTempoLock = instrument.m_pitchToTempoLock / 10000 * 10000 + fraction % 10000;
    break;
  }
  // Sets the envelope's size, capped at 240 points; the tick and value lists that follow fill only
  // the points that exist, so a list read before its count uses the old size.
  case ValueKind::PointCount:
    (instrument.*property.envelope)
        .m_points.resize(std::min(value.read_truncated_int_le<uint32_t>(size), kMaxEnvelopePoints));
    break;
  // Two bytes per existing point; a shorter entry leaves the remaining ticks at 0, and extra ticks
  // in a longer entry are not read.
  case ValueKind::PointTicks:
    for (EnvelopePoint& point : (instrument.*property.envelope).m_points)
      point.tick = static_cast<uint16_t>(ReadPartial(value, 2));
    break;
  case ValueKind::PointValues:
    for (EnvelopePoint& point : (instrument.*property.envelope).m_points)
      point.value = value.read_int_le<uint8_t>();
    break;
  // One byte per key; `maxSize` keeps the entry no longer than the map.
  case ValueKind::NoteMap:
    for (uint8_t& note : instrument.m_noteMap)
      note = value.read_int_le<uint8_t>();
    break;
  // ApplyInstrumentPropertyField never passes this code on, so only a direct call of
  // ReadInstrumentPropertyField fills the sample map.
  case ValueKind::SampleMap:
    for (uint16_t& sample : instrument.m_sampleMap)
      sample = static_cast<uint16_t>(ReadPartial(value, 2));
    break;
  case ValueKind::Name: ReadName(instrument.m_name, value); break;
  case ValueKind::FileName: ReadName(instrument.m_fileName, value); break;
  }
}

// Sets `bit` when `on`, otherwise clears it, leaving the other switches as they are.
void SetSwitch(Envelope& envelope, uint8_t bit, bool on) {
  envelope.m_flags = static_cast<uint8_t>(on ? (envelope.m_flags | bit) : (envelope.m_flags & ~bit));
}

// The packed flags byte held the switches of all three envelopes; it has no meaning as
// instrument flags, which are therefore cleared afterwards.
void ConvertPackedFlags(InstrumentRecord& instrument) {
  // Bits 0-2 are the volume envelope's enable, sustain and loop switches, bits 3-5 the panning
  // ones, and bits 6-7 the pitch envelope's enable and sustain; switches with no bit are cleared.
  const uint8_t packed = instrument.m_flags;
  Envelope& volume = instrument.m_volumeEnvelope;
  Envelope& panning = instrument.m_panningEnvelope;
  Envelope& pitch = instrument.m_pitchEnvelope;
  SetSwitch(volume, EnvelopeEnabled, packed & 0x01);
  SetSwitch(volume, EnvelopeSustain, packed & 0x02);
  SetSwitch(volume, EnvelopeLoop, packed & 0x04);
  SetSwitch(panning, EnvelopeEnabled, packed & 0x08);
  SetSwitch(panning, EnvelopeSustain, packed & 0x10);
  SetSwitch(panning, EnvelopeLoop, packed & 0x20);
  SetSwitch(pitch, EnvelopeEnabled, packed & 0x40);
  SetSwitch(pitch, EnvelopeSustain, packed & 0x80);
  for (Envelope* envelope : {&volume, &panning, &pitch})
    SetSwitch(*envelope, EnvelopeCarry, false);
  SetSwitch(pitch, EnvelopeLoop, false);
  SetSwitch(pitch, EnvelopeFilter, false);
  instrument.m_flags = 0;
}

// Run after a whole block is read, so indices are checked against the final point counts, whatever
// order the entries came in.
void ClampAllEnvelopeIndices(InstrumentRecord& instrument) {
  ClampEnvelopeIndices(instrument.m_volumeEnvelope);
  ClampEnvelopeIndices(instrument.m_panningEnvelope);
  ClampEnvelopeIndices(instrument.m_pitchEnvelope);
}

// The song-properties block, an older block id, or a value that cannot be a property code
// (codes are printable characters) ends a song-level block.
bool EndsSongBlock(uint32_t code) {
  // One byte with its top bit set ends the block, and so does a code whose four bytes all lack
  // bits 0x60 (each below 0x20 once the first test has passed), for example 0.
  return code == kSongPropertiesCode || code == 0x04383232u || (code & 0x80808080u) != 0 || (code & 0x60606060u) == 0;
}

// --- writing ---------------------------------------------------------------------------------

void PutInt(std::vector<std::byte>& out, uint64_t value, size_t width) {
  // Little-endian, low `width` bytes only: 0x1234 with width 1 gives 34, and with width 3 gives 34
  // 12 00.
  for (size_t i = 0; i < width; ++i)
    out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}

// Longest envelope among the instruments, capped like the reader's cap; 0 when there are none.
size_t MaxPoints(const std::vector<const InstrumentRecord*>& instruments, Envelope InstrumentRecord::*envelope) {
  size_t points = 0;
  for (const InstrumentRecord* instrument : instruments)
    points = std::max(points, std::min<size_t>((instrument->*envelope).m_points.size(), kMaxEnvelopePoints));
  return points;
}

// The size every instrument's value of this property takes; list values are padded to the
// longest envelope among them.
size_t ValueSize(const Property& property, const std::vector<const InstrumentRecord*>& instruments) {
  // Volume envelopes with 3 and 5 points give a ticks entry of 10 bytes and a values entry of 5
  // for each instrument; scalars and point counts use the row's width.
  switch (property.kind) {
  case ValueKind::PointTicks: return 2 * MaxPoints(instruments, property.envelope);
  case ValueKind::PointValues: return MaxPoints(instruments, property.envelope);
  case ValueKind::NoteMap: return kInstrumentKeys;
  case ValueKind::Name:
  case ValueKind::FileName: return kNameField;
  default: return property.width;
  }
}

// Writes up to 31 characters followed by zeros, 32 bytes in total, matching the size ReadName
// accepts.
void PutName(std::vector<std::byte>& out, const char (&name)[kNameField]) {
  const size_t length = strnlen(name, kNameField - 1);
  for (size_t i = 0; i < kNameField; ++i)
    out.push_back(static_cast<std::byte>(i < length ? name[i] : 0));
}

// Every instrument's value takes exactly `size` bytes, which lets a song block's reader step
// through one value per instrument.
void PutValue(std::vector<std::byte>& out, const Property& property, size_t size, const InstrumentRecord& instrument) {
  const size_t start = out.size();
  switch (property.kind) {
  case ValueKind::PointCount:
    PutInt(out, std::min<size_t>((instrument.*property.envelope).m_points.size(), kMaxEnvelopePoints), size);
    break;
  case ValueKind::PointTicks:
  case ValueKind::PointValues: {
    const auto& points = (instrument.*property.envelope).m_points;
    const size_t width = property.kind == ValueKind::PointTicks ? 2 : 1;
    for (size_t i = 0; i < std::min<size_t>(points.size(), kMaxEnvelopePoints); ++i)
      PutInt(out, width == 2 ? points[i].tick : points[i].value, width);
    break;
  }
  case ValueKind::NoteMap:
    for (uint8_t note : instrument.m_noteMap)
      PutInt(out, note, 1);
    break;
  case ValueKind::Name: PutName(out, instrument.m_name); break;
  case ValueKind::FileName: PutName(out, instrument.m_fileName); break;
  default: PutInt(out, property.get(instrument), size); break;
  }
  // Pads shorter envelopes with zeros up to the longest one; those zero ticks and values are never
  // read, because the point count limits what the reader fills.
  out.resize(start + size, std::byte{0});
}

// The packed flags are left out because reading them would rewrite the envelope switches and clear
// the instrument flags; the switches travel in the per-envelope flag entries instead.
bool IsWritten(const Property& property) {
  return property.code != kPackedFlagsCode && property.code != kSampleMapCode;
}

void PutMagic(std::vector<std::byte>& out) { PutInt(out, PropertyCode("ZRKX"), 4); }

}  // namespace

// Keeps every index on an existing point with start <= end; with no points all indices become 0
// and the release node is unset.
void ClampEnvelopeIndices(Envelope& envelope) {
  if (envelope.m_points.empty()) {
    envelope.m_loopStart = envelope.m_loopEnd = envelope.m_sustainStart = envelope.m_sustainEnd = 0;
    envelope.m_releaseNode = kEnvelopeNoReleaseNode;
    return;
  }
  // With 4 points, loop 2..9 becomes 2..3 and loop 6..9 becomes 3..3, since the start is clamped
  // to the already clamped end.
  const auto last = static_cast<uint8_t>(std::min<size_t>(envelope.m_points.size() - 1, 0xFF));
  envelope.m_loopEnd = std::min(envelope.m_loopEnd, last);
  envelope.m_loopStart = std::min(envelope.m_loopStart, envelope.m_loopEnd);
  envelope.m_sustainEnd = std::min(envelope.m_sustainEnd, last);
  envelope.m_sustainStart = std::min(envelope.m_sustainStart, envelope.m_sustainEnd);
  if (envelope.m_releaseNode != kEnvelopeNoReleaseNode)
    envelope.m_releaseNode = std::min(envelope.m_releaseNode, last);
}

// Returns false without consuming anything for a null instrument, an unknown code, an entry over
// `maxSize` or one the reader cannot supply; on true the entry's bytes have been read, and Apply
// relies on both outcomes.
bool ReadInstrumentPropertyField(InstrumentRecord* instrument, uint32_t code, uint16_t size, FileReader& reader) {
  if (instrument == nullptr)
    return false;
  const Property* property = FindProperty(code);
  if (property == nullptr || (property->maxSize != kAnySize && size > property->maxSize) || !reader.can_read(size))
    return false;
  FileReader value = reader.read_chunk(size);
  ReadValue(*instrument, *property, size, value);
  return true;
}

void ApplyInstrumentPropertyField(InstrumentRecord* instrument, uint32_t code, uint16_t size, FileReader& reader) {
  // Each call moves the reader past exactly `size` bytes, either by reading or by skipping. Packed
  // flags are converted straight away, so envelope flag entries later in the block override them.
  if (code != kSampleMapCode && ReadInstrumentPropertyField(instrument, code, size, reader)) {
    if (code == kPackedFlagsCode)
      ConvertPackedFlags(*instrument);
    return;
  }
  reader.skip(size);
}

void ReadInstrumentPropertyEntry(InstrumentRecord* instrument, uint32_t code, FileReader& reader) {
  // An entry whose stated size runs past the end of the data is not applied.
  const uint16_t size = reader.read_int_le<uint16_t>();
  if (reader.can_read(size))
    ApplyInstrumentPropertyField(instrument, code, size, reader);
}

void LoadInstrumentExtensionBlock(InstrumentRecord* instrument, FileReader& reader) {
  if (!reader.read_magic("XKRZ"))
    return;
  // Entries are applied in stored order; with a null instrument each entry is still skipped, so
  // the reader ends after the block.
  while (reader.can_read(7)) {
    const uint32_t code = reader.read_int_le<uint32_t>();
    ReadInstrumentPropertyEntry(instrument, code, reader);
  }
  if (instrument != nullptr)
    ClampAllEnvelopeIndices(*instrument);
}

bool LoadSongInstrumentExtensions(CSoundFile& sndFile, FileReader& reader) {
  if (!reader.read_magic("XKRZ"))
    return false;
  // Slot 0 is not used; slots above the instrument count or the slot limit are ignored.
  const size_t lastSlot = std::min<size_t>(sndFile.m_nInstruments, MaxInstrumentSlots - 1);
  while (reader.can_read(6)) {
    const uint32_t code = reader.read_int_le<uint32_t>();
    // Steps back over the code so the following reader sees it; a block without such a code runs
    // to the end of the data.
    if (EndsSongBlock(code)) {
      reader.seek(reader.position() - 4);
      break;
    }
    const uint16_t size = reader.read_int_le<uint16_t>();
    // The value holds one `size`-byte part per present instrument, in slot order; empty slots take
    // no bytes, matching the writer's list.
    for (size_t slot = 1; slot <= lastSlot; ++slot) {
      if (sndFile.m_Instruments[slot])
        ApplyInstrumentPropertyField(sndFile.m_Instruments[slot].get(), code, size, reader);
    }
  }
  for (size_t slot = 1; slot <= lastSlot; ++slot) {
    if (sndFile.m_Instruments[slot])
      ClampAllEnvelopeIndices(*sndFile.m_Instruments[slot]);
  }
  // True as soon as the magic was found, even when no entry followed.
  return true;
}

// Single-instrument layout: each written property once, in table order, as code, 16-bit size and
// value.
std::vector<std::byte> WriteInstrumentExtensionBlock(const InstrumentRecord& instrument) {
  std::vector<std::byte> out;
  PutMagic(out);
  const std::vector<const InstrumentRecord*> instruments{&instrument};
  for (const Property& property : kProperties) {
    if (!IsWritten(property))
      continue;
    const size_t size = ValueSize(property, instruments);
    PutInt(out, property.code, 4);
    PutInt(out, size, 2);
    PutValue(out, property, size, instrument);
  }
  return out;
}

// Only present instruments are collected, in slot order, which is how LoadSongInstrumentExtensions
// assigns the parts of each value.
std::vector<std::byte> WriteSongInstrumentExtensions(const CSoundFile& sndFile) {
  std::vector<const InstrumentRecord*> instruments;
  const size_t lastSlot = std::min<size_t>(sndFile.m_nInstruments, MaxInstrumentSlots - 1);
  for (size_t slot = 1; slot <= lastSlot; ++slot) {
    if (sndFile.m_Instruments[slot])
      instruments.push_back(sndFile.m_Instruments[slot].get());
  }
  std::vector<std::byte> out;
  PutMagic(out);
  for (const Property& property : kProperties) {
    if (!IsWritten(property))
      continue;
    const size_t size = ValueSize(property, instruments);
    PutInt(out, property.code, 4);
    PutInt(out, size, 2);
    for (const InstrumentRecord* instrument : instruments)
      PutValue(out, property, size, *instrument);
  }
  return out;
}

}  // namespace Korvane
