// The probe and reader of Digitrakker modules: little-endian chunks, patterns assembled from shared
// tracks, two effect columns per cell folded into the module's effect and volume columns, and
// instruments that map note ranges to samples and share envelopes. Called through the format loader
// table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/model/EffectConversion.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/io_read/chunkreader.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

using MDLChunks = zrk::IO::ChunkIndex<zrk::IO::ChunkHeaderShortId>;

// Channel count of the info block, and the number of track numbers in each pattern record of
// versions below 0x10; the channel count taken from patterns is never raised past it.
constexpr std::uint16_t kMDLChannels = 32;
// An instrument entry names its envelope in flag bits 0..5, so it always falls within these 64
// slots; envelope records numbered 64 or above are dropped.
constexpr std::size_t kMDLEnvelopeSlots = 64;
// A sample header with a 16-bit rate, as versions below 0x10 store it; later ones store 32 bits.
constexpr std::uint64_t kMDLSampleHeaderBytes = 1 + 32 + 8 + 2 + 4 + 4 + 4 + 1 + 1;

// The 5-byte file header; IsValid accepts versions 0x00 to 0x1F, so the major version nibble is 0
// or 1.
struct MDLFileHeader {
  char magic[4];         // "DMDL"
  std::uint8_t version;  // major version in the high nibble

  bool IsValid() const { return MagicEquals(magic, "DMDL") && version < 0x20; }
};
static_assert(sizeof(MDLFileHeader) == 5);

// The fixed start of the "IN" chunk. After it come numOrders order bytes and then 32 channel names
// of 8 bytes each, which ImportMDL reads from the same chunk reader in that order.
struct MDLInfoBlock {
  char title[32];
  char composer[20];
  uint16le numOrders;
  uint16le restartPos;
  std::uint8_t globalVol;
  std::uint8_t speed;
  std::uint8_t bpm;
  std::uint8_t channelInfo[32];  // bit 7 off, bits 0..6 pan
};
static_assert(sizeof(MDLInfoBlock) == 91);

// One 14-byte range entry of an instrument record. Entries fill the sample map one after another,
// each from where the previous valid one ended up to its highNote.
struct MDLSampleEntry {
  std::uint8_t sample;
  std::uint8_t highNote;  // last note of the range
  std::uint8_t volume;
  std::uint8_t volEnvFlags;  // bits 0..5 envelope, bit 6 volume used, bit 7 envelope on
  std::uint8_t panning;
  std::uint8_t panEnvFlags;  // bits 0..5 envelope, bit 6 pan used, bit 7 envelope on
  uint16le fadeout;
  std::uint8_t vibSpeed;
  std::uint8_t vibDepth;
  std::uint8_t vibSweep;
  std::uint8_t vibType;
  std::uint8_t reserved;
  std::uint8_t freqEnvFlags;  // bits 0..5 envelope, bit 7 envelope on
};
static_assert(sizeof(MDLSampleEntry) == 14);

// One 33-byte record of the "VE", "PE" or "FE" chunk, kept in an MDLEnvelopeTable slot chosen by
// envNum.
struct MDLEnvelope {
  std::uint8_t envNum;
  struct {
    std::uint8_t x;  // tick delta; 0 ends the envelope
    std::uint8_t y;
  } nodes[15];
  std::uint8_t flags;  // bits 0..3 sustain point, bit 4 sustain, bit 5 loop
  std::uint8_t loop;   // bits 0..3 loop start, bits 4..7 loop end

  // Each x is a delta from the previous node, but the first node always lands on tick 0. For nodes
  // with x = 5, 3, 4 the ticks are 0, 3, 7. y is capped at 64, and the single sustain point
  // becomes both sustain start and end.
  void ConvertTo(Envelope& envelope) const {
    envelope.m_points.clear();
    // At most 14 deltas of 255 follow the first node, so the tick stays below 3571 and fits 16
    // bits.
    std::uint16_t tick = 0;
    for (std::size_t i = 0; i < std::size(nodes); i++) {
      if (nodes[i].x == 0)
        break;
      if (!envelope.m_points.empty())
        tick = static_cast<std::uint16_t>(tick + nodes[i].x);
      envelope.m_points.push_back({tick, std::min<std::uint8_t>(nodes[i].y, 64)});
    }
    envelope.m_sustainStart = envelope.m_sustainEnd = flags & 0x0F;
    envelope.m_flags = 0;
    if (flags & 0x10)
      envelope.m_flags |= EnvelopeSustain;
    if (flags & 0x20)
      envelope.m_flags |= EnvelopeLoop;
    envelope.m_loopStart = loop & 0x0F;
    envelope.m_loopEnd = loop >> 4;
  }
};
static_assert(sizeof(MDLEnvelope) == 33);

