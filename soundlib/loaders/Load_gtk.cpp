// The probe and reader of the older Graoumf Tracker files ("GTK"): a fixed big-endian layout of
// header, sample headers, order list, patterns and sample data. Called through the format loader
// table; the effects go through the converter it shares with the GT2 reader.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/loaders/HeaderProbe.hpp"
#include "soundlib/loaders/GraoumfCommon.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

constexpr std::uint32_t kOrderTableBytes = 512;

// Big-endian header of exactly 206 bytes, read in one piece by ImportGTK and checked by IsValid
// before anything else is touched.
struct GTKFileHeader {
  char magic[3];  // "GTK"
  std::uint8_t version;
  char title[32];
  char comment[160];
  uint16be numSamples;
  uint16be numRows;
  uint16be numChannels;
  uint16be numOrders;
  uint16be restartPos;

  bool IsValid() const {
    // restartPos < numOrders rejects a file with zero orders, because no restart position can be
    // below 0.
    return magic[0] == 'G' && magic[1] == 'T' && magic[2] == 'K' && version >= 1 && version <= 4 && numSamples < 256 &&
           numRows >= 1 && numRows <= 256 && numChannels >= 1 && numChannels <= 32 && numOrders <= 256 &&
           restartPos < numOrders;
  }
  // Versions 1 to 3 store four bytes per cell; version 4 adds a fifth byte, read as a volume in
  // ReadGTKPatterns.
  std::uint32_t CellSize() const { return version < 4 ? 4 : 5; }
  // Matches what ReadGTKSampleHeader consumes: version 1 is 32+12+4 = 48, version 2 is 28+4+12+4 =
  // 48, and versions 3 and 4 are 28+14+2+4+12+4 = 64.
  std::uint32_t SampleHeaderSize() const { return version <= 2 ? 48 : 64; }
  // The least the file must hold after the header: the order table, every sample header and one
  // pattern. Example: version 4 with 10 samples, 64 rows and 4 channels gives 512 + 640 + 1280 =
  // 2432 bytes.
  std::uint64_t BytesAfterHeader() const {
    return kOrderTableBytes + std::uint64_t{numSamples} * SampleHeaderSize() +
           std::uint64_t{numRows} * numChannels * CellSize();
  }
};
static_assert(sizeof(GTKFileHeader) == 206);

// The fields that follow the name of a sample header; which ones are stored depends on the version.
struct GTKSampleFields {
  std::int16_t panning = -1;  // negative: none
  std::uint16_t bytesPerSample = 1;
  std::uint16_t rate = 0;  // 0: keep the default
  std::uint32_t length = 0, loopStart = 0, loopLength = 0;
  std::uint16_t volume = 0;
  std::int16_t finetune = 0;
};

// Consumes exactly SampleHeaderSize bytes, so consecutive calls stay aligned on the next header; a
// version 1 name takes 32 bytes and later versions take 28.
GTKSampleFields ReadGTKSampleHeader(zrk::IO::FileReader& file, std::uint8_t version, std::string& name) {
  // Sized for the longest name and zeroed, so a 28-byte name still leaves the rest of the buffer
  // defined.
  char nameField[32] = {};
  const std::size_t nameSize = version == 1 ? 32 : 28;
  file.read_raw(std::span<char>(nameField, nameSize));
  name = zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, nameField, nameSize);
  GTKSampleFields fields;
  if (version >= 3) {
    file.skip(14);
    fields.panning = file.read_int_be<std::int16_t>();
  }
  if (version >= 2) {
    fields.bytesPerSample = file.read_int_be<std::uint16_t>();
    fields.rate = file.read_int_be<std::uint16_t>();
  }
  fields.length = file.read_int_be<std::uint32_t>();
  fields.loopStart = file.read_int_be<std::uint32_t>();
  fields.loopLength = file.read_int_be<std::uint32_t>();
  fields.volume = file.read_int_be<std::uint16_t>();
  fields.finetune = file.read_int_be<std::int16_t>();
  return fields;
}

