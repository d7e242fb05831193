// Shared pieces of the Amiga module family readers: tag table, sample headers, pattern plausibility,
// pattern-count deduction and order lists.
#include "soundlib/loaders/ModLoaderTools.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "soundlib/model/ModPeriodTable.hpp"
#include "zrk/string/control_characters.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// Stray bytes files carry past their end, or the last few they lack (the corpus's four-channel files
// carry up to 9).
constexpr std::uint64_t kModLengthSlack = 16;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
std::uint16_t DigitValue(char c) { return static_cast<std::uint16_t>(c - '0'); }

bool TagIs(std::span<const char, 4> tag, const char (&text)[5]) { return std::memcmp(tag.data(), text, 4) == 0; }

template <std::size_t N>
bool TagIsAnyOf(std::span<const char, 4> tag, const char* const (&texts)[N]) {
  return std::any_of(std::begin(texts), std::end(texts),
                     [&tag](const char* text) { return std::memcmp(tag.data(), text, 4) == 0; });
}

}  // namespace

bool IdentifyModTag(std::span<const char, 4> tag, ModTagMatch& match) {
  static const char* const kProTracker[] = {"M.K.", "M!K!", "PATT", "NSMS", "LARD"};
  static const char* const kNoiseTracker[] = {"M&K!", "FEST", "N.T."};
  if (TagIsAnyOf(tag, kProTracker)) {
    match.trackerName = "Generic ProTracker or compatible";
    match.channels = 4;
  } else if (TagIsAnyOf(tag, kNoiseTracker)) {
    match.trackerName = "NoiseTracker";
    match.isNoiseTracker = true;
    match.setsVBlank = true;
    match.channels = 4;
  } else if (TagIs(tag, "OKTA") || TagIs(tag, "OCTA")) {
    match.trackerName = "Oktalyzer";
    match.channels = 8;
  } else if (TagIs(tag, "CD81") || TagIs(tag, "CD61")) {
    match.trackerName = "Octalyser (Atari)";
    match.channels = DigitValue(tag[2]);
  } else if ((tag[0] == 'M' || tag[0] == '8') && tag[1] == 0 && tag[2] == 0 && tag[3] == 0) {
    // A demo that stores its samples as deltas and nothing else recognisable, so its headers must be clean.
    match.trackerName = "Inconexia demo (delta samples)";
    match.invalidByteThreshold = 1;
    match.channels = tag[0] == '8' ? 8 : 4;
  } else if (tag[0] == 'F' && tag[1] == 'A' && tag[2] == '0' && tag[3] >= '4' && tag[3] <= '8') {
    match.trackerName = "Digital Tracker";
    match.patternDataOffset = 1088;
    match.channels = DigitValue(tag[3]);
  } else if (((tag[0] == 'F' && tag[1] == 'L' && tag[2] == 'T') || (tag[0] == 'E' && tag[1] == 'X' && tag[2] == 'O')) &&
             tag[3] >= '4' && tag[3] <= '9') {
    match.trackerName = "Startrekker";
    match.isStartrekker = true;
    match.setsVBlank = true;
    match.channels = DigitValue(tag[3]);
  } else if (tag[0] >= '1' && tag[0] <= '9' && tag[1] == 'C' && tag[2] == 'H' && tag[3] == 'N') {
    match.trackerName = "Generic MOD-compatible Tracker";
    match.isGenericMultiChannel = true;
    match.channels = DigitValue(tag[0]);
  } else if (tag[0] >= '1' && tag[0] <= '9' && IsDigit(tag[1]) && tag[2] == 'C' && (tag[3] == 'H' || tag[3] == 'N')) {
    match.trackerName = "Generic MOD-compatible Tracker";
    match.isGenericMultiChannel = true;
    match.channels = static_cast<std::uint16_t>(DigitValue(tag[0]) * 10 + DigitValue(tag[1]));
  } else if (tag[0] == 'T' && tag[1] == 'D' && tag[2] == 'Z' && tag[3] >= '1' && tag[3] <= '9') {
    match.trackerName = "TakeTracker";
    match.channels = DigitValue(tag[3]);
  } else {
    return false;
  }
  return true;
}

