// The probe and reader of Disorder Tracker 2 modules. A song is a sheet: each order entry places a
// pattern at a row position and a channel offset. The reader cuts the sheet into 64-row patterns,
// one per order, writes every placed pattern into them and adds one channel for the jumps it
// generates. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// The sheet is cut into 64-row pieces: sheet row x lands in order x / 64 at row x % 64, so row 150
// lands in order 2, row 22.
constexpr std::uint32_t kRows = 64;

// The fixed 96-byte start of the file; headerSize may declare more, and those bytes are skipped.
// It is followed by numOrders order entries, then numPatterns pattern offsets and numSamples
// sample offsets, four bytes each.
struct PLMFileHeader {
  char magic[4];  // "PLM\x1A"
  std::uint8_t headerSize;
  std::uint8_t version;
  char songName[48];
  std::uint8_t numChannels;
  std::uint8_t flags;
  std::uint8_t maxVol;
  std::uint8_t amplify;
  std::uint8_t tempo;
  std::uint8_t speed;
  std::uint8_t panPos[32];
  std::uint8_t numSamples;
  std::uint8_t numPatterns;
  uint16le numOrders;

  // Requiring headerSize of at least 96 keeps the subtraction in AdditionalBytes from wrapping.
  bool IsValid() const {
    return magic[0] == 'P' && magic[1] == 'L' && magic[2] == 'M' && magic[3] == 0x1A && version == 0x10 &&
           numChannels >= 1 && numChannels <= 32 && headerSize >= sizeof(PLMFileHeader);
  }
  // Bytes that must follow the 96 read: headerSize 96 with 10 orders, 5 patterns and 8 samples
  // needs (10 + 5 + 8) * 4 = 92.
  std::uint64_t AdditionalBytes() const {
    return (headerSize - sizeof(PLMFileHeader)) + (std::uint64_t{numOrders} + numPatterns + numSamples) * 4;
  }
};
static_assert(sizeof(PLMFileHeader) == 96);

// A sample's header, read at the offset from the sample table; its data starts headerSize bytes
// after that offset.
struct PLMSampleHeader {
  // With SixteenBit set, length and loop points are stored in bytes and halved to frames.
  enum Flags : std::uint8_t { SixteenBit = 0x01, PingPong = 0x02 };
  char magic[4];
  std::uint8_t headerSize;
  std::uint8_t version;
  char name[32];
  char fileName[12];
  std::uint8_t pan;
  std::uint8_t volume;
  std::uint8_t flags;
  uint16le sampleRate;
  char unused[4];
  uint32le loopStart;
  uint32le loopEnd;
  uint32le length;
};
static_assert(sizeof(PLMSampleHeader) == 71);

// Followed by numRows rows of numChannels cells, each cell five bytes: note, instrument, volume,
// effect, parameter.
struct PLMPatternHeader {
  uint32le size;
  std::uint8_t numRows;
  std::uint8_t numChannels;
  std::uint8_t unused[26];
};
static_assert(sizeof(PLMPatternHeader) == 32);

// One placement on the sheet: pattern starts at sheet row x in song channel y.
struct PLMOrderEntry {
  uint16le x;
  std::uint8_t y;
  std::uint8_t pattern;
};
static_assert(sizeof(PLMOrderEntry) == 4);

// Volume-slide parameters: a fine slide written with both nibbles keeps only its fine part.
std::uint8_t RuleV(std::uint8_t p) {
  // 0x35 becomes 0x3F, while 0x05, 0x30 and 0xF5 stay as they are.
  if (p > 0x0F && (p & 0x0F) != 0 && (p >> 4) != 0x0F)
    return static_cast<std::uint8_t>(p | 0x0F);
  return p;
}

}  // namespace

HeaderProbeResult CSoundFile::ProbePLM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  PLMFileHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (!header.IsValid())
    return ProbeNoMatch;
  // Matching the header is not enough: the order, pattern and sample tables it announces must be
  // there too.
  return ProbeRequireBytes(file, fileSize, header.AdditionalBytes());
}

