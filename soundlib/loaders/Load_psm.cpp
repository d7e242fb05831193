// The probe and reader of Epic MegaGames MASI modules in their chunked form, including the variant
// written for the game Sinaria: several songs (each its own order list) whose settings are opcodes,
// delta-coded 8-bit samples and packed patterns addressed by name. Called through the format loader
// table.
#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "soundlib/loaders/ShortenedPatterns.hpp"
#include "soundlib/model/DiskFields.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/io_read/chunkreader.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

using PSMChunks = zrk::IO::ChunkIndex<zrk::IO::ChunkHeaderLE>;

// Marks a song whose opcodes have not played a pattern yet.
constexpr std::uint16_t kNoOrder = 0xFFFF;
// A "PBOD" chunk holds at least its header, its stored length, a pattern name and the row count.
constexpr std::uint64_t kMinimumPatternChunk = 8 + 4 + 4 + 2;

// The file starts with these 12 bytes, followed by a chain of little-endian chunks.
struct PSMFileHeader {
  char formatId[4];   // "PSM "
  uint32le fileSize;  // not checked: writers disagree on it
  char fileId[4];     // "FILE"

  bool IsValid() const { return MagicEquals(formatId, "PSM ") && MagicEquals(fileId, "FILE"); }
};
static_assert(sizeof(PSMFileHeader) == 12);

// Read by the probe for the first chunk, and counted as part of each missing sample chunk.
struct PSMChunkHeader {
  char id[4];
  uint32le length;
};
static_assert(sizeof(PSMChunkHeader) == 8);

// The start of each "SONG" chunk; its sub-chunks follow directly.
struct PSMSongHeader {
  char name[9];              // NUL-terminated
  std::uint8_t compression;  // 1 for every known file
  // The module takes the largest channel count of all songs, capped at MaxPatternChannels.
  std::uint8_t numChannels;
};
static_assert(sizeof(PSMSongHeader) == 11);

// The sample header as most files store it; what the unnamed bytes mean is unknown.
struct PSMSampleHeader {
  // Only bit 7 is read: set turns the loop on, clear turns it off.
  std::uint8_t flags;  // bit 7 loop
  char fileName[8];
  char sampleId[4];
  char name[33];
  std::uint8_t unknown1[6];
  // Stored zero-based: number 0 fills sample slot 1.
  uint16le sampleNumber;
  uint32le length;
  uint32le loopStart;
  uint32le loopEnd;  // inclusive
  std::uint8_t unknown2[2];
  std::uint8_t defaultVolume;
  std::uint8_t unknown3[4];
  // 32 bits here, 16 bits in the Sinaria layout.
  uint32le sampleRate;
  std::uint8_t unknown4[19];
};
static_assert(sizeof(PSMSampleHeader) == 96);

// The same header as the Sinaria variant lays it out.
struct PSMSinariaSampleHeader {
  std::uint8_t flags;
  char fileName[8];
  char sampleId[8];
  char name[33];
  std::uint8_t unknown1[6];
  uint16le sampleNumber;
  uint32le length;
  uint32le loopStart;
  uint32le loopEnd;  // exclusive
  std::uint8_t unknown2[3];
  std::uint8_t defaultVolume;
  std::uint8_t unknown3[4];
  uint16le sampleRate;
  std::uint8_t unknown4[16];
};
static_assert(sizeof(PSMSinariaSampleHeader) == 96);

// What one song's opcodes set up; the first kept song's settings become the module's.
struct PsmSongSettings {
  // Pan 0..255 per channel, 128 until an opcode or PPAN changes it.
  std::array<std::uint8_t, MaxPatternChannels> channelPan;
  // Set by opcode 14; starts at 64.
  std::array<std::uint8_t, MaxPatternChannels> channelVolume;
  std::bitset<MaxPatternChannels> channelSurround;
  // Index in this song's own order list of its first played pattern; kNoOrder until one is played.
  std::uint16_t firstOrder = kNoOrder;
  std::uint16_t lastOrder = kNoOrder;
  // Order index the song restarts at, derived from opcode 4.
  std::uint16_t restartPos = 0;
  std::uint8_t tempo = 125;
  std::uint8_t speed = 6;
  std::string name;

