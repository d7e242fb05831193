// Limits of the module model that every loader, the engine and the mixer rely on. Counts read from
// files are clamped to these before anything is allocated.
#pragma once

#include <cstdint>

namespace Korvane {

inline constexpr std::uint16_t MaxSampleSlots = 4000;  // slots 1..3999; slot 0 stays unused
inline constexpr std::uint16_t MaxSamples = 3999;
inline constexpr std::uint16_t MaxInstrumentSlots = 256;  // slots 1..255; slot 0 stays unused
inline constexpr std::uint16_t MaxInstruments = 255;
inline constexpr std::uint16_t MaxPatternChannels = 127;
inline constexpr std::uint16_t MaxPlayingChannels = 256;  // pattern channels, then background voices
inline constexpr std::uint16_t MaxMixPlugins = 250;
inline constexpr std::uint32_t MaxPatternRows = 1024;
inline constexpr std::uint8_t MaxSequences = 50;
inline constexpr std::uint32_t MaxSampleFrames = 0x10000000;
inline constexpr std::uint32_t MaxNameLength = 32;  // sample and instrument names

// Channel number that names no channel record: no background voice was free, or a note plays
// outside the channel records.
inline constexpr std::uint16_t ChannelIndexInvalid = 0xFFFF;

// Pattern number that never names a pattern; order-list markers.
inline constexpr std::uint16_t PatternIndexInvalid = 0xFFFF;
inline constexpr std::uint16_t OrderIndexInvalid = 0xFFFF;

}  // namespace Korvane
