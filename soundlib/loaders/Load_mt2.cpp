// The probe and reader of MadTracker 2 modules: up to 64 pattern channels plus an optional section of
// 8 drum channels, packed or plain patterns of 7-byte entries, tagged extra chunks (tempo, message,
// names, track volumes), instruments with sample groups and four envelopes, and delta-coded samples.
// Automation and plug-in data are skipped; samples kept in external files are reported and left empty.
// Called through the format loader table.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/model/ModCommands.hpp"
#include "soundlib/loaders/S3MEffects.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/loaders/LoaderText.hpp"
#include "soundlib/loaders/ShortenedPatterns.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/base/numeric.hpp"
#include "zrk/format/format_message.hpp"
#include "zrk/io_read/chunkreader.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// The drum section adds this many channels after the pattern channels. The per-drum sample table,
// the per-drum instrument slots and the drum cells written by ApplyMT2Drums all use this count.
constexpr std::uint16_t kMT2DrumChannels = 8;
constexpr std::size_t kMT2OrderBytes = 256;
constexpr std::size_t kMT2InstrumentEntries = 255;
constexpr std::size_t kMT2SampleEntries = 256;
// Each group-map entry covers one of these notes. ApplyMT2Groups writes entry k into instrument
// note slot 12 + k, which matches the one-octave shift that TranslateMT2Cell applies to pattern
// notes.
constexpr std::size_t kMT2GroupNotes = 96;  // C-1 to B-8
// Caps the row count read from each pattern header before the pattern is created.
constexpr std::uint32_t kMT2MaxRows = 1024;

// Read in one piece from the start of the file. The 256 order bytes follow it directly, so the
// struct's size must stay exactly 126 bytes.
struct MT2FileHeader {
  enum Flags : std::uint32_t {
    PackedPatterns = 0x01,
    Automation = 0x02,
    DrumAutomation = 0x08,
    MasterAutomation = 0x10,
  };

  char magic[4];  // "MT20"
  uint32le userId;
  uint16le version;  // major version in the high byte
  char trackerName[32];
  char songName[64];
  uint16le numOrders;
  uint16le restartPos;
  uint16le numPatterns;
  uint16le numChannels;
  uint16le samplesPerTick;
  std::uint8_t ticksPerLine;
  std::uint8_t linesPerBeat;
  uint32le flags;
  uint16le numInstruments;
  uint16le numSamples;

  // The two version tests accept 0x200 through 0x2FF only. For example, 0x250 passes, but 0x300
  // fails because 0x300 - 0x200 = 0x100 > 0xFF. The channel, order, instrument and sample limits
  // are checked before any of these counts drives a loop.
  bool IsValid() const {
    return MagicEquals(magic, "MT20") && version >= 0x200 && version - 0x200u <= 0xFF && numChannels >= 1 &&
           numChannels <= 64 && numOrders <= 256 && numInstruments <= 255 && numSamples <= 3999;
  }
};
// read_struct fills these structs byte for byte, so each static_assert keeps the struct layout
// equal to the on-disk record size.
static_assert(sizeof(MT2FileHeader) == 126);

// Present only when the 16-bit word after the order bytes is nonzero. Its order table is indexed
// by song order position, not by pattern number.
struct MT2DrumData {
  uint16le numDrumPatterns;
  uint16le drumSamples[8];  // 0-based
  std::uint8_t drumPatternOrder[256];
};
static_assert(sizeof(MT2DrumData) == 274);

// One record per channel in the TRKS chunk. Only the volume word is used; the remaining bytes are
// stepped over by the record size.
struct MT2TrackSettings {
  uint16le volume;  // bits 10..15
  std::uint8_t unused;
  std::uint8_t output;
  std::uint8_t rest[1026];
};
static_assert(sizeof(MT2TrackSettings) == 1030);

// The fixed start of every instrument's data block. The group map picks a group index for each of
// the 96 notes, and the groups themselves are read much later, after the sample headers.
struct MT2Instrument {
  uint16le numGroups;
  std::uint8_t groupMap[kMT2GroupNotes];
  std::uint8_t vibType;
  std::uint8_t vibSweep;
  std::uint8_t vibDepth;
  std::uint8_t vibRate;
  uint16le fadeout;
  uint16le nna;  // bits 0..1 new-note action, 8..9 duplicate check, 12..13 duplicate action
};
static_assert(sizeof(MT2Instrument) == 106);

// Point i is stored as a pair: its tick at points[2*i] and its value at points[2*i+1]. numPoints
// can claim more than the 16 pairs stored, so readers must cap it.
struct MT2Envelope {
  enum Flags : std::uint8_t { Enabled = 0x01, Sustain = 0x02, Loop = 0x04 };

  std::uint8_t flags;
  std::uint8_t numPoints;
  std::uint8_t sustainPos;
  std::uint8_t loopStart;
  std::uint8_t loopEnd;
  std::uint8_t unused[3];
  uint16le points[16 * 2];  // tick, value
};
static_assert(sizeof(MT2Envelope) == 72);

// Read only when the instrument's features word is nonzero. Its flags test that word, not anything
// inside this struct.
struct MT2InstrumentExtra {
  enum Flags : std::uint16_t { Filter = 0x02, Plugin = 0x04 };

  std::uint8_t unused0;
  std::uint8_t filterType;  // 1 = high-pass
  uint16le cutoff;          // Hz
  std::uint8_t resonance;
  std::uint8_t unused5[2];
  std::uint8_t midiChannel;
  std::uint8_t plugin;
  std::uint8_t unused9[3];
  std::int8_t transpose;
  std::uint8_t unused13[2];
  std::uint8_t midiProgram;
  std::uint8_t unused16[16];
};
static_assert(sizeof(MT2InstrumentExtra) == 32);

// Lengths and loop points are as stored; ReadMT2SampleHeaders turns the byte length into frames by
// halving once for 16-bit and once for stereo.
struct MT2SampleHeader {
  enum Flags : std::uint8_t { ExternalFile = 0x05, FixedPitch = 0x02, NoInterpolation = 0x08 };

  uint32le length;  // bytes
  uint32le rate;
  std::uint8_t bytesPerSample;
  std::uint8_t channels;
  std::uint8_t flags;
  std::uint8_t loopType;  // 1 forward, 2 ping-pong
  uint32le loopStart;
  uint32le loopEnd;
  uint16le volume;      // 1/128 steps
  std::int8_t panning;  // -128 = surround
  std::uint8_t baseNote;
  std::uint8_t unused[2];
};
static_assert(sizeof(MT2SampleHeader) == 26);

