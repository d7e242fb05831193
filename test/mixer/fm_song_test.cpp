// FM instruments through the whole render path: an S3M with one AdLib instrument built in code
// plays its note at the right pitch and stops at its note cut; the corpus's S3M files with AdLib
// instruments sound on their AdLib channels.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "soundlib/mixer/ComplexFFT.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/module_loading.hpp"
#include "support/s3m_writer.hpp"
#include "support/support.hpp"

namespace {

using namespace korvane_test;
using Korvane::CSoundFile;

class CollectingTarget final : public Korvane::IAudioTarget {
public:
  void ProcessFixed(Korvane::MixSpanInterleaved chunk) override {
    for (std::size_t i = 0; i < std::size_t{chunk.frames}; i++)
      left.push_back(chunk.data[i * chunk.channels]);
  }
  std::vector<std::int32_t> left;
};

std::vector<std::int32_t> RenderLeft(CSoundFile& sndFile, std::uint32_t frames) {
  CollectingTarget target;
  while (target.left.size() < frames) {
    if (sndFile.ReadToTarget(std::min<std::uint32_t>(4096, frames - static_cast<std::uint32_t>(target.left.size())),
                             target) == 0)
      break;
  }
  return target.left;
}

// The frequency of the strongest component of 2^15 frames from `start`, by FFT with a Hann window.
double StrongestFrequency(const std::vector<std::int32_t>& audio, std::size_t start, double rate) {
  const Korvane::ComplexFFT fft(15);
  std::vector<std::complex<double>> data(fft.Size());
  for (std::size_t i = 0; i < data.size(); i++)
    data[i] = audio[start + i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / data.size()));
  fft.Forward(data);
  std::size_t best = 1;
  for (std::size_t i = 1; i < data.size() / 2; i++)
    if (std::abs(data[i]) > std::abs(data[best]))
      best = i;
  // Parabolic interpolation between the neighbouring bins.
  const double a = std::abs(data[best - 1]), b = std::abs(data[best]), c = std::abs(data[best + 1]);
  const double offset = 0.5 * (a - c) / (a - 2 * b + c);
  return (best + offset) * rate / data.size();
}

TEST(FmSong, AdlibInstrumentPlaysItsNoteUntilTheCut) {
  S3mFileSpec spec;
  spec.UseChannels(1);
  S3mSampleSpec adlib;
  adlib.type = 2;
  adlib.name = "sine";
  adlib.c5Speed = 8363;
  // Modulator nearly silent (total level 63), carrier a plain sine at full level, instant attack,
  // held sustain: the note's fundamental dominates.
  adlib.opl = {{0x21, 0x21, 0x3F, 0x00, 0xF0, 0xF0, 0x0F, 0x0F, 0, 0, 0, 0}};
  spec.samples = {adlib};
  S3mEntrySpec note;
  note.noteInstrument = {{0x40, 1}};  // C-5: middle C, 261.63 Hz at 8363 Hz
  note.volume = 64;
  S3mEntrySpec cut;
  cut.row = 16;
  cut.noteInstrument = {{0xFE, 0}};
  spec.patterns = {{note, cut}};
  LoadedModule loaded = load_module(build_s3m(spec));
  ASSERT_TRUE(loaded.ok);
  CSoundFile& sndFile = *loaded.sndFile;
  const double rate = sndFile.m_MixerSettings.m_mixRate;

  // 16 rows at speed 6 and tempo 125 last 16 x 6 x 2.5 / 125 = 1.92 s.
  const std::vector<std::int32_t> audio = RenderLeft(sndFile, static_cast<std::uint32_t>(rate * 2.4));
  ASSERT_GE(audio.size(), static_cast<std::size_t>(rate * 2.4));
  const double frequency = StrongestFrequency(audio, static_cast<std::size_t>(rate * 0.2), rate);
  EXPECT_NEAR(frequency, 261.63, 261.63 * 0.01);

  // After the cut (and the release of the held note) nothing sounds.
  std::int32_t peakAfterCut = 0;
  for (std::size_t i = static_cast<std::size_t>(rate * 2.1); i < audio.size(); i++)
    peakAfterCut = std::max(peakAfterCut, std::abs(audio[i]));
  std::int32_t peakBefore = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(rate * 1.8); i++)
    peakBefore = std::max(peakBefore, std::abs(audio[i]));
  EXPECT_GT(peakBefore, 1 << 20);
  EXPECT_LT(peakAfterCut, peakBefore / 1000);
}

TEST(FmSong, CorpusAdlibInstrumentsSound) {
  if (!corpus_available())
    GTEST_SKIP() << "corpus folder absent";
  int withAdlib = 0;
  for (auto& [name, bytes] : corpus_files("music", ".s3m")) {
    LoadedModule loaded = load_module(bytes);
    ASSERT_TRUE(loaded.ok) << name;
    CSoundFile& sndFile = *loaded.sndFile;
    bool hasAdlib = false;
    for (std::uint16_t s = 1; s <= sndFile.GetNumSamples(); s++)
      hasAdlib = hasAdlib || sndFile.m_Samples[s].IsOpl();
    if (!hasAdlib)
      continue;
    withAdlib++;
    // Drop the sampled instruments' data, so that only FM output remains.
    for (std::uint16_t s = 1; s <= sndFile.GetNumSamples(); s++)
      if (!sndFile.m_Samples[s].IsOpl())
        sndFile.m_Samples[s].ReleaseData();
    const auto audio = RenderLeft(sndFile, sndFile.m_MixerSettings.m_mixRate * 30);
    bool heard = false;
    for (const std::int32_t s : audio)
      heard = heard || s != 0;
    EXPECT_TRUE(heard) << name;
  }
  if (withAdlib == 0)
    GTEST_SKIP() << "no S3M file of the corpus has AdLib instruments";
}

}  // namespace
