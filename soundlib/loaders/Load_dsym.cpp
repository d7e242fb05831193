// The probe and reader of Digital Symphony modules: 64-row tracks that the order list combines per
// channel, 63 samples in six storage forms, and an LZW coder for tables, tracks, message and some
// samples. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/model/ModCommands.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/loaders/DSymPacking.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/io_read/bitreader.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// Each track is 64 rows of four packed bytes per cell, so a track takes 256 bytes and track t
// starts at byte t * 256 of the joined track data.
constexpr std::uint32_t kRowsPerTrack = 64;
constexpr std::uint32_t kTrackBytes = kRowsPerTrack * 4;
constexpr std::uint16_t kSampleCount = 63;
// Tracks are stored in packed blocks of up to 2000 tracks each; 4096 tracks, for example, come as
// blocks of 2000, 2000 and 96.
constexpr std::uint32_t kTracksPerBlock = 2000;

// The 17-byte header that starts the file; ProbeDSym and ImportDSym both read it and accept it
// only through IsValid.
struct DSymFileHeader {
  std::uint8_t magic[8];
  std::uint8_t version;
  std::uint8_t channelCount;
  uint16le orderCount;
  uint16le trackCount;
  std::uint8_t messageLength[3];

  bool IsValid() const {
    static constexpr std::uint8_t kMagic[8] = {0x02, 0x01, 0x13, 0x13, 0x14, 0x12, 0x01, 0x0B};
    return std::equal(std::begin(kMagic), std::end(kMagic), magic) && version <= 1 && channelCount >= 1 &&
           channelCount <= 8 && orderCount <= 4096 && trackCount <= 4096;
  }
  // The message length is a 24-bit little-endian value, the same layout that ReadDSym24 reads from
  // the stream.
  std::uint32_t MessageLength() const {
    return messageLength[0] | (messageLength[1] << 8) | (std::uint32_t{messageLength[2]} << 16);
  }
};
static_assert(sizeof(DSymFileHeader) == 17);

constexpr std::uint64_t kBytesAfterHeader = 72;

// Assembles three little-endian bytes; sample lengths and loop values read with it are counts of
// 16-bit words, which callers double into bytes.
std::uint32_t ReadDSym24(zrk::IO::FileReader& file) {
  std::uint8_t bytes[3] = {};
  file.read_struct(bytes);
  return bytes[0] | (bytes[1] << 8) | (std::uint32_t{bytes[2]} << 16);
}

// The bit readers' streams are padded to whole 32-bit words.
void SkipDSymBitStream(zrk::IO::FileReader& file, zrk::IO::pos_type start, const BitReader& bits) {
  // Rounds the consumed byte count up to the next multiple of four from the stream start, so 9
  // consumed bytes put the reader at start + 12.
  const std::uint64_t consumed = bits.byte_position() - start;
  file.seek(start + (consumed + 3) / 4 * 4);
}

}  // namespace

