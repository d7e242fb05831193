// The sample data of MO3 files: raw, delta and delta-prediction packed data, MPEG audio, OPL patches
// and Ogg Vorbis (also with a header shared between samples). The MO3 reader calls these.
#pragma once

#include <cstdint>
#include <vector>

#include "soundlib/loaders/MO3Structures.hpp"
#include "soundlib/samples/OggPageMap.hpp"
#include "zrk/io_read/filereader.hpp"

namespace Korvane {

class CSoundFile;

struct MO3SampleDecoding {
  // Per sample slot, the Ogg Vorbis chunk kept for the Vorbis pass (empty readers otherwise).
  std::vector<zrk::IO::FileReader> vorbisChunks;
  // Whether the file ends inside each chunk, or holds it whole.
  std::vector<OggDataEnd> vorbisChunkEnds;
  std::vector<std::uint16_t> vorbisHeaderSizes;
  std::vector<std::int16_t> sharedHeaderOffsets;
  bool unsupportedCodec = false;
};

// Reads the data of sample `slot` as its record says, from the file's position (raw or packed data
// follows the music data in sample order); Vorbis data is kept for the Vorbis pass.
void ReadMO3SampleData(CSoundFile& sndFile, std::uint16_t slot, const MO3Sample& record, std::int16_t sharedHeader,
                       zrk::IO::FileReader& file, MO3SampleDecoding& decoding);

// Decodes the kept Vorbis chunks into their samples.
void DecodeMO3VorbisSamples(CSoundFile& sndFile, MO3SampleDecoding& decoding);

}  // namespace Korvane
