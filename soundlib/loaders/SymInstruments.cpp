// SymMOD instruments: the settings of the 256-byte record, and the processing (reverse, invert,
// fade, filters, normalisation, amplification, loop repetition) that the tracker applied to the
// sample data when it loaded a song, done here at load time. Also the Transwave instruments that
// cross-fade between two samples. Called by the SymMOD reader.
#include "soundlib/loaders/SymTools.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "soundlib/samples/ITTools.hpp"
#include "soundlib/mixer/MixRoutines.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/base/numeric.hpp"
#include "zrk/format/format_message.hpp"
#include "zrk/io_read/filereader.hpp"

namespace Korvane {

namespace {

// Sample values the processing visits besides its filter passes: reverse or invert, fade, resonant
// filter, the peak and the rescaling.
constexpr std::uint64_t kFixedProcessingVisits = 4;

// Takes work on loaded samples from the load budget. The first refusal of a load says which sample
// it left as it was; the budget then refuses every later request, which stays silent.
bool TakeSymWork(CSoundFile& sndFile, std::uint64_t values, std::uint16_t slot, const char* refusal) {
  LoadBudget& budget = sndFile.m_loadBudget;
  const bool refusedBefore = budget.RefusedProcessing();
  if (budget.TakeProcessingWork(values))
    return true;
  if (!refusedBefore)
    sndFile.AddToLog(LogWarning, zrk::format_message(refusal, slot));
  return false;
}

// Replaces an 8-bit sample by a 16-bit one of the same values times 256.
bool WidenTo16Bit(SampleRecord& sample, CSoundFile& sndFile) {
  if (sample.m_flags & SampleFlag16Bit)
    return true;
  const std::uint32_t channels = sample.GetChannelCount();
  auto* wide = static_cast<std::int16_t*>(AllocateSampleBuffer(sample.m_length, 2 * channels));
  if (wide == nullptr)
    return false;
  const std::size_t count = std::size_t{sample.m_length} * channels;
  for (std::size_t i = 0; i < count; i++)
    wide[i] = static_cast<std::int16_t>(sample.Frames<std::int8_t>()[i] * 256);
  sample.ReplaceData(wide, sample.m_length, sndFile);
  sample.m_flags |= SampleFlag16Bit;
  return true;
}

std::int32_t RoundToInt32(double value) { return zrk::saturate_round_to_int32(value); }

// The steps that follow the values in order: difference passes, fade, resonant filter, smoothing
// passes. The tracker ran each over the whole sample before the next; as each looks only at the
// values before, every pass here is one stage with its own state that each value runs through in
// turn, and the sample is processed in its own buffer, with no copy beside it.
class SymProcessingChain {
public:
  SymProcessingChain(const SymInstrument& record, bool fade, std::uint64_t count) : m_fade(fade) {
    const std::int8_t passes = record.filterPasses;
    (passes < 0 ? m_differencePasses : m_smoothingPasses).resize(static_cast<std::size_t>(std::abs(passes)));
    m_gain = std::int64_t{record.fadeStart} << 24;
    m_gainStep = RoundToInt32(static_cast<double>((std::int64_t{record.fadeEnd} - record.fadeStart) << 24) /
                              static_cast<double>(count));
    m_filter = record.resonantFilter != 0;
    m_highPass = (record.resonantFilter & SymInstrument::kFilterHighPass) != 0;
    m_cutoff = record.cutoffStart * 8388608.0;
    m_resonance = record.resonanceStart * 8388608.0;
    if (record.filterSweep >= SymInstrument::kFilterSweepMinimum) {
      m_cutoffStep = RoundToInt32((record.cutoffEnd - record.cutoffStart) * 8388608.0 / static_cast<double>(count));
      m_resonanceStep =
          RoundToInt32((record.resonanceEnd - record.resonanceStart) * 8388608.0 / static_cast<double>(count));
    }
  }

  bool IsEmpty() const { return m_differencePasses.empty() && m_smoothingPasses.empty() && !m_fade && !m_filter; }