struct MDLPatternHeader {
  std::uint8_t channels;
  std::uint8_t lastRow;
  char name[16];
};
static_assert(sizeof(MDLPatternHeader) == 18);

using MDLEnvelopeTable = std::array<std::optional<MDLEnvelope>, kMDLEnvelopeSlots>;

// Reads a count byte and then that many records into a table keyed by envNum; a later record with
// the same number replaces an earlier one. Slots that no record names stay empty, and
// ApplyMDLEnvelope then leaves the instrument's envelope as it was.
MDLEnvelopeTable ReadMDLEnvelopes(zrk::IO::FileReader chunk) {
  MDLEnvelopeTable table;
  const std::uint8_t count = chunk.read_int_le<std::uint8_t>();
  for (std::uint8_t i = 0; i < count; i++) {
    // The last envelope may be cut short by the chunk's end and keeps its points; a record with no
    // bytes at all is not an envelope 0.
    MDLEnvelope envelope{};
    if (!chunk.can_read(1))
      break;
    // Bytes that the chunk no longer holds stay zero from the value-initialised record, so a cut
    // node list ends at the first missing x.
    chunk.read_struct_partial(envelope);
    if (envelope.envNum < kMDLEnvelopeSlots)
      table[envelope.envNum] = envelope;
  }
  return table;
}

// Effect columns: 1..15 are the first column's commands and effect 2's own; the second column's
// 1..6 use entries 16..21.
constexpr std::array<EffectType, 22> kMDLEffects = {
    EffectType::None,
    EffectType::PitchSlideUp,
    EffectType::PitchSlideDown,
    EffectType::SlideToNote,
    EffectType::Vibrato,
    EffectType::Arpeggio,
    EffectType::None,
    EffectType::SetTempo,
    EffectType::SetPanning,
    EffectType::SetEnvelopePosition,
    EffectType::None,
    EffectType::PositionJump,
    EffectType::SetGlobalVolume,
    EffectType::PatternBreak,
    EffectType::ExtendedGroupS,
    EffectType::SetSpeed,
    EffectType::VolumeSlide,
    EffectType::VolumeSlide,
    EffectType::Retrigger,
    EffectType::Tremolo,
    EffectType::Tremor,
    EffectType::None,
};

// The first column's extended command: the high nibble picks the sub-command and the low nibble y
// is its value. Sub-commands 0, 3 and 8 give no command. 0xF passes on only the high byte of an
// offset, which SetMDLCellEffects joins with the second parameter.
std::pair<EffectType, std::uint8_t> ConvertMDLExtended(std::uint8_t param) {
  const std::uint8_t y = param & 0x0F;
  // A y of 15 is used as 14, which keeps both panning slide parameters below 0xFF: 0x1F gives 0xEF
  // and 0x2F gives 0xFE.
  const std::uint8_t pan = y == 15 ? 14 : y;
  switch (param >> 4) {
  case 0x1: return {EffectType::PanningSlide, static_cast<std::uint8_t>(pan * 16 + 0x0F)};
  case 0x2: return {EffectType::PanningSlide, static_cast<std::uint8_t>(0xF0 + pan)};
  case 0x4: return {EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0x30 + y)};
  case 0x5: return {EffectType::DetuneSet, static_cast<std::uint8_t>(y * 16 + 0x80)};
  case 0x6: return {EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0xB0 + y)};
  case 0x7: return {EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0x40 + y)};
  case 0x9: return {EffectType::Retrigger, y};
  // y moves into the high nibble at half scale: y = 3 gives (24 + 8) & 0xF0 = 0x20, and y = 0
  // gives 0.
  case 0xA: return {EffectType::GlobalVolumeSlide, static_cast<std::uint8_t>((y * 8 + 8) & 0xF0)};
  // Halves y rounding up, so y = 5 gives 3.
  case 0xB: return {EffectType::GlobalVolumeSlide, static_cast<std::uint8_t>((y + 1) / 2)};
  case 0xC:
  case 0xD:
  case 0xE: return {EffectType::ExtendedGroupS, param};
  case 0xF: return {EffectType::SampleOffset, y};  // the high part of the offset
  default: return {EffectType::None, param};
  }
}

