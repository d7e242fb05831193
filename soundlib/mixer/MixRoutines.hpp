// The mixer's inner loops: one routine per interpolation kind, sample width, sample channel count,
// volume ramp and resonant filter (96 in all), each generated from the templates below so that no
// routine tests a mode inside its frame loop. The channel mixer (ChannelMixer.cpp) cuts a chunk into
// runs that never cross a loop or sample boundary and calls the routine of each run through
// `MixRoutineTable`; a routine mixes exactly the frames it is given from a fixed data pointer.
//
// Arithmetic follows the trackers' integer mixers bit for bit: sample values in the 16-bit range
// (8-bit values x 256), divisions truncating toward zero, 32-bit wrap-around mixing.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "soundlib/engine/ChannelState.hpp"
#include "soundlib/mixer/Resampler.hpp"
#include "soundlib/mixer/Tables.hpp"

namespace Korvane {

using MixRoutine = void (*)(ChannelState& chn, const Resampler& resampler, std::int32_t* out, std::uint32_t frames);

// Column bits of a routine's index.
enum MixRoutineColumnBits : std::uint32_t {
  MixColumn16Bit = 1,
  MixColumnStereo = 2,
  MixColumnRamp = 4,
  MixColumnFilter = 8,
};
inline constexpr std::uint32_t MixRoutineRows = 6;
inline constexpr std::uint32_t MixRoutineColumns = 16;

// The table row of an interpolation kind: 0..4 as they are, Amiga emulation 5, anything else nearest.
constexpr std::uint32_t MixRoutineRow(std::uint8_t kind) {
  if (kind <= InterpolationWindowedFir)
    return kind;
  return kind == InterpolationAmiga ? 5 : 0;
}

// Index = row x 16 + column.
extern const std::array<MixRoutine, MixRoutineRows * MixRoutineColumns> MixRoutineTable;

// Adds a stopped voice's click-removal offsets, decaying frame by frame, to a stereo buffer and
// keeps what is left of them in the channel.
void DecayEndOffsets(ChannelState& chn, std::int32_t* buffer, std::uint32_t frames);

namespace mix_detail {

// Speeds up to these (32.32, either direction) use the normal and the moderate down-sampling table.
inline constexpr std::uint64_t SincNormalLimit = 0x130000000ull;
inline constexpr std::uint64_t SincModerateLimit = 0x180000000ull;

inline const SincTable& SelectSincTable(const Resampler& resampler, std::int64_t increment) {
  const std::uint64_t speed =
      increment < 0 ? 0 - static_cast<std::uint64_t>(increment) : static_cast<std::uint64_t>(increment);
  if (speed <= SincNormalLimit)
    return resampler.SincNormal();
  return speed <= SincModerateLimit ? resampler.SincDownsample2x() : resampler.SincDownsample4x();
}

// 8-bit samples count as value x 256.
template <typename T>
inline constexpr std::int32_t kSampleScale = sizeof(T) == 1 ? 256 : 1;

// Interpolators: Get(frame, fraction, v) fills v[c] for each sample channel c from the frame at
// the pointer (interleaved by channel) and its neighbours.
template <std::uint32_t Row, typename T, int Ch>
struct Interpolator;

template <typename T, int Ch>
struct Interpolator<0, T, Ch> {
  Interpolator(const ChannelState&, const Resampler&) {}
  void Get(const T* s, std::uint32_t, std::int32_t* v) const {
    for (int c = 0; c < Ch; c++)
      v[c] = s[c] * kSampleScale<T>;
  }
};

template <typename T, int Ch>
struct Interpolator<1, T, Ch> {
  Interpolator(const ChannelState&, const Resampler&) {}
  void Get(const T* s, std::uint32_t fraction, std::int32_t* v) const {
    const std::int32_t w = static_cast<std::int32_t>(fraction >> 18);
    for (int c = 0; c < Ch; c++) {
      const std::int32_t a = s[c] * kSampleScale<T>, b = s[Ch + c] * kSampleScale<T>;
      v[c] = a + (b - a) * w / 16384;
    }
  }
};

template <typename T, int Ch>
struct Interpolator<2, T, Ch> {
  Interpolator(const ChannelState&, const Resampler&) {}
  void Get(const T* s, std::uint32_t fraction, std::int32_t* v) const {
    const CubicSplineRow& taps = CubicSplineTable[fraction >> 24];
    for (int c = 0; c < Ch; c++) {
      const std::int32_t sum = taps[0] * s[c - Ch] + taps[1] * s[c] + taps[2] * s[c + Ch] + taps[3] * s[c + 2 * Ch];
      v[c] = sum * kSampleScale<T> / 16384;
    }
  }
};

template <typename T, int Ch>
struct Interpolator<3, T, Ch> {
  Interpolator(const ChannelState& chn, const Resampler& resampler)
      : table(SelectSincTable(resampler, chn.increment).data()) {}
  void Get(const T* s, std::uint32_t fraction, std::int32_t* v) const {
    const std::int16_t* taps = table + (fraction >> 20) * kSincTaps;
    for (int c = 0; c < Ch; c++) {
      // A 32-bit sum is exact: the magnitudes of a phase's taps add up to less than 65536, so
      // eight products of 16-bit values stay below 2^31 (the tables' tests check the bound).
      std::int32_t sum = 0;
      for (int t = 0; t < 8; t++)
        sum += std::int32_t{taps[t]} * s[(t - 3) * Ch + c];
      v[c] = static_cast<std::int32_t>(std::int64_t{sum} * kSampleScale<T> / 32768);
    }
  }
  const std::int16_t* table;
};

// The eight products of a mono sinc phase, summed. Exact in 32 bits like the sum above, and so
// the same whether the pairs are added first (as the vector multiply-add does) or one by one.
template <typename T>
inline std::int32_t SincDotMono(const T* first, const std::int16_t* taps) {
#if defined(__SSE2__)
  __m128i samples;
  if constexpr (sizeof(T) == 1) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first));
    samples = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);  // sign-extended to 16 bits
  } else {
    samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
  }
  __m128i sums = _mm_madd_epi16(samples, _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps)));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(sums);
