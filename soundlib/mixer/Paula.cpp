// Amiga output emulation: step state of a channel and construction of the five step tables.
#include "soundlib/mixer/Paula.hpp"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "soundlib/mixer/ComplexFFT.hpp"
#include "soundlib/mixer/Tables.hpp"

namespace Korvane {

// ---------------------------------------------------------------------------------------------
// Channel state

uint32_t PaulaState::SetupForRate(uint32_t outputRate) {
  m_remainder = 0;
  m_activeSteps = 0;
  m_newestIndex = 0;
  m_lastLevel = 0;
  if (outputRate == 0) {
    // No output clock: nothing is ever fetched.
    m_wholeStepsPerFrame = 0;
    m_fracTicksPerFrame = 0;
    return 0;
  }
  const double ticksPerFrame = static_cast<double>(kPaulaClock) / outputRate;
  m_wholeStepsPerFrame = static_cast<int32_t>(ticksPerFrame / kTicksPerStep);
  const double fraction = ticksPerFrame - static_cast<double>(kTicksPerStep) * m_wholeStepsPerFrame;
  m_fracTicksPerFrame = static_cast<uint64_t>(fraction * 4294967296.0);
  return static_cast<uint32_t>(kTicksPerStep * m_wholeStepsPerFrame);
}

void PaulaState::Restart() {
  m_remainder = 0;
  m_activeSteps = 0;
  m_lastLevel = 0;
  m_newestIndex = kMaxSteps / 2;
}

int32_t PaulaState::CurrentOutput(const PaulaBlepTables::Table& table) const {
  int64_t accumulator = int64_t(m_lastLevel) * 131072;
  for (uint16_t i = 0; i < m_activeSteps; i++) {
    const StoredStep& step = m_steps[(m_newestIndex + i) & (kMaxSteps - 1)];
    accumulator -= int64_t(step.levelChange) * table[static_cast<uint16_t>(m_clock - step.pushedAt)];
  }
  return static_cast<int32_t>(accumulator / 32768);
}

// ---------------------------------------------------------------------------------------------
// Step tables

const PaulaBlepTables::Table& PaulaBlepTables::Select(const PaulaBlepTables& tables, int32_t model, bool ledOn) {
  switch (model) {
  case 1: return ledOn ? tables.amiga500Led : tables.amiga500;
  case 2: return ledOn ? tables.amiga1200Led : tables.amiga1200;
  default: return tables.unfiltered;
  }
}

namespace {

constexpr int kKernelLength = PaulaBlepTables::kLength;
constexpr unsigned kLog2FFTSize = 14;

using Kernel = std::vector<double>;

struct Biquad {
  double b0, b1, b2, a1, a2;
};

// First-order RC low-passes of the two machines' output stages and the two-pole LED filter,
// as biquads at the Paula clock.
constexpr Biquad kAmiga500Filter{0.008605460958524299, 0.0, 0.0, -0.9913945390414757, 0.0};
constexpr Biquad kAmiga1200Filter{0.05364574182523493, 0.0, 0.0, -0.946354258174765, 0.0};
constexpr Biquad kLedFilter{8.377175819504597e-06, 1.6754351639009193e-05, 8.377175819504597e-06, -1.991112714669597,
                            0.9911462233728751};

// Kaiser-windowed sinc low-pass at 21 kHz, centred on tap 1024.
Kernel MakeKernel(double beta) {
  const double c = 2.0 * std::numbers::pi * 21000.0 / kPaulaClock;
  const double gain = 2.0 * 21000.0 / kPaulaClock;  // c / pi, without the detour through pi
  const double i0Beta = BesselI0(beta);
  Kernel h(kKernelLength);
  for (int i = 0; i < kKernelLength; i++) {
    const double x = i - 1024;
    if (x == 0.0) {
      h[i] = gain;
      continue;
    }
    const double r = x / 1024.0;
    h[i] = gain * std::sin(c * x) / (c * x) * BesselI0(beta * std::sqrt(1.0 - r * r)) / i0Beta;
  }
  return h;
}

// Turns a linear-phase kernel into its minimum-phase counterpart (folded real cepstrum), so that a
// step reacts at once instead of ringing ahead of the level change.
void MakeMinimumPhase(Kernel& kernel, const ComplexFFT& fft) {
  const std::size_t n = fft.Size();
  std::vector<std::complex<double>> buffer(n);
  for (int i = 0; i < kKernelLength; i++)
    buffer[i] = {kernel[i], 0.0};
  fft.Forward(buffer);
  for (auto& bin : buffer)
    bin = {std::log(std::hypot(bin.real(), bin.imag())), 0.0};
  fft.Inverse(buffer);
  for (std::size_t k = 1; k < n / 2; k++)
    buffer[k] *= 2.0;
  for (std::size_t k = n / 2 + 1; k < n; k++)
    buffer[k] = 0.0;
  fft.Forward(buffer);
  for (auto& bin : buffer) {
    const double magnitude = std::exp(bin.real());
    bin = {magnitude * std::cos(bin.imag()), magnitude * std::sin(bin.imag())};
  }
  fft.Inverse(buffer);
  for (int i = 0; i < kKernelLength; i++)
    kernel[i] = buffer[i].real();
}

// Filters a kernel in place, starting from the steady state of its first value.
void ApplyFilter(Kernel& data, const Biquad& f) {
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  auto run = [&](double x) {
    const double y = f.b0 * x + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  };
  const double first = data[0];
  for (int i = 0; i < 10000; i++)
    run(first);
  for (double& value : data)
    value = run(value);
}

// Integrates an impulse response into the part of a unit step still missing at each tick.
void MakeStepTable(const Kernel& response, PaulaBlepTables::Table& table) {
  Kernel partial(kKernelLength);
  double sum = 0.0;
  for (int i = 0; i < kKernelLength; i++) {
    sum += response[i];
    partial[i] = sum;
  }
  const double total = sum;
  for (double& value : partial)
    value -= total;
  const double range = partial[kKernelLength - 1] - partial[0];
  for (int i = 0; i < kKernelLength; i++)
    table[i] = static_cast<int32_t>(-std::round(131072.0 * partial[i] / range));
}

}  // namespace

void PaulaBlepTables::Build(PaulaBlepTables& tables) {
  const ComplexFFT fft(kLog2FFTSize);
  Kernel kernel500 = MakeKernel(8.0);
  Kernel kernel1200 = MakeKernel(9.0);
  MakeMinimumPhase(kernel500, fft);
  MakeMinimumPhase(kernel1200, fft);

  MakeStepTable(kernel1200, tables.unfiltered);

  ApplyFilter(kernel500, kAmiga500Filter);
  MakeStepTable(kernel500, tables.amiga500);
  ApplyFilter(kernel500, kLedFilter);
  MakeStepTable(kernel500, tables.amiga500Led);

  ApplyFilter(kernel1200, kAmiga1200Filter);
  MakeStepTable(kernel1200, tables.amiga1200);
  ApplyFilter(kernel1200, kLedFilter);
  MakeStepTable(kernel1200, tables.amiga1200Led);
}

}  // namespace Korvane
