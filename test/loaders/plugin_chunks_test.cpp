// The plug-in chunks of IT-structured files: which chunk ids fill which slot, where the walk stops,
// the slot record with its data and modifiers, and damaged lengths that must not run away.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "soundlib/loaders/PluginChunks.hpp"
#include "support/allocation_probe.hpp"

namespace {

using namespace Korvane;
using Bytes = std::vector<std::uint8_t>;

// Adds the bytes of more to the end of out. Every builder below concatenates its fields in file
// order through this helper.
void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Encodes the value as 4 bytes, lowest byte first. For example, Le32(0x105) gives {0x05, 0x01,
// 0x00, 0x00}, so a reader that keeps only the first byte sees 5, as ChannelRouting expects.
Bytes Le32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Copies the characters without a terminating zero, so Text("FX99") is exactly the 4 bytes of a
// chunk id.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An id, its length and its content.
Bytes Chunk(const std::string& id, const Bytes& content) {
  // A chunk is laid out as a 4-byte id, a 4-byte little-endian content length, then the content.
  // The header is therefore 8 bytes, and Chunk("MODU", {0}) is 9 bytes in all.
  Bytes out = Text(id);
  Append(out, Le32(static_cast<std::uint32_t>(content.size())));
  Append(out, content);
  return out;
}

// A 128-byte slot description with the given ids, names and settings.
Bytes SlotInfo(std::uint32_t id1, std::uint32_t id2, const std::string& name, const std::string& library,
               std::uint8_t routing = 0, std::uint8_t gain = 0) {
  // Starts from 128 zero bytes, so every field not set below reads as zero. A name shorter than
  // its field is then followed by a zero byte.
  Bytes info(128, 0);
  std::memcpy(&info[0], Le32(id1).data(), 4);
  std::memcpy(&info[4], Le32(id2).data(), 4);
  info[8] = routing;
  info[9] = 3;  // mix mode
  info[10] = gain;
  std::memcpy(&info[12], Le32(0x85).data(), 4);
  // The name is copied to offset 32 and capped at 32 bytes; the library goes to offset 64 and is
  // capped at 64. A name of full length leaves no zero byte in its field, which SlotRecordEdges
  // relies on.
  std::memcpy(&info[32], name.data(), std::min<std::size_t>(name.size(), 32));
  std::memcpy(&info[64], library.data(), std::min<std::size_t>(library.size(), 64));
  return info;
}

Bytes SlotChunkContent(const Bytes& info, const Bytes& data, const Bytes& modifiers) {
  // Slot chunk content is the 128-byte record, then a 4-byte data length and the data, then a
  // 4-byte modifier-list length and the modifier bytes.
  Bytes out = info;
  Append(out, Le32(static_cast<std::uint32_t>(data.size())));
  Append(out, data);
  Append(out, Le32(static_cast<std::uint32_t>(modifiers.size())));
  Append(out, modifiers);
  return out;
}

Bytes Modifier(const std::string& code, const Bytes& value) {
  // A modifier is just its 4-character code followed directly by the given bytes. Any length field
  // a code needs, as for ABCD in UnknownModifiersAreSkipped, must be part of value.
  Bytes out = Text(code);
  Append(out, value);
  return out;
}

// Takes the float's bit pattern as a little-endian 32-bit value: the 4 bytes a DWRT modifier
// carries.
Bytes FloatBytes(float value) { return Le32(std::bit_cast<std::uint32_t>(value)); }

// The outcome of one walk over a region: the filled slots, the flags the reader reports, and
// endPosition, the reader position afterwards. endPosition is the number of bytes the walk
// consumed.
struct Walk {
  std::unique_ptr<MixPluginSlots> slots = std::make_unique<MixPluginSlots>();
  PluginChunkResult result;
  std::uint32_t endPosition = 0;
};

// Runs ReadPluginChunks over the bytes and records where the reader stopped. Tests compare that
// position with the region size, or with the size of a leading chunk, to tell a full walk from an
// early stop.
Walk ReadRegion(const Bytes& region) {
  Walk walk;
  zrk::IO::FileReader file(region);
  walk.result = ReadPluginChunks(file, *walk.slots);
  walk.endPosition = file.position();
  return walk;
}

TEST(PluginChunks, SlotChunkFillsItsSlot) {
  // DWRT carries the float 0.25. PROG carries -7, stored through the cast as its two's-complement
  // 32-bit pattern.
  Bytes modifiers = Modifier("DWRT", FloatBytes(0.25f));
  Append(modifiers, Modifier("PROG", Le32(static_cast<std::uint32_t>(-7))));
  const Bytes region =
      Chunk("FX99", SlotChunkContent(SlotInfo(0x44584D4F, 0xEF3E932C, "Echo", "Echo"), {1, 2, 3}, modifiers));
  const Walk walk = ReadRegion(region);

  EXPECT_TRUE(walk.result.hasPluginChunks);
  EXPECT_FALSE(walk.result.writtenByBeRoTracker);
  EXPECT_FALSE(walk.result.channelPlugins.has_value());
  // The walk consumed the whole region, so nothing was left unread behind the single chunk.
  EXPECT_EQ(walk.endPosition, region.size());
  const MixPluginSlot& slot = (*walk.slots)[99];
  EXPECT_EQ(slot.m_info.m_pluginId1, 0x44584D4Fu);
  EXPECT_EQ(slot.m_info.m_pluginId2, 0xEF3E932Cu);
  EXPECT_EQ(slot.m_info.m_mixMode, 3);
  EXPECT_EQ(slot.m_info.OutputSlot(), 5);
  EXPECT_STREQ(slot.m_info.m_name, "Echo");
  EXPECT_STREQ(slot.m_info.m_libraryName, "Echo");
  EXPECT_EQ(slot.m_pluginData, (std::vector<std::byte>{std::byte{1}, std::byte{2}, std::byte{3}}));
  EXPECT_EQ(slot.m_dryRatio, 0.25f);
  EXPECT_EQ(slot.m_defaultProgram, -7);
  // No modifier set an editor position, so both coordinates are expected at INT32_MIN.
  EXPECT_EQ(slot.m_editorX, INT32_MIN);
  EXPECT_EQ(slot.m_editorY, INT32_MIN);
  // Only the slot the chunk id names is filled; every other slot still has no plugin id.
  for (std::size_t i = 0; i < MaxMixPlugins; ++i) {
    if (i != 99) {
      EXPECT_FALSE((*walk.slots)[i].m_info.HasPluginId()) << "slot " << i;
    }
  }
}

// The table covers both id forms. "FX" plus two digits fills slots 0 to 99, and "F" plus three
// digits fills 0 to 249. F250 and F999 still count as plugin chunks but fill nothing. Ids with a
// non-digit, or another first letter, are not plugin chunks, yet the walk steps over them too.
TEST(PluginChunks, ChunkIdsNameSlots) {
  const Bytes content = SlotChunkContent(SlotInfo(1, 2, "x", "y"), {}, {});
  struct Case {
    const char* id;
    int slot;  // -1: no slot filled
    bool present;
  };
  const Case cases[] = {
      {"FX00", 0, true},   {"FX99", 99, true},  {"F000", 0, true},   {"F199", 199, true},
      {"F249", 249, true}, {"F250", -1, true},  {"F999", -1, true},  {"FXA1", -1, false},
      {"Fx12", -1, false}, {"FX1 ", -1, false}, {"G123", -1, false}, {"ZZZZ", -1, false},
  };
  for (const Case& c : cases) {
    // A second chunk behind shows that the walk went on past this one. (A chunk needs a byte of
    // content to be read at all.)
    Bytes region = Chunk(c.id, content);
    // Every case expects writtenByBeRoTracker, which SlotChunkFillsItsSlot expects false without
    // this MODU chunk. The chunk also proves the walk continued, because endPosition must reach
    // the region's end.
    Append(region, Chunk("MODU", {0}));
    const Walk walk = ReadRegion(region);
    EXPECT_EQ(walk.result.hasPluginChunks, c.present) << c.id;
    EXPECT_TRUE(walk.result.writtenByBeRoTracker) << c.id;
    EXPECT_EQ(walk.endPosition, region.size()) << c.id;
    for (int i = 0; i < MaxMixPlugins; ++i)
      EXPECT_EQ((*walk.slots)[i].m_info.HasPluginId(), i == c.slot) << c.id << " slot " << i;
  }
}

TEST(PluginChunks, WalkStopsBeforeTheFollowingBlocks) {
  const Bytes slotChunk = Chunk("FX01", SlotChunkContent(SlotInfo(1, 2, "", ""), {}, {}));
  // Each of these ids ends the walk before its own header. Alone, nothing is consumed; behind a
  // slot chunk, the reader stops right after that chunk and the slot stays filled.
  for (const char* id : {"IMPI", "IMPS", "XKRZ", "SKRZ"}) {
    const Walk atOnce = ReadRegion(Chunk(id, Bytes(20, 0)));
    EXPECT_EQ(atOnce.endPosition, 0u) << id;
    EXPECT_FALSE(atOnce.result.hasPluginChunks) << id;

    Bytes region = slotChunk;
    Append(region, Chunk(id, Bytes(20, 0)));
    const Walk afterSlot = ReadRegion(region);
    EXPECT_EQ(afterSlot.endPosition, slotChunk.size()) << id;
    EXPECT_TRUE((*afterSlot.slots)[1].m_info.HasPluginId()) << id;
  }
}

TEST(PluginChunks, DamagedLengthsStopTheWalkWithoutLargeAllocations) {
  const Bytes slotChunk = Chunk("FX02", SlotChunkContent(SlotInfo(1, 2, "", ""), {}, {}));
  struct Case {
    const char* what;
    Bytes tail;
    std::uint32_t stopAfter;  // bytes of the tail consumed
  };
  // A length of 200 with only 100 bytes behind it.
  Bytes runsPast = Text("FX03");
  Append(runsPast, Le32(200));
  Append(runsPast, Bytes(100, 0));
  // A length of 0xFFFFFFFF with 10 bytes behind it. A reader that sized a buffer from the length
  // would allocate about 4 GiB; the probe check below catches that.
  Bytes huge = Text("FX03");
  Append(huge, Le32(0xFFFFFFFF));
  Append(huge, Bytes(10, 0));
  // The id and a length field make 8 bytes, one short of the nine bytes that the smallest readable
  // chunk, with one byte of content, needs.
  Bytes tooShortForAHeader = Text("FX03");
  Append(tooShortForAHeader, Bytes(4, 0));
  const Case cases[] = {
      {"chunk runs past the end", runsPast, 0},
      {"huge length", huge, 0},
      {"fewer than nine bytes", tooShortForAHeader, 0},
  };
  for (const Case& c : cases) {
    Bytes region = slotChunk;
    Append(region, c.tail);
    // Created before the walk so it records each allocation ReadRegion makes. Where the probe
    // cannot measure, only the stop positions and slots are checked.
    korvane_test::AllocationProbe probe;
    const Walk walk = ReadRegion(region);
    if (korvane_test::AllocationProbe::available()) {
      EXPECT_LE(probe.largest(), 64u * 1024u) << c.what;
    }
    // A stopAfter of 0 in every case means no byte of the damaged tail counts as consumed, and
    // slot 3 stays empty.
    EXPECT_EQ(walk.endPosition, slotChunk.size() + c.stopAfter) << c.what;
    EXPECT_TRUE((*walk.slots)[2].m_info.HasPluginId()) << c.what;
    EXPECT_FALSE((*walk.slots)[3].m_info.HasPluginId()) << c.what;
  }
}

TEST(PluginChunks, ChannelRouting) {
  Bytes routing;
  // 0x105 gives channel 0 the plugin 5; 250 is kept whole for channel 1.
  Append(routing, Le32(0x105));  // only the low byte counts
  Append(routing, Le32(250));
  Append(routing, Le32(7));
  const Walk walk = ReadRegion(Chunk("CHFX", routing));
  ASSERT_TRUE(walk.result.channelPlugins.has_value());
  EXPECT_TRUE(walk.result.hasPluginChunks);
  const auto& plugins = *walk.result.channelPlugins;
  EXPECT_EQ(plugins[0], 5);
  EXPECT_EQ(plugins[1], 250);
  EXPECT_EQ(plugins[2], 7);
  // Three 4-byte values cover channels 0 to 2 only, so every later channel keeps 0.
  for (std::size_t channel = 3; channel < plugins.size(); ++channel)
    EXPECT_EQ(plugins[channel], 0) << "the chunk ended before channel " << channel;
}

// Each case must produce the given ratio. Values above 1 become 1; negative values, NaN and
// negative infinity become 0. A value cut to 3 bytes also gives 0.
TEST(PluginChunks, DryRatioIsLimited) {
  const std::pair<Bytes, float> cases[] = {
      {FloatBytes(0.5f), 0.5f},
      {FloatBytes(1.5f), 1.0f},
      {FloatBytes(-0.25f), 0.0f},
      {FloatBytes(std::numeric_limits<float>::quiet_NaN()), 0.0f},
      {FloatBytes(-std::numeric_limits<float>::infinity()), 0.0f},
      {Bytes{0x00, 0x00, 0x40}, 0.0f},  // value cut short by the end of the block
  };
  for (const auto& [value, expected] : cases) {
    MixPluginSlot slot;
    // Preset to 0.75 so that an expected 0 proves the reader wrote the field, even for the
    // truncated value.
    slot.m_dryRatio = 0.75f;
    const Bytes content = SlotChunkContent(SlotInfo(1, 2, "", ""), {}, Modifier("DWRT", value));
    zrk::IO::FileReader chunk(content);
    // The reader is given the content alone, without the 8-byte chunk header.
    ReadPluginSlotChunk(chunk, slot);
    EXPECT_EQ(slot.m_dryRatio, expected) << value.size();
  }
}

TEST(PluginChunks, UnknownModifiersAreSkipped) {
  // ABCD declares 3 bytes and is followed by them, so the reader can skip it and still find PROG
  // behind it.
  Bytes modifiers = Modifier("ABCD", Le32(3));
  Append(modifiers, Bytes{9, 9, 9});
  Append(modifiers, Modifier("PROG", Le32(12)));
  Append(modifiers, Modifier("WXYZ", Le32(0xFFFFFFF0)));  // runs off the block: ends the list
  const Bytes content = SlotChunkContent(SlotInfo(1, 2, "", ""), {}, modifiers);
  MixPluginSlot slot;
  zrk::IO::FileReader chunk(content);
  ReadPluginSlotChunk(chunk, slot);
  EXPECT_EQ(slot.m_defaultProgram, 12);
  // There is no DWRT modifier here, and the slot ends with a dry ratio of 0.
  EXPECT_EQ(slot.m_dryRatio, 0.0f);
}

TEST(PluginChunks, SlotRecordEdges) {
  // Names that fill their fields are cut by one character.
  {
    // The 32 and 64 characters fill their fields exactly. The reader keeps one character less in
    // each, as the expectations below show.
    const Bytes content = SlotChunkContent(SlotInfo(1, 2, std::string(32, 'N'), std::string(64, 'L')), {}, {});
    MixPluginSlot slot;
    zrk::IO::FileReader chunk(content);
    ReadPluginSlotChunk(chunk, slot);
    EXPECT_EQ(std::string(slot.m_info.m_name), std::string(31, 'N'));
    EXPECT_EQ(std::string(slot.m_info.m_libraryName), std::string(63, 'L'));
  }
  // A record shorter than 128 bytes is dropped whole and its bytes are read as the data length.
  {
    // Only 10 bytes, far fewer than a 128-byte record. The first 4 bytes (2) are read as the data
    // length, so 0xAB and 0xCD become the data.
    Bytes content = Le32(2);
    Append(content, Bytes{0xAB, 0xCD});
    Append(content, Le32(0));
    MixPluginSlot slot;
    // Set beforehand so that HasPluginId() turning false shows the short record reset the info
    // rather than leaving it.
    slot.m_info.m_pluginId1 = 99;
    zrk::IO::FileReader chunk(content);
    ReadPluginSlotChunk(chunk, slot);
    EXPECT_FALSE(slot.m_info.HasPluginId());
    EXPECT_EQ(slot.m_pluginData, (std::vector<std::byte>{std::byte{0xAB}, std::byte{0xCD}}));
  }
  // A data length beyond the chunk keeps only what is there.
  {
    Bytes content = SlotInfo(1, 2, "", "");
    // A data length near 4 GiB with only 10 bytes behind it. Only those 10 bytes may be kept, and
    // no allocation may exceed 4096 bytes.
    Append(content, Le32(0xFFFFFFF0));
    Append(content, Bytes(10, 0x11));
    MixPluginSlot slot;
    korvane_test::AllocationProbe probe;
    zrk::IO::FileReader chunk(content);
    ReadPluginSlotChunk(chunk, slot);
    if (korvane_test::AllocationProbe::available()) {
      EXPECT_LE(probe.largest(), 4096u);
    }
    EXPECT_EQ(slot.m_pluginData, std::vector<std::byte>(10, std::byte{0x11}));
  }
}

}  // namespace
