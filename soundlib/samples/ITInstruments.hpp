// Reading stored IT instruments into the model: one instrument in either IT instrument layout (with
// the extended sample map and the own format's "MSNI" plug-in chunk), and the own format's map from
// instruments to the tunings they use. The IT reader, the ITI instrument import and the own-format
// song data reader call these.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <span>

#include "soundlib/model/ModInstrument.hpp"
#include "soundlib/model/ModLimits.hpp"
#include "soundlib/model/ModuleType.hpp"
#include "soundlib/model/TuningSet.hpp"
#include "zrk/io_read/filereader.hpp"
#include "zrk/log/log.hpp"
#include "zrk/string/charset.hpp"

namespace Korvane {

class CSoundFile;

// Reads one instrument at the reader's position. Tracker versions below 0x200 stored the old
// layout, later ones the current layout with its optional extension. Returns the bytes consumed;
// 0 when an old-layout instrument is cut short (the record is then left as it was).
std::uint32_t ReadITInstrument(zrk::IO::FileReader& file, InstrumentRecord& instrument, std::uint16_t version,
                               ModuleType moduleType);
std::uint32_t ReadITInstrument(const CSoundFile& sndFile, zrk::IO::FileReader& file, InstrumentRecord& instrument,
                               std::uint16_t version);

// What the tuning map reader touches of a module: its instrument slots (slot 0 unused), its tuning
// set and a way to report problems. `createTwelveTone` makes the standard equal-tempered tuning
// under a given name.
struct TuningMapTarget {
  std::span<std::unique_ptr<InstrumentRecord>> instruments;
  std::uint16_t instrumentCount = 0;
  TuningSet& tunings;
  std::function<std::unique_ptr<Tuning>(const zrk::ustring& name)> createTwelveTone;
  std::function<void(LogLevel level, const zrk::ustring& text)> log;  // may be empty
};

// Reads the instrument-to-tuning map of the own format's song data and attaches the tunings by name.
// Layout A (older files) stores 32-bit counts and lengths, layout B 16-bit counts and 8-bit lengths.
void ReadInstrumentTuningMap(std::istream& in, TuningMapTarget target, CharEncoding nameEncoding, bool layoutA);

}  // namespace Korvane