// Appends at most maxSize bytes to out. Codes 0-255 are literal bytes, 0x100 resets the table and
// code width, and 0x101 ends the stream. Codes start 9 bits wide and grow to at most 13, matching
// the 0x2000-entry table. Because the bit reader works on a copy of the reader, the file is
// repositioned explicitly at the end.
void DecompressDSymLZW(zrk::IO::FileReader& file, std::vector<std::uint8_t>& out, std::uint32_t maxSize) {
  constexpr std::uint16_t kMaxCodes = 0x2000;
  constexpr std::uint16_t kResetCode = 0x100;
  constexpr std::uint16_t kEndCode = 0x101;
  struct Entry {
    std::uint16_t previous = kMaxCodes;
    std::uint8_t value = 0;
  };
  // Each entry stores its last byte and the code of its prefix; a previous field of kMaxCodes
  // marks the end of a chain, so the 256 literal entries are single bytes.
  std::vector<Entry> dictionary(kMaxCodes);
  for (std::uint16_t i = 0; i < 256; i++)
    dictionary[i].value = static_cast<std::uint8_t>(i);
  // The reservation is only a capacity hint and never exceeds maxSize; the output size limit
  // itself is enforced inside the loop.
  out.reserve(out.size() + static_cast<std::size_t>(std::min<std::uint64_t>(file.bytes_left() * 50, maxSize)));
  const std::size_t base = out.size();
  std::vector<std::uint8_t> text(kMaxCodes);

  const zrk::IO::pos_type start = file.position();
  BitReader bits{zrk::IO::FileReader(file)};
  // The first code added to the table is 0x101, and previousCode is 0 until a code has been read
  // or again after each reset.
  std::uint16_t nextCode = kEndCode, width = 9, previousCode = 0;
  try {
    while (true) {
      const auto code = static_cast<std::uint16_t>(bits.read_bits(width));
      // A code above nextCode cannot be decoded from the table as it stands, so it stops decoding
      // like the end code or a full output.
      if (code == kEndCode || code > nextCode || out.size() - base >= maxSize)
        break;
      if (code == kResetCode) {
        nextCode = kEndCode;
        width = 9;
        previousCode = 0;
        continue;
      }
      // Each entry points at an older one, so the chain ends within the table's size.
      std::size_t begin = text.size();
      // A code equal to nextCode is not in the table yet; its text is the previous code's string
      // plus that string's first byte, which the push_back below supplies.
      std::uint16_t walk = code < nextCode ? code : previousCode;
      do {
        text[--begin] = dictionary[walk].value;
        walk = dictionary[walk].previous;
      } while (walk < kMaxCodes && begin > 0);
      const std::uint8_t first = text[begin];
      const std::size_t room = maxSize - (out.size() - base);
      out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(begin),
                 text.begin() + static_cast<std::ptrdiff_t>(begin + std::min(text.size() - begin, room)));
      // Completes the not-yet-defined code case: for example, if previousCode expands to "ab" and
      // the code is nextCode, the output gets "ab" followed by "a".
      if (code == nextCode && out.size() - base < maxSize)
        out.push_back(first);
      // Once all 0x2000 entries are used, the table stops growing and the code width stays at 13
      // bits until a reset code arrives.
      if (nextCode < kMaxCodes && out.size() - base < maxSize) {
        dictionary[nextCode] = {previousCode, first};
        nextCode++;
        // The width grows when the next code no longer fits: once nextCode reaches 512, codes are
        // read as 10 bits.
        if (nextCode == (1u << width) && nextCode != kMaxCodes)
          width++;
      }
      previousCode = code;
    }
  } catch (const BitReader::eof&) {
    // A cut stream keeps what it produced.
  }
  // Runs on every exit path, including a stream cut short, so the caller's reader always lands on
  // the next 32-bit boundary after the bits consumed.
  SkipDSymBitStream(file, start, bits);
}

namespace {

// Sigma-delta packed bytes: variable-width deltas whose width shrinks after a run of small ones.
void DecompressDSymSigmaDelta(zrk::IO::FileReader& file, std::vector<std::uint8_t>& out, std::uint32_t length) {
  // The first byte sets how many small deltas in a row shrink the width; a 0 is treated as 1 so
  // that the run count can reach zero.
  const std::uint8_t maxRunLength = std::max<std::uint8_t>(file.read_int_le<std::uint8_t>(), 1);
  // Each output value takes at least one input bit, so the output can never exceed eight values
  // per remaining byte.
  const std::uint64_t n = std::min<std::uint64_t>(length, file.bytes_left() * 8);
  out.clear();
  out.reserve(static_cast<std::size_t>(n));
  const zrk::IO::pos_type start = file.position();
  BitReader bits{zrk::IO::FileReader(file)};
  try {
    if (n > 0) {
      int width = 8;
      std::uint8_t runLength = maxRunLength;
      // The first value is a plain 8-bit byte; every later value is a delta from the one before,
      // and the addition wraps within 8 bits.
      auto value = static_cast<std::uint8_t>(bits.read_bits(8));
      out.push_back(value);
      while (out.size() < n) {
        const std::uint32_t v = bits.read_bits(width);
        // An all-zero code is an escape that widens the codes by one bit; at width 9 it ends the
        // stream instead, so widths never exceed 9.
        if (v == 0) {
          if (width == 9)
            break;
          width++;
          runLength = maxRunLength;
          continue;
        }
        // The lowest bit is the sign and the rest is the magnitude: at width 8, v = 5 subtracts 2
        // from the previous value.
        const int magnitude = static_cast<int>(v >> 1);
        value = static_cast<std::uint8_t>(value + ((v & 1) ? -magnitude : magnitude));
        out.push_back(value);
        // A delta whose top bit is clear counts as small; maxRunLength small deltas in a row
        // narrow the codes by one bit, down to no less than 1, while any large delta restarts the
        // count.
        if (((v >> (width - 1)) & 1) == 0) {
          if (--runLength == 0) {
            runLength = maxRunLength;
            width = std::max(width - 1, 1);
          }
        } else {
          runLength = maxRunLength;
        }
      }
    }
  } catch (const BitReader::eof&) {
  }
  SkipDSymBitStream(file, start, bits);
}

}  // namespace

