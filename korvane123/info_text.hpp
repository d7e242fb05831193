// Text helpers of the file information and status lines: labelled fields lined up under each
// other, byte sizes with units and times as [h:]mm:ss.mmm. Used by the file loop and the display.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "korvane123/textout.hpp"

namespace korvane123 {

using info_field = std::pair<zrk::ustring, zrk::ustring>;

// "Size.......: value"; continuation lines of a value start under its first character.
void write_fields(textout& log, const std::vector<info_field>& fields);

// "9999B", "10kB", "123MB": divided by 1000 while above 9999, at most down to petabytes.
zrk::ustring format_byte_size(std::uint64_t bytes);

// "01:02.500", or with hours "1:00:00.000". Negative or unreadable times show as zero.
zrk::ustring format_time(double seconds);

// The text padded on the left with the pad character to the width; never cut.
zrk::ustring align_right(char pad, std::size_t width, const zrk::ustring& text);

}  // namespace korvane123