// One MDL effect (0..21, see the table above) and its parameter as an internal command.
std::pair<EffectType, std::uint8_t> ConvertMDLEffect(std::uint8_t effect, std::uint8_t param) {
  // Indices past the 22-entry table come back as no command with the parameter unchanged.
  if (effect >= kMDLEffects.size())
    return {EffectType::None, param};
  const EffectType command = kMDLEffects[effect];
  switch (effect) {
  // Doubles the panning value, so 64 gives 128.
  case 8: return {command, static_cast<std::uint8_t>(param * 2)};
  // Halves the global volume rounding up, so 255 gives 128.
  case 12: return {command, static_cast<std::uint8_t>((param + 1) / 2)};
  // Reads the row as two decimal digits held in the nibbles, so 0x12 gives row 12.
  case 13: return {command, static_cast<std::uint8_t>((param >> 4) * 10 + (param & 0x0F))};
  case 14: return ConvertMDLExtended(param);
  // The second column's slide up. Below 0xE0 the value quarters into the high nibble, capped at
  // 15, so 0x20 gives 0x80. 0xE0..0xEF keep bits 2..3 as the high nibble with a low nibble of F,
  // so 0xE8 gives 0x2F. From 0xF0 the low nibble moves up, so 0xF3 gives 0x3F.
  case 16:
    if (param < 0xE0)
      return {command, static_cast<std::uint8_t>(std::min(param / 4, 15) * 16)};
    if (param < 0xF0)
      return {command, static_cast<std::uint8_t>(((param / 4) & 3) * 16 + 0x0F)};
    return {command, static_cast<std::uint8_t>((param & 0x0F) * 16 + 0x0F)};
  // The slide down mirrors this in the low nibble: 0x20 gives 0x08, 0xE4 gives 0xF1, and values
  // from 0xF0 pass unchanged.
  case 17:
    if (param < 0xE0)
      return {command, static_cast<std::uint8_t>(std::min(param / 4, 15))};
    if (param < 0xF0)
      return {command, static_cast<std::uint8_t>(0xF0 + ((param / 4) & 3))};
    return {command, param};
  default: return {command, param};
  }
}

// Folds the two effect columns and the volume byte of a track cell into one pattern cell.
void SetMDLCellEffects(PatternCell& cell, std::uint8_t volume, std::uint8_t effects, std::uint8_t param1,
                       std::uint8_t param2) {
  // For effects 0x13 the first column runs entry 3 (SlideToNote), and the second column's 1 runs
  // entry 16 (a volume slide up). A second column nibble of 0 or 7..15 indexes the first column's
  // entries.
  const std::uint8_t effect2 = effects >> 4;
  auto [command1, p1] = ConvertMDLEffect(effects & 0x0F, param1);
  auto [command2, p2] = ConvertMDLEffect(effect2 >= 1 && effect2 <= 6 ? effect2 + 15 : effect2, param2);

  std::uint32_t offset = 0;
  EffectType other = EffectType::None;
  // A first-column offset takes param2 as its low byte, so a high part of 2 with param2 0x34 gives
  // 0x234. A second sample offset in the other column is dropped.
  if (command1 == EffectType::SampleOffset) {
    offset = p1 * 256u + param2;
    p1 = p1 != 0 ? 0xFF : param2;
    if (command2 == EffectType::SampleOffset)
      command2 = EffectType::None;
    other = command2;
  } else if (command2 == EffectType::SampleOffset) {
    // A second-column offset carries only the high byte, so a value of 3 means 0x300.
    offset = p2 * 256u;
    p2 = p2 != 0 ? 0xFF : 0;
    other = command1;
  }
  // Offsets beyond 64K frames need the volume column's offset command.
  if (offset >= 256 && GetEffectWeight(other) < GetEffectWeight(EffectType::SampleOffset)) {
    cell.volcmd = VolumeEffectType::OffsetToCue;
    cell.vol = static_cast<std::uint8_t>(std::min<std::uint32_t>(offset / 256, 255));
    cell.command = EffectType::SampleOffset;
    cell.param = static_cast<std::uint8_t>(offset & 0xFF);
    return;
  }

  // Scales the 0..255 volume byte to 0..64 with rounding: 255 gives 64, and 1 gives 0.
  if (volume != 0) {
    cell.volcmd = VolumeEffectType::SetVolume;
    cell.vol = static_cast<std::uint8_t>((volume + 2) / 4);
  }
  CombineEffects(command1, p1, command2, p2);
  // The second command wins when the first is empty, or when both are the same command. The S
  // group is excluded because its two parameters can be different sub-commands.
  if (command1 == EffectType::None || (command1 == command2 && command1 != EffectType::ExtendedGroupS)) {
    cell.command = command2;
    cell.param = p2;
  } else if (command2 == EffectType::None) {
    cell.command = command1;
    cell.param = p1;
  } else if (volume == 0) {
    PlaceTwoEffects(cell, command1, p1, command2, p2);
  } else if (GetEffectWeight(command1) > GetEffectWeight(command2)) {
    cell.command = command1;
    cell.param = p1;
  } else {
    cell.command = command2;
    cell.param = p2;
  }
}