  PsmSongSettings() {
    channelPan.fill(128);
    channelVolume.fill(64);
  }
};

// Carried through one load: the song reader fills songs and sinaria, the pattern reader fills
// patternBodies, and the missing-chunk estimate and settings placement read them.
struct PsmLoadState {
  std::vector<PsmSongSettings> songs;
  std::set<std::uint16_t> patternBodies;  // the numbers that a "PBOD" chunk names
  // Set once any pattern name uses the "PATT" form and never cleared; samples are read after the
  // songs, so their header layout rests on the names the songs used.
  bool sinaria = false;
  // True once opcode 13 gives a channel a pan or surround different from the previous kept song's;
  // then each song's first pattern gets its panning written in.
  bool panningDiffers = false;
};

// Pattern names are "Pnnn" (the number after the first character), or "PATT" followed by four
// digits in the Sinaria variant, which this name alone reveals.
std::uint16_t ParsePsmPatternName(zrk::IO::FileReader& file, bool& sinaria) {
  // Reads four bytes with trailing spaces dropped.
  const auto readName = [&file]() {
    char text[4] = {};
    file.read_struct(text);
    return zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, text, sizeof(text));
  };
  std::string name = readName();
  // "PATT0034" reads four more bytes and gives 34; "P012" drops the first character and gives 12.
  if (name == "PATT") {
    name = readName();
    sinaria = true;
  } else {
    name.erase(0, 1);
  }
  // Leading digits count; a name without any is pattern 0.
  std::uint32_t number = 0;
  // from_chars reads leading digits only, so "7ab" gives 7; names without digits or above 65535
  // give 0.
  if (std::from_chars(name.data(), name.data() + name.size(), number).ec != std::errc{} || number > 0xFFFF)
    return 0;
  return static_cast<std::uint16_t>(number);
}

// Panning as opcode 13 and the "PPAN" sub-chunk give it; unknown types leave the channel alone.
void SetPsmChannelPanning(PsmSongSettings& song, std::uint8_t channel, std::uint8_t type, std::uint8_t value) {
  switch (type) {
  case 0:
    // Flipping the top bit turns a signed value into 0..255: 0 gives 128, 0x7F gives 255 and 0x80
    // gives 0.
    song.channelPan[channel] = static_cast<std::uint8_t>(value ^ 0x80);
    song.channelSurround[channel] = false;
    break;
  // Surround at the centre.
  case 2:
    song.channelPan[channel] = 128;
    song.channelSurround[channel] = true;
    break;
  case 4:
    song.channelPan[channel] = 128;
    song.channelSurround[channel] = false;
    break;
  default: break;
  }
}