  std::int32_t Next(std::int32_t x) {
    // Each pass starts from the first value it is given.
    for (std::int32_t& y : m_differencePasses) {
      if (m_first)
        y = x;
      y = (x - (y >> 1)) >> 1;
      x = y;
    }
    if (m_fade) {
      x = static_cast<std::int32_t>((std::int64_t{x} * m_gain + 0x32000000) / 0x64000000);
      m_gain += m_gainStep;
    }
    if (m_filter)
      x = Filter(x);
    for (std::int32_t& y : m_smoothingPasses) {
      if (m_first)
        y = x;
      y = (y + 2 * x) / 3;
      x = y;
    }
    m_first = false;
    return x;
  }

private:
  std::int32_t Filter(std::int32_t x) {
    constexpr std::int64_t kFilterStateLimit = std::int64_t{1} << 40;
    const std::int64_t c = static_cast<std::int64_t>(m_cutoff) >> 23, r = static_cast<std::int64_t>(m_resonance) >> 23;
    const std::int64_t hp = (x >> 1) - m_lp;
    m_bp = m_bp + ((hp * c) >> 8);
    const std::int64_t t = m_lp + ((m_bp * c) >> 6);
    m_lp = (t + ((r * t) >> 6)) >> 2;
    // At high cutoff and resonance the filter runs away; bounding its state keeps the arithmetic
    // defined and never touches a filter that settles (its state stays near the sample's range).
    m_lp = std::clamp<std::int64_t>(m_lp, -kFilterStateLimit, kFilterStateLimit);
    m_bp = std::clamp<std::int64_t>(m_bp, -kFilterStateLimit, kFilterStateLimit);
    m_cutoff += m_cutoffStep;
    m_resonance += m_resonanceStep;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(m_highPass ? hp : m_lp, -32768, 32767));
  }

