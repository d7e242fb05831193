// Notes the patterns a reader made shorter than they declare, because their data cannot hold the
// declared rows, so that one message reports them all. Used by the readers whose pattern data
// bounds its own row count.
#pragma once

#include <cstdint>

#include "soundlib/Sndfile.hpp"
#include "zrk/format/format_message.hpp"

namespace Korvane {

class ShortenedPatterns {
public:
  // The rows a pattern keeps: its declared rows, at most the rows its data can hold. A pattern that
  // keeps fewer is noted.
  std::uint32_t Keep(std::uint32_t pattern, std::uint32_t declaredRows, std::uint64_t rowsHeld) {
    if (rowsHeld >= declaredRows)
      return declaredRows;
    if (m_count++ == 0)
      m_first = pattern;
    return static_cast<std::uint32_t>(rowsHeld);
  }

  void Report(CSoundFile& sndFile) const {
    if (m_count == 1)
      sndFile.AddToLog(
          LogWarning, zrk::format_message("Pattern {} is truncated: only the rows its data holds were kept.", m_first));
    else if (m_count > 1)
      sndFile.AddToLog(LogWarning, zrk::format_message("{} patterns are truncated, the first is pattern {}: only the "
                                                       "rows their data holds were kept.",
                                                       m_count, m_first));
  }

private:
  std::uint32_t m_count = 0;
  std::uint32_t m_first = 0;
};

}  // namespace Korvane