// The song's order list and settings, stored as opcodes. False for an opcode the format does not
// know, which means the file is damaged.
bool ReadPsmSongOpcodes(zrk::IO::FileReader chunk, OrderSequence& orders, PsmSongSettings& song, PsmLoadState& state) {
  // The first two bytes are not used.
  chunk.skip(2);
  std::uint32_t opcodeCount = 0;
  std::uint32_t firstOrderOpcode = 0;
  bool haveFirstOrder = false;
  // Opcodes run until a zero opcode or the end of the chunk.
  while (chunk.can_read(1)) {
    const std::uint8_t opcode = chunk.read_int_le<std::uint8_t>();
    if (opcode == 0)
      break;
    // Every opcode is counted, so an opcode index from opcode 4 can be turned into an order index.
    const std::uint32_t thisOpcode = opcodeCount++;
    switch (opcode) {
    case 1: {  // play a pattern
      const std::uint16_t pattern = ParsePsmPatternName(chunk, state.sinaria);
      // The order index is the list's size before appending, so the first pattern of an empty list
      // is order 0.
      const std::uint16_t order = static_cast<std::uint16_t>(std::min<std::size_t>(orders.size(), kNoOrder));
      if (!haveFirstOrder) {
        haveFirstOrder = true;
        firstOrderOpcode = thisOpcode;
        song.firstOrder = order;
      }
      song.lastOrder = order;
      // Pattern names 255 and 254 become the end and skip markers rather than patterns.
      orders.Append(pattern == 0xFF ? kOrderEndOfSong : pattern == 0xFE ? kOrderSkip : pattern);
      break;
    }
    case 4: {  // jump to an opcode once the song ends
      const std::uint16_t target = chunk.read_int_le<std::uint16_t>();
      // Subtracting the first pattern opcode's index turns the target into an order index, which
      // holds when only pattern opcodes follow it: with speed and tempo first and patterns at
      // opcodes 2, 3 and 4, target 3 gives restart order 1. A target before the first pattern
      // keeps the previous restart position.
      if (haveFirstOrder && target >= firstOrderOpcode)
        song.restartPos = static_cast<std::uint16_t>(target - firstOrderOpcode);
      orders.SetRestartPosition(song.restartPos);
      break;
    }
    case 7: song.speed = chunk.read_int_le<std::uint8_t>(); break;
    case 8: song.tempo = chunk.read_int_le<std::uint8_t>(); break;
    case 12: {  // a fixed sequence that every known file carries
      std::array<std::uint8_t, 6> bytes{};
      chunk.read_struct(bytes);
      // Any other six bytes fail the whole load.
      if (bytes != std::array<std::uint8_t, 6>{0, 0xFF, 0, 0, 1, 0})
        return false;
      break;
    }
    case 13: {
      const std::uint8_t channel = chunk.read_int_le<std::uint8_t>();
      const std::uint8_t value = chunk.read_int_le<std::uint8_t>();
      const std::uint8_t type = chunk.read_int_le<std::uint8_t>();
      // The three bytes are read first so an out-of-range channel keeps the stream aligned.
      if (channel >= MaxPatternChannels)
        break;
      SetPsmChannelPanning(song, channel, type, value);
      // Compares only with the last kept song and only until a difference is found; the first song
      // never sets it.
      if (!state.panningDiffers && !state.songs.empty()) {
        const PsmSongSettings& previous = state.songs.back();
        state.panningDiffers = previous.channelPan[channel] != song.channelPan[channel] ||
                               previous.channelSurround[channel] != song.channelSurround[channel];
      }
      break;
    }
    case 14: {
      const std::uint8_t channel = chunk.read_int_le<std::uint8_t>();
      const std::uint8_t value = chunk.read_int_le<std::uint8_t>();
      if (channel < MaxPatternChannels)
        song.channelVolume[channel] = static_cast<std::uint8_t>(value / 4 + 1);
      break;
    }
    // An unknown opcode has no known size, so nothing after it can be read.
    default: return false;
    }
  }
  return true;
}

// Every "SONG" chunk in file order; each song with orders becomes an order list. False when a song
// is damaged or no song has orders.
bool ReadPsmSongs(CSoundFile& sndFile, const PSMChunks& chunks, PsmLoadState& state) {
  for (const auto& entry : chunks) {
    if (entry.header.id() != zrk::IO::ChunkHeaderLE::id_of("SONG"))
      continue;
    zrk::IO::FileReader chunk = entry.data;
    PSMSongHeader header;
    // A header that cannot be read or a compression other than 1 fails the whole load.
    if (!chunk.read_struct(header) || header.compression != 1)
      return false;
    sndFile.m_nChannels =
        std::max<std::uint16_t>(sndFile.m_nChannels, std::min<std::uint16_t>(header.numChannels, MaxPatternChannels));
    PsmSongSettings song;
    song.name = zrk::read_fixed_string(zrk::fixed_string_mode::null_terminated, header.name, sizeof(header.name));
    // A new order list is started only when the current one has entries, so a song that played no
    // pattern leaves its list to the next song, which renames it. When AppendSequence gives 0xFF
    // the remaining songs are not read.
    if (!sndFile.Order().empty() && sndFile.m_Sequences.AppendSequence() == 0xFF)
      break;
    OrderSequence& orders = sndFile.Order();
    orders.SetName(to_ustring(CharEncoding::CP437, song.name));

    // Sub-chunks start right after the song header.
    const PSMChunks subChunks = zrk::IO::ChunkCursor::read_chunks<zrk::IO::ChunkHeaderLE>(chunk, 1);
    for (const auto& sub : subChunks) {
      zrk::IO::FileReader data = sub.data;
      if (sub.header.id() == zrk::IO::ChunkHeaderLE::id_of("OPLH")) {
        // An OPLH of eight bytes or fewer is ignored; a damaged one fails the load.
        if (data.length() > 8 && !ReadPsmSongOpcodes(data, orders, song, state))
          return false;
      } else if (sub.header.id() == zrk::IO::ChunkHeaderLE::id_of("PPAN")) {
        // Unlike opcode 13, PPAN stores the type before the value, one pair per channel, for as
        // many channels as the songs read so far declared.
        for (std::uint16_t chn = 0; chn < sndFile.m_nChannels && data.can_read(2); chn++) {
          const std::uint8_t type = data.read_int_le<std::uint8_t>();
          const std::uint8_t value = data.read_int_le<std::uint8_t>();
          SetPsmChannelPanning(song, static_cast<std::uint8_t>(chn), type, value);
        }
      }
    }
    // A song is kept only when it played a pattern; its list then gets a closing end marker.
    if (song.firstOrder != kNoOrder && song.lastOrder != kNoOrder) {
      orders.Append(kOrderEndOfSong);
      state.songs.push_back(song);
    }
  }
  // Later calls to Order() act on the first song's list.
  sndFile.m_Sequences.SelectSequence(0);
  return !state.songs.empty();
}

