// A small double-precision radix-2 complex FFT. Only the Amiga step-table builder uses it, once per
// process, so it favours plainness over speed.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace Korvane {

class ComplexFFT {
public:
  // log2Size in 1..20; the transform length is 2^log2Size.
  explicit ComplexFFT(unsigned log2Size);

  std::size_t Size() const { return m_size; }

  // In place; data must hold Size() values. Forward uses e^(-2 pi i k n / N); inverse uses the
  // opposite sign and divides by N.
  void Forward(std::vector<std::complex<double>>& data) const;
  void Inverse(std::vector<std::complex<double>>& data) const;

private:
  void Transform(std::vector<std::complex<double>>& data, bool inverse) const;

  std::size_t m_size;
  std::vector<std::complex<double>> m_twiddles;  // e^(-2 pi i k / N) for k < N / 2
};

}  // namespace Korvane
