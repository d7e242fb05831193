// Iterative radix-2 FFT with precomputed twiddle factors.
#include "soundlib/mixer/ComplexFFT.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace Korvane {

// Sizes run from 2 to 2^20 points; only N/2 twiddles are kept because every butterfly uses an
// index k below half the stage length.
ComplexFFT::ComplexFFT(unsigned log2Size) {
  if (log2Size < 1 || log2Size > 20)
    throw std::invalid_argument("FFT size out of range");
  m_size = std::size_t(1) << log2Size;
  m_twiddles.resize(m_size / 2);
  for (std::size_t k = 0; k < m_size / 2; k++) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(m_size);
    m_twiddles[k] = {std::cos(angle), std::sin(angle)};
  }
}

void ComplexFFT::Forward(std::vector<std::complex<double>>& data) const { Transform(data, false); }

void ComplexFFT::Inverse(std::vector<std::complex<double>>& data) const {
  Transform(data, true);
  // Transform only flips the twiddle sign, so this 1/N scaling is what makes Inverse undo Forward.
  const double scale = 1.0 / static_cast<double>(m_size);
  for (auto& value : data)
    value *= scale;
}

void ComplexFFT::Transform(std::vector<std::complex<double>>& data, bool inverse) const {
  if (data.size() != m_size)
    throw std::invalid_argument("FFT buffer has the wrong size");
  // Bit-reversal permutation.
  for (std::size_t i = 1, j = 0; i < m_size; i++) {
    // Updates j to the bit-reversal of i by clearing set bits from the top down, then setting the
    // first clear one; for N = 8, i = 1 gives j = 4.
    std::size_t bit = m_size >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j ^= bit;
    // Swapping only when i < j exchanges each pair once.
    if (i < j)
      std::swap(data[i], data[j]);
  }
  for (std::size_t length = 2; length <= m_size; length <<= 1) {
    const std::size_t half = length / 2;
    // A stage of length L needs e^(-2 pi i k / L), which is m_twiddles[k * N / L]; for N = 8, L =
    // 4, k = 1 reads index 2.
    const std::size_t stride = m_size / length;
    for (std::size_t start = 0; start < m_size; start += length) {
      for (std::size_t k = 0; k < half; k++) {
        std::complex<double> w = m_twiddles[k * stride];
        if (inverse)
          w = std::conj(w);
        const std::complex<double> odd = data[start + k + half] * w;
        const std::complex<double> even = data[start + k];
        data[start + k] = even + odd;
        data[start + k + half] = even - odd;
      }
    }
  }
}

}  // namespace Korvane
