// The probe and reader of FM Tracker modules: 8 channels, each with one fixed FM instrument, notes
// without instrument numbers, and a speed per order entry that the reader writes into the patterns
// as speed commands. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/samples/ITTools.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// One FM instrument per channel. Sample slots 1..8 mirror channels 0..7.
constexpr std::uint16_t kChannels = 8;

struct FMTInstrument {
  char name[8];
  // IsValid range-checks patch bytes 8, 9 and 10.
  std::uint8_t patch[11];  // register pairs 0x20, 0x40, 0x60, 0x80, 0xE0 (modulator, carrier), then 0xC0
};
static_assert(sizeof(FMTInstrument) == 19);

struct FMTFileHeader {
  char magic[11];  // "FMTracker\x01\x01"
  char trackerName[20];
  char songName[32];
  // One instrument per channel, in channel order.
  FMTInstrument channels[kChannels];
  // lastRow, lastOrder and lastPattern are last indices, so each count is one more: a lastRow of
  // 63 means 64 rows.
  std::uint8_t lastRow;
  std::uint8_t lastOrder;
  std::uint8_t lastPattern;

  // Beyond the signature, every instrument must have the top six bits of patch bytes 8 and 9 clear
  // and the top four bits of byte 10 clear. Data with the right magic but other values there is
  // rejected.
  bool IsValid() const {
    static constexpr char kMagic[11] = {'F', 'M', 'T', 'r', 'a', 'c', 'k', 'e', 'r', 1, 1};
    if (!std::equal(std::begin(kMagic), std::end(kMagic), magic))
      return false;
    for (const FMTInstrument& instrument : channels) {
      if ((instrument.patch[8] & 0xFC) || (instrument.patch[9] & 0xFC) || (instrument.patch[10] & 0xF0))
        return false;
    }
    return true;
  }
  std::uint64_t AdditionalBytes() const {
    // Bytes required after the header. With lastPattern 3 and lastOrder 4 this is (3+1)*9 + 2 +
    // 4*2 = 46.
    return (std::uint64_t{lastPattern} + 1) * 9 + 2 + std::uint64_t{lastOrder} * 2;
  }
};
static_assert(sizeof(FMTFileHeader) == 218);