// Each byte's low two bits pick an operation and its upper six bits give x. 0 skips x + 1 empty
// rows, 1 repeats the previous row's cell x + 1 times, 2 copies the cell of earlier row x, and 3
// reads a cell whose fields x flags. Byte 0x0D is operation 1 with x = 3, which makes four copies.
void ReadMDLTrack(zrk::IO::FileReader track, Pattern& pattern, std::uint16_t channel) {
  const std::uint32_t rows = pattern.GetNumRows();
  std::uint32_t row = 0;
  while (row < rows && track.can_read(1)) {
    const std::uint8_t b = track.read_int_le<std::uint8_t>();
    const std::uint8_t x = b >> 2;
    switch (b & 3) {
    case 0: row += x + 1u; break;
    case 1:
      // At row 0 there is nothing to repeat, so the byte is consumed without moving the row.
      if (row > 0) {
        // The previous cell is copied once, so every repeated row receives the same contents.
        const PatternCell previous = pattern.GetCell(row - 1, channel);
        for (std::uint32_t i = 0; i <= x && row < rows; i++)
          pattern.GetCell(row++, channel) = previous;
      }
      break;
    case 2:
      // Only earlier rows can be copied; a forward reference leaves this row empty but still uses
      // it up.
      if (x < row)
        pattern.GetCell(row, channel) = pattern.GetCell(x, channel);
      row++;
      break;
    case 3: {
      // The loop condition keeps row below the pattern's row count here.
      PatternCell& cell = pattern.GetCell(row++, channel);
      std::uint8_t volume = 0, effects = 0, param1 = 0, param2 = 0;
      if (x & 0x01) {
        const std::uint8_t note = track.read_int_le<std::uint8_t>();
        // Notes above 120 become key-off, and 0 stays as no note.
        cell.note = note > 120 ? NoteKeyOff : note;
      }
      if (x & 0x02)
        cell.instr = track.read_int_le<std::uint8_t>();
      if (x & 0x04)
        volume = track.read_int_le<std::uint8_t>();
      if (x & 0x08)
        effects = track.read_int_le<std::uint8_t>();
      if (x & 0x10)
        param1 = track.read_int_le<std::uint8_t>();
      if (x & 0x20)
        param2 = track.read_int_le<std::uint8_t>();
      // Called even without effect bytes, so a volume byte alone still fills the volume column.
      SetMDLCellEffects(cell, volume, effects, param1, param2);
      break;
    }
    }
  }
}

std::string SpacePadded(const char* field, std::size_t size) {
  return zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, field, size);
}