bool CSoundFile::ImportPLM(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  PLMFileHeader header;
  if (!file.read_struct(header) || !header.IsValid() || !file.can_read(header.AdditionalBytes()))
    return false;
  // Returns before any module state is set.
  if (loadFlags == HeaderOnly)
    return true;
  // Skips header bytes beyond the 96 read.
  if (!file.seek(header.headerSize))
    return false;

  InitializeForLoad(ModTypePlm);
  InitAllChannels();
  m_playBehaviour.set(CompatOffsetWithoutNote);
  m_SongFlags = SongItOldEffects;
  m_modFormat.typeLong = "Disorder Tracker 2";
  m_modFormat.type = "plm";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, header.songName);

  const std::uint16_t n = header.numChannels;
  m_nChannels = static_cast<std::uint16_t>(n + 1);  // the last channel holds generated jumps
  m_nSamplePreAmp = header.amplify;
  // Tempo is scaled by 10000, so 125 becomes 1250000.
  m_nDefaultTempo = header.tempo * 10000u;
  m_nDefaultSpeed = header.speed;
  for (std::uint16_t chn = 0; chn < n; chn++)
    m_ChannelSettings[chn].m_pan = static_cast<std::uint16_t>(header.panPos[chn] * 17);
  m_nSamples = header.numSamples;

  // The three tables lie back to back: order entries, then pattern offsets, then sample offsets.
  std::vector<PLMOrderEntry> entries(header.numOrders);
  for (PLMOrderEntry& entry : entries)
    file.read_struct(entry);
  std::vector<std::uint32_t> patternOffsets(header.numPatterns), sampleOffsets(header.numSamples);
  for (std::uint32_t& offset : patternOffsets)
    offset = file.read_int_le<std::uint32_t>();
  for (std::uint32_t& offset : sampleOffsets)
    offset = file.read_int_le<std::uint32_t>();

  for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
    SampleRecord& sample = m_Samples[smp];
    sample.ResetForType(ModTypeNone);
    PLMSampleHeader sampleHeader;
    const std::uint32_t offset = sampleOffsets[smp - 1];
    // An offset of 0 means no sample; such a sample, and one whose header cannot be read, stays
    // reset and empty.
    if (offset == 0 || !file.seek(offset) || !file.read(sampleHeader))
      continue;
    CopyFixedNameField(m_szNames[smp].data(), m_szNames[smp].size(),
                       zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, sampleHeader.name));
    CopyFixedNameField(sample.m_fileName,
                       zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, sampleHeader.fileName));
    // Only positions 0..15 give the sample its own pan.
    if (sampleHeader.pan < 16) {
      sample.m_flags |= SampleFlagPanning;
      sample.m_pan = static_cast<std::uint16_t>(sampleHeader.pan * 17);
    }
    sample.m_globalVolume = std::min<std::uint8_t>(sampleHeader.volume, 64);
    sample.m_c5Rate = sampleHeader.sampleRate;
    sample.m_loopStart = sampleHeader.loopStart;
    sample.m_loopEnd = sampleHeader.loopEnd;
    sample.m_length = sampleHeader.length;
    const bool sixteenBit = (sampleHeader.flags & PLMSampleHeader::SixteenBit) != 0;
    // A 16-bit sample stored as 2000 bytes has 1000 frames.
    if (sixteenBit) {
      sample.m_loopStart /= 2;
      sample.m_loopEnd /= 2;
      sample.m_length /= 2;
    }
    // A loop needs its end after its start; ping-pong applies only to such a loop.
    if (sample.m_loopStart < sample.m_loopEnd) {
      sample.m_flags |= SampleFlagLoop;
      if (sampleHeader.flags & PLMSampleHeader::PingPong)
        sample.m_flags |= SampleFlagPingPongLoop;
    }
    sample.ClampLoopPoints();
    // Unsigned PCM, 8 or 16 bits, read only when the file can seek to it.
    if ((loadFlags & LoadSamples) && file.seek(std::uint64_t{offset} + sampleHeader.headerSize)) {
      const SampleDataFormat format(sixteenBit ? 16 : 8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian,
                                    SampleEncoding::UnsignedPcm);
      format.DecodeInto(sample, file);
    }
  }

  // Without patterns no orders are built, since orders come only from placing patterns.
  if (!(loadFlags & LoadPatterns))
    return true;

  OrderSequence& orders = Order();
  orders.Resize(0);
  // The furthest sheet row any placement reaches, used to shorten the last pattern.
  std::uint32_t end = 0;
  for (const PLMOrderEntry& entry : entries) {
    const std::uint32_t x = entry.x, y = entry.y;
    // y may equal n: no cell is then written, but the placement still creates orders and moves the
    // end. Rejecting y > n keeps n - y below from wrapping.
    if (entry.pattern >= header.numPatterns || y > n || !file.seek(patternOffsets[entry.pattern]))
      continue;
    PLMPatternHeader patternHeader;
    file.read_struct(patternHeader);
    const std::uint32_t r = patternHeader.numRows, c = patternHeader.numChannels;
    if (r == 0)
      continue;
    std::uint32_t ord = x / kRows, row = x % kRows;
    // Only channels that fit the song are written: with n 8, y 6 and c 4, two channels are kept
    // and the other two cells of each row are skipped.
    const std::uint32_t used = std::min<std::uint32_t>(c, n - y);
    end = std::max(end, x + r);
    // The note last seen per channel, for offset commands on rows without a note.
    std::array<std::uint8_t, 32> lastNote{};
    for (std::uint32_t i = 0; i < r; i++, row++) {
      // A placement running past row 63 continues at row 0 of the next order.
      if (row >= kRows) {
        ord++;
        row = 0;
      }
      if (ord >= orders.GetOrderCount()) {
        // Order indexes stop below 0xFFFE; the rest of such a placement is dropped.
        if (ord >= 0xFFFE)
          break;
        orders.Resize(ord + 1);  // new entries are 0xFFFF
      }
      // The first placement to reach an order creates its 64-row pattern; later placements over
      // the same rows write into it and overwrite shared cells.
      if (orders[ord] == kOrderEndOfSong) {
        const std::uint16_t created = m_Patterns.InsertAny(kRows);
        if (created != PatternIndexInvalid)
          orders[ord] = created;
      }
      // When no pattern could be created the rest of this placement is dropped.
      if (!m_Patterns.IsValidIndex(orders[ord]))
        break;
      Pattern& pattern = m_Patterns[orders[ord]];
      for (std::uint32_t k = 0; k < used; k++) {
        std::array<std::uint8_t, 5> raw{};
        file.read_struct(raw);
        PatternCell& cell = pattern.GetCell(row, static_cast<std::uint16_t>(y + k));
        // High nibble is the octave, low nibble the semitone: 0x23 gives 2 * 12 + 3 + 13 = 40; 0
        // and bytes above 0x8F leave the note alone.
        if (raw[0] > 0 && raw[0] <= 0x8F) {
          cell.note = static_cast<std::uint8_t>((raw[0] >> 4) * 12 + (raw[0] & 0x0F) + 13);
          lastNote[k] = cell.note;
        }
        // Written even when 0, so it overwrites an instrument an earlier overlapping placement put
        // there.
        cell.instr = raw[1];
        // 255 means no volume.
        if (raw[2] != 255) {
          cell.volcmd = VolumeEffectType::SetVolume;
          cell.vol = raw[2];
        }
        const std::uint8_t p = raw[4];
        const auto set = [&cell](EffectType command, std::uint8_t param) {
          cell.command = command;
          cell.param = param;
        };
        // A jump becomes two commands: the order part on this cell and the row part as a pattern
        // break on extra channel n in the same row. Target 150 gives a jump to order 2 and a break
        // to row 22.
        const auto jump = [&](std::uint32_t target) {
          set(EffectType::PositionJump, static_cast<std::uint8_t>(target / kRows));
          PatternCell& breakCell = pattern.GetCell(row, static_cast<std::uint16_t>(n));
          breakCell.command = EffectType::PatternBreak;
          breakCell.param = static_cast<std::uint8_t>(target % kRows);
        };
        switch (raw[3]) {
        case 1: set(EffectType::PitchSlideUp, p); break;
        case 2: set(EffectType::PitchSlideDown, p); break;
        case 3: set(EffectType::SlideToNote, p); break;
        case 4: set(EffectType::VolumeSlide, RuleV(p)); break;
        case 5: set(EffectType::Tremolo, p); break;
        case 6: set(EffectType::Vibrato, p); break;
        case 7: set(EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0x40 | (p & 3))); break;
        case 8: set(EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0x30 | (p & 3))); break;
        case 9: set(EffectType::SetTempo, p); break;
        case 10: set(EffectType::SetSpeed, p); break;
        case 11:
          // Jumps to where the p-th order entry starts on the sheet; an out-of-range entry is
          // ignored.
          if (p < entries.size())
            jump(entries[p].x);
          break;
        // Jumps to the sheet row just after this placement ends.
        case 12: jump(x + r); break;
        case 13:
        case 22:
          set(raw[3] == 13 ? EffectType::SampleOffset : EffectType::OffsetFraction, p);
          // A row without a note repeats the last note this placement played in that channel.
          if (cell.note == NoteNone && lastNote[k] != 0)
            cell.note = lastNote[k];
          break;
        case 14: set(EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0x80 | (p & 0x0F))); break;
        case 15: set(EffectType::Retrigger, p); break;
        case 16:
          set(EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0xD0 | std::min<std::uint8_t>(p, 15)));
          break;
        case 17:
          set(EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0xC0 | std::min<std::uint8_t>(p, 15)));
          break;
        case 18:
          set(EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0xE0 | std::min<std::uint8_t>(p, 15)));
          break;
        case 19: set(EffectType::FineDepthVibrato, p); break;
        case 20: set(EffectType::VibratoAndVolumeSlide, RuleV(p)); break;
        case 21: set(EffectType::SlideToNoteAndVolumeSlide, RuleV(p)); break;
        default: break;
        }
      }
      // Skips the cells of channels beyond the song; used never exceeds c.
      file.skip(std::uint64_t{c - used} * 5);
    }
  }

  // The song ends inside its last pattern: that pattern ends there too.
  if (end % kRows != 0 && end / kRows < orders.GetOrderCount() && m_Patterns.IsValidIndex(orders[end / kRows]))
    m_Patterns[orders[end / kRows]].Resize(end % kRows, false, true);

  // Orders that no placement reached share one empty pattern.
  std::uint16_t empty = PatternIndexInvalid;
  // An order still marked end-of-song lies inside the song but no placement reached it; the shared
  // empty pattern is created when the first such order is met.
  for (std::uint32_t ord = 0; ord < orders.GetOrderCount(); ord++) {
    if (orders[ord] != kOrderEndOfSong)
      continue;
    if (empty == PatternIndexInvalid)
      empty = m_Patterns.InsertAny(kRows);
    if (empty != PatternIndexInvalid)
      orders[ord] = empty;
  }
  return true;
}

}  // namespace Korvane
