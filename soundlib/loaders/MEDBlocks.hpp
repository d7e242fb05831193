// MED blocks and their commands: what the MED reader needs to turn the blocks of one song into
// patterns, and the conversion of MED tempo values, which it also uses for the song's tempo.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "zrk/io_read/filereader.hpp"

namespace Korvane {

class CSoundFile;

// How a song's tempo values are to be read.
struct MEDTempoMode {
  bool eightChannels = false;  // OctaMED's eight-channel mode: tempo values 1..10 are fixed BPMs
  bool bpmMode = false;        // tempo counts beats of `rowsPerBeat` rows
  std::uint32_t rowsPerBeat = 4;
};

// A MED tempo value as BPM x 10000.
std::uint32_t ConvertMEDTempo(std::uint32_t tempo, const MEDTempoMode& mode);

// What the blocks of one song need from the song.
struct MEDSongBlocks {
  std::uint32_t blockArrayOffset = 0;
  std::uint16_t blockCount = 0;
  std::uint16_t patternBase = 0;  // pattern number of the song's first block
  char version = '0';             // MMD version digit
  int noteOffset = 48;            // added to every stored note
  bool hexVolumes = false;
  bool octaveWrap = true;  // notes above B-6 wrap down, as MED's Amiga player did
  MEDTempoMode tempo;
};

// What reading the blocks of one song gives the reader.
struct MEDBlocksResult {
  bool needsInstruments = false;  // a note above 84 under the octave-wrap rule
  // A block longer than a pattern can be continues in further patterns, listed here in play order
  // under the block's own pattern; the order lists must play them right after it.
  std::map<std::uint16_t, std::vector<std::uint16_t>> continuations;
  std::uint32_t patternCount = 0;  // patterns from patternBase on that the blocks took
};

// Reads the song's blocks into patterns patternBase .., and continuation patterns after them.
MEDBlocksResult ReadMEDBlocks(CSoundFile& sndFile, zrk::IO::FileReader& file, const MEDSongBlocks& song,
                              bool loadPatterns);

}  // namespace Korvane