// Headers come from "IS" in order, and each sample's data is decoded from the same "SA" reader in
// that order.
void ReadMDLSamples(CSoundFile& sndFile, zrk::IO::FileReader chunk, zrk::IO::FileReader data, std::uint8_t version,
                    LoadFlags loadFlags) {
  const std::uint8_t count = chunk.read_int_le<std::uint8_t>();
  for (std::uint8_t i = 0; i < count; i++) {
    const std::uint8_t number = chunk.read_int_le<std::uint8_t>();
    // A bad number, or fewer bytes than the shorter header (57 bytes less the number byte), ends
    // the whole list rather than one entry.
    if (number == 0 || number > MaxSamples || !chunk.can_read(56))
      break;
    // The sample count becomes the highest number read, whatever the order of the records.
    sndFile.m_nSamples = std::max<std::uint16_t>(sndFile.m_nSamples, number);
    SampleRecord& sample = sndFile.m_Samples[number];
    sample.ResetForType(ModTypeNone);
    // Pairs with the OffsetToCue volume command that SetMDLCellEffects writes for offsets of 256
    // and above in high-byte units.
    sample.SetCuePointsEvery64K();
    char name[32], fileName[8];
    chunk.read_struct(name);
    chunk.read_struct(fileName);
    CopyFixedNameField(sndFile.m_szNames[number].data(), sndFile.m_szNames[number].size(),
                       SpacePadded(name, sizeof(name)));
    CopyFixedNameField(sample.m_fileName, sizeof(sample.m_fileName), SpacePadded(fileName, sizeof(fileName)));
    const std::uint32_t rate = version < 0x10 ? chunk.read_int_le<std::uint16_t>() : chunk.read_int_le<std::uint32_t>();
    // The stored rate is doubled, so 8363 becomes 16726.
    sample.m_c5Rate = rate * 2;
    sample.m_length = chunk.read_int_le<std::uint32_t>();
    sample.m_loopStart = chunk.read_int_le<std::uint32_t>();
    const std::uint32_t loopLength = chunk.read_int_le<std::uint32_t>();
    if (loopLength != 0) {
      sample.m_loopEnd = sample.m_loopStart + loopLength;
      sample.m_flags |= SampleFlagLoop;
    }
    const std::uint8_t volume = chunk.read_int_le<std::uint8_t>();
    // Only old versions keep the volume here; from 0x10 it comes from the instrument entry that
    // names the sample.
    if (version < 0x10)
      sample.m_volume = volume;
    const std::uint8_t flags = chunk.read_int_le<std::uint8_t>();
    if (flags & 0x01) {
      sample.m_flags |= SampleFlag16Bit;
      // Lengths and loop points were read in bytes; 16-bit samples halve them to frames, so 1000
      // bytes become 500 frames.
      sample.m_length /= 2;
      sample.m_loopStart /= 2;
      sample.m_loopEnd /= 2;
    }
    if (flags & 0x02)
      sample.m_flags |= SampleFlagPingPongLoop;
    if (loadFlags & LoadSamples) {
      // Either of flag bits 2..3 selects the packed encoding; otherwise the data is read as plain
      // signed PCM.
      const SampleDataFormat format((flags & 0x01) ? 16 : 8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian,
                                    (flags & 0x0C) ? SampleEncoding::MdlPacked : SampleEncoding::SignedPcm);
      format.DecodeInto(sample, data);
    }
  }
}

// Flag bits 0..5 pick the slot, and bit 7 enables the envelope only when the record gave it at
// least one point.
void ApplyMDLEnvelope(const MDLEnvelopeTable& table, std::uint8_t flags, Envelope& envelope) {
  const std::optional<MDLEnvelope>& stored = table[flags & 0x3F];
  if (!stored)
    return;
  stored->ConvertTo(envelope);
  if ((flags & 0x80) && !envelope.m_points.empty())
    envelope.m_flags |= EnvelopeEnabled;
}

