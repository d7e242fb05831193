// Text and highlight strings of pattern cells, as a tracker prints them: one field of a cell, or a
// whole cell fitted to a width. The module object behind every opened module forwards its pattern
// text queries here; views and the player's pattern line colour cells from the highlight string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "libkorvane/libkorvane.hpp"

namespace Korvane {
class CSoundFile;
}

namespace korvane {

// The widest cell text: wider than any display line, and small enough that padding to it costs
// nothing worth counting (a width of 2^40 would ask for terabytes).
constexpr std::size_t MaxCellWidth = 65536;

// Highlight classes, one per character of a text:
//   n note, m special note (parameter control, fade, cut, off), i instrument, u volume command,
//   v volume value, e effect command, f effect parameter, . empty field, space separator.
//
// One field of a cell: (text, highlight); two empty texts when pattern, row, channel or field does
// not address a cell.
std::pair<std::string, std::string> format_and_highlight_pattern_row_channel_command(const Korvane::CSoundFile& sndFile,
                                                                                     std::int32_t pattern,
                                                                                     std::int32_t row,
                                                                                     std::int32_t channel, int field);

// A whole cell "C-5 01v40 A0F" (with highlight "nnn iiuvv eff"). A width of 0 gives every column;
// otherwise columns that do not fit are left out, the texts are cut to the width and, with pad,
// filled up with spaces to it. An invalid address gives width spaces with pad, else empty texts.
// A width above `MaxCellWidth` throws "invalid width".
std::pair<std::string, std::string> format_and_highlight_pattern_row_channel(const Korvane::CSoundFile& sndFile,
                                                                             std::int32_t pattern, std::int32_t row,
                                                                             std::int32_t channel, std::size_t width,
                                                                             bool pad);

}  // namespace korvane