// The fields of either sample header layout that the reader uses.
struct PsmSampleFields {
  std::uint8_t flags = 0;
  std::uint16_t number = 0;
  std::uint32_t length = 0, loopStart = 0, loopEnd = 0, rate = 0;
  std::uint8_t volume = 0;
  std::string fileName, name;
};

// Copies the fields both header layouts share under the same names; a chunk too short for the
// header returns false and is skipped.
template <typename Header>
bool ReadPsmSampleHeader(zrk::IO::FileReader& chunk, PsmSampleFields& fields) {
  Header header;
  if (!chunk.read_struct(header))
    return false;
  fields.flags = header.flags;
  fields.number = header.sampleNumber;
  fields.length = header.length;
  fields.loopStart = header.loopStart;
  fields.loopEnd = header.loopEnd;
  fields.rate = header.sampleRate;
  fields.volume = header.defaultVolume;
  fields.fileName = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, header.fileName);
  fields.name = zrk::read_fixed_string(zrk::fixed_string_mode::null_terminated, header.name);
  return true;
}

// Each "DSMP" chunk holds one header and its sample data; the slot comes from the header's number,
// not the chunk order, so a later chunk with the same number replaces an earlier one.
void ReadPsmSamples(CSoundFile& sndFile, const PSMChunks& chunks, bool sinaria) {
  for (zrk::IO::FileReader chunk : chunks.get_all_chunks("DSMP")) {
    PsmSampleFields fields;
    if (sinaria) {
      if (!ReadPsmSampleHeader<PSMSinariaSampleHeader>(chunk, fields))
        continue;
    } else {
      if (!ReadPsmSampleHeader<PSMSampleHeader>(chunk, fields))
        continue;
      // Inclusive end made exclusive: 999 becomes 1000; 0 stays 0.
      if (fields.loopEnd != 0)
        fields.loopEnd++;  // stored inclusive
    }
    if (fields.number >= MaxSamples)
      continue;
    const std::uint16_t slot = static_cast<std::uint16_t>(fields.number + 1);
    // The sample count grows to the highest slot filled.
    sndFile.m_nSamples = std::max(sndFile.m_nSamples, slot);
    SampleRecord& sample = sndFile.m_Samples[slot];
    sample.ResetForType(ModTypeNone);
    CopyFixedNameField(sample.m_fileName, fields.fileName);
    CopyFixedNameField(sndFile.m_szNames[slot].data(), sndFile.m_szNames[slot].size(), fields.name);
    sample.m_length = fields.length;
    sample.m_loopStart = fields.loopStart;
    sample.m_loopEnd = fields.loopEnd;
    sample.m_c5Rate = fields.rate;
    // A default volume above 127 would exceed the model's range.
    sample.m_volume = static_cast<std::uint16_t>(std::min(fields.volume * 2 + 2, 256));
    if (fields.flags & 0x80)
      sample.m_flags |= SampleFlagLoop;
    else
      sample.m_flags &= static_cast<std::uint16_t>(~SampleFlagLoop);
    // Loop end is clamped to the length first, then start to end: length 1000 with loop 800..1200
    // gives 800..1000.
    sample.m_loopEnd = std::min(sample.m_loopEnd, sample.m_length);
    sample.m_loopStart = std::min(sample.m_loopStart, sample.m_loopEnd);
    // 8-bit mono, each byte a difference from the previous value.
    const SampleDataFormat format(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian,
                                  SampleEncoding::DeltaPcm);
    format.DecodeInto(sample, chunk);
  }
}