// Loops up to GetNumSamples, so m_nSamples must be set before the call, with the file just past
// the header.
void ReadGTKSamples(CSoundFile& sndFile, zrk::IO::FileReader& file, std::uint8_t version) {
  for (std::uint16_t smp = 1; smp <= sndFile.GetNumSamples(); smp++) {
    std::string name;
    const GTKSampleFields fields = ReadGTKSampleHeader(file, version, name);
    SampleRecord& sample = sndFile.m_Samples[smp];
    sample.ResetForType(ModTypeMod);
    sample.SetCuePointsEvery64K();
    CopyFixedNameField(sndFile.m_szNames[smp].data(), sndFile.m_szNames[smp].size(), name);
    if (fields.panning >= 0) {
      sample.m_flags |= SampleFlagPanning;
      // Maps 0..0xFFF onto 0..256. Example: 0x800 gives (524288 + 2047) / 4095 = 128, and 0xFFF
      // gives 256.
      sample.m_pan = static_cast<std::uint16_t>((fields.panning * 256 + 0x7FF) / 0xFFF);
    }
    if (fields.rate != 0)
      sample.m_c5Rate = fields.rate;
    sample.m_length = fields.length;
    sample.m_loopStart = fields.loopStart;
    sample.m_loopEnd = fields.loopStart + fields.loopLength;
    // A loop start of 0 with a loop length of 0 to 2 counts as no loop.
    if (fields.loopStart != 0 || fields.loopLength >= 3)
      sample.m_flags |= SampleFlagLoop;
    // Lengths are stored in bytes, so 16-bit samples are halved into frames; 1000 bytes become 500
    // frames.
    if (fields.bytesPerSample == 2) {
      sample.m_flags |= SampleFlag16Bit;
      sample.m_length /= 2;
      sample.m_loopStart /= 2;
      sample.m_loopEnd /= 2;
    }
    sample.m_volume = fields.volume;
    if (fields.finetune != 0) {
      // Passes finetune / 96 to ScaleRateByOctaves, so 48 passes 0.5. The stored finetune wraps to
      // 8 bits: 20 * 16 = 320 is kept as 64.
      sample.ScaleRateByOctaves(fields.finetune / 96.0);
      sample.m_finetune = static_cast<std::int8_t>(static_cast<std::uint8_t>(fields.finetune * 16));
    }
  }
}

