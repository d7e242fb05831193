// Text and highlight strings of pattern cells: one field, or a whole cell fitted to a width.
// Called by the library interface's pattern queries.
#include "libkorvane/pattern_text.hpp"

#include "soundlib/Sndfile.hpp"
#include "zrk/format/number_text.hpp"
#include "zrk/string/encoding.hpp"

namespace korvane {

namespace {

using Korvane::PatternCell;
using text_pair = std::pair<std::string, std::string>;

// The addressed cell, or null when pattern, row or channel lies outside the module.
const PatternCell* find_cell(const Korvane::CSoundFile& sndFile, std::int32_t pattern, std::int32_t row,
                             std::int32_t channel) {
  if (pattern < 0 || pattern > 0xFFFF || row < 0 || channel < 0)
    return nullptr;
  const auto& patterns = sndFile.m_Patterns;
  if (!patterns.IsValidIndex(static_cast<std::uint16_t>(pattern)))
    return nullptr;
  const Korvane::Pattern& cells = patterns[static_cast<std::uint16_t>(pattern)];
  const std::uint16_t channels = sndFile.GetNumChannels();
  if (static_cast<std::uint32_t>(row) >= cells.GetNumRows() || channel >= channels)
    return nullptr;
  // The cell store is sized by the channel count at allocation; never read past it.
  const std::size_t index = static_cast<std::size_t>(row) * channels + static_cast<std::size_t>(channel);
  if (index >= cells.GetCells().size())
    return nullptr;
  return &cells.GetCells()[index];
}

std::string hex2(std::uint8_t value) { return zrk::ustring_bytes(zrk::to_hex2_text(value)); }

// A letter (or blank) before the two digits. Built by appending: a character put in front of a
// temporary string makes g++ 12 warn in Release of an overlapping copy that cannot happen.
std::string lead_and_hex2(char lead, std::uint8_t value) { return std::string(1, lead).append(hex2(value)); }

char hex_digit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

// A parameter-control event keeps a 12-bit value in its effect command and parameter.
unsigned pc_value(const PatternCell& cell) {
  return ((static_cast<unsigned>(Korvane::ToUnderlying(cell.command)) << 8) | cell.param) & 0xFFF;
}

// Every character of the text gets the class: a tuning's note names are not three characters long.
text_pair classified(std::string text, char highlight) {
  std::string classes(zrk::utf8_character_count(text), highlight);
  return {std::move(text), std::move(classes)};
}

text_pair note_field(const Korvane::CSoundFile& sndFile, const PatternCell& cell) {
  if (cell.IsNote())
    return classified(sndFile.GetNoteName(cell.note, cell.instr), 'n');
  if (cell.note >= Korvane::NotePcSmooth)  // parameter control, fade, cut, off
    return classified(sndFile.GetNoteName(cell.note, cell.instr), 'm');
  return {"...", "..."};
}

text_pair instrument_field(const PatternCell& cell) {
  if (cell.instr != 0)
    return {hex2(cell.instr), "ii"};
  return {"..", ".."};
}

text_pair volume_command_field(const Korvane::FormatLimits& specs, const PatternCell& cell) {
  if (!cell.IsPcNote() && cell.volcmd != Korvane::VolumeEffectType::None)
    return {std::string(1, specs.GetVolumeEffectLetter(cell.volcmd)), "u"};
  return {" ", " "};
}

text_pair effect_command_field(const Korvane::FormatLimits& specs, const PatternCell& cell) {
  if (cell.IsPcNote())
    return {std::string(1, hex_digit(pc_value(cell) >> 8)), "e"};
  if (cell.command != Korvane::EffectType::None)
    return {std::string(1, specs.GetEffectLetter(cell.command)), "e"};
  return {".", "."};
}

text_pair volume_field(const PatternCell& cell) {
  if (cell.IsPcNote() || cell.volcmd != Korvane::VolumeEffectType::None)
    return {hex2(cell.vol), "vv"};
  return {"..", ".."};
}

text_pair parameter_field(const PatternCell& cell) {
  if (cell.IsPcNote() || cell.command != Korvane::EffectType::None)
    return {hex2(cell.param), "ff"};
  return {"..", ".."};
}

void append(text_pair& to, const text_pair& part) {
  to.first += part.first;
  to.second += part.second;
}

}  // namespace

text_pair format_and_highlight_pattern_row_channel_command(const Korvane::CSoundFile& sndFile, std::int32_t pattern,
                                                           std::int32_t row, std::int32_t channel, int field) {
  const PatternCell* cell = find_cell(sndFile, pattern, row, channel);
  if (cell == nullptr)
    return {};
  const Korvane::FormatLimits& specs = sndFile.GetModSpecifications();
  switch (field) {
  case KORVANE_COMMAND_NOTE: return note_field(sndFile, *cell);
  case KORVANE_COMMAND_INSTRUMENT: return instrument_field(*cell);
  case KORVANE_COMMAND_VOLUMEEFFECT: return volume_command_field(specs, *cell);
  case KORVANE_COMMAND_EFFECT: return effect_command_field(specs, *cell);
  case KORVANE_COMMAND_VOLUME: return volume_field(*cell);
  case KORVANE_COMMAND_PARAMETER: return parameter_field(*cell);
  default: return {};
  }
}

text_pair format_and_highlight_pattern_row_channel(const Korvane::CSoundFile& sndFile, std::int32_t pattern,
                                                   std::int32_t row, std::int32_t channel, std::size_t width,
                                                   bool pad) {
  if (width > MaxCellWidth)
    throw korvane::exception("invalid width");
  const PatternCell* cell = find_cell(sndFile, pattern, row, channel);
  if (cell == nullptr) {
    if (pad)
      return {std::string(width, ' '), std::string(width, ' ')};
    return {};
  }
  const Korvane::FormatLimits& specs = sndFile.GetModSpecifications();
  const auto fits = [width](std::size_t columns) { return width == 0 || width >= columns; };

  text_pair result = note_field(sndFile, *cell);
  if (fits(6)) {
    append(result, {" ", " "});
    append(result, instrument_field(*cell));
  }
  if (fits(9)) {
    // The volume column has no separator: its letter leads its two digits.
    if (cell->IsPcNote())
      append(result, {lead_and_hex2(' ', cell->vol), " vv"});
    else if (cell->volcmd != Korvane::VolumeEffectType::None)
      append(result, {lead_and_hex2(specs.GetVolumeEffectLetter(cell->volcmd), cell->vol), "uvv"});
    else
      append(result, {" ..", " .."});
  }
  if (fits(13)) {
    append(result, {" ", " "});
    if (cell->IsPcNote()) {
      const unsigned value = pc_value(*cell);
      append(result, {{hex_digit(value >> 8), hex_digit(value >> 4), hex_digit(value)}, "eff"});
    } else if (cell->command != Korvane::EffectType::None) {
      append(result, {lead_and_hex2(specs.GetEffectLetter(cell->command), cell->param), "eff"});
    } else {
      append(result, {"...", "..."});
    }
  }
  if (width == 0)
    return result;
  // Cut and filled by characters: a tuning's note names may hold multi-byte characters, and a cut
  // inside one leaves a stray lead byte that takes the bytes after it along.
  for (std::string* text : {&result.first, &result.second}) {
    text->resize(zrk::utf8_prefix_bytes(*text, width));
    const std::size_t characters = zrk::utf8_character_count(*text);
    if (pad && characters < width)
      text->append(width - characters, ' ');
  }
  return result;
}

}  // namespace korvane
