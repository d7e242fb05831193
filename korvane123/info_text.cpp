// Field, size and time texts; see info_text.hpp.
#include "korvane123/info_text.hpp"

#include <cmath>

#include "zrk/format/number_text.hpp"
#include "zrk/string/string_utils.hpp"

namespace korvane123 {

void write_fields(textout& log, const std::vector<info_field>& fields) {
  constexpr std::size_t label_width = 11;
  for (const auto& [label, value] : fields) {
    zrk::ustring padded = label;
    if (padded.size() < label_width)
      padded.append(label_width - padded.size(), '.');
    else
      padded.resize(label_width);
    zrk::ustring text = value;
    if (!text.empty() && text.back() == '\n')
      text.pop_back();
    // Appended, not a literal + temporary, which makes g++ 12 warn in Release of an overlapping copy.
    zrk::ustring continuation("\n");
    continuation.append(label_width, ' ').append(": ");
    text = zrk::string_replace_all(text, "\n", continuation);
    log << padded << ": " << text << lf;
  }
}

zrk::ustring format_byte_size(std::uint64_t bytes) {
  static const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB"};
  std::size_t unit = 0;
  while (bytes > 9999 && unit < 5) {
    bytes /= 1000;
    ++unit;
  }
  return zrk::string_to_ustring(zrk::to_decimal_text(bytes)) + units[unit];
}

zrk::ustring format_time(double seconds) {
  const double milliseconds = std::trunc(seconds * 1000.0);
  // A position is never negative; the guard keeps a damaged value from an undefined conversion.
  const std::int64_t ms = (milliseconds > 0.0 && milliseconds < 9.0e18) ? static_cast<std::int64_t>(milliseconds) : 0;
  zrk::ustring text;
  if (ms >= 3600000)
    text += zrk::string_to_ustring(zrk::to_decimal_text(ms / 3600000)) + ":";
  text += zrk::to_dec2_text((ms / 60000) % 60) + ":" + zrk::to_dec2_text((ms / 1000) % 60) + ".";
  zrk::ustring millis = zrk::string_to_ustring(zrk::to_decimal_text(ms % 1000));
  text += zrk::ustring(3 - millis.size(), '0') + millis;
  return text;
}

zrk::ustring align_right(char pad, std::size_t width, const zrk::ustring& text) {
  if (text.size() >= width)
    return text;
  return zrk::ustring(width - text.size(), pad) + text;
}

}  // namespace korvane123
