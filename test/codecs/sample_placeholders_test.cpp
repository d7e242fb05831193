// The reader slots for undecoded formats answer "not mine" and leave the module alone; the one
// before the Vorbis reader rewinds the file for it.
#include "soundlib/samples/SamplePlaceholders.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "soundlib/Sndfile.hpp"

namespace {

using namespace Korvane;

TEST(SamplePlaceholders, AnswerNotTheirFormat) {
  const std::vector<std::uint8_t> bytes(64, 0x42);
  CSoundFile module;
  module.m_Samples[1].m_length = 5;
  zrk::IO::FileReader file(bytes);
  file.seek(10);
  EXPECT_FALSE(ImportPlaceholderSampleFileA(module, 1, file));
  EXPECT_FALSE(ImportPlaceholderSampleFileB(module, 1, file, true));
  EXPECT_FALSE(ImportPlaceholderInstrumentFile(module, 1, file));
  EXPECT_EQ(file.position(), 10u);
  EXPECT_FALSE(ImportPlaceholderSampleFileC(module, 1, file));
  EXPECT_EQ(file.position(), 0u);
  EXPECT_EQ(module.m_Samples[1].m_length, 5u);
}

}  // namespace