// One 8-byte record per group of an instrument. Each instrument's groups are stored together, in
// instrument order, after all sample headers.
struct MT2Group {
  std::uint8_t sample;  // 0-based
  std::uint8_t volume;
  std::int8_t pitch;  // 1/128 semitone
  std::uint8_t unused[5];
};
static_assert(sizeof(MT2Group) == 8);

// One pattern entry as stored.
struct MT2Entry {
  std::uint8_t note;
  std::uint8_t instr;
  std::uint8_t vol;
  std::uint8_t pan;
  // fxcmd chooses the conversion in TranslateMT2Cell. For most commands fxparam2 carries the main
  // value and fxparam1 a second one.
  std::uint8_t fxcmd;
  std::uint8_t fxparam1;
  std::uint8_t fxparam2;
};
static_assert(sizeof(MT2Entry) == 7);

// What the instruments tell the sample step and the sample steps tell each other.
struct MT2SampleInfo {
  bool hasHeader = false;
  bool external = false;
  bool fixedPitch = false;
  bool noInterpolation = false;
};

// Values 0x10..0x90 map linearly to volume 0..64, so 0x50 gives 32 and 0x90 gives 64. High nibbles
// A..D become slides whose amount is the low nibble. Any other value leaves the volume column
// untouched.
void TranslateMT2Volume(PatternCell& cell, std::uint8_t vol) {
  if (vol >= 0x10 && vol <= 0x90) {
    cell.volcmd = VolumeEffectType::SetVolume;
    cell.vol = static_cast<std::uint8_t>((vol - 0x10) / 2);
    return;
  }
  const std::uint8_t low = vol & 0x0F;
  switch (vol & 0xF0) {
  case 0xA0: cell.volcmd = VolumeEffectType::VolumeSlideDown; break;
  case 0xB0: cell.volcmd = VolumeEffectType::VolumeSlideUp; break;
  case 0xC0: cell.volcmd = VolumeEffectType::FineVolumeDown; break;
  case 0xD0: cell.volcmd = VolumeEffectType::FineVolumeUp; break;
  default: return;
  }
  cell.vol = low;
}

// Converts one stored entry; true when it sets speed or tempo.
bool TranslateMT2Cell(PatternCell& cell, const MT2Entry& entry) {
  bool tempoEffect = false;
  // Notes 1..96 move up one octave, so stored note 1 becomes 13. Values of 97 and up are key-offs,
  // and 0 leaves the cell's note as it was.
  if (entry.note >= 1 && entry.note <= 96)
    cell.note = static_cast<std::uint8_t>(entry.note + 12);
  else if (entry.note >= 97)
    cell.note = NoteKeyOff;
  cell.instr = entry.instr;
  TranslateMT2Volume(cell, entry.vol);

  // In the MOD- and S3M-style cases (0x00 and 0x10) the command is p2 and the parameter is p1.
  // That is why the converters are called with p2 before p1.
  const std::uint8_t p1 = entry.fxparam1, p2 = entry.fxparam2;
  const auto set = [&cell](EffectType command, std::uint32_t param) {
    cell.command = command;
    cell.param = static_cast<std::uint8_t>(param);
  };
  switch (entry.fxcmd) {
  case 0x00:
    if (p1 != 0 || p2 != 0) {
      TranslateMODEffect(cell, p2, p1);
      // In MOD numbering 0x0F is the speed/tempo command, so only that command sets the tempo flag
      // in this case.
      tempoEffect = p2 == 0x0F;
    }
    break;
  case 0x01:
  case 0x02:
  case 0x03: {
    static constexpr EffectType kSlides[] = {EffectType::PitchSlideUp, EffectType::PitchSlideDown,
                                             EffectType::SlideToNote};
    set(kSlides[entry.fxcmd - 1], std::min<std::uint32_t>(p2 * 16u + p1 / 16u, 255));
    break;
  }
  // Takes the high nibble of p2 and the high nibble of p1. For example, p2 = 0x5A and p1 = 0x30
  // give 0x50 + 3 = 0x53.
  case 0x04: set(EffectType::Vibrato, (p2 & 0xF0u) + p1 / 16u); break;
  case 0x08:
    // A nonzero p1 wins as a panning value. Only when p1 is 0 do p2 values 1 or 2 produce the S91
    // command; any other p2 leaves the cell without an effect.
    if (p1 != 0)
      set(EffectType::SetPanning, p1);
    else if (p2 == 1 || p2 == 2)
      set(EffectType::ExtendedGroupS, 0x91);
    break;
  case 0x0C: set(EffectType::SetVolume, p2 / 2u); break;
  case 0x0F:
    // With p2 zero, the low nibble of p1 becomes the speed; otherwise p2 is the tempo. Either way
    // the pattern counts as using tempo effects.
    if (p2 == 0)
      set(EffectType::SetSpeed, p1 & 0x0Fu);
    else
      set(EffectType::SetTempo, p2);
    tempoEffect = true;
    break;
  case 0x10:
    TranslateS3MEffect(cell, p2, p1, true);
    // The S3M converter may produce any command, so the tempo flag follows whatever command it
    // actually wrote into the cell.
    tempoEffect = cell.command == EffectType::SetSpeed || cell.command == EffectType::SetTempo;
    break;
  case 0x1D: set(EffectType::Tremor, p1); break;
  case 0x20: set(EffectType::MacroTrigger, p2 / 2u); break;
  case 0x22: set(EffectType::MacroTrigger, (p2 / 2u) & 0x78u); break;
  case 0x24: set(EffectType::ExtendedGroupS, 0x9F); break;
  case 0x80: set(EffectType::SetChannelVolume, p2 / 4u); break;
  case 0x9D:
    // This command fills both columns: the volume column gets a cue offset of p2 / 8, and the
    // effect column gets SDx with p1 capped at 15.
    cell.volcmd = VolumeEffectType::OffsetToCue;
    cell.vol = static_cast<std::uint8_t>(p2 / 8u);
    set(EffectType::ExtendedGroupS, 0xD0u + std::min<std::uint8_t>(p1, 15));
    break;
  default: break;
  }

  // The stored panning goes into the effect column only if that column is still free. Otherwise it
  // is scaled from 0..255 to 0..63 for the volume column, if that is free. If both columns are
  // taken, the panning is dropped.
  if (entry.pan != 0) {
    if (cell.command == EffectType::None) {
      set(EffectType::SetPanning, entry.pan);
    } else if (cell.volcmd == VolumeEffectType::None) {
      cell.volcmd = VolumeEffectType::SetPanning;
      cell.vol = static_cast<std::uint8_t>(entry.pan / 4);
    }
  }
  return tempoEffect;
}

