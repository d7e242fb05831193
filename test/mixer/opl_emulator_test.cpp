// The FM chip model: operator output levels, envelope starts, register side effects (four-operator
// pairing, rhythm bits), and the resampler's first frames and arithmetic at high output rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "soundlib/mixer/OplEmulator.hpp"

namespace {

using Korvane::OplEmulator;

// A plain sine voice on `channel` (0..8): modulator silent, carrier at full level, instant attack,
// held sustain, about 440 Hz, keyed on.
void PlayTone(OplEmulator& chip, std::uint8_t channel, std::uint8_t outputs = 0x30) {
  static constexpr std::uint8_t OperatorOffset[9] = {0, 1, 2, 8, 9, 10, 16, 17, 18};
  const std::uint16_t mod = OperatorOffset[channel], car = mod + 3;
  chip.WriteRegister(0x20 + mod, 0x21);
  chip.WriteRegister(0x20 + car, 0x21);
  chip.WriteRegister(0x40 + mod, 0x3F);
  chip.WriteRegister(0x40 + car, 0x00);
  chip.WriteRegister(0x60 + mod, 0xF0);
  chip.WriteRegister(0x60 + car, 0xF0);
  chip.WriteRegister(0x80 + mod, 0x0F);
  chip.WriteRegister(0x80 + car, 0x0F);
  chip.WriteRegister(0xC0 + channel, outputs);
  chip.WriteRegister(0xA0 + channel, 580 & 0xFF);
  chip.WriteRegister(0xB0 + channel, 0x20 | (4 << 2) | (580 >> 8));
}

std::vector<std::int16_t> RenderLeft(OplEmulator& chip, int frames, bool chipRate = false) {
  std::vector<std::int16_t> out;
  for (int i = 0; i < frames; i++) {
    std::int16_t l, r;
    if (chipRate)
      chip.ChipSample(l, r);
    else
      chip.Sample(l, r);
    out.push_back(l);
  }
  return out;
}

int Peak(const std::vector<std::int16_t>& samples) {
  int peak = 0;
  for (const std::int16_t s : samples)
    peak = std::max(peak, std::abs(int{s}));
  return peak;
}

struct WaveCase {
  std::uint8_t waveform;
  std::uint32_t index;
  int expected;
};

TEST(OplEmulator, OperatorOutputAtFullLevel) {
  // Attenuation 0, total level 0, no key scaling or tremolo: the output is the waveform's level
  // turned into a linear amplitude, at most (1018 + 1024) x 2.
  const WaveCase cases[] = {
      {0, 0x100, 4084},   // sine peak
      {0, 0x300, -4085},  // sine trough: the complement
      {6, 0x000, 4084},   // square, first half
      {6, 0x200, -4085},  // square, second half
      {2, 0x300, 4084},   // absolute sine stays positive
      {3, 0x100, 12},     // quarter sine: the second quarter is the quietest table entry
      {7, 0x000, 4084},   // logarithmic sawtooth starts loud
  };
  for (const WaveCase& c : cases) {
    OplEmulator chip;
    chip.Reset(0);
    OplEmulator::Operator& op = chip.GetOperator(0);
    op.waveform = c.waveform;
    op.state = OplEmulator::EnvSustain;
    op.sustainHold = true;
    op.attenuation = 0;
    op.phase = c.index << 10;
    EXPECT_EQ(chip.OperatorOutput(op, 0, 0, 0, 0), c.expected)
        << "waveform " << int{c.waveform} << " index " << c.index;
  }
}

TEST(OplEmulator, AttackRateFifteenStartsAtFullLevelAndZeroStaysSilent) {
  OplEmulator chip;
  chip.Reset(0);
  PlayTone(chip, 0);
  EXPECT_EQ(chip.GetOperator(3).state, OplEmulator::EnvDecay);
  EXPECT_EQ(chip.GetOperator(3).attenuation, 0);
  EXPECT_GT(Peak(RenderLeft(chip, 200, true)), 4000);
}

TEST(OplEmulator, AttackRateZeroNeverLeavesFullAttenuation) {
  OplEmulator chip;
  chip.Reset(0);
  chip.WriteRegister(0x23, 0x21);
  chip.WriteRegister(0x63, 0x0F);  // attack 0, decay 15
  chip.WriteRegister(0xC0, 0x31);  // additive, so the carrier is heard alone
  chip.WriteRegister(0xA0, 0x44);
  chip.WriteRegister(0xB0, 0x32);
  EXPECT_EQ(chip.GetOperator(3).state, OplEmulator::EnvAttack);
  // Fully attenuated operators give 0 or its complement -1, so two of them sum to at most 2.
  EXPECT_LE(Peak(RenderLeft(chip, 100000, true)), 2);
  EXPECT_EQ(chip.GetOperator(3).attenuation, 511);
  chip.WriteRegister(0xB0, 0x12);
  EXPECT_EQ(chip.GetOperator(3).state, OplEmulator::EnvRelease);
}

TEST(OplEmulator, RhythmBitsChangeNothing) {
  OplEmulator plain, rhythm;
  plain.Reset(44100);
  rhythm.Reset(44100);
  PlayTone(plain, 2);
  rhythm.WriteRegister(0xBD, 0x3F);
  PlayTone(rhythm, 2);
  rhythm.WriteRegister(0xBD, 0x3F);
  const auto a = RenderLeft(plain, 5000), b = RenderLeft(rhythm, 5000);
  EXPECT_EQ(a, b);
  EXPECT_GT(Peak(a), 1000);
}

TEST(OplEmulator, FourOperatorSwitchMutesTheSecondChannel) {
  OplEmulator chip;
  chip.Reset(0);
  chip.WriteRegister(0xC0, 0x00);  // channel 0's outputs off: only channel 3 can be heard
  PlayTone(chip, 3);
  EXPECT_GT(Peak(RenderLeft(chip, 2000, true)), 1000);
  chip.WriteRegister(0x104, 0x01);
  EXPECT_EQ(chip.GetChannel(3).enabled, 0);
  EXPECT_EQ(Peak(RenderLeft(chip, 2000, true)), 0);
  chip.WriteRegister(0x104, 0x00);
  EXPECT_GT(Peak(RenderLeft(chip, 2000, true)), 1000);
}

TEST(OplEmulator, FourOperatorVoiceSoundsThroughTheFirstChannel) {
  OplEmulator chip;
  chip.Reset(0);
  chip.WriteRegister(0x104, 0x01);
  PlayTone(chip, 3);               // the second half: its carrier is the voice's last operator
  chip.WriteRegister(0xC3, 0x01);  // partner connection 1: op4 is heard on its own
  chip.WriteRegister(0xC0, 0x30);  // first channel: connection 0, both sides
  chip.WriteRegister(0xA0, 580 & 0xFF);
  chip.WriteRegister(0xB0, 0x20 | (4 << 2) | (580 >> 8));
  EXPECT_GT(Peak(RenderLeft(chip, 2000, true)), 1000);
}

TEST(OplEmulator, FirstTwoFramesAtChipRateAreSilentThenLagByOne) {
  OplEmulator resampled, direct;
  resampled.Reset(OplEmulator::ChipRate);
  direct.Reset(0);
  PlayTone(resampled, 0);
  PlayTone(direct, 0);
  const auto out = RenderLeft(resampled, 400);
  const auto chip = RenderLeft(direct, 398, true);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_NE(chip[0], 0);
  for (std::size_t i = 2; i < out.size(); i++)
    ASSERT_EQ(out[i], chip[i - 2]) << "frame " << i;
}

TEST(OplEmulator, HighOutputRatesInterpolateWithoutOverflow) {
  // Four loud voices in phase sum near full scale; 192 kHz makes the interpolation products
  // exceed 32 bits.
  OplEmulator fast, direct;
  fast.Reset(192000);
  direct.Reset(0);
  for (std::uint8_t c = 0; c < 4; c++) {
    PlayTone(fast, c);
    PlayTone(direct, c);
  }
  const int chipPeak = Peak(RenderLeft(direct, 20000, true));
  const int fastPeak = Peak(RenderLeft(fast, 20000 * 4));
  EXPECT_GT(chipPeak, 15000);
  EXPECT_LE(fastPeak, chipPeak);
  EXPECT_GT(fastPeak, chipPeak * 9 / 10);
}

TEST(OplEmulator, LargestOutputRateKeepsTheResamplerDefined) {
  // At 2^31 - 1 Hz a chip frame is due only every 43,196 output frames; the accumulator then
  // passes the largest 32-bit value before the output rate is subtracted.
  OplEmulator fast, direct;
  fast.Reset(0x7FFFFFFF);
  direct.Reset(0);
  PlayTone(fast, 0);
  PlayTone(direct, 0);
  const auto out = RenderLeft(fast, 2 * 43200);
  const auto chip = RenderLeft(direct, 3, true);
  EXPECT_EQ(out[0], 0);
  EXPECT_LE(Peak(out), Peak(chip));
}

}  // namespace