// One command of the chunked form; some read further bytes.
void ConvertPsmEffect(PatternCell& cell, zrk::IO::FileReader& data, bool sinaria) {
  // Every command takes at least these two bytes; 41 and 51 take two more.
  const std::uint8_t command = data.read_int_le<std::uint8_t>();
  const std::uint8_t p = data.read_int_le<std::uint8_t>();
  const auto fine = [](unsigned value) { return static_cast<std::uint8_t>(0xF0 | value); };
  const auto set = [&cell](EffectType effect, unsigned param) {
    cell.command = effect;
    cell.param = static_cast<std::uint8_t>(param);
  };
  // The standard form stores slides four times finer than the tracker plays them.
  const unsigned quarter = (sinaria || p < 4) ? p : p / 4u;
  // Fine slides: standard p 0x20 gives 8. Coarse slides in the standard form turn p below 4 into a
  // fine slide, 2 giving 0xF2, and otherwise divide by 4, 0x40 giving 0x10; Sinaria keeps p.
  const auto coarse = [&]() -> unsigned { return sinaria ? p : p < 4 ? fine(p) : p / 4u; };
  // Preset so unknown commands keep their parameter byte.
  cell.param = p;
  switch (command) {
  // Sinaria p 3 gives 0x3F; standard p 3 gives 0x1F, and p 0x30 gives 0x8F once the top bits are
  // cut.
  case 1: set(EffectType::VolumeSlide, ((sinaria ? p * 16u : p * 8u) | 0x0Fu) & 0xFFu); break;
  // Sinaria p 3 gives 0x30; standard p 4 gives 0x20 and p 3 gives 0x10.
  case 2: set(EffectType::VolumeSlide, sinaria ? p * 16u : (p * 8u) & 0xF0u); break;
  // Standard p 6 gives 0xF3.
  case 3: set(EffectType::VolumeSlide, fine(sinaria ? p : p / 2u)); break;
  // Standard p 1 gives 0xF1 and p 6 gives 0x03.
  case 4: set(EffectType::VolumeSlide, sinaria ? (p & 0x0Fu) : p < 2 ? fine(p) : (p / 2u) & 0x0Fu); break;
  case 11: set(EffectType::PitchSlideUp, fine(quarter)); break;
  case 12: set(EffectType::PitchSlideUp, coarse()); break;
  case 13: set(EffectType::PitchSlideDown, fine(quarter)); break;
  case 14: set(EffectType::PitchSlideDown, coarse()); break;
  case 15: set(EffectType::SlideToNote, sinaria ? p : p / 4u); break;
  case 16: set(EffectType::SlideToNoteAndVolumeSlide, p & 0xF0u); break;
  case 17: set(EffectType::ExtendedGroupS, 0x10u | (p & 0x01u)); break;
  case 18: set(EffectType::SlideToNoteAndVolumeSlide, p / 16u); break;
  case 19: set(EffectType::ExtendedGroupS, p); break;
  case 21: set(EffectType::Vibrato, p); break;
  case 22: set(EffectType::ExtendedGroupS, 0x30u | (p & 0x0Fu)); break;
  case 23: set(EffectType::VibratoAndVolumeSlide, fine(p)); break;
  case 24: set(EffectType::VibratoAndVolumeSlide, p); break;
  case 31: set(EffectType::Tremolo, p); break;
  case 32: set(EffectType::ExtendedGroupS, 0x40u | (p & 0x0Fu)); break;
  // The offset comes from the third byte and the fourth is skipped; p is not used.
  case 41:
    set(EffectType::SampleOffset, data.read_int_le<std::uint8_t>());
    data.skip(1);
    break;
  case 42: set(EffectType::Retrigger, p); break;
  case 43: set(EffectType::ExtendedGroupS, 0xC0u | (p & 0x0Fu)); break;
  case 44: set(EffectType::ExtendedGroupS, 0xD0u | (p & 0x0Fu)); break;
  // Standard p 6 jumps to order 3; one more byte follows and is skipped.
  case 51:
    set(EffectType::PositionJump, p / 2u);
    data.skip(1);
    break;
  case 52: set(EffectType::PatternBreak, 0); break;
  case 53: set(EffectType::ExtendedGroupS, 0xB0u | (p & 0x0Fu)); break;
  case 54: set(EffectType::ExtendedGroupS, 0xE0u | (p & 0x0Fu)); break;
  case 61: set(EffectType::SetSpeed, p); break;
  case 62: set(EffectType::SetTempo, p); break;
  case 71: set(EffectType::Arpeggio, p); break;
  case 72: set(EffectType::ExtendedGroupS, 0x20u | (p & 0x0Fu)); break;
  case 73: set(EffectType::ExtendedGroupS, 0x80u | (p & 0x0Fu)); break;
  // Unknown commands are dropped but their parameter byte stays in the cell.
  default: cell.command = EffectType::None; break;
  }
}