// One entry of the given field mask (bits 0..6: note, instrument, volume, panning, effect and its two
// parameters); absent fields are 0.
MT2Entry ReadMT2PackedEntry(zrk::IO::FileReader& data, std::uint8_t mask) {
  // Zero-initialized, so every field whose mask bit is clear stays 0.
  MT2Entry entry{};
  std::uint8_t* fields[] = {&entry.note,  &entry.instr,    &entry.vol,     &entry.pan,
                            &entry.fxcmd, &entry.fxparam1, &entry.fxparam2};
  // Bit i reads field i in struct order, and bit 7 is ignored. For example, mask 0x05 reads a note
  // byte and then a volume byte.
  for (std::size_t i = 0; i < std::size(fields); i++) {
    if (mask & (1u << i))
      *fields[i] = data.read_int_le<std::uint8_t>();
  }
  return entry;
}

// Decodes one pattern's data; true when it sets speed or tempo anywhere.
bool ReadMT2Pattern(zrk::IO::FileReader data, Pattern& pattern, std::uint16_t channels, bool packed) {
  // data is taken by value, so decoding never moves the caller's reader, which has already skipped
  // past this chunk.
  const std::uint32_t rows = pattern.GetNumRows();
  bool tempoEffect = false;
  if (!packed) {
    // Plain patterns are row-major, with one 7-byte entry per channel in each row.
    for (std::uint32_t row = 0; row < rows; row++) {
      for (std::uint16_t chn = 0; chn < channels; chn++) {
        MT2Entry entry{};
        data.read_struct(entry);
        tempoEffect |= TranslateMT2Cell(pattern.GetCell(row, chn), entry);
      }
    }
    return tempoEffect;
  }

  // Column-major: all rows of channel 0, then channel 1, and so on. A 0xFF prefix repeats the entry.
  std::uint32_t row = 0;
  std::uint16_t chn = 0;
  // Ends once every channel has been filled or the data runs out. Rows left unreached keep the
  // empty cells the pattern was created with.
  while (chn < channels && data.can_read(1)) {
    std::uint8_t info = data.read_int_le<std::uint8_t>();
    std::uint32_t repeat = 0;
    // A 0xFF prefix is followed by a repeat count and then the real mask byte. A repeat count of r
    // covers r + 1 rows in total.
    if (info == 0xFF) {
      repeat = data.read_int_le<std::uint8_t>();
      info = data.read_int_le<std::uint8_t>();
    }
    // A mask without field bits writes nothing but still advances the row. This is how runs of
    // empty rows are skipped.
    if (info & 0x7F) {
      PatternCell& cell = pattern.GetCell(row, chn);
      tempoEffect |= TranslateMT2Cell(cell, ReadMT2PackedEntry(data, info));
      // Copies stop at the last row. For example, with 64 rows, row 60 and repeat 10, only 3
      // copies are written.
      const std::uint32_t copies = std::min(repeat, rows - 1 - row);
      for (std::uint32_t i = 1; i <= copies; i++)
        pattern.GetCell(row + i, chn) = cell;
    }
    // The row can run past the end. The loop below carries the overflow into the following
    // channel, for example row 70 in a 64-row pattern becomes row 6 of the next channel. It is a
    // loop because one long run can skip more than a whole channel.
    row += repeat + 1;
    while (row >= rows && chn < channels) {
      chn++;
      row -= rows;
    }
  }
  return tempoEffect;
}

std::string NulPadded(const char* field, std::size_t size) {
  return zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, field, size);
}

// Reinterprets eight little-endian bytes as an IEEE double.
double ReadDoubleLE(zrk::IO::FileReader& chunk) { return std::bit_cast<double>(chunk.read_int_le<std::uint64_t>()); }

// Shared by the pattern pass, the extra-chunk pass and the automation skip. tempoEffects must be
// final before ReadMT2ExtraChunks runs.
struct MT2ChunkState {
  bool tempoEffects = false;
  std::uint32_t plugins = 0;  // "VST2" plug-in count, only for sizing the automation
};