// Reads a packing byte, then size bytes either raw (0) or LZW-coded (1); any other packing byte
// fails the block.
bool ReadDSymPackedBlock(zrk::IO::FileReader& file, std::vector<std::uint8_t>& destination, std::uint32_t size) {
  const auto packing = file.read_int_le<std::uint8_t>();
  if (packing == 1) {
    std::vector<std::uint8_t> unpacked;
    DecompressDSymLZW(file, unpacked, size);
    destination = std::move(unpacked);
  } else if (packing == 0) {
    if (!file.can_read(size))
      return false;
    destination.resize(size);
    file.read_raw(zrk::IO::byte_span(reinterpret_cast<std::byte*>(destination.data()), size));
  } else {
    return false;
  }
  // Succeeds only if the block yields size bytes in full; a truncated LZW stream still keeps
  // whatever it decoded in destination.
  return destination.size() >= size;
}

namespace {

constexpr std::uint8_t kPanTable[8] = {0, 0, 43, 86, 128, 170, 212, 255};

// Converts one cell; returns true for a line jump, which also asks for position jumps elsewhere.
bool ConvertDSymCell(PatternCell& cell, const std::uint8_t* raw, const std::array<std::uint8_t, 8>& effectMask) {
  // Cell layout: a 6-bit note, a 6-bit instrument, a 6-bit command selecting one of the 64
  // effect-mask bits, and a 12-bit parameter.
  const std::uint8_t note = raw[0] & 0x3F;
  if (note != 0)
    cell.note = static_cast<std::uint8_t>(note + 48);
  cell.instr = static_cast<std::uint8_t>(((raw[1] & 0x0F) << 2) | (raw[0] >> 6));
  const std::uint8_t command = static_cast<std::uint8_t>((raw[1] >> 6) | ((raw[2] & 0x0F) << 2));
  const std::uint16_t param = static_cast<std::uint16_t>((raw[3] << 4) | (raw[2] >> 4));
  const std::uint8_t hi = static_cast<std::uint8_t>(param >> 8);
  const std::uint8_t lo = static_cast<std::uint8_t>(param & 0xFF);
  // Note and instrument are already stored at this point, so a command that is masked off, or a
  // 0/0 pair, drops only the effect.
  if (!((effectMask[command / 8] >> (command % 8)) & 1) || (command == 0 && param == 0))
    return false;
  const auto setVolume = [&cell](VolumeEffectType type, std::uint8_t value) {
    cell.volcmd = type;
    cell.vol = value;
  };
  const auto modExtended = [&cell](int value) {
    cell.command = EffectType::ExtendedGroupE;
    cell.param = static_cast<std::uint8_t>(value);
  };
  switch (command) {
  case 0x00:
  case 0x01:
  case 0x02:
  case 0x20:
  case 0x21:
  case 0x22:
    // Commands 0x00-0x02 and 0x20-0x22 share MOD effects 0-2 on the low parameter byte; a nonzero
    // high byte adds a volume slide, up for the 0x0x forms and down for the 0x2x forms.
    TranslateMODEffect(cell, command & 0x0F, lo);
    if (hi != 0)
      setVolume(command < 0x20 ? VolumeEffectType::VolumeSlideUp : VolumeEffectType::VolumeSlideDown, hi);
    break;
  case 0x03:
  case 0x04:
  case 0x05:
  case 0x06:
  case 0x07:
  case 0x0C: TranslateMODEffect(cell, command, lo); break;
  case 0x09:
    // The offset parameter is halved: 0x3FE gives MOD offset 0xFF, and since 0x3FE is above 0x1FF
    // the high byte 3 also sets a cue offset of 1.
    TranslateMODEffect(cell, 0x09, static_cast<std::uint8_t>((param >> 1) & 0xFF));
    if (param > 0x1FF)
      setVolume(VolumeEffectType::OffsetToCue, static_cast<std::uint8_t>(hi >> 1));
    break;
  case 0x0A:
  case 0x2A:
    if (param < 0xFF) {
      TranslateMODEffect(cell, 0x0A, lo);
    } else {
      // A parameter of 0xFF or more becomes an extended 0x1x or 0x2x command from the high byte,
      // with the low byte's nibbles moved to a volume-column slide.
      modExtended((command == 0x0A ? 0x10 : 0x20) + hi);
      if (lo & 0xF0)
        setVolume(VolumeEffectType::VolumeSlideUp, static_cast<std::uint8_t>(lo >> 4));
      else
        setVolume(VolumeEffectType::VolumeSlideDown, static_cast<std::uint8_t>(lo & 0x0F));
    }
    break;
  case 0x0B:
    cell.command = EffectType::PositionJump;
    cell.param = static_cast<std::uint8_t>(std::min<std::uint16_t>(param, 255));
    break;
  case 0x0D:
    cell.command = EffectType::PatternBreak;
    cell.param = lo > 0x3F ? 0 : lo;
    break;
  case 0x0F:
    cell.command = EffectType::SetSpeed;
    cell.param = static_cast<std::uint8_t>(std::min<std::uint16_t>(param, 255));
    break;
  case 0x10:
  case 0x13:
  case 0x14:
  case 0x15:
  case 0x17:
  // The parameter is a byte, so the command's low nibble becomes the extended sub-command: 0x13
  // with a low byte of 5 gives 0x135, which is stored as 0x35.
  case 0x1F: modExtended((command << 4) + (lo & 0x0F)); break;
  case 0x16:
  case 0x19:
  case 0x1C:
  case 0x1D:
  // These commands take the full parameter, capped at 15, as the extended value instead of only
  // its low nibble.
  case 0x1E: modExtended((command << 4) + std::min<std::uint16_t>(param, 15)); break;
  case 0x11:
  case 0x12:
  case 0x1A:
  case 0x1B:
    // With a zero low byte, the high byte goes into the 0xAx or 0xBx extended command; otherwise
    // the low nibble goes into 0x1x or 0x2x and the high byte into a fine volume-column slide.
    if (lo == 0) {
      modExtended((command < 0x1A ? 0xA0 : 0xB0) + hi);
    } else {
      modExtended(((command == 0x11 || command == 0x1A) ? 0x10 : 0x20) + (lo & 0x0F));
      if (hi != 0)
        setVolume(command < 0x1A ? VolumeEffectType::FineVolumeUp : VolumeEffectType::FineVolumeDown, hi);
    }
    break;
  // This is the line jump: a break to row param, and the caller then adds the order jump it needs.
  case 0x2B:
    cell.command = EffectType::PatternBreak;
    cell.param = static_cast<std::uint8_t>(std::min<std::uint16_t>(param, 255));
    return true;
  case 0x2F:
    if (param != 0) {
      cell.command = EffectType::SetTempo;
      // Divides the parameter by 8, rounding to nearest and clamping to 1-255: 1000 gives (1004) /
      // 8 = 125.
      cell.param = static_cast<std::uint8_t>(std::clamp((param + 4) / 8, 1, 255));
    }
    break;
  case 0x30:
    if (param & 7) {
      cell.command = EffectType::SetPanning;
      cell.param = kPanTable[param & 7];
    } else {
      // With no table index in the low three bits, the next 8 bits are a signed position: 0x100
      // gives 16, stored as 0x90, and 0xF00 gives -16, stored as ~(-16) = 15.
      const auto v = static_cast<std::int8_t>(param >> 4);
      if (v != -128) {
        cell.command = EffectType::SetPanning;
        cell.param = static_cast<std::uint8_t>(v < 0 ? ~v : v + 0x80);
      }
    }
    break;
  case 0x32:
    // A cell with no note gets a key-off note; a cell with a note keeps it and gets a key release
    // effect instead.
    if (cell.note == 0) {
      cell.note = NoteKeyOff;
    } else {
      cell.command = EffectType::KeyRelease;
      cell.param = 0;
    }
    break;
  default: break;
  }
  return false;
}

// A line jump goes on at its row: in the order named by a position jump on the same row, else in the
// current order. A position jump to the right of the break would reset the break row to 0, so every
// jump must stand left of the (last) break. A row's own jump trades places with the break when it
// stands on its right. Otherwise empty channels left of the break get a jump to the current order;
// with no empty channel there, the break moves to the first empty channel on its right.
void AddLineJumpOrder(Pattern& pattern, std::uint32_t row, std::uint16_t channels, std::uint32_t order) {
  // lastBreak stays 0 if no break exists on the row; only the last break and the last position
  // jump, counting from the left, are taken into account.
  std::uint16_t lastBreak = 0;
  std::optional<std::uint16_t> lastJump;
  for (std::uint16_t chn = 0; chn < channels; chn++) {
    const EffectType command = pattern.GetCell(row, chn).command;
    if (command == EffectType::PatternBreak)
      lastBreak = chn;
    else if (command == EffectType::PositionJump)
      lastJump = chn;
  }
  if (lastJump.has_value()) {
    if (*lastJump > lastBreak) {
      PatternCell& jumpCell = pattern.GetCell(row, *lastJump);
      PatternCell& breakCell = pattern.GetCell(row, lastBreak);
      std::swap(jumpCell.command, breakCell.command);
      std::swap(jumpCell.param, breakCell.param);
    }
    return;
  }
  // Position jumps hold one byte, so any order past 255 jumps to 255.
  const auto jump = static_cast<std::uint8_t>(std::min<std::uint32_t>(order, 255));
  bool jumped = false;
  // Fills only channels to the left of the break, and only those with no effect, so existing
  // effects are never overwritten.
  for (std::uint16_t chn = 0; chn < lastBreak; chn++) {
    PatternCell& cell = pattern.GetCell(row, chn);
    if (cell.command == EffectType::None) {
      cell.command = EffectType::PositionJump;
      cell.param = jump;
      jumped = true;
    }
  }
  if (jumped)
    return;
  // The break moves into the first free channel on its right, and the break's old channel becomes
  // the jump, so the jump ends up left of the break.
  for (std::uint16_t chn = lastBreak + 1; chn < channels; chn++) {
    PatternCell& cell = pattern.GetCell(row, chn);
    if (cell.command == EffectType::None) {
      PatternCell& breakCell = pattern.GetCell(row, lastBreak);
      cell.command = EffectType::PatternBreak;
      cell.param = breakCell.param;
      breakCell.command = EffectType::PositionJump;
      breakCell.param = jump;
      return;
    }
  }
}

void ConvertDSymPattern(Pattern& pattern, std::uint32_t order, std::uint16_t channels,
                        const std::vector<std::uint8_t>& sequence, const std::vector<std::uint8_t>& tracks,
                        std::uint16_t trackCount, const std::array<std::uint8_t, 8>& effectMask) {
  for (std::uint32_t row = 0; row < kRowsPerTrack; row++) {
    bool lineJump = false;
    for (std::uint16_t chn = 0; chn < channels; chn++) {
      // The sequence stores one 16-bit little-endian track number for each channel of each order:
      // order 3 with 4 channels, channel 1, reads bytes 26 and 27.
      const std::size_t entry = (std::size_t{order} * channels + chn) * 2;
      if (entry + 1 >= sequence.size())
        continue;
      const std::uint16_t track = static_cast<std::uint16_t>(sequence[entry] | (sequence[entry + 1] << 8));
      // A track number beyond trackCount or the track data leaves that channel's cell empty for
      // this row, just like a missing sequence entry.
      const std::size_t offset = std::size_t{track} * kTrackBytes + row * 4;
      if (track >= trackCount || offset + 4 > tracks.size())
        continue;
      lineJump |= ConvertDSymCell(pattern.GetCell(row, chn), &tracks[offset], effectMask);
    }
    if (lineJump)
      AddLineJumpOrder(pattern, row, channels, order);
  }
}

// Reads (or with `keep` false only passes over) one sample's data; false for an unknown packing.
bool ReadDSymSampleData(zrk::IO::FileReader& file, SampleRecord& sample, bool keep) {
  // Packed forms have no stored size, so data that is not kept must still be decoded to reach the
  // next sample; only raw PCM can be skipped by its length.
  const auto packing = file.read_int_le<std::uint8_t>();
  const std::uint32_t length = sample.m_length;
  std::vector<std::uint8_t> unpacked;
  const auto decode = [&sample, keep](SampleDataFormat format, const std::vector<std::uint8_t>& bytes) {
    if (!keep)
      return;
    zrk::IO::FileReader data(bytes);
    format.DecodeInto(sample, data);
  };
  constexpr auto Mono = SampleChannelLayout::Mono;
  constexpr auto LE = SampleByteOrder::LittleEndian;
  switch (packing) {
  case 0: {
    // Logarithmic bytes with their bits in another order than mu-law.
    const std::uint64_t available = std::min<std::uint64_t>(length, file.bytes_left());
    unpacked.resize(static_cast<std::size_t>(available));
    file.read_raw(zrk::IO::byte_span(reinterpret_cast<std::byte*>(unpacked.data()), unpacked.size()));
    // Moves the lowest bit to the top and inverts the other seven bits: 0x01 becomes 0x80 | 0x7F =
    // 0xFF.
    for (std::uint8_t& b : unpacked)
      b = static_cast<std::uint8_t>(((b & 1) << 7) | ((~b & 0xFF) >> 1));
    decode(SampleDataFormat(16, Mono, LE, SampleEncoding::MuLaw), unpacked);
    return true;
  }
  case 1:
    DecompressDSymLZW(file, unpacked, length);
    decode(SampleDataFormat(8, Mono, LE, SampleEncoding::DeltaPcm), unpacked);
    return true;
  case 2:
  case 3: {
    const std::uint8_t bits = packing == 2 ? 8 : 16;
    // Raw PCM is m_length samples, so 16-bit data spans twice m_length bytes, which is exactly
    // what the skip passes over.
    if (keep)
      SampleDataFormat(bits, Mono, LE, SampleEncoding::SignedPcm).DecodeInto(sample, file);
    else
      file.skip(std::uint64_t{length} * (bits / 8));
    return true;
  }
  case 4:
  case 5:
    DecompressDSymSigmaDelta(file, unpacked, length);
    // Form 5 inverts the lower seven bits of each byte that has its top bit set before the mu-law
    // decode; form 4 is used as unsigned 8-bit bytes.
    if (packing == 5) {
      for (std::uint8_t& b : unpacked) {
        if (b & 0x80)
          b ^= 0x7F;
      }
      decode(SampleDataFormat(16, Mono, LE, SampleEncoding::MuLaw), unpacked);
    } else {
      decode(SampleDataFormat(8, Mono, LE, SampleEncoding::UnsignedPcm), unpacked);
    }
    return true;
  // An unknown packing byte leaves the data length unknown, so the caller aborts the whole load.
  default: return false;
  }
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeDSym(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  DSymFileHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  if (!header.IsValid())
    return ProbeNoMatch;
  // A valid header still needs kBytesAfterHeader more bytes, the same check ImportDSym makes
  // before it reads on.
  return ProbeRequireBytes(file, fileSize, kBytesAfterHeader);
}

bool CSoundFile::ImportDSym(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  DSymFileHeader header;
  if (!file.read_struct(header) || !header.IsValid() || !file.can_read(kBytesAfterHeader))
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeMod);
  // The sample count is always 63, whether or not the file fills every slot.
  m_nSamples = kSampleCount;
  m_SongFlags = (m_SongFlags | SongStoredFlag | SongAmigaLimits) & ~SongAmigaPlayback;
  m_nChannels = header.channelCount;
  for (std::uint16_t chn = 0; chn < m_nChannels; chn++) {
    InitChannel(chn);
    // Repeats a four-channel pattern: channels 0, 3, 4 and 7 get pan 192, and channels 1, 2, 5 and
    // 6 get 64.
    m_ChannelSettings[chn].m_pan = ((chn & 3) == 0 || (chn & 3) == 3) ? 192 : 64;
  }

  std::array<std::uint8_t, kSampleCount + 1> descriptors{};
  for (std::uint16_t smp = 1; smp <= kSampleCount; smp++) {
    m_Samples[smp].ResetForType(ModTypeMod);
    // A descriptor with bit 0x80 marks a sample with no length, loop or data in the file; its low
    // six bits give the sample name's length, which is read later.
    descriptors[smp] = file.read_int_le<std::uint8_t>();
    if (!(descriptors[smp] & 0x80))
      m_Samples[smp].m_length = ReadDSym24(file) * 2;
  }

  const auto titleLength = file.read_int_le<std::uint8_t>();
  std::string title(titleLength, '\0');
  file.read_raw(zrk::IO::byte_span(reinterpret_cast<std::byte*>(title.data()), title.size()));
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, title.data(), title.size());