// Each row starts with a two-byte size that counts itself; its events are read through a reader
// limited to that size, so an event cannot run into the next row. channels must be at least 1 for
// the channel clamp below, which the importer ensures before calling.
void ReadPsmPatternRows(zrk::IO::FileReader& chunk, Pattern& pattern, std::uint16_t channels, bool sinaria) {
  for (std::uint32_t row = 0; row < pattern.GetNumRows() && chunk.can_read(2); row++) {
    const std::uint16_t rowSize = chunk.read_int_le<std::uint16_t>();
    // Sizes of 2 or less mean an empty row.
    if (rowSize <= 2)
      continue;
    zrk::IO::FileReader data = chunk.read_chunk(rowSize - 2u);
    while (data.can_read(3)) {
      const std::uint8_t flags = data.read_int_le<std::uint8_t>();
      // Channel numbers past the last channel write into the last channel.
      const std::uint16_t chn = std::min<std::uint16_t>(data.read_int_le<std::uint8_t>(), channels - 1u);
      PatternCell& cell = pattern.GetCell(row, chn);
      if (flags & 0x80) {
        const std::uint8_t note = data.read_int_le<std::uint8_t>();
        // Sinaria notes below 0x55 move up 36, 0x30 giving 0x54; others are kept. In the standard
        // form 0xFF is a note cut, up to 0x80 the high nibble is the octave and the low nibble the
        // semitone, 0x23 giving 40, and 0x81..0xFE are kept.
        if (sinaria)
          cell.note = note < 0x55 ? static_cast<std::uint8_t>(note + 36) : note;
        else if (note == 0xFF)
          cell.note = NoteCut;
        else if (note <= 0x80)
          cell.note = static_cast<std::uint8_t>((note >> 4) * 12 + (note & 0x0F) + 13);
        else
          cell.note = note;
      }
      // Zero-based instrument: 0 becomes 1.
      if (flags & 0x40)
        cell.instr = static_cast<std::uint8_t>(data.read_int_le<std::uint8_t>() + 1);
      if (flags & 0x20) {
        cell.volcmd = VolumeEffectType::SetVolume;
        // 0..127 halves rounding up: 127 gives 64, 1 gives 1; larger values count as 127.
        cell.vol = static_cast<std::uint8_t>((std::min<std::uint8_t>(data.read_int_le<std::uint8_t>(), 127) + 1) / 2);
      }
      if (flags & 0x10)
        ConvertPsmEffect(cell, data, sinaria);
    }
  }
}

// The pattern's number comes from its name, not its chunk order; the slot count is the number of
// PBOD chunks.
void ReadPsmPatterns(CSoundFile& sndFile, const PSMChunks& chunks, PsmLoadState& state) {
  const auto bodies = chunks.get_all_chunks("PBOD");
  sndFile.m_Patterns.SetCount(static_cast<std::uint16_t>(std::min<std::size_t>(bodies.size(), PatternIndexInvalid)));
  ShortenedPatterns shortened;
  for (zrk::IO::FileReader chunk : bodies) {
    // The first four bytes hold the chunk's own length; a mismatch skips the chunk.
    if (chunk.length() < 8 || chunk.read_int_le<std::uint32_t>() != chunk.length())
      continue;
    const std::uint16_t number = ParsePsmPatternName(chunk, state.sinaria);
    // Recorded before the insert, so the pattern counts as present for the missing-chunk estimate
    // even if the insert fails.
    state.patternBodies.insert(number);
    const std::uint16_t rows = chunk.read_int_le<std::uint16_t>();
    // Every row starts with its 2-byte size: rows beyond the chunk's end are not made.
    if (!sndFile.m_Patterns.Insert(number, shortened.Keep(number, rows, chunk.bytes_left() / 2)))
      continue;
    // Reads with the module's channel count, the largest of all songs.
    ReadPsmPatternRows(chunk, sndFile.m_Patterns[number], sndFile.m_nChannels, state.sinaria);
  }
  shortened.Report(sndFile);
}