// Each chunk is a 32-bit id, a 32-bit length and the data. read_chunk bounds the data, so unknown
// ids are simply stepped over. The reader is taken by value.
void ReadMT2ExtraChunks(CSoundFile& sndFile, zrk::IO::FileReader extra, std::uint16_t patterns, MT2ChunkState& state) {
  while (extra.can_read(8)) {
    const std::uint32_t id = extra.read_int_le<std::uint32_t>();
    const std::uint32_t length = extra.read_int_le<std::uint32_t>();
    zrk::IO::FileReader chunk = extra.read_chunk(length);
    if (id == zrk::IO::magic_le("VST2")) {
      state.plugins = chunk.read_int_le<std::uint32_t>();
    } else if (id == zrk::IO::magic_le("SUM\0")) {
      // Six bytes come before the user name.
      chunk.skip(6);
      const std::string user = ReadNulTerminatedText(chunk);
      // The tracker writes its own placeholder when no user name was registered.
      if (user != "Unregistered")
        sndFile.m_songArtist = zrk::ustring_bytes(to_ustring(CharEncoding::Windows1252, user));
    } else if (id == zrk::IO::magic_le("BPM+")) {
      // When patterns already use tempo commands, the classic tempo set in ImportMT2 is kept and
      // this chunk is ignored.
      if (state.tempoEffects)
        continue;
      sndFile.m_nTempoMode = TickRuleModern;
      const double samplesPerTick = ReadDoubleLE(chunk);
      // Rejects zero, negative and near-zero values before dividing.
      if (samplesPerTick > 1e-8) {
        const double perBeat = static_cast<double>(sndFile.m_nDefaultSpeed) * sndFile.m_nDefaultRowsPerBeat;
        // Tempo is kept scaled by 10000. For example, speed 6 with 4 rows per beat and 882 samples
        // per tick gives 2646000 / 21168 = 125, stored as 1250000.
        sndFile.m_nDefaultTempo = zrk::saturate_round_to_uint32(44100.0 * 60.0 * 10000.0 / (perBeat * samplesPerTick));
      }
    } else if (id == zrk::IO::magic_le("MSG\0")) {
      // The first byte is skipped; the rest is CRLF text.
      chunk.skip(1);
      sndFile.m_songMessage.LoadTextFromFile(chunk, chunk.bytes_left(), SongLineEnding::CRLF);
    } else if (id == zrk::IO::magic_le("PATN")) {
      // Names are consecutive nul-terminated strings. The loop stops at the header's pattern
      // count, the number of pattern slots or the end of the chunk, whichever comes first.
      for (std::uint16_t pat = 0; pat < patterns && pat < sndFile.m_Patterns.Size() && chunk.can_read(1); pat++)
        sndFile.m_Patterns[pat].SetName(ReadNulTerminatedText(chunk));
    } else if (id == zrk::IO::magic_le("TRKS")) {
      // The high byte of the first word becomes the sample pre-amp, with 0 replaced by 48. The
      // synth volume is half of it. For example, 0x6000 gives 96 and 48, the same as the defaults
      // set in ImportMT2.
      std::uint32_t volume = chunk.read_int_le<std::uint16_t>() >> 8;
      if (volume == 0)
        volume = 48;
      sndFile.m_nSamplePreAmp = volume;
      sndFile.m_nSynthVolume = volume / 2;
      // The loop runs over every channel the song has at this point, which includes the drum
      // channels when a drum section was read. It stops at the first record the chunk cannot fully
      // supply.
      for (std::uint16_t chn = 0; chn < sndFile.GetNumChannels(); chn++) {
        MT2TrackSettings track;
        if (!chunk.read_struct(track))
          break;
        // Bits 10..15 give a channel volume of 0..63. For example, 0xFC00 gives 63.
        sndFile.m_ChannelSettings[chn].m_volume = static_cast<std::uint16_t>((track.volume >> 10) & 0x3F);
      }
    } else if (id == zrk::IO::magic_le("TRKL")) {
      for (std::uint16_t chn = 0; chn < sndFile.GetNumChannels() && chunk.can_read(1); chn++) {
        const std::string name = ReadNulTerminatedText(chunk);
        // Each nul-terminated name is passed through space-padded reading before it is copied into
        // the channel's fixed name field.
        CopyFixedNameField(sndFile.m_ChannelSettings[chn].m_name,
                           zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, name.data(), name.size()));
      }
    }
  }
}

// Drum instruments fill the first free slots after the file's instruments. Returns the slot of each
// drum (0 = none found).
std::array<std::uint16_t, kMT2DrumChannels> TakeMT2DrumInstruments(CSoundFile& sndFile, const MT2DrumData& drums,
                                                                   std::uint16_t instruments) {
  std::array<std::uint16_t, kMT2DrumChannels> slots{};
  for (std::uint16_t d = 0; d < kMT2DrumChannels; d++) {
    // The search starts after the file's own instruments. Because each found slot is taken before
    // the next search, the eight drums land in consecutive free slots.
    const int slot = sndFile.FindFreeInstrumentSlot(static_cast<std::uint16_t>(instruments + 1));
    if (slot <= 0)
      continue;
    InstrumentRecord* instrument = sndFile.TakeInstrumentSlot(static_cast<std::uint16_t>(slot),
                                                              static_cast<std::uint16_t>(drums.drumSamples[d] + 1));
    if (instrument == nullptr)
      continue;
    CopyFixedNameField(instrument->m_name, "Drum #" + std::to_string(d + 1));
    slots[d] = static_cast<std::uint16_t>(slot);
  }
  return slots;
}

// Writes the drum patterns into the last 8 channels of the patterns they play under; a pattern
// played under two drum patterns is duplicated for the second.
void ApplyMT2Drums(CSoundFile& sndFile, zrk::IO::FileReader& file, const MT2FileHeader& header,
                   const MT2DrumData& drums, const std::array<std::uint16_t, kMT2DrumChannels>& drumSlots) {
  // Only the first 256 drum patterns can be named by the order bytes; the rest are skipped.
  std::vector<zrk::IO::FileReader> drumPatterns;
  // Each drum pattern is a 16-bit row count followed by rows * 32 bytes, that is 4 bytes for each
  // of the 8 drum channels. Patterns past 256 are still read so the file position ends after all
  // of them.
  for (std::uint32_t dp = 0; dp < drums.numDrumPatterns && file.can_read(2); dp++) {
    const std::uint16_t rows = file.read_int_le<std::uint16_t>();
    zrk::IO::FileReader data = file.read_chunk(rows * 32ull);
    if (dp < std::size(drums.drumPatternOrder))
      drumPatterns.push_back(data);
  }

  // Drum cells go in the last 8 channels, which ImportMT2 added to the channel count before the
  // patterns were created.
  const std::uint16_t firstDrum = static_cast<std::uint16_t>(sndFile.GetNumChannels() - kMT2DrumChannels);
  // Holds, for each song pattern, the drum pattern that first filled it, or -1 if none has.
  std::array<std::int32_t, 256> drumPatternOf;
  drumPatternOf.fill(-1);
  OrderSequence& orders = sndFile.Order();
  for (std::uint16_t ord = 0; ord < header.numOrders && ord < orders.size(); ord++) {
    const std::uint8_t dp = drums.drumPatternOrder[ord];
    std::uint16_t pat = orders[ord];
    // Skips orders whose drum pattern was not read and orders whose pattern number is out of range
    // or has no pattern.
    if (dp >= drums.numDrumPatterns || dp >= drumPatterns.size() || pat >= header.numPatterns ||
        pat >= drumPatternOf.size() || !sndFile.m_Patterns.IsValidIndex(pat))
      continue;
    if (drumPatternOf[pat] < 0) {
      drumPatternOf[pat] = dp;
    } else if (drumPatternOf[pat] != dp) {
      const std::uint16_t copy = sndFile.m_Patterns.Duplicate(pat);
      if (copy != PatternIndexInvalid) {
        orders[ord] = copy;
        pat = copy;
      }
    }
    Pattern& pattern = sndFile.m_Patterns[pat];
    // A fresh copy of the reader for each order, so the drum data is always read from its first
    // row.
    zrk::IO::FileReader data = drumPatterns[dp];
    for (std::uint32_t row = 0; row < pattern.GetNumRows(); row++) {
      for (std::uint16_t d = 0; d < kMT2DrumChannels; d++) {
        PatternCell& cell = pattern.GetCell(row, static_cast<std::uint16_t>(firstDrum + d));
        // The cell is cleared first, so rows beyond the drum data, or hits without bit 7, end up
        // empty.
        cell = PatternCell{};
        std::uint8_t hit[4];
        if (!data.read_struct(hit) || !(hit[0] & 0x80))
          continue;
        cell.note = NoteMiddleC;
        cell.instr = static_cast<std::uint8_t>(drumSlots[d]);
        cell.volcmd = VolumeEffectType::SetVolume;
        // Rounds the hit velocity up to 0..64. For example, 255 gives 64 and 1 gives 1.
        cell.vol = static_cast<std::uint8_t>((hit[1] + 3) / 4);
        if (hit[0] & 0x1F) {
          // The low five bits give a note delay, and bit 4 saturates it to 15. For example, 0x83
          // becomes SD3 and 0x95 becomes SDF.
          const std::uint8_t delay = (hit[0] & 0x10) ? 15 : (hit[0] & 0x1F);
          cell.command = EffectType::ExtendedGroupS;
          cell.param = static_cast<std::uint8_t>(0xD0 + delay);
        }
      }
    }
  }
}

