// The plug-in chunk reader; see PluginChunks.hpp.
#include "soundlib/loaders/PluginChunks.hpp"

#include <bit>
#include <cmath>

#include "zrk/io_read/chunkreader.hpp"

namespace Korvane {

namespace {

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// The slot a chunk id names: "FXnn" for slots 0..99, "Fnnn" for 0..999. Nothing for other ids.
std::optional<std::uint32_t> SlotChunkNumber(const std::array<std::uint8_t, 4>& id) {
  // Accepts 'F' followed by a digit or 'X' and then two digits, so "FX07" gives 7 and "F123" gives
  // 123, while "FXX1" or "G012" give nothing.
  if (id[0] != 'F' || !(IsDigit(id[1]) || id[1] == 'X') || !IsDigit(id[2]) || !IsDigit(id[3]))
    return std::nullopt;
  const std::uint32_t lowDigits = 10u * (id[2] - '0') + (id[3] - '0');
  if (id[1] == 'X')
    return lowDigits;
  return 100u * (id[1] - '0') + lowDigits;
}

float ReadDryRatio(zrk::IO::FileReader& data) {
  // The four little-endian bytes are taken as the bits of a float; NaN and negatives become 0 and
  // values above 1 become 1, so the ratio stays within 0..1.
  const float value = std::bit_cast<float>(data.read_int_le<std::uint32_t>());
  if (std::isnan(value) || value < 0.0f)
    return 0.0f;
  return value > 1.0f ? 1.0f : value;
}

}  // namespace

void ReadPluginSlotChunk(zrk::IO::FileReader& chunk, MixPluginSlot& slot) {
  // A record that is not all there is dropped whole; the reader stays where it was.
  chunk.read_struct(slot.m_info);
  // The last byte of each name field is forced to a terminator, so a name that fills its field
  // still ends inside it.
  slot.m_info.m_name[sizeof(slot.m_info.m_name) - 1] = '\0';
  slot.m_info.m_libraryName[sizeof(slot.m_info.m_libraryName) - 1] = '\0';
  slot.m_editorX = INT32_MIN;  // unset
  slot.m_editorY = INT32_MIN;

  // The stored length may claim more than the chunk holds; only what is there is copied.
  const std::uint32_t dataLength = chunk.read_int_le<std::uint32_t>();
  zrk::IO::FileReader data = chunk.read_chunk(dataLength);
  slot.m_pluginData.resize(data.length());
  data.read_raw(std::span(slot.m_pluginData));

  const std::uint32_t modifiersLength = chunk.read_int_le<std::uint32_t>();
  zrk::IO::FileReader modifiers = chunk.read_chunk(modifiersLength);
  // Each modifier is a four-byte code; "DWRT" and "PROG" are followed by a four-byte value, and
  // any other code by a 32-bit length and that many bytes, which are skipped.
  while (modifiers.can_read(5)) {
    std::array<std::uint8_t, 4> code{};
    modifiers.read_raw(std::span(code));
    const bool isDryRatio = code == std::array<std::uint8_t, 4>{'D', 'W', 'R', 'T'};
    const bool isProgram = code == std::array<std::uint8_t, 4>{'P', 'R', 'O', 'G'};
    const std::uint32_t length = (isDryRatio || isProgram) ? 4 : modifiers.read_int_le<std::uint32_t>();
    zrk::IO::FileReader value = modifiers.read_chunk(length);
    if (isDryRatio)
      slot.m_dryRatio = ReadDryRatio(value);
    else if (isProgram)
      slot.m_defaultProgram = value.read_int_le<std::int32_t>();
  }
}

PluginChunkResult ReadPluginChunks(zrk::IO::FileReader& file, std::span<MixPluginSlot, MaxMixPlugins> slots) {
  PluginChunkResult result;
  // Each chunk starts with an eight-byte header of id and length; the walk goes on only while more
  // than that header remains.
  while (file.can_read(9)) {
    const std::uint32_t idValue = file.read_int_le<std::uint32_t>();
    const std::uint32_t length = file.read_int_le<std::uint32_t>();
    // The bytes of the id in file order, so "FX12" read from the file gives the characters 'F',
    // 'X', '1', '2'.
    const std::array<std::uint8_t, 4> id{static_cast<std::uint8_t>(idValue), static_cast<std::uint8_t>(idValue >> 8),
                                         static_cast<std::uint8_t>(idValue >> 16),
                                         static_cast<std::uint8_t>(idValue >> 24)};

    // Instrument, sample and extension blocks follow the plug-in chunks; leave them to the caller.
    if (idValue == zrk::IO::magic_le("IMPI") || idValue == zrk::IO::magic_le("IMPS") ||
        idValue == zrk::IO::magic_le("XKRZ") || idValue == zrk::IO::magic_le("SKRZ") || !file.can_read(length)) {
      // Steps back over the id and length just read, so the caller finds this chunk's header at
      // the reader's position.
      file.seek(file.position() - 8);
      break;
    }

    zrk::IO::FileReader chunk = file.read_chunk(length);
    if (idValue == zrk::IO::magic_le("CHFX")) {
      std::array<std::uint8_t, MaxPatternChannels> channelPlugins{};
      for (std::uint8_t& plugin : channelPlugins)
        plugin = static_cast<std::uint8_t>(chunk.read_int_le<std::uint32_t>());
      result.channelPlugins = channelPlugins;
      result.hasPluginChunks = true;
    } else if (const std::optional<std::uint32_t> slot = SlotChunkNumber(id)) {
      // Slots past the array are skipped, but the chunk still counts as a plug-in chunk.
      if (*slot < MaxMixPlugins)
        ReadPluginSlotChunk(chunk, slots[*slot]);
      result.hasPluginChunks = true;
    } else if (idValue == zrk::IO::magic_le("MODU")) {
      result.writtenByBeRoTracker = true;
    }
  }
  return result;
}

}  // namespace Korvane