// Patterns lie back to back from 0 up to the highest number in the order list. Each one is
// consumed even when it is not kept, so the file ends up at the sample data.
void ReadGTKPatterns(CSoundFile& sndFile, zrk::IO::FileReader& file, const GTKFileHeader& header, LoadFlags loadFlags) {
  const OrderSequence& orders = sndFile.Order();
  std::uint16_t lastPattern = 0;
  for (std::size_t i = 0; i < orders.size(); i++)
    lastPattern = std::max(lastPattern, orders[i]);
  const int version = -int{header.version};
  const std::uint32_t cellSize = header.CellSize();
  const std::uint64_t patternBytes = std::uint64_t{header.numRows} * header.numChannels * cellSize;
  // One slot per channel (IsValid caps channels at 32). Values carry across rows and patterns and
  // are handed to the shared converter with every cell.
  std::array<std::uint8_t, 32> lastNote{}, lastInstrument{};
  // Start from the song defaults and are passed along with every cell of every pattern in file
  // order.
  std::uint32_t tempo = sndFile.m_nDefaultTempo, speed = sndFile.m_nDefaultSpeed;
  for (std::uint32_t pat = 0; pat <= lastPattern; pat++) {
    // Checked before read_chunk, so a truncated last pattern is still consumed but not inserted.
    const bool complete = file.can_read(patternBytes);
    zrk::IO::FileReader data = file.read_chunk(patternBytes);
    if (!(loadFlags & LoadPatterns) || !complete ||
        !sndFile.m_Patterns.Insert(static_cast<std::uint16_t>(pat), header.numRows))
      continue;
    Pattern& pattern = sndFile.m_Patterns[static_cast<std::uint16_t>(pat)];
    for (std::uint32_t row = 0; row < header.numRows; row++) {
      for (std::uint16_t chn = 0; chn < header.numChannels; chn++) {
        std::array<std::uint8_t, 5> bytes{};
        // Only cellSize bytes are read; for 4-byte cells bytes[4] stays 0, so no volume is set.
        data.read_raw(std::span<std::uint8_t>(bytes.data(), cellSize));
        PatternCell& cell = pattern.GetCell(row, chn);
        // Only 24..83 count as notes, shifted by 13 (24 becomes 37 and 83 becomes 96); any other
        // value leaves the note empty.
        if (bytes[0] >= 24 && bytes[0] <= 83) {
          cell.note = static_cast<std::uint8_t>(bytes[0] + 13);
          lastNote[chn] = cell.note;
        }
        if (bytes[1] != 0) {
          cell.instr = bytes[1];
          lastInstrument[chn] = bytes[1];
        }
        TranslateGraoumfEffect(sndFile, cell, bytes[2], bytes[3], version, lastNote[chn], lastInstrument[chn], tempo,
                               speed);
        if (cellSize == 5 && bytes[4] != 0) {
          cell.volcmd = VolumeEffectType::SetVolume;
          // Maps 0..255 onto 0..64: 255 becomes 64 and 3 becomes 1.
          cell.vol = static_cast<std::uint8_t>((bytes[4] + 1u) / 4u);
        }
      }
    }
  }
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeGTK(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  return ProbeHeaderRecord<GTKFileHeader>(file, fileSize);
}

bool CSoundFile::ImportGTK(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  GTKFileHeader header;
  // Rejects a short or invalid header, or a file too short for the order table, all sample headers
  // and one pattern.
  if (!file.read_struct(header) || !header.IsValid() || !file.can_read(header.BytesAfterHeader()))
    return false;
  // Returns before any song state is changed.
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeZrkm);
  InitAllChannels();
  m_SongFlags |= SongStoredFlag;
  m_playBehaviour = DefaultCompatBehaviours(ModTypeIt);
  m_playBehaviour.set(CompatOffsetWithoutNote);
  m_nChannels = header.numChannels;
  ApplyAmigaPanning(true);

  m_modFormat.tracker = "Graoumf Tracker";
  m_modFormat.typeLong = "Graoumf Tracker v" + std::to_string(header.version);
  m_modFormat.type = "gtk";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::ISO8859_1_NoC1);
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, header.title);
  std::string_view comment(header.comment, sizeof(header.comment));
  comment = comment.substr(0, comment.find_last_not_of(' ') + 1);  // npos + 1 == 0: all spaces
  m_songMessage.LoadText(comment.data(), comment.size(), SongLineEnding::AutoDetect);

  // Must come before ReadGTKSamples, which takes its sample count from here.
  m_nSamples = header.numSamples;
  ReadGTKSamples(*this, file, header.version);

  Order().SetRestartPosition(header.restartPos);
  // The whole 512-byte table is consumed whatever numOrders is, so the reader lands on the first
  // pattern; only the first numOrders entries are used.
  zrk::IO::FileReader orderTable = file.read_chunk(kOrderTableBytes);
  Order().Resize(header.numOrders);
  for (std::uint16_t i = 0; i < header.numOrders; i++)
    Order()[i] = orderTable.read_int_be<std::uint16_t>();

  // Needs the order list filled first, because the patterns to read run up to the highest pattern
  // number in it.
  ReadGTKPatterns(*this, file, header, loadFlags);

  // Sample data follows the patterns in sample order. Each decode consumes that sample's length as
  // signed big-endian PCM, 16-bit when flagged.
  if (loadFlags & LoadSamples) {
    for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
      SampleRecord& sample = m_Samples[smp];
      const SampleDataFormat format((sample.m_flags & SampleFlag16Bit) ? 16 : 8, SampleChannelLayout::Mono,
                                    SampleByteOrder::BigEndian, SampleEncoding::SignedPcm);
      format.DecodeInto(sample, file);
    }
  }
  return true;
}

}  // namespace Korvane