// The songs' orders name patterns and the patterns name samples: a file that lacks the chunk of one
// was cut before it. Samples no pattern plays may be left out.
void NoteMissingPsmChunks(const CSoundFile& sndFile, const zrk::IO::FileReader& file, const PsmLoadState& state,
                          LoadFlags loadFlags) {
  // Each pattern an order list names without a body counts once however often it is named: three
  // such patterns add 3 * 18 = 54 bytes.
  std::uint64_t absent = 0;
  std::set<std::uint16_t> patternsNamed;
  for (const OrderSequence& orders : sndFile.m_Sequences) {
    for (const std::uint16_t pattern : orders.Entries()) {
      if (pattern != kOrderEndOfSong && pattern != kOrderSkip && !state.patternBodies.contains(pattern))
        patternsNamed.insert(pattern);
    }
  }
  absent += patternsNamed.size() * kMinimumPatternChunk;
  // Without LoadSamples no DSMP chunk was read, so the sample count cannot tell which sample
  // chunks are missing.
  if (loadFlags & LoadSamples) {
    const std::bitset<256> samplesNamed = sndFile.m_Patterns.InstrumentsNamed();
    // Each instrument the patterns use above the highest loaded sample counts as one missing chunk
    // header and sample header, 8 + 96 = 104 bytes.
    for (std::size_t smp = std::size_t{sndFile.GetNumSamples()} + 1; smp < samplesNamed.size(); smp++) {
      if (samplesNamed[smp])
        absent += sizeof(PSMChunkHeader) + sizeof(PSMSampleHeader);
    }
  }
  file.note_absent_bytes(absent);
}

// With several songs each first pattern carries its song's speed and tempo (and, when the songs'
// panning differs, its panning), since the module holds only one set of defaults.
void PlacePsmSongSettings(CSoundFile& sndFile, const PsmLoadState& state) {
  // Song i is paired with order list i.
  for (std::size_t i = 0; i < state.songs.size() && i < sndFile.m_Sequences.GetNumSequences(); i++) {
    const PsmSongSettings& song = state.songs[i];
    OrderSequence& orders = sndFile.m_Sequences(i);
    // A song whose first order is not a valid pattern gets no settings.
    if (song.firstOrder >= orders.size() || !sndFile.m_Patterns.IsValidIndex(orders[song.firstOrder]))
      continue;
    // The settings go into the pattern number this returns.
    const std::uint16_t number = orders.MakePatternUnique(song.firstOrder);
    if (!sndFile.m_Patterns.IsValidIndex(number))
      continue;
    Pattern& pattern = sndFile.m_Patterns[number];
    if (state.panningDiffers) {
      for (std::uint16_t chn = 0; chn < sndFile.m_nChannels; chn++) {
        // Surround channels get extended command 0x91, others their pan; each request aims at row
        // 0 and retries on following rows.
        EffectPlacement request = song.channelSurround[chn]
                                      ? EffectPlacement::Effect(EffectType::ExtendedGroupS, 0x91)
                                      : EffectPlacement::Effect(EffectType::SetPanning, song.channelPan[chn]);
        request.Row(0).Channel(chn).Retry(EffectPlacement::RetryNextRow).AllowColumnMove();
        pattern.PlaceEffect(request);
      }
    }
    // Requests are placed in this order: panning, speed, tempo.
    EffectPlacement speed = EffectPlacement::Effect(EffectType::SetSpeed, song.speed);
    speed.Row(0).Retry(EffectPlacement::RetryNextRow).AllowColumnMove();
    pattern.PlaceEffect(speed);
    EffectPlacement tempo = EffectPlacement::Effect(EffectType::SetTempo, song.tempo);
    tempo.Row(0).Retry(EffectPlacement::RetryNextRow).AllowColumnMove();
    pattern.PlaceEffect(tempo);
  }
}

}  // namespace

