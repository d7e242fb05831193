// What a Vorbis set-up header makes the decoder allocate (its codebook tables, the look-up tables of
// its residues and the records of its floors, residues and mappings) and how much work its floors,
// residues and coupling steps make of each frame, read from the header before the decoder sees it.
// The Vorbis decoder charges the memory to the load before it opens a stream, and bounds the frames
// it decodes by the work.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace Korvane {

// While it builds a codebook's decode tables the decoder keeps 12 bytes per used entry on the stack:
// 2^20 entries (12 MB) overflow a thread's stack from a set-up of a few bytes. Encoders use at most
// 6,561 entries in a codebook.
inline constexpr std::uint32_t MaxVorbisCodebookEntries = 1u << 16;

// How many values a codebook's value table of lookup type 1 holds: the largest r with
// r^dimensions <= entries, shared by every dimension (0 without dimensions).
std::uint64_t VorbisLatticeSide(std::uint32_t entries, std::uint32_t dimensions);

// What a set-up makes the decoder spend.
struct VorbisSetupCost {
  // The bytes it allocates for the set-up: while it reads the header and while it builds the decode
  // tables from it.
  std::uint64_t memory = 0;
  // The work of decoding a frame, in frames of a plain stereo stream: more for floors of type 0,
  // coupling steps and residues that the decoder goes through even where it reads no bit (at most
  // about 40, for floors of type 0 of order 255, 256 coupling steps and residues of 8 stages over
  // partitions of one value).
  std::uint32_t frameWork = 1;
};

// What reading a set-up header found: its cost; or that the decoder would not read the header either
// (it is malformed: damaged, or cut short); or that the decoder would spend too much on it: a codebook
// has more used entries than `MaxVorbisCodebookEntries`, a codebook with entries has a lattice of no
// dimensions, or a residue of type 0 has a stage codebook of no dimensions or of more than its
// partitions hold values.
enum class VorbisSetupVerdict : std::uint8_t { Read, Malformed, TooDear };
struct VorbisSetupReading {
  VorbisSetupVerdict verdict = VorbisSetupVerdict::Malformed;
  VorbisSetupCost cost;  // when read
};

// The cost of the set-up header `packet` of a stream of `channels` channels.
VorbisSetupReading ReadVorbisSetupCost(std::span<const std::uint8_t> packet, unsigned channels);

}  // namespace Korvane