std::uint32_t AmigaSampleDiskHeader::SuspicionScore() const {
  std::uint32_t score = 0;
  if (volume > 64)
    score++;
  if (finetune > 15)
    score++;
  if (LoopStart() > Length() * 2u)
    score++;
  return score;
}

std::uint32_t ConvertAmigaSampleHeader(zrk::IO::FileReader& file, AmigaSampleDiskHeader& header, SampleRecord& sample,
                                       std::array<char, 32>& name, bool fourChannels) {
  file.read_struct(header);
  sample.ResetForType(ModTypeMod);

  const std::uint16_t lengthWords = header.Length();
  if (lengthWords > 1) {
    const std::uint32_t length = lengthWords * 2u;
    sample.m_length = length;
    sample.m_finetune = static_cast<std::int8_t>(static_cast<std::uint8_t>((header.finetune & 0x0F) << 4));
    sample.m_volume = static_cast<std::uint16_t>(std::min<std::uint32_t>(header.volume, 64) * 4);

    std::uint32_t loopStart = header.LoopStart() * 2u;
    const std::uint32_t loopSpan = header.LoopLength() * 2u;
    // Some trackers wrote the loop start in bytes rather than words; take it as such when only that fits.
    if (header.LoopLength() > 1 && loopStart + loopSpan > length && header.LoopStart() + loopSpan <= length)
      loopStart = header.LoopStart();
    std::uint32_t loopEnd = loopStart + loopSpan;
    if (loopStart >= length)
      loopStart = length - 1;
    if (loopEnd <= 3 || loopEnd < loopStart || loopEnd - loopStart <= 3)
      loopStart = loopEnd = 0;
    // A tiny loop at the start of a four-channel sample is ProTracker's "one-shot" marker, not a loop.
    if (loopEnd <= 8 && loopStart == 0 && fourChannels && loopEnd < length)
      loopEnd = 0;
    else if (loopStart < loopEnd)
      sample.m_flags |= SampleFlagLoop;
    sample.m_loopStart = loopStart;
    sample.m_loopEnd = loopEnd;
  }

  const std::string text = zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, header.name);
  name.fill('\0');
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), name.size() - 1), name.begin());
  zrk::blank_c0_controls(name);
  return header.SuspicionScore();
}

std::uint32_t CountBadModCells(std::span<const std::uint8_t, 1024> cells, bool has31Samples) {
  // Bits of byte 0 above the period's high nibble; with 31 samples bit 4 carries the instrument's high bit.
  const std::uint8_t mask = has31Samples ? 0xE0 : 0xF0;
  std::uint32_t bad = 0;
  for (std::size_t cell = 0; cell < 256; cell++) {
    if (cells[cell * 4] & mask)
      bad++;
  }
  return bad;
}

bool ModCellsPlayNotes(std::span<const std::uint8_t, 1024> cells) {
  std::uint32_t notes = 0;
  std::uint32_t strays = 0;  // cells no tracker writes
  for (std::size_t cell = 0; cell < 256; cell++) {
    const std::uint8_t* bytes = &cells[cell * 4];
    const std::uint16_t period = static_cast<std::uint16_t>((bytes[0] & 0x0F) << 8 | bytes[1]);
    if (bytes[0] & 0xE0)
      strays++;
    else if (period == 0 || period == 0xFFF)
      continue;
    else if (std::find(MODPeriodTable.begin(), MODPeriodTable.end(), period) != MODPeriodTable.end())
      notes++;
    else
      strays++;
  }
  return notes != 0 && notes >= strays * 4;
}

bool LooksLikeModPatternBlock(zrk::IO::FileReader& file, std::uint32_t threshold, bool has31Samples) {
  std::array<std::uint8_t, 1024> block;
  if (file.read_raw(block).size() != block.size())
    return false;
  return CountBadModCells(block, has31Samples) <= threshold;
}

