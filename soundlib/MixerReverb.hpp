// The mixer's built-in reverb: channels that send to it are mixed into a separate send buffer,
// which the render loop runs once per chunk through early reflections and a late network and adds
// to the main mix. One room of 29 presets. The module object owns one; the send buffer and its
// click-removal offsets are the module's and are handed in.
#pragma once

#include <cstdint>

namespace Korvane {

class MixerReverb {
public:
  static constexpr std::uint32_t DefaultDepth = 8;
  static constexpr std::uint32_t PresetCount = 29;

  // Starts the send buffer on the first send of a chunk; marks the send as started.
  void PrepareSendBuffer(std::int32_t* sendBuffer, std::int32_t& leftOffset, std::int32_t& rightOffset,
                         std::uint32_t frames);
  // Recomputes gains, delays and filters when the preset changed or force is set.
  void Setup(bool force, std::int32_t& leftOffset, std::int32_t& rightOffset, std::uint32_t mixRate);
  void ClearState(std::int32_t& leftOffset, std::int32_t& rightOffset);
  // Runs the send through the reverb and adds the result to the main buffer.
  void Process(std::int32_t* mainBuffer, std::int32_t* sendBuffer, std::int32_t& leftOffset,
               std::int32_t& rightOffset, std::uint32_t frames);

  std::int32_t m_depth = DefaultDepth;  // scales the reflections and late levels
  std::uint32_t m_preset = 0;           // 0..28; others become 0 at set-up

private:
  bool m_sendStarted = false;  // a channel sent to the reverb in this chunk
};

} // namespace Korvane
