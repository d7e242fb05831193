// A register-level model of a two-bank FM synthesis chip (18 two-operator channels, 36 operators,
// eight waveforms, four-operator voices, tremolo and vibrato; no rhythm mode). It runs at the chip
// rate of 49716 Hz and is resampled linearly to the mix rate. Only the FM voice driver uses it.
#pragma once

#include <array>
#include <cstdint>

namespace Korvane {

class OplEmulator {
public:
  static constexpr std::int32_t ChipRate = 49716;
  static constexpr std::uint8_t ChannelCount = 18;
  static constexpr std::uint8_t OperatorCount = 36;

  // Clears every register and counter, then sets the output rate (0 means the chip rate).
  void Reset(std::uint32_t outputRate);
  // Changes the output rate and restarts the resampler; register state is kept.
  void SetSampleRate(std::uint32_t outputRate);
  // Registers 0x000-0x1FF; writes to registers the chip does not have are ignored.
  void WriteRegister(std::uint16_t reg, std::uint8_t value);
  // One stereo frame at the output rate.
  void Sample(std::int16_t& left, std::int16_t& right);

  // One frame at the chip rate, without resampling.
  void ChipSample(std::int16_t& left, std::int16_t& right);

  enum EnvelopeState : std::int8_t { EnvOff = -1, EnvAttack = 0, EnvDecay = 1, EnvSustain = 2, EnvRelease = 3 };

  // One envelope stage's rate, derived from its 4-bit rate and the channel's key-scale number.
  struct EnvelopeRate {
    std::uint16_t shift = 0;
    std::uint16_t mask = 0;
    std::uint16_t increment = 0;
    const std::uint8_t* pattern = nullptr;
  };

  struct Operator {
    std::uint8_t channel = 0;  // the channel whose key-scale number sets this operator's rates
    std::uint32_t phase = 0;
    std::uint8_t waveform = 0;
    std::uint16_t multiplier = 1;  // times 2
    std::int8_t state = EnvOff;
    std::uint16_t attenuation = 511;
    std::uint16_t totalLevel = 0;  // times 4
    std::uint8_t attackRate = 0, decayRate = 0;
    std::uint16_t sustainLevel = 0;  // times 16
    std::uint8_t releaseRate = 0;
    EnvelopeRate attack, decay, release;
    std::uint8_t keyScaleLevelShift = 8;
    std::uint16_t keyScaleAttenuation = 0;
    std::int16_t lastOutput = 0, previousOutput = 0;
    bool keyOn = false, keyScaleRate = false, sustainHold = false, tremolo = false, vibrato = false;
  };

  struct Channel {
    std::array<std::uint8_t, 4> operators{};  // the last two only for the first channel of a pair
    std::uint16_t fNumber = 0;
    std::uint8_t block = 0;
    std::uint32_t phaseIncrement = 0;
    std::uint16_t keyScaleNumber = 0;
    std::uint8_t feedbackShift = 0;
    std::uint8_t connection = 0;
    std::uint8_t pairPartner = NoPartner;  // the second channel of a four-operator voice
    std::uint8_t enabled = 1;
    bool leftEnable = true, rightEnable = true;
  };
  static constexpr std::uint8_t NoPartner = 0xFF;

  // Output of one operator for one chip sample (also advances its phase and envelope).
  int OperatorOutput(Operator& op, std::uint32_t phaseIncrement, std::int32_t vibratoOffset, int modulation,
                     std::uint8_t feedbackShift);

  const Channel& GetChannel(std::uint8_t channel) const { return m_channels[channel]; }
  const Operator& GetOperator(std::uint8_t op) const { return m_operators[op]; }
  Operator& GetOperator(std::uint8_t op) { return m_operators[op]; }

private:
  void ChannelOutput(Channel& chn, int& left, int& right);
  void WriteOperatorRegister(std::uint8_t group, Operator& op, std::uint8_t value);
  void WriteChannelRegister(std::uint8_t group, std::uint8_t channel, std::uint8_t value);
  void SetPairing(std::uint8_t value);
  void KeyOperator(Operator& op, bool on);
  void UpdateFrequency(Channel& chn);
  void UpdateKeyScaling(Channel& chn);
  void ComputeRates(Operator& op);
  void ComputeKeyScaleAttenuation(Operator& op);
  std::uint16_t EnvelopeStep(const EnvelopeRate& rate, std::uint8_t stageRate) const;

  std::int32_t m_outputRate = ChipRate;
  // 64 bits: just below an output rate near 2^31 it still takes another chip-rate step.
  std::int64_t m_accumulator = 0;
  std::int16_t m_previousLeft = 0, m_previousRight = 0;
  std::int16_t m_currentLeft = 0, m_currentRight = 0;
  std::array<Channel, ChannelCount> m_channels{};
  std::array<Operator, OperatorCount> m_operators{};
  std::uint16_t m_envelopeCounter = 0;
  std::uint16_t m_tremoloPosition = 0, m_tremoloValue = 0;
  std::uint16_t m_vibratoCounter = 0;
  std::uint8_t m_vibratoPosition = 0;
  bool m_noteSelect = false, m_tremoloDepth = false, m_vibratoDepth = false;
};

}  // namespace Korvane