// Counts one automation envelope per channel, including the drum channels when DrumAutomation is
// set. From version 0x250 it adds one per plug-in, and one more for the master when that flag is
// set. Each envelope is a mask plus padding, followed by 260 bytes per set mask bit.
void SkipMT2Automation(zrk::IO::FileReader& file, const MT2FileHeader& header, std::uint16_t channels,
                       std::uint32_t plugins) {
  std::uint64_t envelopes = (header.flags & MT2FileHeader::DrumAutomation) ? channels : header.numChannels;
  if (header.version >= 0x250)
    envelopes += plugins;
  if (header.flags & MT2FileHeader::MasterAutomation)
    envelopes++;
  // From version 0x203 the mask is 32-bit with 4 bytes of padding; earlier versions use a 16-bit
  // mask with 2 bytes of padding.
  const bool wide = header.version >= 0x203;
  // Every envelope takes at least 4 bytes, so the walk ends with the file however large the counts.
  for (std::uint32_t pat = 0; pat < header.numPatterns; pat++) {
    for (std::uint64_t env = 0; env < envelopes; env++) {
      if (!file.can_read(4))
        return;
      std::uint32_t mask;
      if (wide) {
        mask = file.read_int_le<std::uint32_t>();
        file.skip(4);
      } else {
        mask = file.read_int_le<std::uint16_t>();
        file.skip(2);
      }
      // For example, mask 0x05 has two bits set, so 520 bytes are skipped.
      file.skip(std::popcount(mask) * 260ull);
    }
  }
}

// The fourth stored envelope shares the pitch envelope slot. filter marks it with EnvelopeFilter
// when it is enabled.
void ConvertMT2Envelope(const MT2Envelope& stored, Envelope& envelope, bool filter) {
  envelope.m_flags = 0;
  if (stored.flags & MT2Envelope::Enabled)
    envelope.m_flags |= filter ? (EnvelopeEnabled | EnvelopeFilter) : EnvelopeEnabled;
  if (stored.flags & MT2Envelope::Sustain)
    envelope.m_flags |= EnvelopeSustain;
  if (stored.flags & MT2Envelope::Loop)
    envelope.m_flags |= EnvelopeLoop;
  // The format has a single sustain point, so the sustain start and end are the same.
  envelope.m_sustainStart = envelope.m_sustainEnd = stored.sustainPos;
  envelope.m_loopStart = stored.loopStart;
  envelope.m_loopEnd = stored.loopEnd;
  // Limited to the 16 stored pairs, with values capped at 64.
  envelope.m_points.resize(std::min<std::uint8_t>(stored.numPoints, 16));
  for (std::size_t i = 0; i < envelope.m_points.size(); i++) {
    envelope.m_points[i].tick = stored.points[i * 2];
    envelope.m_points[i].value = static_cast<std::uint8_t>(std::min<std::uint16_t>(stored.points[i * 2 + 1], 64));
  }
}

// Parses one instrument's data block. The features word exists after version 0x200 and the
// envelope mask after 0x201. Without the mask, only volume and panning (bits 0 and 1) are read.
void ReadMT2InstrumentData(CSoundFile& sndFile, zrk::IO::FileReader data, InstrumentRecord& instrument,
                           std::uint16_t version) {
  MT2Instrument header;
  data.read_struct_partial(header);
  const std::uint16_t features = version > 0x200 ? data.read_int_le<std::uint16_t>() : 0;
  const std::uint32_t envelopeMask = version > 0x201 ? data.read_int_le<std::uint32_t>() : 3;

  // Stored action 3 is mapped the same way as action 1.
  static constexpr std::uint8_t kDuplicateActions[4] = {DuplicateActionCut, DuplicateActionFade, DuplicateActionNoteOff,
                                                        DuplicateActionFade};
  instrument.m_fadeOut = header.fadeout;
  instrument.m_newNoteAction = header.nna & 0x03;
  instrument.m_duplicateCheckType = (header.nna >> 8) & 0x03;
  instrument.m_duplicateCheckAction = kDuplicateActions[(header.nna >> 12) & 0x03];

  // Bits 2 and 3 both target the pitch envelope. Envelopes are read in bit order, so when both are
  // present the filter envelope (bit 3) replaces the pitch envelope.
  Envelope* const targets[4] = {&instrument.m_volumeEnvelope, &instrument.m_panningEnvelope,
                                &instrument.m_pitchEnvelope, &instrument.m_pitchEnvelope};
  for (std::uint32_t env = 0; env < 4; env++) {
    if (!(envelopeMask & (1u << env)))
      continue;
    MT2Envelope stored;
    data.read_struct_partial(stored);
    ConvertMT2Envelope(stored, *targets[env], env == 3);
  }

  // With no volume envelope and a new-note action other than fade, the fade-out is set to 32767.
  if (!instrument.m_volumeEnvelope.IsEnabled() && instrument.m_newNoteAction != NnaFade)
    instrument.m_fadeOut = 32767;

  // These defaults are set before the features test, so instruments without the extra block get
  // them too.
  instrument.m_filterCutoff = 0xFF;
  instrument.m_filterResonance = 0x80;
  if (features == 0)
    return;
  MT2InstrumentExtra extra;
  data.read_struct_partial(extra);
  if (features & MT2InstrumentExtra::Filter) {
    // The cutoff in Hz is converted by CutoffFromFrequency and capped at 127, and its top bit is
    // set. The resonance is capped and marked the same way.
    instrument.m_filterCutoff =
        static_cast<std::uint8_t>(std::min<std::uint8_t>(sndFile.CutoffFromFrequency(extra.cutoff), 127) | 0x80);
    instrument.m_filterResonance = static_cast<std::uint8_t>(std::min<std::uint8_t>(extra.resonance, 127) | 0x80);
    instrument.m_filterMode = extra.filterType == 1 ? 1 : 0;
  }
  if (features & MT2InstrumentExtra::Plugin) {
    // The MIDI channel and plug-in are stored 0-based; 1 is added to each.
    instrument.m_midiChannel = static_cast<std::uint8_t>(extra.midiChannel + 1);
    instrument.m_mixPlugin = static_cast<std::uint8_t>(extra.plugin + 1);
    // The MIDI program is taken only when the plug-in byte is 128 or more.
    if (extra.plugin >= 128)
      instrument.m_midiProgram = static_cast<std::uint8_t>(extra.midiProgram + 1);
    if (extra.transpose != 0) {
      // Shifts every key by the transpose and clamps the result to 1..120. For example, with -12,
      // key 5 would map to -7 and becomes 1.
      for (int n = 1; n <= kInstrumentKeys; n++)
        instrument.m_noteMap[n - 1] = static_cast<std::uint8_t>(std::clamp(n + extra.transpose, 1, 120));
    }
    // A plug-in instrument never plays samples.
    std::fill(std::begin(instrument.m_sampleMap), std::end(instrument.m_sampleMap), std::uint16_t{0});
  }
}