#else
  std::int32_t sum = 0;
  for (int t = 0; t < 8; t++)
    sum += std::int32_t{taps[t]} * first[t];
  return sum;
#endif
}

template <typename T>
struct Interpolator<3, T, 1> {
  Interpolator(const ChannelState& chn, const Resampler& resampler)
      : table(SelectSincTable(resampler, chn.increment).data()) {}
  void Get(const T* s, std::uint32_t fraction, std::int32_t* v) const {
    const std::int16_t* taps = table + (fraction >> 20) * kSincTaps;
    v[0] = static_cast<std::int32_t>(std::int64_t{SincDotMono(s - 3, taps)} * kSampleScale<T> / 32768);
  }
  const std::int16_t* table;
};

template <typename T, int Ch>
struct Interpolator<4, T, Ch> {
  Interpolator(const ChannelState&, const Resampler& resampler) : table(resampler.WindowedFIR().data()) {}
  void Get(const T* s, std::uint32_t fraction, std::int32_t* v) const {
    const std::int16_t* taps = table + (((fraction >> 16) + 4) >> 3) * FirTable::kWidth;
    for (int c = 0; c < Ch; c++) {
      std::int64_t low = 0, high = 0;
      for (int t = 0; t < 4; t++) {
        low += std::int32_t{taps[t]} * s[(t - 3) * Ch + c];
        high += std::int32_t{taps[t + 4]} * s[(t + 1) * Ch + c];
      }
      v[c] = static_cast<std::int32_t>((low * kSampleScale<T> / 2 + high * kSampleScale<T> / 2) / 16384);
    }
  }
  const std::int16_t* table;
};

// The resonant filter of one sample channel.
struct FilterHistory {
  static constexpr std::int32_t kLow = -(1 << 24), kHigh = (1 << 24) - 512;
  static std::int64_t Clamp(std::int32_t y) { return y < kLow ? kLow : (y > kHigh ? kHigh : y); }

  FilterHistory(std::int32_t first, std::int32_t second) : y1(first), y2(second), y2Clamped(Clamp(second)) {}

  std::int32_t Apply(std::int32_t v, std::int32_t a0, std::int32_t b0, std::int32_t b1, std::uint32_t highPassMask) {
    const std::int32_t x = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 8);
    // The terms that do not wait for the previous frame are summed first, off the recursion's path.
    const std::int64_t known = std::int64_t{x} * a0 + y2Clamped * b1 + (1 << 23);
    const std::int64_t y1c = Clamp(y1);
    const std::int64_t y = (y1c * b0 + known) >> 24;
    // The older history is the newer one of the frame before, so its limited value is already known.
    y2 = y1;
    y2Clamped = y1c;
    y1 = static_cast<std::int32_t>(static_cast<std::uint32_t>(y) - (static_cast<std::uint32_t>(x) & highPassMask));
    return static_cast<std::int32_t>(y / 256);
  }

  std::int32_t y1, y2;
  std::int64_t y2Clamped;
};

// 32-bit wrap-around accumulation of volume x value.
inline void MixAdd(std::int32_t& out, std::int32_t volume, std::int32_t value) {
  out = static_cast<std::int32_t>(static_cast<std::uint32_t>(out) +
                                  static_cast<std::uint32_t>(volume) * static_cast<std::uint32_t>(value));
}