  std::vector<std::int32_t> m_differencePasses, m_smoothingPasses;  // each pass's last output
  bool m_first = true;
  bool m_fade;
  std::int64_t m_gain = 0;
  std::int32_t m_gainStep = 0;
  bool m_filter = false, m_highPass = false;
  double m_cutoff = 0, m_resonance = 0;
  std::int32_t m_cutoffStep = 0, m_resonanceStep = 0;
  std::int64_t m_lp = 0, m_bp = 0;
};

// Runs the values through the chain in place and returns their peak before they were stored. Only a
// fade can leave 16 bits (its gain steps are rounded); such a peak rules out normalisation, and the
// amplification maps every value beyond 16 bits to the same end of the range as the stored one.
template <typename T>
std::int32_t ProcessInPlace(T* values, std::size_t count, SymProcessingChain& chain) {
  std::int32_t peak = 0;
  const bool unchanged = chain.IsEmpty();
  for (std::size_t i = 0; i < count; i++) {
    const std::int32_t x = unchanged ? values[i] : chain.Next(values[i]);
    peak = std::max(peak, std::abs(x));
    values[i] =
        static_cast<T>(std::clamp<std::int32_t>(x, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  }
  return peak;
}

// Normalisation to full scale (the tracker played every sample at full scale), then the amplification
// of volumes 101..199, on 16-bit values (8-bit values times 256).
template <typename T>
void RescaleInPlace(T* values, std::size_t count, std::int32_t peak, std::uint32_t volume) {
  constexpr bool narrow = sizeof(T) == 1;
  const std::int32_t fullScale = std::numeric_limits<T>::max();
  const bool normalise = peak != 0 && peak < fullScale;
  const bool amplify = volume >= 101 && volume <= 199;
  if (!normalise && !amplify)
    return;
  const std::int64_t threshold = (200 - std::int64_t{volume}) * 16384 / 100, knee = 32768 - threshold;
  for (std::size_t i = 0; i < count; i++) {
    std::int64_t x = values[i];
    if (normalise)
      x = x * fullScale / peak;
    if (amplify) {
      const std::int64_t v = narrow ? x * 256 : x;
      std::int64_t y;
      if (v > threshold)
        y = (v - threshold) * threshold / knee + knee;
      else if (v >= -threshold)
        y = v * knee / threshold;
      else
        y = (v + threshold) * threshold / knee - knee;
      y = std::clamp<std::int64_t>(y, -32768, 32767);
      x = narrow ? y / 256 : y;
    }
    values[i] =
        static_cast<T>(std::clamp<std::int64_t>(x, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  }
}

// Reverse, invert, fade, filters, normalisation and amplification; false when the 16-bit buffer that
// fade and filters need cannot be made.
bool ProcessSymSampleData(const SymInstrument& record, SampleRecord& sample, CSoundFile& sndFile) {
  if (record.flags & SymInstrument::FlagReverse)
    sample.Reverse(0, sample.m_length, sndFile);
  if (record.flags & SymInstrument::FlagInvert)
    sample.Invert(0, sample.m_length, sndFile);

  const std::size_t count = std::size_t{sample.m_length} * sample.GetChannelCount();
  const bool fade = record.fadeMode == SymInstrument::FadeModeFade && record.fadeStart <= 100 && record.fadeEnd <= 100;
  SymProcessingChain chain(record, fade, count);
  if (!chain.IsEmpty() && !WidenTo16Bit(sample, sndFile))
    return false;
  if (sample.m_flags & SampleFlag16Bit) {
    const std::int32_t peak = ProcessInPlace(sample.Frames<std::int16_t>(), count, chain);
    RescaleInPlace(sample.Frames<std::int16_t>(), count, peak, record.volume);
  } else {
    const std::int32_t peak = ProcessInPlace(sample.Frames<std::int8_t>(), count, chain);
    RescaleInPlace(sample.Frames<std::int8_t>(), count, peak, record.volume);
  }
  return true;
}

// The loop written `repeats` more times after its first occurrence.
void RepeatLoop(SampleRecord& sample, std::uint32_t start, std::uint32_t length, std::uint32_t repeats,
                CSoundFile& sndFile) {
  sample.m_sustainStart = start;
  sample.m_sustainEnd = start + length;
  sample.m_cuePoints[0] =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(start + std::uint64_t{repeats + 1} * length, 0xFFFFFFFFu));
  const std::uint64_t extra = std::uint64_t{repeats} * length;
  const std::uint64_t newLength = sample.m_length + extra;
  if (extra > MaxSampleFrames || newLength > MaxSampleFrames || std::uint64_t{start} + length > sample.m_length)
    return;
  const std::uint32_t frameBytes = sample.GetBytesPerFrame();
  auto* data = static_cast<std::uint8_t*>(AllocateSampleBuffer(static_cast<std::uint32_t>(newLength), frameBytes));
  if (data == nullptr)
    return;
  const auto* old = static_cast<const std::uint8_t*>(sample.m_data);
  const std::size_t loopEnd = (std::size_t{start} + length) * frameBytes;
  std::memcpy(data, old, loopEnd);
  std::size_t at = loopEnd;
  for (std::uint32_t r = 0; r < repeats; r++, at += std::size_t{length} * frameBytes)
    std::memcpy(data + at, old + std::size_t{start} * frameBytes, std::size_t{length} * frameBytes);
  std::memcpy(data + at, old + loopEnd, std::size_t{sample.m_length} * frameBytes - loopEnd);
  sample.ReplaceData(data, static_cast<std::uint32_t>(newLength), sndFile);
  sample.m_length = static_cast<std::uint32_t>(newLength);
}

// The first channel's value at a fractional position, linearly interpolated (8-bit values x 256).
double InterpolatedValue(const SampleRecord& sample, double position) {
  if (!sample.HasSampleData() || position < 0)
    return 0;
  const auto index = static_cast<std::uint32_t>(position);
  if (index >= sample.m_length)
    return 0;
  const std::uint32_t next = std::min(index + 1, sample.m_length - 1);
  const std::uint32_t channels = sample.GetChannelCount();
  auto value = [&](std::uint32_t frame) -> double {
    return (sample.m_flags & SampleFlag16Bit) ? sample.Frames<std::int16_t>()[std::size_t{frame} * channels]
                                              : sample.Frames<std::int8_t>()[std::size_t{frame} * channels] * 256.0;
  };
  const double fraction = position - index;
  return value(index) * (1 - fraction) + value(next) * fraction;
}

// A virtual record keeps its head and its parts or sources where a plain record keeps its name.
template <typename Record>
Record ReadFromNameField(const char (&name)[128], std::size_t offset) {
  zrk::IO::MemoryReader reader(name, sizeof(name));
  reader.seek(offset);
  Record record;
  reader.read_struct(record);
  return record;
}

}  // namespace

SymVirtualHead SymInstrument::VirtualHead() const { return ReadFromNameField<SymVirtualHead>(name, 0); }

SymVirtualPart SymInstrument::VirtualPart(std::size_t index) const {
  return ReadFromNameField<SymVirtualPart>(name, sizeof(SymVirtualHead) + index * sizeof(SymVirtualPart));
}

SymTranswaveSource SymInstrument::TranswaveSource(std::size_t index) const {
  return ReadFromNameField<SymTranswaveSource>(name, sizeof(SymVirtualHead) + index * sizeof(SymTranswaveSource));
}

bool IsSymVirtualInstrument(const SymInstrument& record) {
  const SymVirtualHead head = record.VirtualHead();
  return MagicEquals(head.magic, "ViRT") && head.zero == 0 && head.kind <= SymVirtualHead::KindTranswave &&
         head.reserved12 == 0 && head.reserved16 == 20;
}

std::pair<std::uint32_t, std::uint32_t> SymPercentToFrames(std::uint32_t length, std::uint32_t startPercent,
                                                           std::uint32_t lengthPercent) {
  startPercent = std::min<std::uint32_t>(startPercent, 0x640000);
  lengthPercent = std::min<std::uint32_t>(lengthPercent, 0x640000);
  const std::uint32_t start = zrk::saturate_round_to_uint32(static_cast<double>(length) * startPercent / 6553600.0);
  const std::uint32_t frames = zrk::saturate_round_to_uint32(static_cast<double>(length) * lengthPercent / 6553600.0);
  return {start, std::min(frames, length - std::min(start, length))};
}

std::pair<std::uint32_t, std::uint32_t> GetSymLoopPoints(const SymInstrument& record, const SampleRecord& sample) {
  if (record.type != SymInstrument::TypeLooped && record.type != SymInstrument::TypeLoopRepeated)
    return {0, 0};
  const std::uint32_t s = std::min<std::uint8_t>(record.loopStart, 100);
  const std::uint32_t l = std::min<std::uint8_t>(record.loopLength, 100);
  if (record.flags & SymInstrument::FlagLoopFractions)
    return SymPercentToFrames(sample.m_length, s * 65536 + record.loopStartFraction,
                              l * 65536 + record.loopLengthFraction);
  if (!sample.HasSampleData())
    return {0, 0};
  const std::uint32_t unit = sample.m_length / 128;
  const std::uint32_t start = std::min((s * 128 / 100) * unit, sample.m_length);
  std::uint32_t length = std::min((l * 128 / 100) * unit, sample.m_length - start);
  // The loop ends where the wave comes back close to its value at the loop start. Only frames inside
  // the sample are looked at.
  const std::uint32_t channels = sample.GetChannelCount();
  const bool wide = (sample.m_flags & SampleFlag16Bit) != 0;
  auto value = [&](std::uint32_t frame) -> int {
    return wide ? sample.Frames<std::int16_t>()[std::size_t{frame} * channels]
                : sample.Frames<std::int8_t>()[std::size_t{frame} * channels];
  };
  const int threshold = wide ? 1536 : 6;
  if (start < sample.m_length) {
    const int reference = value(start);
    std::uint32_t found = 0;
    for (std::uint32_t m = std::min(length, sample.m_length - 1 - start); m >= 1; m--) {
      if (std::abs(value(start + m) - reference) < threshold) {
        found = m;
        break;
      }
    }
    length = found;
  } else {
    length = 0;
  }
  return {start, length};
}

bool ConvertSymInstrument(SymInstrument& record, InstrumentRecord& instrument, std::uint16_t sampleSlot,
                          CSoundFile& sndFile, SymSampleData data) {
  SampleRecord& sample = sndFile.m_Samples[sampleSlot];
  if (!IsSymVirtualInstrument(record)) {
    CopyFixedNameField(instrument.m_name, std::string_view(record.name, strnlen(record.name, sizeof(record.name))));
  }
  sample.m_flags &= 0xFFD1;
  // The search for the loop end may visit the whole sample; without the work for it, no loop.
  const bool looped = record.type == SymInstrument::TypeLooped || record.type == SymInstrument::TypeLoopRepeated;
  const bool searched = looped && !(record.flags & SymInstrument::FlagLoopFractions);
  const bool searchAllowed =
      !searched || TakeSymWork(sndFile, sample.m_length, sampleSlot,
                               "Sample {} has no loop: its instrument asks for more work than the file's size allows");
  const auto [loopStart, loopLength] =
      searchAllowed ? GetSymLoopPoints(record, sample) : std::pair<std::uint32_t, std::uint32_t>{0, 0};
  if (record.type == SymInstrument::TypeLooped && loopLength != 0) {
    sample.m_loopStart = loopStart;
    sample.m_loopEnd = loopStart + loopLength;
    sample.m_flags |= SampleFlagLoop;
  }

  const std::uint32_t volume = record.volume;
  if (volume >= 1 && volume <= 49) {
    instrument.m_globalVolume = volume * 128 / 100;
    sample.m_globalVolume = 32;
  } else if (volume >= 50 && volume <= 100) {
    instrument.m_globalVolume = 64;
    sample.m_globalVolume = static_cast<std::uint16_t>((volume * 128 / 100) / 2);
  } else {
    instrument.m_globalVolume = 64;
    sample.m_globalVolume = 64;
  }

  sample.m_c5Rate = 40460;
  sample.ScaleRateByOctaves(record.transpose / 12.0 - record.octaveShift + record.finetune / 1536.0);
  if (record.playFlags & SymInstrument::PlayFlagNoEcho) {
    instrument.m_mixPlugin = 2;  // "No Echo"
    instrument.m_filterCutoff = 0xFF;
    instrument.m_filterResonance = 0x80;
  } else {
    instrument.m_mixPlugin = 1;
  }

  if (!sample.HasSampleData() || data == SymSampleData::Processed)
    return true;
  const std::uint64_t values = std::uint64_t{sample.m_length} * sample.GetChannelCount();
  const auto passes = static_cast<std::uint64_t>(std::abs(int{record.filterPasses}));
  if (TakeSymWork(sndFile, values * (passes + kFixedProcessingVisits), sampleSlot,
                  "Sample {} is left unprocessed: its instrument asks for more work than the file's size allows") &&
      !ProcessSymSampleData(record, sample, sndFile))
    return false;
  sample.ClearCuePoints();
  if (record.type == SymInstrument::TypeLoopRepeated && record.loopRepeats > 0 && loopLength != 0)
    RepeatLoop(sample, loopStart, loopLength, record.loopRepeats, sndFile);
  return true;
}

bool RenderSymTranswave(const SymInstrument& record, const SampleRecord& sourceA, const SampleRecord& sourceB,
                        std::uint16_t targetSlot, CSoundFile& sndFile) {
  const SymTranswaveSource a = record.TranswaveSource(0), b = record.TranswaveSource(1);
  const auto [aStart, aLength] = SymPercentToFrames(sourceA.m_length, a.start, a.length);
  const auto [bStart, bLength] = SymPercentToFrames(sourceB.m_length, b.start, b.length);
  if (aLength == 0 || aLength > 838860)
    return false;
  sndFile.DiscardSampleById(targetSlot);
  SampleRecord& target = sndFile.m_Samples[targetSlot];
  target.ResetForType(ModTypeNone);
  target.m_flags = static_cast<std::uint16_t>((target.m_flags & ~SampleFlagStereo) | SampleFlag16Bit);
  target.m_length = aLength * 320;
  if (target.CreateData() == 0) {
    target.m_length = 0;
    return false;
  }
  const std::uint64_t cycle = 4ull * aLength;
  const double total = target.m_length;
  auto* out = target.Frames<std::int16_t>();
  for (std::uint64_t i = 0; i < cycle; i++) {
    const double a = InterpolatedValue(sourceA, aStart + i / 4.0);
    const double b = InterpolatedValue(sourceB, bStart + static_cast<double>(i) * bLength / static_cast<double>(cycle));
    for (std::uint64_t j = 0; j < 80; j++) {
      const std::uint64_t n = i + j * cycle;
      const double mix = n / total;
      out[n] =
          static_cast<std::int16_t>(std::clamp<std::int32_t>(RoundToInt32((1 - mix) * a + mix * b), -32768, 32767));
    }
  }
  return true;
}

bool RenderSymVirtualInstrument(const SymInstrument& record, CSoundFile& sndFile, bool oneAfterAnother,
                                std::uint16_t targetSlot, std::uint32_t mixLevel) {
  const std::uint32_t parts = record.VirtualHead().count;
  if (parts == 0 || parts > 20 || std::uint32_t{record.VirtualPart(0).source} >= sndFile.m_nSamples)
    return false;
  struct Part {
    std::int8_t note;
    std::uint8_t detune;
    std::uint32_t source;  // sample slot
  };
  std::vector<Part> all;
  for (std::uint32_t n = 0; n < parts; n++) {
    const SymVirtualPart part = record.VirtualPart(n);
    all.push_back({part.note, part.detune, std::uint32_t{part.source} + 1});
  }
  auto usable = [&](const Part& part) { return part.source <= sndFile.m_nSamples && part.note >= 0; };
  // The parts play from copies, since the target may be one of the sources.
  std::vector<ScratchSample> copies(all.size());
  for (std::size_t n = 0; n < all.size(); n++) {
    if (usable(all[n])) {
      copies[n] = ScratchSample(sndFile.m_Samples[all[n].source]);
      if (!copies[n].record.CloneDataFrom(sndFile.m_Samples[all[n].source]))
        copies[n].record.m_length = 0;
    }
  }
  auto sources = [&copies](std::size_t n) -> SampleRecord& { return copies[n].record; };
  // Part 0 sets the reference rate even when its negative note leaves it out of the sound.
  const std::uint32_t partZeroRate = sndFile.m_Samples[all[0].source].m_c5Rate;
  const double referenceRate = partZeroRate != 0 ? partZeroRate : 1;
  const int referenceNote = all[0].note;

  std::uint64_t total = 0;
  for (std::size_t n = 0; n < all.size() && (oneAfterAnother || n == 0); n++) {
    if (!usable(all[n]))
      continue;
    total += zrk::saturate_round_to_uint32(std::pow(2.0, -(all[n].note - referenceNote) / 12.0) * sources(n).m_length *
                                           sources(n).m_c5Rate / referenceRate);
  }
  // Every frame of the result is mixed from the part that sounds there, or from all parts together.
  std::uint64_t sounding = 0;
  for (std::size_t n = 0; n < all.size(); n++)
    sounding += (usable(all[n]) && sources(n).HasSampleData()) ? 1 : 0;
  const std::uint64_t length = std::min<std::uint64_t>(total, MaxSampleFrames);
  if (!TakeSymWork(
          sndFile, length * (oneAfterAnother ? 1 : sounding), targetSlot,
          "Sample {} is not rendered: its virtual instrument asks for more work than the file's size allows")) {
    return false;
  }
  sndFile.DiscardSampleById(targetSlot);
  SampleRecord& target = sndFile.m_Samples[targetSlot];
  target.ResetForType(ModTypeNone);
  target.m_flags = static_cast<std::uint16_t>((target.m_flags & ~SampleFlagStereo) | SampleFlag16Bit);
  target.m_length = static_cast<std::uint32_t>(length);
  if (target.m_length == 0 || target.CreateData() == 0) {
    target.m_length = 0;
    return false;
  }

  struct Voice {
    ChannelState channel;
    std::uint64_t delay = 0;
    bool finished = false;
  };
  static constexpr std::int8_t kDetune[6] = {-4, 4, -2, 2, -1, 1};
  std::vector<Voice> voices;
  std::uint64_t start = 0;
  for (std::size_t n = 0; n < all.size(); n++) {
    if (!usable(all[n]) || !sources(n).HasSampleData())
      continue;
    const double detune =
        (all[n].detune >= SymVirtualPart::kFirstDetuneCode && all[n].detune <= SymVirtualPart::kLastDetuneCode)
            ? kDetune[all[n].detune - SymVirtualPart::kFirstDetuneCode]
            : 0;
    const double ratio =
        std::pow(2.0, (all[n].note - referenceNote) / 12.0 + detune / 96.0) * sources(n).m_c5Rate / referenceRate;
    if (!(ratio > 0))
      continue;
    Voice voice;
    voice.channel.currentData = sources(n).m_data;
    voice.channel.increment = static_cast<std::int64_t>(std::min(ratio * 4294967296.0, 9.0e18));
    const std::int32_t volume = static_cast<std::int32_t>(mixLevel * 4096 / 10000 / (oneAfterAnother ? 1 : parts));
    voice.channel.leftVol = voice.channel.rightVol = volume;
    voice.channel.length = sources(n).m_length;
    voice.channel.flags = ((sources(n).m_flags & SampleFlag16Bit) ? ChnSixteenBit : 0u) |
                          ((sources(n).m_flags & SampleFlagStereo) ? ChnStereo : 0u);
    voice.channel.sample = &sources(n);
    if (oneAfterAnother) {
      voice.delay = start;
      start += static_cast<std::uint64_t>(std::llround(sources(n).m_length * 4294967296.0 / voice.channel.increment));
    }
    if (voice.channel.increment > 0)
      voices.push_back(voice);
  }

  auto* out = target.Frames<std::int16_t>();
  std::array<std::int32_t, 2 * 512> buffer;
  for (std::uint32_t offset = 0; offset < target.m_length; offset += 512) {
    const std::uint32_t block = std::min<std::uint32_t>(512, target.m_length - offset);
    buffer.fill(0);
    for (Voice& voice : voices) {
      if (voice.finished)
        continue;
      std::uint32_t at = 0;
      if (voice.delay >= block) {
        voice.delay -= block;
        continue;
      }
      at = static_cast<std::uint32_t>(voice.delay);
      voice.delay = 0;
      ChannelState& chn = voice.channel;
      const std::uint64_t framePosition = chn.position >> 32;
      const std::uint64_t left =
          framePosition < chn.length
              ? ((std::uint64_t{chn.length} << 32) - chn.position + chn.increment - 1) / chn.increment
              : 0;
      const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, block - at));
      const std::uint32_t column =
          ((chn.flags & ChnSixteenBit) ? MixColumn16Bit : 0u) | ((chn.flags & ChnStereo) ? MixColumnStereo : 0u);
      if (frames != 0)
        MixRoutineTable[MixRoutineRow(InterpolationLinear) * MixRoutineColumns + column](
            chn, sndFile.m_Resampler, buffer.data() + 2 * at, frames);
      if ((chn.position >> 32) >= chn.length)
        voice.finished = true;
    }
    for (std::uint32_t i = 0; i < block; i++)
      out[offset + i] = static_cast<std::int16_t>(std::clamp((buffer[2 * i] + 2048) >> 12, -32768, 32767));
  }
  return true;
}

}  // namespace Korvane
