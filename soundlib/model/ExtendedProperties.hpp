// Extension blocks of tagged instrument properties: the fields that classic instrument formats
// cannot hold (swings, filter, MIDI and plug-in routing, pitch envelope, long envelopes), each
// stored under a four-character code. The ITI and XI readers read the per-instrument block after
// a single instrument; the IT, XM and MO3 readers read the song-level block after their
// instruments. Unknown or malformed entries are skipped, never reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "soundlib/model/ModInstrument.hpp"
#include "zrk/io_read/chunkreader.hpp"
#include "zrk/io_read/filereader.hpp"

namespace Korvane {

class CSoundFile;

// A property code as a little-endian read of its four stored bytes gives it: the file holds the
// characters in reverse reading order, so "FO.." is stored as "..OF".
constexpr std::uint32_t PropertyCode(const char (&readingOrder)[5]) { return zrk::IO::magic_be(readingOrder); }

// The code that ends a song-level block: the song-properties block that follows it.
inline constexpr std::uint32_t kSongPropertiesCode = PropertyCode("ZRKS");

// Stores one value of `size` bytes; false (and possibly nothing read) for a null instrument, an
// unknown code, a size above the code's limit or too few bytes left. On true exactly `size` bytes
// were consumed.
bool ReadInstrumentPropertyField(InstrumentRecord* instrument, std::uint32_t code, std::uint16_t size,
                                 zrk::IO::FileReader& reader);
// As ReadInstrumentPropertyField, but always consumes the entry: unreadable values and the sample
// map are skipped, and the old packed flags are turned into envelope flags.
void ApplyInstrumentPropertyField(InstrumentRecord* instrument, std::uint32_t code, std::uint16_t size,
                                  zrk::IO::FileReader& reader);
// Reads the entry's 16-bit size and applies the entry only when that many bytes remain.
void ReadInstrumentPropertyEntry(InstrumentRecord* instrument, std::uint32_t code, zrk::IO::FileReader& reader);

// The block after a single instrument; nothing happens without its magic.
void LoadInstrumentExtensionBlock(InstrumentRecord* instrument, zrk::IO::FileReader& reader);
// The block after a song's instruments, one value per existing instrument for each code. False
// when the magic is missing; otherwise stops before the next block's code with the position on it.
bool LoadSongInstrumentExtensions(CSoundFile& sndFile, zrk::IO::FileReader& reader);

// Loop, sustain and release indices brought inside the point array, so that playback can index
// the points whatever an extension block said.
void ClampEnvelopeIndices(Envelope& envelope);

// The writers produce the layouts the readers take: every property of the instrument except the
// old packed flags and the sample map (which the readers never apply).
std::vector<std::byte> WriteInstrumentExtensionBlock(const InstrumentRecord& instrument);
std::vector<std::byte> WriteSongInstrumentExtensions(const CSoundFile& sndFile);

}  // namespace Korvane