std::uint16_t DeduceModPatternCount(zrk::IO::FileReader& file, OrderSequence& orders, std::uint32_t songLength,
                                    std::uint64_t sampleBytes, std::uint16_t& channels, std::uint64_t modsGraveTotal,
                                    bool alwaysCheck) {
  std::uint32_t playedPatterns = 0;  // A: patterns the song plays
  std::uint32_t listedPatterns = 0;  // B: patterns the whole order list names
  std::uint32_t highestEntry = 0;    // C: whatever the list holds, markers included
  for (std::size_t i = 0; i < orders.size() && i < 128; i++) {
    const std::uint32_t entry = orders[i];
    if (entry <= 127) {
      if (i < songLength)
        playedPatterns = std::max(playedPatterns, entry + 1);
      listedPatterns = std::max(listedPatterns, entry + 1);
    }
    highestEntry = std::max(highestEntry, entry + 1);
  }
  orders.Resize(songLength);

  const std::uint64_t start = file.position();
  const std::uint64_t fileLength = file.length();
  const auto patternBytes = [&channels](std::uint64_t patterns) { return std::uint64_t{channels} * patterns * 256; };

  std::uint32_t count = listedPatterns;
  const std::uint64_t evenLength = fileLength & ~std::uint64_t{1};
  const std::uint64_t eightChannelEnd = start + listedPatterns * 2048ull + modsGraveTotal;
  const bool eightChannelFit = modsGraveTotal != 0 && eightChannelEnd == evenLength;
  // A Mod's Grave file cut short fits no reading; read as four channels it would play pattern data
  // as samples without a word. It takes a sign of eight channels: a four-channel reading that misses
  // the file's length by more than a few stray or missing bytes, and notes where four-channel samples
  // would begin (a four-channel file's sample data starting near silent holds no such notes).
  const auto fitsFourChannels = [&](std::uint64_t patterns) {
    const std::uint64_t end = start + patterns * 1024 + modsGraveTotal;
    return end <= fileLength + kModLengthSlack && fileLength <= end + kModLengthSlack;
  };
  const bool eightChannelCut = modsGraveTotal != 0 && eightChannelEnd > evenLength &&
                               !fitsFourChannels(playedPatterns) && !fitsFourChannels(listedPatterns);
  bool eightChannels = false;
  if (eightChannelFit || eightChannelCut) {
    // Mod's Grave wrote eight-channel patterns under a four-channel tag: where four-channel samples
    // would begin, the file holds more pattern data. Only a look: a four-channel file may end first.
    std::array<std::uint8_t, 1024> block;
    const bool blockThere =
        file.get_chunk_at(start + listedPatterns * 1024ull, block.size()).peek_raw(block).size() == block.size();
    eightChannels = blockThere && CountBadModCells(block, true) <= 16 && (eightChannelFit || ModCellsPlayNotes(block));
  }
  if (eightChannels) {
    channels = 8;
    file.note_described_end(eightChannelEnd);
  } else if (!eightChannelFit && playedPatterns != listedPatterns) {
    // Order entries past the song length may name patterns that were never saved.
    if (alwaysCheck || start + sampleBytes + patternBytes(playedPatterns) == fileLength) {
      file.seek(start + patternBytes(playedPatterns));
      count = LooksLikeModPatternBlock(file, 64, true) ? listedPatterns : playedPatterns;
      file.seek(start);
    }
  }

  if (count < highestEntry) {
    if (start + sampleBytes + patternBytes(highestEntry) == fileLength)
      return static_cast<std::uint16_t>(highestEntry);
    if (highestEntry >= 255) {
      for (std::size_t i = 0; i < orders.size(); i++) {
        if (orders[i] == 254)
          orders[i] = kOrderSkip;
        else if (orders[i] == 255)
          orders[i] = kOrderEndOfSong;
      }
    }
  }
  return static_cast<std::uint16_t>(count);
}

void ReadOrderListFromBytes(OrderSequence& orders, std::span<const std::uint8_t> bytes, std::uint32_t count,
                            std::uint16_t endValue, std::uint16_t skipValue) {
  const std::size_t entries = std::min<std::size_t>({count, 128, bytes.size()});
  orders.Resize(static_cast<std::uint32_t>(entries));
  for (std::size_t i = 0; i < entries; i++) {
    if (bytes[i] == endValue)
      orders[i] = kOrderEndOfSong;
    else if (bytes[i] == skipValue)
      orders[i] = kOrderSkip;
    else
      orders[i] = bytes[i];
  }
}

}  // namespace Korvane