// An instrument entry's header, kept for its sample groups, which come after the sample headers.
struct MT2InstrumentEntry {
  // True when the entry had a data block. ApplyMT2Groups then consumes that entry's groups, even
  // for entries beyond the instrument count.
  bool hasData = false;
  MT2Instrument header{};
};

// Always walks all 255 entries, each a 32-byte name, a length and a data block, so the file ends
// up after the whole table. Only the first numInstruments entries get instrument slots.
std::array<MT2InstrumentEntry, kMT2InstrumentEntries> ReadMT2Instruments(CSoundFile& sndFile, zrk::IO::FileReader& file,
                                                                         const MT2FileHeader& header) {
  std::array<MT2InstrumentEntry, kMT2InstrumentEntries> entries{};
  for (std::uint16_t i = 0; i < kMT2InstrumentEntries; i++) {
    char name[32];
    file.read_struct(name);
    // After the adjustment below, a stored length of 100 at version 0x202 reads 104 bytes. The
    // special value 32 becomes a full-size block.
    std::uint64_t length = file.read_int_le<std::uint32_t>();
    // The stored length leaves out the words that later versions added.
    if (length == 32)
      length = header.version > 0x201 ? 432 : 428;
    else if (length != 0 && header.version > 0x201)
      length += 4;
    zrk::IO::FileReader data = file.read_chunk(length);

    InstrumentRecord* instrument = nullptr;
    if (i < header.numInstruments) {
      instrument = sndFile.TakeInstrumentSlot(static_cast<std::uint16_t>(i + 1), static_cast<std::uint16_t>(i + 1));
      if (instrument != nullptr)
        CopyFixedNameField(instrument->m_name, NulPadded(name, sizeof(name)));
    }
    if (length == 0)
      continue;
    entries[i].hasData = true;
    // Keeps the fixed header for the group pass. ReadMT2InstrumentData gets the whole block and
    // reads the header again itself.
    data.get_chunk(sizeof(MT2Instrument)).read_struct_partial(entries[i].header);
    if (instrument != nullptr)
      ReadMT2InstrumentData(sndFile, data, *instrument, header.version);
  }
  return entries;
}

// Always walks all 256 sample entries so the file stays aligned. Names are copied only for the
// first numSamples entries, and entries with zero length are skipped.
void ReadMT2SampleHeaders(CSoundFile& sndFile, zrk::IO::FileReader& file, const MT2FileHeader& header,
                          const std::array<std::uint16_t, kMT2DrumChannels>& drumSlots,
                          std::array<MT2SampleInfo, kMT2SampleEntries>& info) {
  for (std::uint16_t i = 0; i < kMT2SampleEntries; i++) {
    char name[32];
    file.read_struct(name);
    const std::uint32_t length = file.read_int_le<std::uint32_t>();
    zrk::IO::FileReader data = file.read_chunk(length);
    const std::uint16_t slot = static_cast<std::uint16_t>(i + 1);
    if (i < header.numSamples)
      CopyFixedNameField(sndFile.m_szNames[slot].data(), sndFile.m_szNames[slot].size(), NulPadded(name, sizeof(name)));
    if (length == 0)
      continue;

    SampleRecord& sample = sndFile.m_Samples[slot];
    sample.ResetForType(ModTypeIt);
    sample.SetCuePointsEvery2048();
    MT2SampleHeader stored;
    data.read_struct_partial(stored);
    info[i].hasHeader = true;
    // The byte length becomes a frame count. For example, 4000 bytes of 16-bit stereo become 1000
    // frames.
    sample.m_length = stored.length;
    sample.m_c5Rate = stored.rate;
    if (stored.bytesPerSample == 2) {
      sample.m_flags |= SampleFlag16Bit;
      sample.m_length /= 2;
    }
    if (stored.channels == 2) {
      sample.m_flags |= SampleFlagStereo;
      sample.m_length /= 2;
    }
    if (stored.loopType == 1)
      sample.m_flags |= SampleFlagLoop;
    else if (stored.loopType == 2)
      sample.m_flags |= SampleFlagLoop | SampleFlagPingPongLoop;
    sample.m_loopStart = stored.loopStart;
    sample.m_loopEnd = stored.loopEnd;
    // Stored in 1/128 steps. For example, 8192 becomes 64.
    sample.m_volume = static_cast<std::uint16_t>(stored.volume >> 7);
    // -128 means surround. Any other value is shifted up by 128, so -127..127 becomes 1..255.
    if (stored.panning == -128)
      sample.m_flags |= SampleFlagSurround;
    else
      sample.m_pan = static_cast<std::uint16_t>(stored.panning + 128);
    sample.m_flags |= SampleFlagPanning;
    // Stored temporarily in the transpose field. ReadMT2SampleData combines it with the group
    // pitch into a rate change and then clears both.
    sample.m_transpose = static_cast<std::int8_t>(stored.baseNote);

    info[i].fixedPitch = (stored.flags & MT2SampleHeader::FixedPitch) != 0;
    if (stored.flags & MT2SampleHeader::NoInterpolation) {
      info[i].noInterpolation = true;
      // Drum instruments have no groups, so any drum instrument using this sample gets its
      // resampling cleared here rather than in ApplyMT2Groups.
      for (const std::uint16_t drum : drumSlots) {
        if (drum != 0 && sndFile.m_Instruments[drum] != nullptr && sndFile.InstrumentUsesSample(drum, slot))
          sndFile.m_Instruments[drum]->m_resampling = 0;
      }
    }
    if (stored.flags & MT2SampleHeader::ExternalFile) {
      info[i].external = true;
      sample.m_flags |= SampleFlagOwnFormatOnly | SampleFlagPanning;
    }
  }
}

