// The data the own format adds to IT-structured files: the "SKRZ" block of song properties (read by
// the IT, XM and MO3 readers after the instrument properties) and the serialised block at the end of
// an own-format file with its tunings, instrument-to-tuning map, extra order lists and pattern
// extras (read by the IT and MO3 readers).
#pragma once

#include <cstdint>
#include <istream>

#include "zrk/io_read/filereader.hpp"
#include "zrk/string/charset.hpp"

namespace Korvane {

class CSoundFile;

// Reads the "SKRZ" block at the reader's position into the module's song properties. False, with
// the reader unmoved, when the block is not there. When it is and `present` is given, *present is
// set. Entries are read until the data look like something else; the reader then stands before the
// serialised own-format data when that follows. With `ignoreChannelCount` the stored channel count
// is not applied.
bool ReadSongPropertyChunks(CSoundFile& sndFile, zrk::IO::FileReader& file, bool ignoreChannelCount,
                            bool* present = nullptr);

// Reads the serialised own-format block that starts at the reader's position and runs to the end of
// the file. `cwtv` is the created-with word of the IT header, which selects the block's layout.
// Problems are logged; nothing is returned.
void ReadZRKMSongData(CSoundFile& sndFile, zrk::IO::FileReader& file, std::uint16_t cwtv);

// The instrument-to-tuning map read into the module's instruments and tuning set.
void ReadInstrumentTuningMap(std::istream& in, CSoundFile& sndFile, CharEncoding nameEncoding, bool layoutA);

}  // namespace Korvane
