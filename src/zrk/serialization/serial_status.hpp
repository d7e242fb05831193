// Status levels and flags shared by `SerialWriter` and `SerialReader`: each problem sets one flag
// and raises the level; users test the level (below `SerialLevel::Failure` to go on).
#pragma once

#include <cstdint>

namespace Korvane {

namespace SerialLevel {
inline constexpr std::uint8_t Warning = 0x1;
inline constexpr std::uint8_t Failure = 0x2;
}  // namespace SerialLevel

namespace SerialStatus {
// Warnings.
inline constexpr std::uint32_t NoEntries = 0x1;
inline constexpr std::uint32_t ZeroIdSize = 0x2;
inline constexpr std::uint32_t NewerVersion = 0x4;
// Failures.
inline constexpr std::uint32_t MapUnreachable = 0x100;
inline constexpr std::uint32_t BadMagic = 0x200;
inline constexpr std::uint32_t MapReadFailed = 0x400;
inline constexpr std::uint32_t ValueTooLarge = 0x800;
inline constexpr std::uint32_t IdMismatch = 0x1000;
inline constexpr std::uint32_t TooManyEntries = 0x2000;
inline constexpr std::uint32_t DataBeforeStart = 0x4000;
inline constexpr std::uint32_t EntryTooLarge = 0x10000;
inline constexpr std::uint32_t IdSizeMismatch = 0x20000;
inline constexpr std::uint32_t EntryLimitReached = 0x80000;
inline constexpr std::uint32_t PositionWentBack = 0x100000;
inline constexpr std::uint32_t StreamUnusable = 0x1000000;
}  // namespace SerialStatus

// Entry id size meaning "ids of varying length".
inline constexpr std::uint16_t SerialVaryingIdSize = 0xFFFF;
// Entry size meaning "not known".
inline constexpr std::uint32_t SerialUnknownSize = 0xFFFFFFFF;
// Readers refuse objects with more entries than this.
inline constexpr std::uint64_t SerialMaxReadableEntries = 16000;
// The writer closes an object at this many entries.
inline constexpr std::uint32_t SerialMaxWrittenEntries = 16383;

}  // namespace Korvane