// The three envelope tables are read once for all instruments. Each entry of an instrument
// rewrites the instrument's envelopes and fadeout, so the last entry with a present sample decides
// them. Each entry's sample settings go to the sample it names.
void ReadMDLInstruments(CSoundFile& sndFile, zrk::IO::FileReader chunk, const MDLChunks& chunks) {
  const MDLEnvelopeTable volumeEnvelopes = ReadMDLEnvelopes(chunks.get_chunk("VE"));
  const MDLEnvelopeTable panningEnvelopes = ReadMDLEnvelopes(chunks.get_chunk("PE"));
  const MDLEnvelopeTable pitchEnvelopes = ReadMDLEnvelopes(chunks.get_chunk("FE"));
  // Indexed by the low two bits of vibType; types 0 and 3 both give 0.
  static constexpr std::uint8_t kVibratoTypes[4] = {0, 3, 1, 0};

  const std::uint8_t count = chunk.read_int_le<std::uint8_t>();
  for (std::uint8_t i = 0; i < count; i++) {
    const std::uint8_t number = chunk.read_int_le<std::uint8_t>();
    const std::uint8_t entries = chunk.read_int_le<std::uint8_t>();
    InstrumentRecord* instrument = nullptr;
    // A record is 32 name bytes plus 14 per entry. A zero number, a short chunk or no free slot
    // skips the whole record, so the next instrument still starts at its own count byte.
    if (number != 0 && chunk.can_read(entries * 14ull + 32))
      instrument = sndFile.TakeInstrumentSlot(number);
    if (instrument == nullptr) {
      chunk.skip(entries * 14ull + 32);
      continue;
    }
    char name[32];
    chunk.read_struct(name);
    CopyFixedNameField(instrument->m_name, SpacePadded(name, sizeof(name)));

    std::size_t noteCursor = 0;
    for (std::uint8_t e = 0; e < entries; e++) {
      MDLSampleEntry entry{};
      chunk.read_struct(entry);
      // Entries naming no loaded sample neither fill the map nor move the cursor.
      if (entry.sample == 0 || entry.sample > sndFile.m_nSamples)
        continue;
      // The map has one entry per key; a last note of 128 would reach one past its end.
      const std::size_t lastNote = std::min<std::size_t>(entry.highNote, 128);
      // With highNote 47 and then 95, the first entry maps keys 0..47 and the second keys 48..95;
      // the cursor then moves to one past highNote.
      for (; noteCursor <= lastNote && noteCursor < kInstrumentKeys; noteCursor++)
        instrument->m_sampleMap[noteCursor] = entry.sample;
      noteCursor = lastNote + 1;

      ApplyMDLEnvelope(volumeEnvelopes, entry.volEnvFlags, instrument->m_volumeEnvelope);
      ApplyMDLEnvelope(panningEnvelopes, entry.panEnvFlags, instrument->m_panningEnvelope);
      ApplyMDLEnvelope(pitchEnvelopes, entry.freqEnvFlags, instrument->m_pitchEnvelope);
      // Halves the fadeout rounding up, so 0xFFFF gives 0x8000.
      instrument->m_fadeOut = (entry.fadeout + 1u) / 2u;

      SampleRecord& sample = sndFile.m_Samples[entry.sample];
      if (entry.volEnvFlags & 0x40)
        sample.m_volume = entry.volume;
      else
        sample.m_flags |= SampleFlagNoDefaultVolume;
      // Doubles the 0..255 panning and caps it at 254, so 100 gives 200.
      sample.m_pan = static_cast<std::uint16_t>(std::min(entry.panning * 2, 254));
      if (entry.panEnvFlags & 0x40)
        sample.m_flags |= SampleFlagPanning;
      sample.m_vibratoType = kVibratoTypes[entry.vibType & 3];
      // Quarters the depth rounding up, so 5 gives 2.
      sample.m_vibratoDepth = static_cast<std::uint8_t>((entry.vibDepth + 3) / 4);
      sample.m_vibratoRate = entry.vibSpeed;
      // A sweep of 0 gives 255. Otherwise the quartered depth is scaled by 256 over the sweep,
      // with rounding. Depth 2 with sweep 16 gives (512 + 8) / 16 = 32.
      sample.m_vibratoSweep = entry.vibSweep == 0
                                  ? 255
                                  : static_cast<std::uint8_t>(std::min(
                                        (sample.m_vibratoDepth * 256 + entry.vibSweep / 2) / entry.vibSweep, 255));
    }
  }
}