  std::array<std::uint8_t, 8> effectMask{};
  if (file.can_read(8))
    file.read_struct(effectMask);

  const std::uint16_t orderCount = header.orderCount;
  const std::uint16_t trackCount = header.trackCount;
  std::vector<std::uint8_t> sequence;
  // The sequence holds orderCount * channels 16-bit track numbers; with no orders nothing is read,
  // and ConvertDSymPattern then finds no entries.
  if (orderCount != 0 && !ReadDSymPackedBlock(file, sequence, std::uint32_t{orderCount} * m_nChannels * 2))
    return false;
  std::vector<std::uint8_t> tracks;
  // The blocks are joined in file order, so the track index maps directly onto track * 256 in
  // tracks.
  for (std::uint32_t first = 0; first < trackCount; first += kTracksPerBlock) {
    std::vector<std::uint8_t> block;
    const std::uint32_t count = std::min(kTracksPerBlock, trackCount - first);
    if (!ReadDSymPackedBlock(file, block, count * kTrackBytes))
      return false;
    block.resize(std::size_t{count} * kTrackBytes);
    tracks.insert(tracks.end(), block.begin(), block.end());
  }

  OrderSequence& orders = Order();
  orders.Resize(orderCount);
  for (std::uint16_t ord = 0; ord < orderCount; ord++) {
    // Each order plays its own pattern, built from that order's channel tracks; if the pattern
    // cannot be inserted, the order entry is kept anyway.
    orders[ord] = ord;
    if ((loadFlags & LoadPatterns) && m_Patterns.Insert(ord, kRowsPerTrack))
      ConvertDSymPattern(m_Patterns[ord], ord, m_nChannels, sequence, tracks, trackCount, effectMask);
  }

