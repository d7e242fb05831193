// The fixed records of MO3 files: the song header, the instrument with its envelopes and the sample
// record, as the music data stores them. Read by the MO3 reader and its sample decoders.
#pragma once

#include <cstdint>

#include "soundlib/model/DiskFields.hpp"

namespace Korvane {

// Counts and flags are stored little-endian, and the size assertion holds only with no padding
// between fields: 1 + 6×2 + 2 + 4 + 3 + 64 + 64 + 16 + 256 makes 422. So the record can be read
// straight from the file's bytes.
struct MO3FileHeader {
  enum Flags : std::uint32_t {
    LinearSlides = 0x01,
    IsS3M = 0x02,
    S3MFastSlides = 0x04,
    IsMTM = 0x08,
    S3MAmigaLimits = 0x10,
    IsMOD = 0x80,
    IsIT = 0x100,
    InstrumentMode = 0x200,
    ITCompatGxx = 0x400,  // set: linked tone portamento off
    ITOldFX = 0x800,      // set: new effects
    PredecessorMode = 0x10000,
    ModVBlank = 0x80000,
    HasPlugins = 0x100000,
    ExtFilterRange = 0x200000,
  };

  std::int8_t numChannels;
  uint16le numOrders;
  uint16le restartPos;
  uint16le numPatterns;
  uint16le numTracks;
  uint16le numInstruments;
  uint16le numSamples;
  std::uint8_t defaultSpeed;
  std::uint8_t defaultTempo;
  uint32le flags;
  std::uint8_t globalVol;
  std::uint8_t panSeparation;
  std::int8_t sampleVolume;
  std::uint8_t chnVolume[64];
  std::uint8_t chnPan[64];
  std::uint8_t sfxMacros[16];
  std::uint8_t fixedMacros[128][2];
};
static_assert(sizeof(MO3FileHeader) == 422);

struct MO3Envelope {
  enum Flags : std::uint8_t { Enabled = 0x01, Sustain = 0x02, Loop = 0x04, Filter = 0x10, Carry = 0x20 };

  std::uint8_t flags;
  std::uint8_t numNodes;
  std::uint8_t sustainStart;
  std::uint8_t sustainEnd;
  std::uint8_t loopStart;
  std::uint8_t loopEnd;
  // The 6 flag and index bytes are followed by 25 points of 4 bytes each, which gives the 106
  // asserted below.
  struct Node {
    uint16le tick;
    int16le value;
  } points[25];
};
static_assert(sizeof(MO3Envelope) == 106);

struct MO3Instrument {
  enum Flags : std::uint32_t { PlayOnMIDI = 0x01 };

  uint32le flags;
  // One 4-byte entry for each of 120 notes, 480 of the instrument's 826 bytes.
  struct KeyMap {
    uint16le note;
    uint16le sample;
  } sampleMap[120];
  MO3Envelope volEnv;
  MO3Envelope panEnv;
  MO3Envelope pitchEnv;
  std::uint8_t vibrato[4];  // XM auto-vibrato: type, sweep, depth, rate
  uint16le fadeOut;
  std::uint8_t midiChannel;
  std::uint8_t midiBank;
  std::uint8_t midiPatch;
  std::uint8_t midiBend;
  std::uint8_t globalVol;
  uint16le panning;
  std::uint8_t nna;
  std::uint8_t pps;
  std::uint8_t ppc;
  std::uint8_t dct;
  std::uint8_t dca;
  uint16le volSwing;
  uint16le panSwing;
  std::uint8_t cutoff;
  std::uint8_t resonance;
};
static_assert(sizeof(MO3Instrument) == 826);

// The record is 41 bytes, an odd size. The assertion checks that the field types add no padding,
// so records laid end to end line up.
struct MO3Sample {
  enum Flags : std::uint16_t {
    Sixteen = 0x01,
    Loop = 0x10,
    PingPongLoop = 0x20,
    Sustain = 0x100,
    PingPongSustain = 0x200,
    Stereo = 0x400,
    // The top four bits hold a single compression kind as a number, not separate flags. SharedOgg
    // (0x7000) shares bits with Delta and CompressionOgg, so test Compression() for equality,
    // never bit by bit.
    CompressionMask = 0xF000,
    CompressionMPEG = 0x1000,
    Delta = 0x2000,
    CompressionOgg = 0x3000,
    DeltaPrediction = 0x4000,
    SharedOgg = 0x7000,
    OPLInstrument = 0x8000,
  };

  uint32le freqFinetune;
  std::int8_t transpose;
  std::uint8_t defaultVolume;
  uint16le panning;
  uint32le length;
  uint32le loopStart;
  uint32le loopEnd;
  uint16le flags;
  std::uint8_t vibType;
  std::uint8_t vibSweep;
  std::uint8_t vibDepth;
  std::uint8_t vibRate;
  std::uint8_t globalVol;
  uint32le sustainStart;
  uint32le sustainEnd;
  // Negative means the sample reuses the data of slot number plus this value. Zero means raw PCM
  // follows for an uncompressed sample, and nothing is read for a compressed kind. Positive is the
  // packed chunk's length.
  int32le compressedSize;
  uint16le encoderDelay;  // MPEG: decoded bytes to drop; shared-header Vorbis: the header's size

  std::uint16_t Compression() const { return flags & CompressionMask; }
};
static_assert(sizeof(MO3Sample) == 41);

}  // namespace Korvane