// The first pass only counts channels and finds the highest track number, then seeks back. The
// second pass builds the patterns, so the channel count is final before any track is placed.
void ReadMDLPatterns(CSoundFile& sndFile, zrk::IO::FileReader patterns, const MDLChunks& chunks, std::uint8_t version) {
  const std::uint8_t count = patterns.read_int_le<std::uint8_t>();
  const auto firstHeader = patterns.position();
  // A first pass finds the channels the patterns use and the last track they name.
  std::uint16_t lastTrack = 0;
  for (std::uint8_t pat = 0; pat < count; pat++) {
    // Patterns of versions below 0x10 have no header: 32 track numbers and 64 rows.
    std::uint16_t channels = kMDLChannels;
    if (version >= 0x10) {
      MDLPatternHeader header{};
      patterns.read_struct_partial(header);
      channels = header.channels;
      // A header with more than 32 channels does not raise the channel count, but all of its track
      // numbers are still read.
      if (channels <= kMDLChannels)
        sndFile.m_nChannels = std::max(sndFile.m_nChannels, channels);
    }
    for (std::uint16_t c = 0; c < channels; c++) {
      const std::uint16_t track = patterns.read_int_le<std::uint16_t>();
      lastTrack = std::max(lastTrack, track);
      // A non-empty track in a later channel widens the channel count, up to 32.
      if (track != 0 && c >= sndFile.m_nChannels && c < kMDLChannels)
        sndFile.m_nChannels = static_cast<std::uint16_t>(c + 1);
    }
  }
  patterns.seek(firstHeader);

  // Each track the patterns name has at least its length in "TR".
  zrk::IO::FileReader tracks = chunks.get_declared_chunk("TR", lastTrack != 0 ? 2 + 2ull * lastTrack : 0);
  std::vector<zrk::IO::FileReader> trackData;
  const std::uint16_t trackCount = tracks.read_int_le<std::uint16_t>();
  // Each track is a 16-bit length and that many bytes; trackData[i] holds track i + 1, and track 0
  // stands for an empty channel.
  for (std::uint16_t i = 0; i < trackCount && tracks.can_read(2); i++)
    trackData.push_back(tracks.read_chunk(tracks.read_int_le<std::uint16_t>()));

  sndFile.m_Patterns.SetCount(count);
  for (std::uint8_t pat = 0; pat < count; pat++) {
    std::uint16_t channels = kMDLChannels;
    std::uint32_t rows = 64;
    std::string name;
    if (version >= 0x10) {
      MDLPatternHeader header{};
      patterns.read_struct_partial(header);
      channels = header.channels;
      // lastRow gives 1 to 256 rows.
      rows = header.lastRow + 1u;
      name = SpacePadded(header.name, sizeof(header.name));
    }
    if (!sndFile.m_Patterns.Insert(pat, rows)) {
      // Skipping the track numbers of a pattern that could not be made keeps the next header
      // aligned.
      patterns.skip(channels * 2ull);
      continue;
    }
    Pattern& pattern = sndFile.m_Patterns[pat];
    pattern.SetName(name);
    for (std::uint16_t c = 0; c < channels; c++) {
      const std::uint16_t track = patterns.read_int_le<std::uint16_t>();
      // Track numbers past the list and channels past the channel count are ignored.
      if (track >= 1 && track <= trackData.size() && c < sndFile.m_nChannels)
        ReadMDLTrack(trackData[track - 1u], pattern, c);
    }
  }
}

