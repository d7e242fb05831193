// The windowed-FIR interpolation table: 8 taps at 8193 phases, with a user-chosen cutoff and window.
// The resampler rebuilds it when its settings change; the windowed-FIR mixing routines read it.
#pragma once

#include <array>
#include <cstdint>

namespace Korvane {

// Window applied to the sinc of the windowed-FIR table. Values 8 and above leave the sinc unwindowed.
enum class FirWindowType : uint8_t {
  Hann = 0,
  Hamming = 1,
  Blackman = 2,
  BlackmanHarris3Term61dB = 3,
  BlackmanHarris3Term67dB = 4,
  BlackmanHarris = 5,
  BlackmanHarris4Term74dB = 6,
  FourTerm = 7,
  Rectangular = 8,
};

class FirTable {
public:
  static constexpr int kWidth = 8;
  static constexpr int kPhases = 8193;
  static constexpr int kSize = kPhases * kWidth;
  using Data = std::array<int16_t, kSize>;

  // Fills the table: phase i covers the offset (i - 4096) / 8192 frames, tap j weighs s[j - 3].
  // Each phase is normalised to a sum of 32768 before rounding.
  static void Build(Data& table, double cutoff, uint8_t windowType);

  // One unnormalised tap: window times sinc at tap index `tap` for the given phase offset.
  static double Tap(int tap, double phaseOffset, double cutoff, int width, uint8_t windowType);
};

}  // namespace Korvane
