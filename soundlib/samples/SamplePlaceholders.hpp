// Reader slots for sample and instrument formats that this library does not decode. They keep the
// chains of readers (sample files, instrument files, WAV payloads, MO3 samples) in their order: each
// answers that the input is not its format, so the chain goes on with its next reader.
#pragma once

#include <cstdint>

#include "zrk/io_read/filereader.hpp"

namespace Korvane {

class CSoundFile;

// Tried right after the BRR reader; touches nothing.
bool ImportPlaceholderSampleFileA(CSoundFile& sndFile, std::uint16_t sample, zrk::IO::FileReader& file);
// Tried after the MP3 reader (sample files, WAV payloads, MO3 samples); touches nothing.
bool ImportPlaceholderSampleFileB(CSoundFile& sndFile, std::uint16_t sample, zrk::IO::FileReader& file,
                                  bool keepSettings);
// Tried before the Vorbis reader; leaves the reader at position 0 for it.
bool ImportPlaceholderSampleFileC(CSoundFile& sndFile, std::uint16_t sample, zrk::IO::FileReader& file);
// Tried after the GF1 patch reader; touches nothing.
bool ImportPlaceholderInstrumentFile(CSoundFile& sndFile, std::uint16_t instrument, zrk::IO::FileReader& file);

}  // namespace Korvane
