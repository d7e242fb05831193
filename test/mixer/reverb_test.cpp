// The built-in reverb: preset set-up, an impulse through the room, the end of the tail, and a
// module channel sent to the reverb being heard.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "soundlib/mixer/MixerReverb.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/render_check.hpp"

using namespace Korvane;

namespace {

constexpr std::uint32_t kChunk = 512;

struct Room {
  explicit Room(std::uint32_t preset = 0, std::uint32_t rate = 44100) {
    reverb.m_preset = preset;
    reverb.Setup(true, left, right, rate);
  }
  // One chunk; when `impulse` is set a channel sends it in the first frame. Returns the main mix.
  const std::array<std::int32_t, kChunk * 2>& Run(std::int32_t impulse = 0) {
    main.fill(0);
    if (impulse != 0) {
      reverb.PrepareSendBuffer(send.data(), left, right, kChunk);
      send[0] = send[1] = impulse;
    }
    reverb.Process(main.data(), send.data(), left, right, kChunk);
    return main;
  }
  MixerReverb reverb;
  std::int32_t left = 0, right = 0;
  std::array<std::int32_t, kChunk * 2> main{};
  std::array<std::int32_t, kChunk * 2> send{};
};

double Energy(const std::array<std::int32_t, kChunk * 2>& buffer) {
  double sum = 0;
  for (const std::int32_t v : buffer)
    sum += static_cast<double>(v) * v;
  return sum;
}

}  // namespace

TEST(MixerReverb, MillibelToLinear) {
  EXPECT_DOUBLE_EQ(MillibelToLinear(0), 1.0);
  EXPECT_NEAR(MillibelToLinear(-2000), 0.1, 1e-12);
  EXPECT_DOUBLE_EQ(MillibelToLinear(-100000), 0.0);
}

TEST(MixerReverb, PresetSetUp) {
  // An index past the table is replaced by the first preset.
  Room outOfRange(29);
  EXPECT_EQ(outOfRange.reverb.m_preset, 0u);

  // "Quarry": reflections of -10000 mB are left as they are and switched off.
  Room quarry(24);
  EXPECT_EQ(quarry.reverb.ReflectionsGain(), 0);
  EXPECT_EQ(quarry.reverb.LateGain(), 58271);  // +500 mB

  // "Mountains": a reflections delay of 0.3 s is used as 0.1 s, 4800 frames at 48 kHz.
  Room mountains(23, 48000);
  EXPECT_EQ(mountains.reverb.TapDelay(0), 4800u);
  EXPECT_EQ(mountains.reverb.LateDelay(), 3800u);  // 0.1 s, cut to what the late lines hold

  // The tail rings at least five seconds after the last send.
  Room plate(0);
  EXPECT_EQ(plate.reverb.TailLength(), 5u * 44100);
}

TEST(MixerReverb, NothingSentAndNoTailLeavesTheMixUntouched) {
  Room room;
  std::array<std::int32_t, kChunk * 2> main;
  main.fill(1234);
  room.send.fill(99);  // stale data of an earlier chunk
  room.reverb.Process(main.data(), room.send.data(), room.left, room.right, kChunk);
  for (const std::int32_t v : main)
    ASSERT_EQ(v, 1234);
}

TEST(MixerReverb, ImpulseGetsADecayingTail) {
  Room room;
  const std::int32_t impulse = 1 << 26;
  const auto& first = room.Run(impulse);
  // The dry part of the send returns to the mix at once.
  EXPECT_NEAR(first[0], impulse, impulse / 4);

  std::vector<double> energy;  // per 1/4 second after the impulse
  double window = 0;
  const std::uint32_t quarter = 44100 / 4 / kChunk;
  for (std::uint32_t chunk = 1; chunk <= 8 * quarter; ++chunk) {
    window += Energy(room.Run());
    if (chunk % quarter == 0) {
      energy.push_back(window);
      window = 0;
    }
  }
  EXPECT_GT(energy[0], 0.0);
  EXPECT_GT(energy[1], 0.0);
  // Over the room's decay time the tail loses more than 20 dB.
  EXPECT_LT(energy[6], energy[1] / 100);
}

TEST(MixerReverb, TailEndsAndClearsTheRoom) {
  Room room;
  room.Run(1 << 26);
  const std::uint32_t tailChunks = (5 * 44100 + kChunk - 1) / kChunk;
  for (std::uint32_t chunk = 0; chunk < tailChunks; ++chunk)
    room.Run();
  EXPECT_EQ(Energy(room.Run()), 0.0);
}

TEST(MixerReverb, ChannelSentToTheReverbIsHeard) {
  const std::vector<std::uint8_t> bytes = korvane_test::one_note_mod();
  auto sndFile = std::make_unique<CSoundFile>();
  ASSERT_TRUE(sndFile->OpenFromReader(zrk::IO::FileReader(bytes), LoadCompletely));
  sndFile->SetDspFlags(0x20);  // every channel sends to the reverb
  EXPECT_TRUE(korvane_test::renders_sound(*sndFile, 1));
}
