// The global-volume and channel-volume commands: set and slide, with their parameter memories.
// Playback runs them once per tick from the per-tick effect processing; the song-length walk runs
// them as playback does, channel volumes a row's first ticks and its later ticks each in one call,
// so that a seek lands on the volumes that playing gives.
#include <algorithm>

#include "soundlib/engine/EngineHelpers.hpp"
#include "soundlib/Sndfile.hpp"

namespace Korvane {

namespace {

// Formats whose global-volume commands count on a 0..128 scale, two steps of the 0..256 global
// volume per unit; the others count on 0..64, four steps per unit.
constexpr std::uint32_t ModTypeGlobalVolume128 = ModTypeIt | ModTypeZrkm | ModTypeDtm | ModTypeAms | ModTypeMdl |
                                                 ModTypePtm | ModTypeDbm | ModTypeJ2b | ModTypeImf | ModTypeReserved;
// Formats that ignore a global-volume slide with both nibbles set (the others slide it up).
constexpr std::uint32_t ModTypeGlobalSlideNeedsOneNibble =
    ModTypeIt | ModTypeZrkm | ModTypeDbm | ModTypeAms | ModTypeJ2b | ModTypeImf | ModTypeReserved;
// Formats that ignore a channel-volume slide with both nibbles set (the others slide it down).
constexpr std::uint32_t ModTypeChannelSlideNeedsOneNibble = ModTypeItFamily | ModTypeDbm | ModTypeJ2b;

// A slide parameter with its memory: 0 recalls the memory, anything else replaces it.
std::uint8_t WithMemory(std::uint8_t param, std::uint8_t& memory) {
  if (param == 0)
    return memory;
  memory = param;
  return param;
}

// What a slide adds on one tick, in units of its command; the fine forms act on the first tick of a
// note or row repetition, the others on the later ticks. For any one parameter only one of the two
// kinds of tick moves the volume, and always the same way.
struct SlideStep {
  std::int32_t fineUp = 0, fineDown = 0;  // first tick
  std::int32_t up = 0, down = 0;          // later ticks
};

// The S3M/IT reading of a slide parameter: xF and Fy fine, 0F and F0 by 15, x0 and 0y by x and y.
SlideStep ReadSlideParameter(std::uint8_t param, bool bothNibblesSlideDown, bool bothNibblesSlideUp) {
  const std::int32_t lo = param & 0x0F, hi = param >> 4;
  SlideStep step;
  if (param == 0x0F)
    step.down = 15;
  else if (param == 0xF0)
    step.up = 15;
  else if (lo == 0x0F && hi != 0)
    step.fineUp = hi;
  else if (hi == 0x0F && lo != 0)
    step.fineDown = lo;
  else if (lo == 0)
    step.up = hi;
  else if (hi == 0)
    step.down = lo;
  else if (bothNibblesSlideDown)
    step.down = lo;
  else if (bothNibblesSlideUp)
    step.up = hi;
  return step;
}

// The value after `ticks` ticks of the step, clamped as each tick clamps it.
std::int32_t ApplySlide(std::int32_t value, const SlideStep& step, bool firstTick, std::uint32_t ticks,
                        std::int32_t scale, std::int32_t highest) {
  const std::int64_t perTick = firstTick ? step.fineUp - step.fineDown : step.up - step.down;
  const std::int64_t moved = static_cast<std::int64_t>(value) + perTick * scale * ticks;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(moved, 0, highest));
}

}  // namespace

void CSoundFile::SetGlobalVolumeCommand(PlaybackState& state, std::uint8_t param) const {
  std::uint32_t value = param;
  if (!IsTypeIn(ModTypeGlobalVolume128))
    value *= 2;
  if (value <= 128)
    state.globalVolume = value * 2;
  else if (!IsTypeIn(ModTypeS3mItFamily))
    state.globalVolume = 256;
}

std::uint8_t& CSoundFile::GlobalVolumeSlideMemory(PlaybackState& state, std::uint16_t channel) const {
  return state.channels[m_playBehaviour[CompatPerChannelGlobalSlideMemory] ? channel : 0].globalVolumeSlideMemory;
}

void CSoundFile::GlobalVolumeSlide(PlaybackState& state, std::uint8_t param, std::uint8_t& memory, bool firstTick,
                                   std::uint32_t ticks) const {
  param = WithMemory(param, memory);
  SlideStep step;
  if (IsTypeIn(ModTypeXmFamily)) {
    // FastTracker 2 has no fine forms: x0 slides up, anything else down by its low nibble.
    if ((param >> 4) != 0)
      step.up = param >> 4;
    else
      step.down = param & 0x0F;
  } else {
    step = ReadSlideParameter(param, false, !IsTypeIn(ModTypeGlobalSlideNeedsOneNibble));
  }
  const std::int32_t scale = IsTypeIn(ModTypeGlobalVolume128) ? 2 : 4;
  state.globalVolume = static_cast<std::uint32_t>(
      ApplySlide(static_cast<std::int32_t>(state.globalVolume), step, firstTick, ticks, scale, 256));
}

void CSoundFile::GlobalVolumeSlide(std::uint8_t param, std::uint8_t& memory) {
  GlobalVolumeSlide(m_PlayState, param, memory, (m_SongFlags & SongFirstTick) != 0, 1);
}

void CSoundFile::SetChannelVolumeCommand(ChannelState& chn, std::uint8_t param) const {
  // Values above 64 are ignored.
  if (param > 64)
    return;
  chn.channelVolume = param;
  chn.flags |= ChnFastVolumeRamp;
}

void CSoundFile::ChannelVolumeSlide(ChannelState& chn, std::uint8_t param, bool firstTick, std::uint32_t ticks) const {
  param = WithMemory(param, chn.channelVolumeSlideMemory);
  const SlideStep step = ReadSlideParameter(param, !IsTypeIn(ModTypeChannelSlideNeedsOneNibble), false);
  chn.channelVolume = ApplySlide(chn.channelVolume, step, firstTick, ticks, 1, 64);
}

void CSoundFile::ChannelVolumeSlide(ChannelState& chn, std::uint8_t param) {
  ChannelVolumeSlide(chn, param, IsNoteFirstTick(chn), 1);
}

}  // namespace Korvane