// Reads each instrument's group records in table order, right after the sample headers. The
// records are read for every entry with data, so the file stays aligned even when an instrument is
// skipped.
void ApplyMT2Groups(CSoundFile& sndFile, zrk::IO::FileReader& file,
                    const std::array<MT2InstrumentEntry, kMT2InstrumentEntries>& instruments,
                    const std::array<MT2SampleInfo, kMT2SampleEntries>& samples, std::uint16_t instrumentCount) {
  for (std::uint16_t i = 0; i < kMT2InstrumentEntries; i++) {
    if (!instruments[i].hasData)
      continue;
    const MT2Instrument& header = instruments[i].header;
    zrk::IO::FileReader groups = file.read_chunk(header.numGroups * std::uint64_t{sizeof(MT2Group)});
    InstrumentRecord* instrument = i < instrumentCount ? sndFile.m_Instruments[i + 1].get() : nullptr;
    // Plug-in instruments keep the empty sample map set in ReadMT2InstrumentData.
    if (instrument == nullptr || instrument->m_mixPlugin != 0)
      continue;
    instrument->m_globalVolume = 32;
    std::fill(std::begin(instrument->m_sampleMap), std::end(instrument->m_sampleMap), std::uint16_t{0});
    for (std::size_t k = 0; k < kMT2GroupNotes; k++) {
      const std::uint8_t g = header.groupMap[k];
      // A group index out of range leaves that note without a sample.
      if (g >= header.numGroups)
        continue;
      MT2Group group;
      // Groups are fetched by offset, so several notes can share one group record.
      groups.get_chunk_at(g * std::uint64_t{sizeof(MT2Group)}, sizeof(MT2Group)).read_struct(group);
      const std::uint16_t smp = static_cast<std::uint16_t>(group.sample + 1);
      instrument->m_sampleMap[12 + k] = smp;
      // The note still maps to the sample, but sample slots beyond the song's count are not
      // written.
      if (smp > sndFile.GetNumSamples())
        continue;
      SampleRecord& sample = sndFile.m_Samples[smp];
      sample.m_vibratoType = header.vibType & 3;
      sample.m_vibratoSweep = header.vibSweep;
      sample.m_vibratoDepth = header.vibDepth;
      sample.m_vibratoRate = header.vibRate;
      // The group volume is doubled into the sample's global volume. The pitch goes into the
      // finetune field for ReadMT2SampleData. A sample used by several groups keeps the values of
      // the last group processed.
      sample.m_globalVolume = static_cast<std::uint16_t>(group.volume * 2);
      sample.m_finetune = group.pitch;
      if (samples[smp - 1].noInterpolation)
        instrument->m_resampling = 0;
      if (samples[smp - 1].fixedPitch)
        instrument->m_noteMap[12 + k] = NoteMiddleC;
    }
  }
}

void ReadMT2SampleData(CSoundFile& sndFile, zrk::IO::FileReader& file,
                       const std::array<MT2SampleInfo, kMT2SampleEntries>& info) {
  for (std::uint16_t i = 0; i < kMT2SampleEntries; i++) {
    if (!info[i].hasHeader)
      continue;
    const std::uint16_t slot = static_cast<std::uint16_t>(i + 1);
    SampleRecord& sample = sndFile.m_Samples[slot];
    // octaves = (finetune / 128 - (baseNote - 49)) / 12. For example, base note 49 with no pitch
    // leaves the rate unchanged, base 61 halves it, and pitch 64 raises it by 1/24 octave (half a
    // semitone).
    sample.ScaleRateByOctaves((sample.m_finetune / 128.0 - (sample.m_transpose - 49)) / 12.0);
    sample.m_transpose = 0;
    sample.m_finetune = 0;
    if (!info[i].external) {
      // Internal samples are delta-coded, 8- or 16-bit, with stereo stored as two split channels.
      // They appear in sample-header order.
      const SampleDataFormat format(
          (sample.m_flags & SampleFlag16Bit) ? 16 : 8,
          (sample.m_flags & SampleFlagStereo) ? SampleChannelLayout::StereoSplit : SampleChannelLayout::Mono,
          SampleByteOrder::LittleEndian, SampleEncoding::DeltaPcmRightMinusLeft);
      format.DecodeInto(sample, file);
      continue;
    }
    // An external entry is a name length, 12 skipped bytes and the name. Only the name is kept and
    // a warning is logged, so the sample stays empty.
    const std::uint32_t nameLength = file.read_int_le<std::uint32_t>();
    file.skip(12);
    const auto bytes = file.view_bytes(nameLength, true);
    const std::string name = NulPadded(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    CopyFixedNameField(sample.m_fileName, name);
    sndFile.AddToLog(LogWarning, zrk::format_message(
                                     "Loading external sample {} ('{}') failed: External samples are not supported.",
                                     slot, to_ustring(static_cast<CharEncoding>(sndFile.m_modFormat.charset), name)));
  }
}

// Prints the major version in decimal and the minor as two hex digits. For example, 0x250 gives
// "2.50" and 0x20A gives "2.0a".
std::string MT2VersionText(std::uint16_t version) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::uint8_t minor = version & 0xFF;
  return std::to_string(version >> 8) + "." + kDigits[minor >> 4] + kDigits[minor & 0x0F];
}

}  // namespace

// Returns "need more data" until the 126-byte header is available, then asks for the 256 order
// bytes after it.
HeaderProbeResult CSoundFile::ProbeMT2(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  MT2FileHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (!header.IsValid())
    return ProbeNoMatch;
  return ProbeRequireBytes(file, fileSize, kMT2OrderBytes);
}