template <std::uint32_t Row, typename T, int Ch, bool Ramp, bool Filter>
void MixRun(ChannelState& chn, const Resampler& resampler, std::int32_t* out, std::uint32_t frames) {
  const T* const data = static_cast<const T*>(chn.currentData);
  const std::uint64_t increment = static_cast<std::uint64_t>(chn.increment);
  // Nearest reads the frame the position rounds to.
  constexpr std::uint64_t kRounding = Row == 0 ? 0x80000000u : 0;
  std::uint64_t position = chn.position + kRounding;

  [[maybe_unused]] FilterHistory left{chn.filterLeftY1, chn.filterLeftY2};
  [[maybe_unused]] FilterHistory right{chn.filterRightY1, chn.filterRightY2};
  [[maybe_unused]] const std::int32_t a0 = chn.filterA0, b0 = chn.filterB0, b1 = chn.filterB1;
  [[maybe_unused]] const std::uint32_t highPassMask = chn.filterHighPassMask;
  std::int32_t leftVolume = chn.leftVol, rightVolume = chn.rightVol;
  [[maybe_unused]] std::int32_t rampLeft = chn.rampLeftVol, rampRight = chn.rampRightVol;
  [[maybe_unused]] const std::int32_t leftStep = chn.leftRamp, rightStep = chn.rightRamp;

  auto mixFrame = [&](std::int32_t* v) {
    if constexpr (Filter) {
      v[0] = left.Apply(v[0], a0, b0, b1, highPassMask);
      if constexpr (Ch == 2)
        v[1] = right.Apply(v[1], a0, b0, b1, highPassMask);
    }
    if constexpr (Ramp) {
      rampLeft += leftStep;
      rampRight += rightStep;
      leftVolume = rampLeft >> 12;
      rightVolume = rampRight >> 12;
    }
    MixAdd(out[0], leftVolume, v[0]);
    MixAdd(out[1], rightVolume, v[Ch - 1]);
    out += 2;
  };

  if constexpr (Row == 5) {
    // Amiga: the chip's output is mono; both sample channels feed one level.
    PaulaState& paula = chn.paula;
    const PaulaBlepTables::Table& table = PaulaBlepTables::Select(
        resampler.BlepTables(), resampler.m_Settings.amigaModel, (chn.flags & ChnAmigaFilter) != 0);
    const auto sub = paula.SetupRun(static_cast<std::int64_t>(chn.position), chn.increment, frames, chn.length);
    auto levelAt = [data](std::int64_t frame) -> std::int16_t {
      const T* s = data + frame * Ch;
      if constexpr (Ch == 1)
        return static_cast<std::int16_t>(s[0] * kSampleScale<T> / 4);
      else
        return static_cast<std::int16_t>((s[0] + s[1]) * kSampleScale<T> / 8);
    };
    for (std::uint32_t i = 0; i < frames; i++) {
      const std::int64_t subIncrement = i + 1 == frames ? sub.last : sub.each;
      const std::int32_t value = paula.RenderFrame(table, static_cast<std::int64_t>(position), subIncrement, levelAt);
      std::int32_t v[2] = {value, value};
      mixFrame(v);
      position += increment;
    }
  } else {
    const Interpolator<Row, T, Ch> interpolator(chn, resampler);
    for (std::uint32_t i = 0; i < frames; i++) {
      const std::int64_t frame = static_cast<std::int32_t>(position >> 32);
      std::int32_t v[Ch];
      interpolator.Get(data + frame * Ch, static_cast<std::uint32_t>(position), v);
      mixFrame(v);
      position += increment;
    }
  }

  chn.position = position - kRounding;
  if constexpr (Ramp) {
    chn.rampLeftVol = rampLeft;
    chn.rampRightVol = rampRight;
    chn.leftVol = rampLeft >> 12;
    chn.rightVol = rampRight >> 12;
  }
  if constexpr (Filter) {
    chn.filterLeftY1 = left.y1;
    chn.filterLeftY2 = left.y2;
    if constexpr (Ch == 2) {
      chn.filterRightY1 = right.y1;
      chn.filterRightY2 = right.y2;
    }
  }
}

template <std::uint32_t Index>
constexpr MixRoutine RoutineAt() {
  constexpr std::uint32_t row = Index / MixRoutineColumns, column = Index % MixRoutineColumns;
  using T = std::conditional_t<(column & MixColumn16Bit) != 0, std::int16_t, std::int8_t>;
  return &MixRun < row, T, (column & MixColumnStereo) ? 2 : 1, (column & MixColumnRamp) != 0,
         (column & MixColumnFilter) != 0 > ;
}

template <std::uint32_t... I>
constexpr std::array<MixRoutine, sizeof...(I)> MakeTable(std::integer_sequence<std::uint32_t, I...>) {
  return {RoutineAt<I>()...};
}

}  // namespace mix_detail

}  // namespace Korvane
