// Writes MMD files from a MedFileSpec: header and song at the start, every other structure appended
// behind them with its offset patched in.
#include "support/med_writer.hpp"

#include <algorithm>

namespace korvane_test {

namespace {

// Writes the high byte first. It indexes rather than appends, so `out` must already hold `at + 2`
// bytes.
void put_be16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 8);
  out[at + 1] = static_cast<std::uint8_t>(value);
}

// Writes the high 16 bits first, so 0x00012345 becomes 00 01 23 45.
void put_be32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  put_be16(out, at, static_cast<std::uint16_t>(value >> 16));
  put_be16(out, at + 2, static_cast<std::uint16_t>(value));
}

// Appends `size` zero bytes at an even offset and returns where they start.
std::size_t reserve(std::vector<std::uint8_t>& out, std::size_t size) {
  // Pads the size up to even: (n + 1) & ~1 turns 841 into 842 and leaves 840 at 840. Every
  // reserved block therefore starts on a word boundary.
  out.resize((out.size() + 1) & ~std::size_t{1}, 0);
  const std::size_t at = out.size();
  out.resize(at + size, 0);
  return at;
}

}  // namespace

// The cell of (row, track) sits at row * tracks + track, so `tracks` must be set before cells are
// filled; changing it later moves every cell. With 4 tracks, row 2 track 1 is index 9. The vector
// grows to 10 and the new cells are zero.
std::array<std::uint8_t, 4>& MedBlockSpec::Cell(std::uint32_t row, std::uint32_t track) {
  const std::size_t index = std::size_t{row} * tracks + track;
  if (cells.size() <= index)
    cells.resize(index + 1);
  return cells[index];
}