// Reads the file strictly in sequence: header, orders, drum section, extra chunks, patterns, drum
// patterns, automation, instruments, sample headers, groups and sample data. Each step consumes
// its section, so the order of the calls below cannot change.
bool CSoundFile::ImportMT2(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  MT2FileHeader header;
  if (!file.read_struct(header) || !header.IsValid() || !file.can_read(kMT2OrderBytes))
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeMt2);
  InitAllChannels();

  m_modFormat.typeLong = "MadTracker " + MT2VersionText(header.version);
  m_modFormat.type = "mt2";
  m_modFormat.tracker = zrk::ustring_bytes(
      to_ustring(CharEncoding::Windows1252, NulPadded(header.trackerName, sizeof(header.trackerName))));
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::Windows1252);
  m_songName = NulPadded(header.songName, sizeof(header.songName));

  m_nChannels = header.numChannels;
  m_nDefaultSpeed = std::clamp<std::uint32_t>(header.ticksPerLine, 1, 31);
  // Tempo is kept scaled by 10000, so this is 125.
  m_nDefaultTempo = 125 * 10000;
  m_SongFlags = SongItCompatibleGxx | SongLinearSlides | SongExtendedFilterRange;
  m_nDefaultRowsPerBeat = std::clamp<std::uint32_t>(header.linesPerBeat, 1, 32);
  m_nDefaultRowsPerMeasure = m_nDefaultRowsPerBeat * 4;
  m_nSamplePreAmp = 96;
  m_nSynthVolume = 48;
  m_nSamples = header.numSamples;

  std::uint8_t orderBytes[kMT2OrderBytes];
  file.read_struct(orderBytes);
  OrderSequence& orders = Order();
  // Order bytes beyond numOrders are read but ignored.
  orders.Resize(header.numOrders);
  for (std::uint16_t ord = 0; ord < header.numOrders; ord++)
    orders[ord] = orderBytes[ord];
  orders.SetRestartPosition(header.restartPos);

  const bool hasDrums = file.read_int_le<std::uint16_t>() != 0;
  MT2DrumData drums{};
  if (hasDrums) {
    file.read_struct(drums);
    // Added before the patterns are created, so each pattern has room for the drum columns that
    // ApplyMT2Drums fills.
    m_nChannels = static_cast<std::uint16_t>(m_nChannels + kMT2DrumChannels);
  }
  // Set aside and parsed after the patterns, so the BPM+ chunk knows whether any pattern uses
  // tempo commands.
  const zrk::IO::FileReader extra = file.read_chunk(file.read_int_le<std::uint32_t>());

  MT2ChunkState state;
  // Every pattern takes at least its 6-byte header: slots the file cannot hold are not made.
  if (loadFlags & LoadPatterns)
    m_Patterns.SetCount(static_cast<std::uint16_t>(std::min<std::uint64_t>(header.numPatterns, file.bytes_left() / 6)));
  const bool packed = (header.flags & MT2FileHeader::PackedPatterns) != 0;
  ShortenedPatterns shortened;
  for (std::uint16_t pat = 0; pat < header.numPatterns; pat++) {
    std::uint32_t rows = std::min<std::uint32_t>(file.read_int_le<std::uint16_t>(), kMT2MaxRows);
    // Sizes are rounded up to even, so 7 reads 8 bytes.
    const std::uint64_t size = (file.read_int_le<std::uint32_t>() + std::uint64_t{1}) & ~std::uint64_t{1};
    const zrk::IO::FileReader data = file.read_chunk(size);
    // The data is still stepped over when patterns are not loaded.
    if (!(loadFlags & LoadPatterns))
      continue;
    // A plain row takes a 7-byte entry per channel: rows the data does not reach are not made.
    if (!packed) {
      const std::uint64_t rowBytes = std::uint64_t{sizeof(MT2Entry)} * header.numChannels;
      // The number of rows the data can reach is ceil(length / rowBytes). For example, 4 channels
      // use 28 bytes per row, so 100 bytes reach 4 rows. ShortenedPatterns decides how many rows
      // to keep.
      rows = shortened.Keep(pat, rows, (data.length() + rowBytes - 1) / rowBytes);
    }
    if (rows == 0 || !m_Patterns.Insert(pat, rows))
      continue;
    // The header's channel count excludes the drum channels, whose cells are filled later from the
    // drum patterns.
    state.tempoEffects |= ReadMT2Pattern(data, m_Patterns[pat], header.numChannels, packed);
  }
  shortened.Report(*this);

  // Samples per tick at 44.1 kHz. Classic tempo commands keep the classic tick rule.
  const std::uint32_t samplesPerTick = header.samplesPerTick;
  // The modern rule gives, for example, 882 samples per tick at speed 6 and 4 rows per beat: 125,
  // stored as 1250000. The classic rule computes (882 / 2 + 1102500000) / 882, which also gives
  // 1250000.
  if (samplesPerTick >= 2 && samplesPerTick <= 4999) {
    if (!state.tempoEffects) {
      m_nDefaultTempo = zrk::saturate_round_to_uint32(
          44100.0 * 60.0 * 10000.0 / (static_cast<double>(samplesPerTick) * m_nDefaultSpeed * m_nDefaultRowsPerBeat));
      m_nTempoMode = TickRuleModern;
    } else {
      m_nDefaultTempo = (samplesPerTick / 2 + 44100u * 25000u) / samplesPerTick;
      m_nTempoMode = TickRuleClassic;
    }
  }

  ReadMT2ExtraChunks(*this, extra, header.numPatterns, state);

  std::array<std::uint16_t, kMT2DrumChannels> drumSlots{};
  if (hasDrums) {
    // Drum slots are searched after numInstruments, which ReadMT2Instruments fills later with the
    // file's own instruments.
    drumSlots = TakeMT2DrumInstruments(*this, drums, header.numInstruments);
    ApplyMT2Drums(*this, file, header, drums, drumSlots);
  }

  if (header.flags & MT2FileHeader::Automation)
    SkipMT2Automation(file, header, m_nChannels, state.plugins);

  const auto instruments = ReadMT2Instruments(*this, file, header);
  std::array<MT2SampleInfo, kMT2SampleEntries> samples{};
  ReadMT2SampleHeaders(*this, file, header, drumSlots, samples);
  // Needs the sample flags from the header pass, and must run after it because the group records
  // follow the sample headers in the file.
  ApplyMT2Groups(*this, file, instruments, samples, header.numInstruments);
  // Without LoadSamples the sample data is not decoded, and the pitch fields set from the headers
  // are not folded into the sample rate.
  if (loadFlags & LoadSamples)
    ReadMT2SampleData(*this, file, samples);
  return true;
}

}  // namespace Korvane
