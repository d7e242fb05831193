// The FM chip model: register decoding, operator phase, envelope and waveform generation, the
// two- and four-operator connections, tremolo and vibrato, and linear resampling to the mix rate.
// The FM voice driver owns one and is its only caller.
#include "soundlib/mixer/OplEmulator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Korvane {

namespace {

// Lookup tables for the log-domain synthesis in OperatorOutput: a wave sample is read as a log
// value, the attenuations are added to it, and exp turns the sum back into a linear amplitude.
struct OplTables {
  std::array<std::uint16_t, 256> logSin{};  // -log2(sin) of the first quarter wave, x 256
  std::array<std::uint16_t, 256> exp{};     // (2^(x/256) - 1) x 1024, reversed
  OplTables() {
    for (int i = 0; i < 256; i++) {
      // Values fall as i rises: i = 0 gives -log2(sin(0.5 x pi/512)) = 8.348, which x 256 is 2137,
      // and i = 255 rounds to 0, so logSin[0] is the largest entry.
      logSin[i] =
          static_cast<std::uint16_t>(std::lround(-std::log2(std::sin((i + 0.5) * std::numbers::pi / 512.0)) * 256.0));
      exp[i] = static_cast<std::uint16_t>(std::lround((std::exp2((255 - i) / 256.0) - 1.0) * 1024.0));
    }
  }
};

const OplTables& Tables() {
  static const OplTables tables;
  return tables;
}

constexpr std::uint8_t MultiplierTable[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
constexpr std::uint8_t KeyScaleLevelShift[4] = {8, 1, 2, 0};
constexpr std::uint8_t RatePatterns[4][8] = {
    {1, 0, 1, 0, 1, 0, 1, 0}, {1, 0, 1, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 1, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0}};
constexpr std::int8_t NoSlot = -1;
// Maps the low five bits of an operator register address to an operator within one bank.
// WriteRegister adds 18 for bank 1 and drops writes to NoSlot addresses.
constexpr std::int8_t OperatorSlot[32] = {
    0,  1,  2,  3,  4,  5,  NoSlot, NoSlot, 6,      7,      8,      9,      10,     11,     NoSlot, NoSlot,
    12, 13, 14, 15, 16, 17, NoSlot, NoSlot, NoSlot, NoSlot, NoSlot, NoSlot, NoSlot, NoSlot, NoSlot, NoSlot};
// Each channel's first operator. Its second operator is three further on; the operators six and
// nine further on belong to channel + 3, and a four-operator voice borrows them.
constexpr std::uint8_t ChannelFirstOperator[18] = {0, 1, 2, 6, 7, 8, 12, 13, 14, 18, 19, 20, 24, 25, 26, 30, 31, 32};

// The column's base value, less 8 for each block below 7, floored at 0 and multiplied by 4. Block
// 7 with column 15 gives 224, block 4 with column 15 gives (56 - 24) x 4 = 128, and column 0
// always gives 0.
constexpr std::uint16_t KeyScaleEntry(int block, int column) {
  constexpr int K[16] = {0, 24, 32, 37, 40, 43, 45, 47, 48, 50, 51, 52, 53, 54, 55, 56};
  if (column == 0)
    return 0;
  return static_cast<std::uint16_t>(std::max(0, K[column] - 8 * (7 - block)) * 4);
}

}  // namespace

void OplEmulator::Reset(std::uint32_t outputRate) {
  for (std::uint8_t c = 0; c < ChannelCount; c++) {
    Channel& chn = m_channels[c];
    chn = Channel{};
    // Channel c + 3 starts six operators after channel c, so resetting each channel's first two
    // operators covers all 36. Each operator's channel field then names its owning channel.
    const std::uint8_t first = ChannelFirstOperator[c];
    chn.operators = {first, static_cast<std::uint8_t>(first + 3), static_cast<std::uint8_t>(first + 6),
                     static_cast<std::uint8_t>(first + 9)};
    m_operators[first] = Operator{};
    m_operators[first + 3] = Operator{};
    m_operators[first].channel = m_operators[first + 3].channel = c;
  }
  m_envelopeCounter = 0;
  m_tremoloPosition = m_tremoloValue = 0;
  m_vibratoCounter = 0;
  m_vibratoPosition = 0;
  m_noteSelect = m_tremoloDepth = m_vibratoDepth = false;
  for (Operator& op : m_operators)
    ComputeRates(op);
  SetSampleRate(outputRate);
}

void OplEmulator::SetSampleRate(std::uint32_t outputRate) {
  // Rates beyond int32 are no mix rate; clamping keeps the resampler's arithmetic defined.
  m_outputRate =
      outputRate == 0 ? ChipRate : static_cast<std::int32_t>(std::min<std::uint32_t>(outputRate, 0x7FFFFFFF));
  m_accumulator = 0;
  m_previousLeft = m_previousRight = m_currentLeft = m_currentRight = 0;
}

// Bit 8 selects the bank: bank 1 addresses operators 18-35 and channels 9-17. The three global
// registers are matched together with the bank bit, so writes to 0x108 and 0x1BD are ignored.
void OplEmulator::WriteRegister(std::uint16_t reg, std::uint8_t value) {
  reg &= 0x1FF;
  const std::uint8_t bank = (reg & 0x100) ? 1 : 0;
  const std::uint8_t low = reg & 0xFF;
  // Note select changes which fNumber bit feeds each key-scale number, so the rates and key-scale
  // attenuation of every channel are recomputed.
  if (reg == 0x008) {
    m_noteSelect = (value & 0x40) != 0;
    for (Channel& chn : m_channels)
      UpdateKeyScaling(chn);
    return;
  }
  if (reg == 0x0BD) {
    m_tremoloDepth = (value & 0x80) != 0;
    m_vibratoDepth = (value & 0x40) != 0;
    return;
  }
  if (reg == 0x104) {
    SetPairing(value);
    return;
  }
  // Example: 0x143 is bank 1, group 0x40 and slot 3, so it writes operator 21.
  const std::uint8_t group = low & 0xE0;
  if (group >= 0x20 && group <= 0x80) {
    const std::int8_t slot = OperatorSlot[low & 0x1F];
    if (slot != NoSlot)
      WriteOperatorRegister(group, m_operators[slot + 18 * bank], value);
  } else if (group == 0xE0) {
    const std::int8_t slot = OperatorSlot[low & 0x1F];
    if (slot != NoSlot)
      m_operators[slot + 18 * bank].waveform = value & 7;
  } else if (group == 0xA0 || group == 0xC0) {
    // 0xA0-0xA8, 0xB0-0xB8, 0xC0-0xC8; 0xB9-0xBF and 0xC9-0xCF have no channel.
    const std::uint8_t sub = low & 0xF0;
    if ((low & 0x0F) < 9 && (sub == 0xA0 || sub == 0xB0 || sub == 0xC0))
      WriteChannelRegister(sub, static_cast<std::uint8_t>((low & 0x0F) + 9 * bank), value);
  }
}

// Each write stores the decoded fields and recomputes what is derived from them, so the register
// writes may come in any order.
void OplEmulator::WriteOperatorRegister(std::uint8_t group, Operator& op, std::uint8_t value) {
  switch (group) {
  case 0x20:
    op.tremolo = (value & 0x80) != 0;
    op.vibrato = (value & 0x40) != 0;
    op.sustainHold = (value & 0x20) != 0;
    op.keyScaleRate = (value & 0x10) != 0;
    op.multiplier = MultiplierTable[value & 0x0F];
    ComputeRates(op);
    break;
  case 0x40:
    op.keyScaleLevelShift = KeyScaleLevelShift[value >> 6];
    ComputeKeyScaleAttenuation(op);
    op.totalLevel = static_cast<std::uint16_t>((value & 0x3F) * 4);
    break;
  case 0x60:
    op.attackRate = value >> 4;
    op.decayRate = value & 0x0F;
    ComputeRates(op);
    break;
  case 0x80:
    // Sustain level is in attenuation units: the nibble x 16, except that 15 maps to 496. A nibble
    // of 0 ends the decay stage at its first sample.
    op.sustainLevel = static_cast<std::uint16_t>((value >> 4) == 15 ? 496 : (value >> 4) * 16);
    op.releaseRate = value & 0x0F;
    ComputeRates(op);
    break;
  default: break;
  }
}

// Writes to 0xA0 and 0xB0 on the first channel of a pair are repeated on its partner, so both
// halves share frequency and key state. A 0xC0 write reaches only the addressed channel.
void OplEmulator::WriteChannelRegister(std::uint8_t group, std::uint8_t channel, std::uint8_t value) {
  Channel& chn = m_channels[channel];
  Channel* partner = chn.pairPartner != NoPartner ? &m_channels[chn.pairPartner] : nullptr;
  switch (group) {
  case 0xA0:
    for (Channel* c : {&chn, partner}) {
      if (c == nullptr)
        continue;
      c->fNumber = static_cast<std::uint16_t>((c->fNumber & 0x300) | value);
      UpdateFrequency(*c);
    }
    break;
  case 0xB0:
    for (Channel* c : {&chn, partner}) {
      if (c == nullptr)
        continue;
      // This keys only the channel's own first two operators. The partner's operators are keyed in
      // the loop's second pass.
      const bool on = (value & 0x20) != 0;
      KeyOperator(m_operators[c->operators[0]], on);
      KeyOperator(m_operators[c->operators[1]], on);
      c->block = (value >> 2) & 7;
      c->fNumber = static_cast<std::uint16_t>((c->fNumber & 0xFF) | ((value & 3) << 8));
      UpdateFrequency(*c);
      UpdateKeyScaling(*c);
    }
    break;
  case 0xC0:
    chn.rightEnable = (value & 0x20) != 0;
    chn.leftEnable = (value & 0x10) != 0;
    // Shift 0 means no feedback in OperatorOutput. Fields 1-7 give shifts 8 down to 2, so a larger
    // field feeds back more.
    chn.feedbackShift = static_cast<std::uint8_t>(((value >> 1) & 7) == 0 ? 0 : 9 - ((value >> 1) & 7));
    chn.connection = value & 1;
    break;
  default: break;
  }
}

// Bits 0-5 pair channels 0, 1, 2, 9, 10 and 11 with the channel three above. The second channel is
// disabled and its operators play as operators[2] and [3] of the first channel. Clearing the bit
// re-enables the second channel.
void OplEmulator::SetPairing(std::uint8_t value) {
  static constexpr std::uint8_t FirstOfPair[6] = {0, 1, 2, 9, 10, 11};
  for (int bit = 0; bit < 6; bit++) {
    Channel& first = m_channels[FirstOfPair[bit]];
    Channel& second = m_channels[FirstOfPair[bit] + 3];
    if (value & (1 << bit)) {
      first.pairPartner = static_cast<std::uint8_t>(FirstOfPair[bit] + 3);
      second.enabled = 0;
    } else {
      first.pairPartner = NoPartner;
      second.enabled = 1;
    }
  }
}

// Only a change of key state acts, so a repeated key-on restarts neither the phase nor the
// envelope. An EnvOff operator stays off at key-off.
void OplEmulator::KeyOperator(Operator& op, bool on) {
  if (op.keyOn == on)
    return;
  op.keyOn = on;
  if (on) {
    op.phase = 0;
    if (op.attackRate == 15) {
      op.state = EnvDecay;
      op.attenuation = 0;
    } else {
      op.state = EnvAttack;
    }
  } else if (op.state == EnvAttack || op.state == EnvDecay || op.state == EnvSustain) {
    op.state = EnvRelease;
  }
}

// Example: fNumber 512 with block 4 gives 512 << 4 = 8192.
void OplEmulator::UpdateFrequency(Channel& chn) { chn.phaseIncrement = std::uint32_t{chn.fNumber} << chn.block; }

// Example: fNumber 0x2AE with block 4 gives 8 with note select off (bit 8 is 0) and 9 with it on.
void OplEmulator::UpdateKeyScaling(Channel& chn) {
  const std::uint16_t bit = m_noteSelect ? (chn.fNumber >> 9) & 1 : (chn.fNumber >> 8) & 1;
  chn.keyScaleNumber = static_cast<std::uint16_t>(chn.block * 2 + bit);
  for (int i = 0; i < 2; i++) {
    Operator& op = m_operators[chn.operators[i]];
    ComputeRates(op);
    ComputeKeyScaleAttenuation(op);
  }
}

// The effective rate r is 4 x the stage rate plus the key-scale number, which is shifted right by
// 2 without key-scale rate. Example: stage rate 5 and key-scale number 2 with key-scale rate give
// r = 22, shift 7 and mask 127, so there is one step every 128 ticks.
void OplEmulator::ComputeRates(Operator& op) {
  const std::uint16_t keyScale = m_channels[op.channel].keyScaleNumber >> (op.keyScaleRate ? 0 : 2);
  const auto compute = [keyScale](EnvelopeRate& rate, std::uint8_t stageRate) {
    const std::uint32_t r = keyScale + 4u * stageRate;
    if (r < 48) {
      rate.shift = static_cast<std::uint16_t>(12 - (r >> 2));
      rate.mask = static_cast<std::uint16_t>((1u << rate.shift) - 1);
      rate.increment = 1;
    } else {
      rate.shift = 0;
      rate.mask = 0;
      // At r 48 and above a step comes every tick. Example: r = 61 gives an increment of 1 << (15
      // - 12) = 8.
      rate.increment = static_cast<std::uint16_t>(1u << ((r >> 2) - 12));
    }
    // An entry of 1 in the pattern halves that step's increment, and an increment of 1 halved
    // becomes no step.
    rate.pattern = RatePatterns[r & 3];
  };
  compute(op.attack, op.attackRate);
  compute(op.decay, op.decayRate);
  compute(op.release, op.releaseRate);
  // A step of 4095 (or 2047 halved) times -(level + 1) >> 3 overshoots 0 from any level, so the
  // attack ends in one sample.
  if (op.attackRate == 15)
    op.attack.increment = 4095;
}

void OplEmulator::ComputeKeyScaleAttenuation(Operator& op) {
  const Channel& chn = m_channels[op.channel];
  // fNumber >> 6 gives the top four bits. Shift 8 turns every entry, at most 224, into 0, so that
  // setting disables key-scale attenuation.
  op.keyScaleAttenuation =
      static_cast<std::uint16_t>(KeyScaleEntry(chn.block, chn.fNumber >> 6) >> op.keyScaleLevelShift);
}

// A step comes only on ticks whose low shift bits are zero, and the three bits above pick the
// pattern entry. The 16-bit counter wraps at a multiple of 8 << 12, so the pattern stays in phase.
std::uint16_t OplEmulator::EnvelopeStep(const EnvelopeRate& rate, std::uint8_t stageRate) const {
  if (stageRate == 0 || (m_envelopeCounter & rate.mask) != 0)
    return 0;
  return static_cast<std::uint16_t>(rate.increment >> rate.pattern[(m_envelopeCounter >> rate.shift) & 7]);
}

int OplEmulator::OperatorOutput(Operator& op, std::uint32_t phaseIncrement, std::int32_t vibratoOffset, int modulation,
                                std::uint8_t feedbackShift) {
  const std::uint32_t increment = phaseIncrement + static_cast<std::uint32_t>(op.vibrato ? vibratoOffset : 0);
  // multiplier is stored x 2, so halving the product gives the true multiple. Example: increment
  // 8192 with multiplier 2 moves the phase 8 positions per sample, a cycle of 128 samples.
  op.phase += (std::uint32_t{op.multiplier} * increment) >> 1;

  // The sample uses the attenuation from before this envelope step.
  const int attenuation = op.attenuation;
  int level = op.attenuation;
  switch (op.state) {
  case EnvAttack:
    // The arithmetic shift of a negative product moves the level toward 0: level 511 with step 1
    // becomes 447. Even level 6 drops by 1.
    level += (EnvelopeStep(op.attack, op.attackRate) * (-level - 1)) >> 3;
    if (level <= 0) {
      level = 0;
      op.state = EnvDecay;
    }
    break;
  case EnvDecay:
    level += EnvelopeStep(op.decay, op.decayRate);
    if (level >= op.sustainLevel) {
      level = op.sustainLevel;
      op.state = EnvSustain;
    }
    break;
  case EnvSustain:
  case EnvRelease:
    // Without sustain hold the sustain stage keeps rising at the release rate.
    if (op.state == EnvSustain && op.sustainHold)
      break;
    level += EnvelopeStep(op.release, op.releaseRate);
    // The stored outputs are cleared so that feedback starts from zero after the next key-on.
    if (level > 510) {
      op.attenuation = 511;
      op.state = EnvOff;
      op.lastOutput = op.previousOutput = 0;
      return 0;
    }
    break;
  default: op.lastOutput = op.previousOutput = 0; return 0;
  }
  op.attenuation = static_cast<std::uint16_t>(level);

  int m = modulation;
  if (feedbackShift != 0)
    m += (op.lastOutput + op.previousOutput) >> feedbackShift;
  // A cycle has 1024 positions. Bit 9 selects the half and bit 8 the quarter, and mirrored runs
  // backward in odd quarters so the quarter-wave table covers the whole sine.
  const std::uint32_t p = ((op.phase >> 10) + static_cast<std::uint32_t>(m)) & 0x3FF;
  const std::uint32_t q = p & 0xFF;
  const auto& logSin = Tables().logSin;
  // Silence is the largest log value, so it gives an amplitude of at most 14 rather than exact
  // zero.
  const std::uint16_t silence = logSin[0];
  const bool firstHalf = (p & 0x200) == 0;
  const std::uint32_t mirrored = (p & 0x100) ? 255 - q : q;
  int l = 0;
  bool negative = false;
  switch (op.waveform) {
  case 0:
    l = logSin[mirrored];
    negative = !firstHalf;
    break;
  case 1: l = firstHalf ? logSin[mirrored] : silence; break;
  case 2: l = logSin[mirrored]; break;
  case 3: l = logSin[(p & 0x100) ? 0 : q]; break;
  case 4:
  case 5:
    if (firstHalf) {
      l = logSin[(((p & 0x80) ? 255 - q : q) * 2) & 0xFF];
      negative = op.waveform == 4 && (p & 0x100) != 0;
    } else {
      l = silence;
    }
    break;
  case 6:
    l = 0;
    negative = !firstHalf;
    break;
  default: {
    std::uint32_t x = p & 0x1FF;
    negative = !firstHalf;
    if (negative)
      x = 511 - x;
    l = static_cast<int>(8 * x);
    break;
  }
  }

  // Every 256 of total halves the amplitude, so 32 attenuation units halve it; a total-level
  // register of 8 gives 32. At the cap of 8191 the shift is 31, which yields 0.
  const int total = std::min(
      l + 8 * (op.totalLevel + op.keyScaleAttenuation + attenuation + (op.tremolo ? m_tremoloValue : 0)), 8191);
  // Total 0 gives (1018 + 1024) x 2 = 4084, and total 256 gives 2042.
  int output = ((Tables().exp[total & 0xFF] + 1024) >> (total >> 8)) * 2;
  // The one's complement makes a negative sample one below the negation: 4084 becomes -4085.
  if (negative)
    output = ~output;
  op.previousOutput = op.lastOutput;
  op.lastOutput = static_cast<std::int16_t>(output);
  return output;
}

void OplEmulator::ChannelOutput(Channel& chn, int& left, int& right) {
  left = right = 0;
  if (!chn.enabled)
    return;
  std::int32_t vibrato = 0;
  // Vibrato positions 0 and 4 add nothing, odd positions use half the depth, and positions 4-7 are
  // negated. Example: fNumber 686 at block 4 with deep vibrato gives depth 5, so position 2 adds 5
  // << 4 = 80.
  if (m_vibratoPosition & 3) {
    const std::int32_t depth = m_vibratoDepth ? (chn.fNumber >> 7) & 7 : (chn.fNumber >> 8) & 3;
    vibrato = ((m_vibratoPosition & 1) ? depth >> 1 : depth) << chn.block;
    if (m_vibratoPosition & 4)
      vibrato = -vibrato;
  }
  const std::uint32_t inc = chn.phaseIncrement;
  Operator& op1 = m_operators[chn.operators[0]];
  Operator& op2 = m_operators[chn.operators[1]];
  int sum;
  if (chn.pairPartner == NoPartner) {
    const int out1 = OperatorOutput(op1, inc, vibrato, 0, chn.feedbackShift);
    if (chn.connection == 0)
      sum = OperatorOutput(op2, inc, vibrato, out1, 0);
    else
      sum = out1 + OperatorOutput(op2, inc, vibrato, 0, 0);
  } else {
    Operator& op3 = m_operators[chn.operators[2]];
    Operator& op4 = m_operators[chn.operators[3]];
    const int out1 = OperatorOutput(op1, inc, vibrato, 0, chn.feedbackShift);
    // Op1 alone takes the channel's feedback.
    switch (chn.connection * 2 + m_channels[chn.pairPartner].connection) {
    case 0:  // op4(op3(op2(op1)))
      sum = OperatorOutput(op4, inc, vibrato,
                           OperatorOutput(op3, inc, vibrato, OperatorOutput(op2, inc, vibrato, out1, 0), 0), 0);
      break;
    case 2:  // op1 + op4(op3(op2))
      sum = out1 + OperatorOutput(op4, inc, vibrato,
                                  OperatorOutput(op3, inc, vibrato, OperatorOutput(op2, inc, vibrato, 0, 0), 0), 0);
      break;
    case 1: {  // op2(op1) + op4(op3)
      const int out2 = OperatorOutput(op2, inc, vibrato, out1, 0);
      sum = out2 + OperatorOutput(op4, inc, vibrato, OperatorOutput(op3, inc, vibrato, 0, 0), 0);
      break;
    }
    default: {  // op1 + op3(op2) + op4
      const int out3 = OperatorOutput(op3, inc, vibrato, OperatorOutput(op2, inc, vibrato, 0, 0), 0);
      sum = out1 + out3 + OperatorOutput(op4, inc, vibrato, 0, 0);
      break;
    }
    }
  }
  const auto truncated = static_cast<std::int16_t>(sum);
  left = chn.leftEnable ? truncated : 0;
  right = chn.rightEnable ? truncated : 0;
}

// The counters advance only after every channel has produced its output, once per chip frame.
void OplEmulator::ChipSample(std::int16_t& left, std::int16_t& right) {
  std::int32_t sumLeft = 0, sumRight = 0;
  for (Channel& chn : m_channels) {
    int l, r;
    ChannelOutput(chn, l, r);
    sumLeft += l;
    sumRight += r;
  }
  left = static_cast<std::int16_t>(std::clamp(sumLeft, -32768, 32767));
  right = static_cast<std::int16_t>(std::clamp(sumRight, -32768, 32767));

  m_envelopeCounter++;
  // Tremolo is a triangle over 13440 frames, and >> 8 gives values from 0 to 26. The shallow
  // setting divides that by four, to 0-6. Example: position 3000 gives 11, or 2 when shallow.
  m_tremoloPosition = static_cast<std::uint16_t>((m_tremoloPosition + 1) % 13440);
  m_tremoloValue =
      static_cast<std::uint16_t>((m_tremoloPosition > 6719 ? 13440 - m_tremoloPosition : m_tremoloPosition) >> 8);
  if (!m_tremoloDepth)
    m_tremoloValue >>= 2;
  // The eight vibrato positions repeat every 8192 chip frames.
  if (++m_vibratoCounter == 1024) {
    m_vibratoCounter = 0;
    m_vibratoPosition = (m_vibratoPosition + 1) & 7;
  }
}

void OplEmulator::Sample(std::int16_t& left, std::int16_t& right) {
  // Each call pays the output rate for every chip frame it makes. Example at 48000 Hz: the first
  // call makes no chip frame, and the second makes one and leaves 1716, so the new frame weighs
  // 1716/48000.
  while (m_accumulator >= m_outputRate) {
    m_previousLeft = m_currentLeft;
    m_previousRight = m_currentRight;
    ChipSample(m_currentLeft, m_currentRight);
    m_accumulator -= m_outputRate;
  }
  // The products reach 2^15 x the output rate: above about 65.5 kHz they need 64 bits.
  const std::int64_t now = m_accumulator, before = m_outputRate - m_accumulator;
  left = static_cast<std::int16_t>((now * m_currentLeft + before * m_previousLeft) / m_outputRate);
  right = static_cast<std::int16_t>((now * m_currentRight + before * m_previousRight) / m_outputRate);
  m_accumulator += ChipRate;
}

}  // namespace Korvane