// Unknown versions give an empty string, so the tracker field holds only its prefix.
const char* MDLTrackerVersion(std::uint8_t version) {
  switch (version) {
  case 0x11: return "3";
  case 0x10: return "2.3";
  case 0x00: return "2.0 - 2.2b";
  default: return "";
  }
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeMDL(zrk::IO::MemoryReader file, const std::uint64_t* /*fileSize*/) {
  MDLFileHeader header;
  // Five bytes decide the probe; fewer ask for more data.
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  return header.IsValid() ? ProbeMatch : ProbeNoMatch;
}

bool CSoundFile::ImportMDL(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  MDLFileHeader header;
  if (!file.read_struct(header) || !header.IsValid())
    return false;
  // A header-only load stops after validation, before any module state changes.
  if (loadFlags == HeaderOnly)
    return true;

  const MDLChunks chunks = zrk::IO::ChunkCursor::read_chunks<zrk::IO::ChunkHeaderShortId>(file, 1);
  zrk::IO::FileReader infoChunk = chunks.get_chunk("IN");
  MDLInfoBlock info;
  // A missing or short "IN" chunk fails the load.
  if (!infoChunk.read_struct(info))
    return false;

  InitializeForLoad(ModTypeMdl);
  m_SongFlags = SongItCompatibleGxx;
  m_playBehaviour.set(CompatPerChannelGlobalSlideMemory);
  m_playBehaviour.set(CompatOffsetWithoutNote);
  m_playBehaviour.reset(CompatOscillatorStepTimesFour);
  m_playBehaviour.reset(CompatDelayCutStops);

  m_modFormat.typeLong = "Digitrakker";
  m_modFormat.type = "mdl";
  m_modFormat.tracker = std::string("Digitrakker ") + MDLTrackerVersion(header.version);
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);
  m_songName = SpacePadded(info.title, sizeof(info.title));
  m_songArtist = zrk::ustring_bytes(to_ustring(CharEncoding::CP437, SpacePadded(info.composer, sizeof(info.composer))));

  // Maps the 0..255 byte to 1..256.
  m_nDefaultGlobalVolume = info.globalVol + 1u;
  m_nDefaultSpeed = std::max<std::uint32_t>(info.speed, 1);
  // The bpm is raised to at least 4 before scaling, so 125 gives 1250000.
  m_nDefaultTempo = std::max<std::uint32_t>(info.bpm, 4) * 10000u;
  std::uint64_t patternsNamed = 0;  // by the orders
  // Orders are read only when all of them fit; otherwise the list is left alone and no pattern is
  // counted as named.
  if (infoChunk.can_read(info.numOrders)) {
    OrderSequence& orders = Order();
    orders.Resize(info.numOrders);
    for (std::uint16_t i = 0; i < info.numOrders; i++) {
      orders[i] = infoChunk.read_int_le<std::uint8_t>();
      // One past the highest pattern the orders use; it sets how many pattern records "PA" must
      // declare.
      patternsNamed = std::max<std::uint64_t>(patternsNamed, orders[i] + 1u);
    }
  }
  Order().SetRestartPosition(info.restartPos);

  // The channel count becomes one past the last unmuted channel; ReadMDLPatterns can still raise
  // it.
  m_nChannels = 0;
  for (std::uint16_t chn = 0; chn < kMDLChannels; chn++) {
    ChannelSettings& settings = m_ChannelSettings[chn];
    settings = ChannelSettings{};
    const std::uint8_t value = info.channelInfo[chn];
    // 0x7F means 256; other values double, so 64 gives 128.
    settings.m_pan = (value & 0x7F) == 0x7F ? 256 : static_cast<std::uint16_t>((value & 0x7F) * 2);
    if (value & 0x80)
      settings.m_flags |= ChnMute;
    else
      m_nChannels = static_cast<std::uint16_t>(chn + 1);
    char name[8];
    infoChunk.read_struct_partial(name);
    CopyFixedNameField(settings.m_name, SpacePadded(name, sizeof(name)));
  }

  if (chunks.chunk_exists("ME")) {
    zrk::IO::FileReader message = chunks.get_chunk("ME");
    m_songMessage.LoadTextFromFile(message, message.length(), SongLineEnding::CR);
  }

  // What names a part of the file announces it: the orders name patterns, the patterns tracks and
  // instruments, the instruments samples, and sample headers their data. A file that lacks what is
  // named was cut before it. Patterns are read first, so that what they name is known.
  const std::uint64_t patternRecord = header.version >= 0x10 ? sizeof(MDLPatternHeader) : kMDLChannels * 2;
  const zrk::IO::FileReader patterns =
      chunks.get_declared_chunk("PA", patternsNamed != 0 ? 1 + patternsNamed * patternRecord : 0);
  bool samplesNamed = false;
  if (loadFlags & LoadPatterns) {
    ReadMDLPatterns(*this, patterns, chunks, header.version);
    zrk::IO::FileReader names = chunks.get_chunk("PN");
    for (std::uint16_t pat = 0; pat < m_Patterns.Size() && names.can_read(16); pat++) {
      char name[16];
      names.read_struct(name);
      m_Patterns[pat].SetName(SpacePadded(name, sizeof(name)));
    }
    // Samples count as named when a pattern uses an instrument or "II" holds more than its count
    // byte.
    samplesNamed = m_Patterns.InstrumentsNamed().any();
  }
  const zrk::IO::FileReader instruments = chunks.get_chunk("II");
  samplesNamed = samplesNamed || instruments.length() > 1;
  // From version 0x10 the rate takes 32 bits, two bytes more per header.
  const std::uint64_t sampleHeader = header.version >= 0x10 ? kMDLSampleHeaderBytes + 2 : kMDLSampleHeaderBytes;
  const zrk::IO::FileReader sampleHeaders = chunks.get_declared_chunk("IS", samplesNamed ? 1 + sampleHeader : 0);
  // Sample data is demanded only when "IS" holds more than its count byte.
  const std::uint64_t declaredData = sampleHeaders.length() > 1 ? 1 : 0;
  ReadMDLSamples(*this, sampleHeaders, chunks.get_declared_chunk("SA", declaredData), header.version, loadFlags);
  // Instruments come after samples because their entries check sample numbers against the loaded
  // count and write into those samples.
  ReadMDLInstruments(*this, instruments, chunks);
  // Every channel switched off and no pattern using one: keep one channel so the module can play.
  if (m_nChannels == 0)
    m_nChannels = 1;
  return true;
}

}  // namespace Korvane