// Lays out a 52-byte header, then the song at 52, then appends each structure with reserve() and
// patches its absolute offset back. Reserve only appends, so an offset stays valid once written.
std::vector<std::uint8_t> build_med(const MedFileSpec& spec) {
  // MMD0 alone uses three-byte cells and two-byte block headers. '2' and above replace the single
  // play sequence with play sequences and sections.
  const bool mmd0 = spec.version == '0';
  const bool mmd2 = spec.version >= '2';
  std::vector<std::uint8_t> out(52 + 788, 0);
  out[0] = 'M';
  out[1] = 'M';
  out[2] = 'D';
  out[3] = static_cast<std::uint8_t>(spec.version);
  // Byte 8 holds the song offset. name_first_block_from reads it back from here.
  put_be32(out, 8, 52);
  // The song opens with 63 sample entries of 8 bytes, so its remaining fields start 504 bytes in.
  constexpr std::size_t song = 52, tail = 52 + 504;

  // Only 63 entries fit in the song. Samples past that still get their data and array slot below.
  for (std::size_t i = 0; i < spec.samples.size() && i < 63; i++) {
    const MedSampleSpec& sample = spec.samples[i];
    const std::size_t entry = song + i * 8;
    put_be16(out, entry, sample.loopStartWords);
    put_be16(out, entry + 2, sample.loopLengthWords);
    out[entry + 4] = sample.midiChannel;
    out[entry + 6] = sample.volume;
    out[entry + 7] = static_cast<std::uint8_t>(sample.transpose);
  }
  put_be16(out, tail, static_cast<std::uint16_t>(spec.blocks.size()));
  put_be16(out, tail + 260, spec.defaultTempo);
  out[tail + 262] = static_cast<std::uint8_t>(spec.playTranspose);
  out[tail + 263] = spec.flags;
  out[tail + 264] = spec.flags2;
  out[tail + 265] = spec.secondaryTempo;
  for (int i = 0; i < 16; i++)
    out[tail + 266 + i] = 64;
  out[tail + 282] = 64;
  // The count is a single byte, so 256 samples would store 0.
  out[tail + 283] = static_cast<std::uint8_t>(spec.samples.size());

  if (!mmd2) {
    // The sequence is copied from tail + 4 and must fit before the tempo at tail + 260, which
    // allows 256 entries.
    put_be16(out, tail + 2, static_cast<std::uint16_t>(spec.playSequence.size()));
    std::copy(spec.playSequence.begin(), spec.playSequence.end(), out.begin() + tail + 4);
  } else {
    put_be16(out, tail + 2, static_cast<std::uint16_t>(spec.sections.size()));
    // With no blocks the track count falls back to 4.
    put_be16(out, tail + 16, spec.blocks.empty() ? 4 : spec.blocks[0].tracks);
    put_be16(out, tail + 18, static_cast<std::uint16_t>(spec.playSeqs.size()));
    // This table holds one 4-byte offset per play sequence. The offsets are patched in as each
    // sequence is reserved.
    const std::size_t table = reserve(out, spec.playSeqs.size() * 4);
    put_be32(out, tail + 4, static_cast<std::uint32_t>(table));
    for (std::size_t i = 0; i < spec.playSeqs.size(); i++) {
      const MedPlaySeqSpec& seq = spec.playSeqs[i];
      // Each play sequence has a 32-byte name, a command list offset at 32, zero bytes 36..39, the
      // entry count at 40 and 16-bit entries from 42. Three entries take 48 bytes.
      const std::size_t at = reserve(out, 42 + seq.entries.size() * 2);
      put_be32(out, table + i * 4, static_cast<std::uint32_t>(at));
      std::copy_n(seq.name.begin(), std::min<std::size_t>(seq.name.size(), 32), out.begin() + at);
      put_be16(out, at + 40, static_cast<std::uint16_t>(seq.entries.size()));
      for (std::size_t e = 0; e < seq.entries.size(); e++)
        put_be16(out, at + 42 + e * 2, seq.entries[e]);
      if (!seq.commands.empty()) {
        // The command list needs room for the commands plus the 2-byte 0xFFFF end mark written
        // after them.
        std::size_t size = 2;
        for (const auto& command : seq.commands)
          size += command.size();
        const std::size_t list = reserve(out, size);
        put_be32(out, at + 32, static_cast<std::uint32_t>(list));
        std::size_t pos = list;
        for (const auto& command : seq.commands) {
          std::copy(command.begin(), command.end(), out.begin() + pos);
          pos += command.size();
        }
        put_be16(out, pos, 0xFFFF);
      }
    }
    const std::size_t sections = reserve(out, spec.sections.size() * 2);
    put_be32(out, tail + 8, static_cast<std::uint32_t>(sections));
    for (std::size_t i = 0; i < spec.sections.size(); i++)
      put_be16(out, sections + i * 2, spec.sections[i]);
    // Track pans are written, and their offset stored at tail + 20, only when given. Otherwise the
    // offset stays 0.
    if (!spec.trackPans.empty()) {
      const std::size_t pans = reserve(out, spec.trackPans.size());
      put_be32(out, tail + 20, static_cast<std::uint32_t>(pans));
      for (std::size_t i = 0; i < spec.trackPans.size(); i++)
        out[pans + i] = static_cast<std::uint8_t>(spec.trackPans[i]);
    }
  }

  const std::size_t blockArray = reserve(out, spec.blocks.size() * 4);
  put_be32(out, 16, static_cast<std::uint32_t>(blockArray));
  for (std::size_t b = 0; b < spec.blocks.size(); b++) {
    const MedBlockSpec& block = spec.blocks[b];
    // MMD0 blocks start with the track count and last row as bytes. Later versions use 16-bit
    // values plus four zero bytes, for 8 bytes in all.
    const std::size_t cellSize = mmd0 ? 3 : 4;
    const std::size_t headerSize = mmd0 ? 2 : 8;
    const std::size_t at = reserve(out, headerSize + std::size_t{block.rows} * block.tracks * cellSize);
    put_be32(out, blockArray + b * 4, static_cast<std::uint32_t>(at));
    if (mmd0) {
      out[at] = static_cast<std::uint8_t>(block.tracks);
      // The last row index is stored, so 64 rows give 63. Zero rows would wrap to 255 (0xFFFF in
      // later versions).
      out[at + 1] = static_cast<std::uint8_t>(block.rows - 1);
    } else {
      put_be16(out, at, block.tracks);
      put_be16(out, at + 2, static_cast<std::uint16_t>(block.rows - 1));
    }
    // Cells past rows * tracks are dropped and missing ones stay zero. For MMD0 only the first
    // three bytes of each cell array are copied.
    for (std::size_t i = 0; i < block.cells.size() && i < std::size_t{block.rows} * block.tracks; i++)
      std::copy_n(block.cells[i].begin(), cellSize, out.begin() + at + headerSize + i * cellSize);
  }

  // The sample array offset at byte 24 stays 0 when there are no samples.
  if (!spec.samples.empty()) {
    const std::size_t sampleArray = reserve(out, spec.samples.size() * 4);
    put_be32(out, 24, static_cast<std::uint32_t>(sampleArray));
    for (std::size_t i = 0; i < spec.samples.size(); i++) {
      const MedSampleSpec& sample = spec.samples[i];
      const std::size_t at = reserve(out, 6 + sample.data.size());
      put_be32(out, sampleArray + i * 4, static_cast<std::uint32_t>(at));
      // 0xFFFFFFFF selects the data size. Any other value is written as given, even if it does not
      // match the data.
      put_be32(out, at,
               sample.lengthField != 0xFFFFFFFF ? sample.lengthField : static_cast<std::uint32_t>(sample.data.size()));
      // The signed type keeps its bits, so -1 is written as 0xFFFF.
      put_be16(out, at + 4, static_cast<std::uint16_t>(sample.type));
      std::copy(sample.data.begin(), sample.data.end(), out.begin() + at + 6);
    }
  }

  // The 80-byte expansion block and its offset at byte 32 exist only when a name or extension is
  // given.
  if (!spec.songName.empty() || !spec.extensions.empty() || !spec.instrumentNames.empty()) {
    const std::size_t expansion = reserve(out, 80);
    put_be32(out, 32, static_cast<std::uint32_t>(expansion));
    if (!spec.extensions.empty()) {
      // Each extension takes exactly extensionSize bytes: longer entries are cut and shorter ones
      // are zero-padded. Its offset, count and entry size go at +4, +8 and +10.
      const std::size_t at = reserve(out, spec.extensions.size() * spec.extensionSize);
      put_be32(out, expansion + 4, static_cast<std::uint32_t>(at));
      put_be16(out, expansion + 8, static_cast<std::uint16_t>(spec.extensions.size()));
      put_be16(out, expansion + 10, spec.extensionSize);
      for (std::size_t i = 0; i < spec.extensions.size(); i++)
        std::copy_n(spec.extensions[i].begin(), std::min<std::size_t>(spec.extensions[i].size(), spec.extensionSize),
                    out.begin() + at + i * spec.extensionSize);
    }
    if (!spec.instrumentNames.empty()) {
      // Names get 40-byte slots, cut or zero-padded, with the offset, count and slot size at +20,
      // +24 and +26.
      const std::size_t at = reserve(out, spec.instrumentNames.size() * 40);
      put_be32(out, expansion + 20, static_cast<std::uint32_t>(at));
      put_be16(out, expansion + 24, static_cast<std::uint16_t>(spec.instrumentNames.size()));
      put_be16(out, expansion + 26, 40);
      for (std::size_t i = 0; i < spec.instrumentNames.size(); i++)
        std::copy_n(spec.instrumentNames[i].begin(), std::min<std::size_t>(spec.instrumentNames[i].size(), 40),
                    out.begin() + at + i * 40);
    }
    if (!spec.songName.empty()) {
      // The song name is written without a terminator; its offset and length go at +44 and +48.
      const std::size_t at = reserve(out, spec.songName.size());
      std::copy(spec.songName.begin(), spec.songName.end(), out.begin() + at);
      put_be32(out, expansion + 44, static_cast<std::uint32_t>(at));
      put_be32(out, expansion + 48, static_cast<std::uint32_t>(spec.songName.size()));
    }
  }
  return out;
}

// Reads the song offset (byte 8), block count (song + 504) and block array offset (byte 16) back
// from the bytes, which fits files from build_med. It then copies entry 0's pointer over every
// entry from `first` on. A `first` of 0 copies entry 0 onto itself, and one at or past the count
// changes nothing.
void name_first_block_from(std::vector<std::uint8_t>& file, std::size_t first) {
  const auto read_be = [&file](std::size_t at, int bytes) {
    std::size_t value = 0;
    for (int i = 0; i < bytes; i++)
      value = (value << 8) | file[at + static_cast<std::size_t>(i)];
    return value;
  };
  const std::size_t song = read_be(8, 4);
  const std::size_t blocks = read_be(song + 504, 2);
  const std::size_t blockArray = read_be(16, 4);
  for (std::size_t b = first; b < blocks; b++)
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(blockArray), 4,
                file.begin() + static_cast<std::ptrdiff_t>(blockArray + 4 * b));
}

}  // namespace korvane_test