  for (std::uint16_t smp = 1; smp <= kSampleCount; smp++) {
    SampleRecord& sample = m_Samples[smp];
    // Names are read for all 63 samples, including empty ones, because every name sits in the
    // stream ahead of the next sample's fields.
    std::string name(descriptors[smp] & 0x3F, '\0');
    file.read_raw(zrk::IO::byte_span(reinterpret_cast<std::byte*>(name.data()), name.size()));
    CopyFixedNameField(m_szNames[smp].data(), m_szNames[smp].size(),
                       zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, name.data(), name.size()));
    if (descriptors[smp] & 0x80)
      continue;
    const std::uint32_t loopStart = ReadDSym24(file) * 2;
    const std::uint32_t loopLength = ReadDSym24(file) * 2;
    sample.m_sustainStart = loopStart;
    // The loop becomes a sustain loop only if it is longer than one word; its start is stored even
    // when it is not.
    if (loopLength > 2) {
      sample.m_flags |= SampleFlagSustainLoop;
      sample.m_sustainEnd = loopStart + loopLength;
    }
    sample.m_volume = static_cast<std::uint16_t>(std::min<std::uint8_t>(file.read_int_le<std::uint8_t>(), 64) * 4);
    // The finetune byte is multiplied by 16 and wraps into the signed 8-bit field.
    sample.m_finetune = static_cast<std::int8_t>(file.read_int_le<std::uint8_t>() * 16);
    sample.SetCuePointsEvery64K();
    // Sample fields and data are interleaved, so a sample whose data cannot be read or passed over
    // ends the load.
    if (sample.m_length != 0 && !ReadDSymSampleData(file, sample, (loadFlags & LoadSamples) != 0))
      return false;
  }

  const std::uint32_t messageLength = header.MessageLength();
  if (messageLength != 0) {
    std::vector<std::uint8_t> message;
    if (!ReadDSymPackedBlock(file, message, messageLength))
      return false;
    zrk::IO::FileReader text(message);
    // The message has its own 24-bit length in the header and comes after all sample data, as a
    // packed block.
    m_songMessage.LoadTextFromFile(text, messageLength, SongLineEnding::LF);
  }

  // The format strings are set only after everything has been read, so a load that fails partway
  // never gets them.
  m_modFormat.typeLong = "Digital Symphony v" + std::to_string(header.version);
  m_modFormat.type = "dsym";
  m_modFormat.tracker = "Digital Symphony";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::RISC_OS);
  return true;
}

}  // namespace Korvane
