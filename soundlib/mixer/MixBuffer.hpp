// The render loop's 32-bit mix buffers and the small operations on them: conversion to and from
// float for the plug-in chain, clearing, mono downmix, expansion to four channels and the start of
// a buffer with the decaying click-removal offsets of voices that stopped. The channel mixer, the
// render loop and the plug-in chain call these.
#pragma once

#include <cstdint>

namespace Korvane {

// Frames of one render chunk.
inline constexpr std::uint32_t MixBufferFrames = 512;

// Planar float x gain to interleaved int32, converted toward zero.
void FloatToMixBuffer(const float* left, const float* right, std::int32_t* out, std::uint32_t frames, float gain);
// Interleaved int32 x gain to planar float.
void MixBufferToFloat(const std::int32_t* in, float* left, float* right, std::uint32_t frames, float gain);
void ClearInt32Buffer(std::int32_t* buffer, std::uint32_t count);
// Rewrites the front buffer in place as front left, front right, rear left, rear right frames.
void MergeFrontRearToQuad(std::int32_t* front, const std::int32_t* rear, std::uint32_t frames);
// In place: word i = (left + right) / 2 of frame i, dividing toward zero.
void DownmixToMono(std::int32_t* buffer, std::uint32_t frames);
// How much a click-removal offset moves toward 0 in one frame: about 1/256 of it, and at least one
// unit, so every offset reaches 0 (1 and -1 in a single frame).
inline std::int32_t DecayStep(std::int32_t offset) {
  return static_cast<std::int32_t>((std::int64_t{offset} + (offset > 0 ? 255 : 0)) >> 8);
}
// Mix buffers wrap around like the 32-bit mixing that fills them; loud voices rely on it.
inline std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
// Starts a stereo buffer with the offsets, decaying them frame by frame (cleared when both are 0).
void FillWithDecayingOffsets(std::int32_t* buffer, std::uint32_t frames, std::int32_t& leftOffset,
                             std::int32_t& rightOffset);

}  // namespace Korvane