// Reads one channel's rows of a pattern: skip bytes, note cuts and notes.
void ReadFMTChannel(zrk::IO::FileReader& file, Pattern& pattern, std::uint16_t channel) {
  // Each channel of a pattern is its own byte stream over all rows, and the streams follow one
  // another, so they must be read in channel order.
  const std::uint32_t rows = pattern.GetNumRows();
  std::uint32_t row = 0;
  while (row < rows) {
    const std::uint8_t data = file.read_int_le<std::uint8_t>();
    // A set top bit skips (low seven bits + 1) rows: 0x80 advances one row and 0x83 advances four.
    // A skip past the last row ends the channel.
    if (data & 0x80) {
      row += (data & 0x7Fu) + 1;
      continue;
    }
    PatternCell& cell = pattern.GetCell(row, channel);
    // 1 is a note cut, and 2..97 become notes 14..109 with the channel's own instrument. 0 and
    // 98..127 leave the cell empty but still use up one row.
    if (data == 1) {
      cell.note = NoteCut;
    } else if (data >= 2 && data <= 97) {
      cell.note = static_cast<std::uint8_t>(data + 12);
      cell.instr = static_cast<std::uint8_t>(channel + 1);
    }
    row++;
  }
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeFMT(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  FMTFileHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (!header.IsValid())
    return ProbeNoMatch;
  return ProbeRequireBytes(file, fileSize, header.AdditionalBytes());
}

bool CSoundFile::ImportFMT(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  FMTFileHeader header;
  if (!file.read_struct(header) || !header.IsValid() || !file.can_read(header.AdditionalBytes()))
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeS3m);
  InitAllChannels();
  m_playBehaviour.set(CompatOplKeyOffSilences);
  m_SongFlags |= SongStoredFlag;
  m_nChannels = kChannels;
  m_nSamples = kChannels;
  m_nDefaultTempo = 455000;  // 45.5 BPM
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, header.songName);

  // The channel's instrument name goes to both the channel and the sample of the same number,
  // since notes always use the channel's instrument.
  for (std::uint16_t chn = 0; chn < kChannels; chn++) {
    const FMTInstrument& instrument = header.channels[chn];
    const std::string name = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, instrument.name);
    CopyFixedNameField(m_ChannelSettings[chn].m_name, name);
    CopyFixedNameField(m_szNames[chn + 1].data(), m_szNames[chn + 1].size(), name);
    SampleRecord& sample = m_Samples[chn + 1];
    sample.ResetForType(ModTypeS3m);
    OplPatch patch{};
    // The eleven patch bytes are copied in file order; any further bytes of the value-initialised
    // patch stay zero.
    std::copy(std::begin(instrument.patch), std::end(instrument.patch), patch.begin());
    sample.SetOplInstrument(true, patch);
    sample.m_c5Rate = 8215;
  }

  const std::uint32_t orderCount = header.lastOrder + 1u;
  // Order entries are one byte each and are read only when all of them are present.
  if (file.can_read(orderCount)) {
    OrderSequence& orders = Order();
    orders.Resize(orderCount);
    for (std::uint32_t i = 0; i < orderCount; i++)
      orders[i] = file.read_int_le<std::uint8_t>();
  }
  // One speed per order entry follows the order list.
  std::vector<std::uint8_t> speeds(orderCount);
  for (std::uint8_t& speed : speeds) {
    speed = file.read_int_le<std::uint8_t>();
    // Any speed outside 1..8 fails the whole import.
    if (speed < 1 || speed > 8)
      return false;
  }
  // orderCount is at least 1, so speeds always has a first entry.
  m_nDefaultSpeed = speeds[0];

  // Pattern numbers in the order in which their data follows, not sorted by index.
  std::vector<std::uint8_t> patternNumbers(header.lastPattern + 1u);
  for (std::uint8_t& number : patternNumbers)
    number = file.read_int_le<std::uint8_t>();
  m_Patterns.SetCount(static_cast<std::uint16_t>(patternNumbers.size()));
  const std::uint32_t rows = header.lastRow + 1u;
  if (loadFlags & LoadPatterns) {
    for (const std::uint8_t number : patternNumbers) {
      // The channel streams carry no length, so after a pattern that cannot be created, the data
      // of later patterns cannot be found.
      if (!m_Patterns.Insert(number, rows))
        break;
      for (std::uint16_t chn = 0; chn < kChannels; chn++)
        ReadFMTChannel(file, m_Patterns[number], chn);
    }
  }

  // Each order's speed takes over at the end of the order before it: the last cell of every
  // order's pattern sets the speed of the next order.
  OrderSequence& orders = Order();
  // An order entry that names no pattern gets a new empty pattern with the song's row count, so a
  // speed command can still be placed.
  for (std::uint32_t i = 0; i < orders.GetOrderCount(); i++) {
    if (!m_Patterns.IsValidIndex(orders[i])) {
      const std::uint16_t created = m_Patterns.InsertAny(rows);
      if (created == PatternIndexInvalid)
        continue;
      orders[i] = created;
    }
    // The last order wraps to speeds[0], so a restart from the top gets the initial speed back.
    // With speeds {3, 5}, order 0 ends with 5 and order 1 ends with 3.
    const std::uint8_t nextSpeed = speeds[(i + 1) % speeds.size()];
    Pattern* pattern = &m_Patterns[orders[i]];
    // The speed command goes to the last row of the last channel.
    PatternCell* cell = &pattern->GetCell(pattern->GetNumRows() - 1, kChannels - 1);
    if (cell->param == nextSpeed)
      continue;
    if (cell->command == EffectType::SetSpeed) {
      // Another order already needs a different speed at the end of this pattern.
      orders.MakePatternUnique(static_cast<std::uint16_t>(i));
      // The pattern and cell are looked up again from the order entry after MakePatternUnique.
      pattern = &m_Patterns[orders[i]];
      cell = &pattern->GetCell(pattern->GetNumRows() - 1, kChannels - 1);
    }
    cell->command = EffectType::SetSpeed;
    cell->param = nextSpeed;
  }

  m_modFormat.typeLong = "FM Tracker";
  m_modFormat.type = "fmt";
  m_modFormat.tracker = zrk::ustring_bytes(
      to_ustring(CharEncoding::CP437, zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, header.trackerName)));
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);
  return true;
}

}  // namespace Korvane