// Matches on the header ids and a first chunk with nonzero length and a text id; the stored file
// size is not checked.
HeaderProbeResult CSoundFile::ProbePSM(zrk::IO::MemoryReader file, const std::uint64_t* /*fileSize*/) {
  PSMFileHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (!header.IsValid())
    return ProbeNoMatch;
  PSMChunkHeader chunk;
  if (!file.read_struct(chunk))
    return ProbeNeedMoreData;
  if (chunk.length == 0)
    return ProbeNoMatch;
  const bool textId = std::none_of(std::begin(chunk.id), std::end(chunk.id),
                                   [](char c) { return (static_cast<std::uint8_t>(c) & 0x80) != 0; });
  return textId ? ProbeMatch : ProbeNoMatch;
}

// Reads the chunk chain once, then songs first, since they fix the channel count and the sample
// header layout, then samples, channel defaults and patterns.
bool CSoundFile::ImportPSM(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  PSMFileHeader header;
  if (!file.read_struct(header) || !header.IsValid())
    return false;
  // The header-only check needs the chunks no further than the first "SDFT".
  const PSMChunks chunks = loadFlags == HeaderOnly ? zrk::IO::ChunkCursor::read_chunks<zrk::IO::ChunkHeaderLE>(
                                                         file, 1, zrk::IO::ChunkHeaderLE::id_of("SDFT"))
                                                   : zrk::IO::ChunkCursor::read_chunks<zrk::IO::ChunkHeaderLE>(file, 1);
  // SDFT must begin with "MAINSONG" in every load.
  if (!chunks.chunk_exists("SDFT") || !chunks.get_chunk("SDFT").read_magic("MAINSONG"))
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypePsm);
  m_SongFlags = SongItOldEffects | SongItCompatibleGxx;
  if (chunks.chunk_exists("TITL")) {
    const auto title = chunks.get_chunk("TITL").view_bytes();
    m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::space_padded,
                                        reinterpret_cast<const char*>(title.data()), title.size());
  }
  // Empties the first order list so the first song fills it instead of starting a second one.
  Order().Resize(0);

  PsmLoadState state;
  if (!ReadPsmSongs(*this, chunks, state))
    return false;
  // Every song may declare no channels only in a damaged file; one channel keeps its notes playable.
  m_nChannels = std::max<std::uint16_t>(m_nChannels, 1);

  // Samples come after songs so their header layout follows the pattern names the songs used.
  if (loadFlags & LoadSamples)
    ReadPsmSamples(*this, chunks, state.sinaria);

  // ReadPsmSongs returned true, so at least one song was kept.
  const PsmSongSettings& first = state.songs.front();
  m_nDefaultSpeed = first.speed;
  // 125 becomes 1250000.
  m_nDefaultTempo = first.tempo * 10000u;
  m_Sequences(0).SetRestartPosition(first.restartPos);
  // All MaxPatternChannels settings are reset, including channels past the module's count.
  for (std::uint16_t chn = 0; chn < MaxPatternChannels; chn++) {
    ChannelSettings& settings = m_ChannelSettings[chn];
    settings = ChannelSettings{};
    settings.m_volume = first.channelVolume[chn];
    settings.m_pan = first.channelPan[chn];
    if (first.channelSurround[chn])
      settings.m_flags |= ChnSurround;
  }

  m_modFormat.typeLong =
      state.sinaria ? "Epic MegaGames MASI (New Version / Sinaria)" : "Epic MegaGames MASI (New Version)";
  m_modFormat.type = "psm";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);

  // The missing-chunk estimate needs the pattern bodies, so it runs only with patterns.
  if (loadFlags & LoadPatterns) {
    ReadPsmPatterns(*this, chunks, state);
    NoteMissingPsmChunks(*this, file, state, loadFlags);
  }
  // With one song the defaults already hold its settings.
  if (state.songs.size() > 1)
    PlacePsmSongSettings(*this, state);
  return true;
}

}  // namespace Korvane
