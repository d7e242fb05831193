// What the readers of the 31- and 15-sample Amiga module family share: the table of four-byte tags
// at offset 1080, the 30-byte sample header, the plausibility test of pattern data, the deduction of
// how many patterns a file stores, and the order-list reader. Used by the MOD reader and the other
// readers of the family.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "soundlib/model/ModSequence.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "zrk/io_read/filereader.hpp"

namespace Korvane {

// What the tag at offset 1080 says about a 31-sample module.
struct ModTagMatch {
  const char* trackerName = nullptr;
  std::uint32_t invalidByteThreshold = 40;  // highest sum of sample-header suspicion scores accepted
  std::uint16_t patternDataOffset = 1084;
  std::uint16_t channels = 0;
  bool isNoiseTracker = false;
  bool isStartrekker = false;
  bool isGenericMultiChannel = false;
  bool setsVBlank = false;
};

// Fills `match` (which the caller sets to its defaults) from the tag; false for an unknown tag.
bool IdentifyModTag(std::span<const char, 4> tag, ModTagMatch& match);

// The 30-byte sample header of the Amiga module family; word fields are big-endian.
struct AmigaSampleDiskHeader {
  char name[22];
  std::uint8_t lengthWords[2];
  std::uint8_t finetune;  // low nibble; 8..15 count as -8..-1
  std::uint8_t volume;    // 0..64
  std::uint8_t loopStartWords[2];
  std::uint8_t loopLengthWords[2];  // 0 or 1: no loop

  std::uint16_t Length() const { return BigEndianWord(lengthWords); }
  std::uint16_t LoopStart() const { return BigEndianWord(loopStartWords); }
  std::uint16_t LoopLength() const { return BigEndianWord(loopLengthWords); }

  // How many of these hold: volume above 64, finetune above 15, loop start (read as bytes) beyond
  // the sample. Files that are not modules tend to collect points here.
  std::uint32_t SuspicionScore() const;

private:
  static std::uint16_t BigEndianWord(const std::uint8_t (&word)[2]) {
    return static_cast<std::uint16_t>((word[0] << 8) | word[1]);
  }
};
static_assert(sizeof(AmigaSampleDiskHeader) == 30);

// Reads a sample header (a short read gives an all-zero header and does not move), resets the slot for
// the MOD type and converts length, finetune, volume, loop and name into it. Returns the suspicion score.
std::uint32_t ConvertAmigaSampleHeader(zrk::IO::FileReader& file, AmigaSampleDiskHeader& header, SampleRecord& sample,
                                       std::array<char, 32>& name, bool fourChannels);

// How many of the 256 four-channel cells have bits set in byte 0 that a period and instrument never use.
std::uint32_t CountBadModCells(std::span<const std::uint8_t, 1024> cells, bool has31Samples);

// Whether the 256 four-channel cells read as notes: some hold a period of the note table, and at least
// four times as many as the cells no tracker writes (bits above period and instrument, or a period
// off the table). Small sample values make periods near 0, 256 and 512, nearly all off the table.
bool ModCellsPlayNotes(std::span<const std::uint8_t, 1024> cells);

// Reads the next 1024 bytes; true when they look like pattern data (at most `threshold` bad cells).
bool LooksLikeModPatternBlock(zrk::IO::FileReader& file, std::uint32_t threshold, bool has31Samples);

// How many patterns the file stores, from the order list, the file length and the sample sizes, with
// the reader at the start of the pattern data (where it is left). Cuts the order list to `songLength`
// entries, may turn a four-channel file into an eight-channel one (`channels`), and may turn order
// entries 254 and 255 into skip and end markers.
std::uint16_t DeduceModPatternCount(zrk::IO::FileReader& file, OrderSequence& orders, std::uint32_t songLength,
                                    std::uint64_t sampleBytes, std::uint16_t& channels, std::uint64_t modsGraveTotal,
                                    bool alwaysCheck);

// The order list becomes min(count, 128) entries; a byte equal to `endValue` gives the end marker and
// one equal to `skipValue` the skip marker (values above 255 never match).
void ReadOrderListFromBytes(OrderSequence& orders, std::span<const std::uint8_t> bytes, std::uint32_t count,
                            std::uint16_t endValue, std::uint16_t skipValue);

}  // namespace Korvane
