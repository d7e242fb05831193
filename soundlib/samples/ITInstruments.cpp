// Reading stored IT instruments and the own format's instrument-to-tuning map (see the header).
#include "soundlib/samples/ITInstruments.hpp"

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "soundlib/samples/ITTools.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/serialization/stream_io.hpp"

namespace Korvane {

namespace {

// The own format appends this chunk to an instrument to name the mix plug-in it plays through.
void ReadPluginNameChunk(zrk::IO::FileReader& file, InstrumentRecord& instrument, std::uint32_t& consumed) {
  if (!file.read_magic("MSNI"))
    return;
  const std::uint32_t length = file.read_int_le<std::uint32_t>();
  zrk::IO::FileReader chunk = file.read_chunk(length);
  // The count covers the 4-byte magic, the 4-byte length and the chunk as read.
  consumed += 8 + chunk.length();
  if (chunk.read_magic("GULP")) {
    const std::uint8_t plugin = chunk.read_int_le<std::uint8_t>();
    // A plug-in number above MaxMixPlugins becomes 0.
    instrument.m_mixPlugin = plugin <= MaxMixPlugins ? plugin : 0;
  }
}

}  // namespace

std::uint32_t ReadITInstrument(zrk::IO::FileReader& file, InstrumentRecord& instrument, std::uint16_t version,
                               ModuleType moduleType) {
  // An old-layout header is taken only when it is complete. Otherwise 0 is returned and the reader
  // is not advanced.
  if (version < 0x200) {
    ITOldInstrumentDiskHeader header;
    if (!file.can_read(sizeof(header)))
      return 0;
    file.read(header);
    header.ToInstrument(instrument);
    return sizeof(header);
  }

  // An instrument at the end of the file may be shorter than the extended layout; the missing
  // bytes read as zeros.
  const auto start = file.position();
  ITInstrumentDiskHeaderEx header;
  std::memset(&header, 0, sizeof(header));
  file.read_raw(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&header), sizeof(header)));
  std::uint32_t consumed = header.ToInstrument(instrument, moduleType);
  // ToInstrument reports how far the header really reaches: the base size, the extended size, or 0
  // for a bad magic. Seeking from start gives back any bytes read beyond that.
  file.seek(static_cast<std::uint64_t>(start) + consumed);

  // The optional chunk directly follows the consumed header bytes.
  ReadPluginNameChunk(file, instrument, consumed);
  return consumed;
}

std::uint32_t ReadITInstrument(const CSoundFile& sndFile, zrk::IO::FileReader& file, InstrumentRecord& instrument,
                               std::uint16_t version) {
  return ReadITInstrument(file, instrument, version, sndFile.GetType());
}

namespace {

constexpr std::uint32_t kMaxTuningMapEntries = 500;
constexpr std::uint32_t kMaxLayoutANameLength = 255;

// Tuning names with a meaning of their own.
constexpr std::string_view kNoTuningName = "->ZRK_ORIGINAL_IT<-";
constexpr std::string_view kTwelveToneName = "12TET";
constexpr std::string_view kTwelveToneLegacyName = "12TET [[fs15 1.17.02.49]]";

std::map<std::uint16_t, zrk::ustring> ReadTuningNames(std::istream& in, CharEncoding nameEncoding, bool layoutA) {
  std::map<std::uint16_t, zrk::ustring> names;
  std::uint32_t count = 0;
  if (layoutA) {
    zrk::IO::read_le(in, count);
  } else {
    std::uint16_t count16 = 0;
    zrk::IO::read_le(in, count16);
    count = count16;
  }
  // An oversized count yields no names, so every instrument in the map then ends up without a
  // tuning.
  if (count > kMaxTuningMapEntries)
    return names;

  for (std::uint32_t entry = 0; entry < count; ++entry) {
    std::uint32_t length = 0;
    bool lengthRead = false;
    if (layoutA) {
      // A layout A length above 255 would not fit the name buffer, so reading stops there.
      lengthRead = zrk::IO::read_le(in, length) && length <= kMaxLayoutANameLength;
    } else {
      std::uint8_t length8 = 0;
      lengthRead = zrk::IO::read_byte(in, length8);
      length = length8;
    }
    if (!lengthRead)
      break;
    std::array<char, kMaxLayoutANameLength> bytes{};
    // A short read ends the list, and the names read so far are kept. A repeated index keeps its
    // last name.
    if (zrk::IO::read_raw(in, std::span<char>(bytes.data(), length)).size() != length)
      break;
    std::uint16_t index = 0;
    zrk::IO::read_le(in, index);
    names[index] = to_ustring(nameEncoding, std::string_view(bytes.data(), length));
  }
  return names;
}

bool NameIs(const zrk::ustring& name, std::string_view text) {
  return std::string_view(name.data(), name.size()) == text;
}

}  // namespace

void ReadInstrumentTuningMap(std::istream& in, TuningMapTarget target, CharEncoding nameEncoding, bool layoutA) {
  const std::map<std::uint16_t, zrk::ustring> names = ReadTuningNames(in, nameEncoding, layoutA);
  std::set<zrk::ustring> reportedMissing;

  // An index is read for every slot, even an empty one, so the stream stays aligned with the slot
  // numbers.
  for (std::uint32_t slot = 1; slot <= target.instrumentCount; ++slot) {
    std::uint16_t index = 0;
    zrk::IO::read_le(in, index);
    if (slot >= target.instruments.size() || !target.instruments[slot])
      continue;
    InstrumentRecord& instrument = *target.instruments[slot];
    // The tuning is cleared first, so an unknown index or an unmatched name leaves the instrument
    // without one.
    instrument.m_tuning = nullptr;

    const auto found = names.find(index);
    if (found == names.end() || NameIs(found->second, kNoTuningName))
      continue;
    const zrk::ustring& name = found->second;

    Tuning* tuning = target.tunings.FindByName(name);
    // The equal-tempered tuning is created only when no tuning of that name exists and a factory
    // was given.
    if (tuning == nullptr && target.createTwelveTone &&
        (NameIs(name, kTwelveToneLegacyName) || NameIs(name, kTwelveToneName))) {
      tuning = target.tunings.AddTuning(target.createTwelveTone(name));
    }
    if (tuning != nullptr) {
      instrument.m_tuning = tuning;
    } else if (reportedMissing.insert(name).second && target.log) {
      target.log(LogWarning, zrk::string_to_ustring("Tuning '") + name +
                                 zrk::string_to_ustring("' used by the module was not found."));
    }
  }
}

}  // namespace Korvane
