// The FM voice driver: frequency to block and F-number, volume and pan registers, voice allocation,
// release and reclaim, and what Render and Reset do before any note was started.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "soundlib/mixer/OplDriver.hpp"

namespace {

using Korvane::OplDriver;
using Korvane::OplPatch;

// A sine carrier modulated by a quiet modulator, instant attack, held sustain.
constexpr OplPatch kPatch = {0x21, 0x21, 0x10, 0x00, 0xF0, 0xF0, 0x0F, 0x0F, 0, 0, 0x30, 0};

std::uint8_t CarrierOf(std::uint8_t voice) {
  // Operators of voice v are L[v] and L[v] + 3.
  static constexpr std::uint8_t L[18] = {0, 1, 2, 6, 7, 8, 12, 13, 14, 18, 19, 20, 24, 25, 26, 30, 31, 32};
  return static_cast<std::uint8_t>(L[voice] + 3);
}

TEST(OplDriver, FrequencyGivesBlockAndFNumber) {
  struct Case {
    std::uint32_t milliHertz;
    bool beating;
    std::uint16_t channel;
    std::uint8_t block;
    std::uint16_t fNumber;
  };
  const Case cases[] = {
      {440000, false, 0, 4, 580},    // (440000 x 65536 + 24858000) / 49716000
      {440000, true, 6, 4, 582},     // beating adds channel & 3
      {6208432, false, 0, 7, 1023},  // above the top of block 7: clamped without division
      {48503, false, 0, 0, 1023},    // top of block 0
      {48504, false, 0, 1, 512},     // first frequency of block 1
      {0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    OplDriver driver(44100);
    driver.LoadPatch(c.channel, kPatch);
    driver.SetFrequency(c.channel, c.milliHertz, false, c.beating);
    const auto& chn = driver.Emulator()->GetChannel(driver.VoiceOfChannel(c.channel));
    EXPECT_EQ(chn.block, c.block) << c.milliHertz;
    EXPECT_EQ(chn.fNumber, c.fNumber) << c.milliHertz;
  }
}

TEST(OplDriver, VolumeScalesTheCarrierLevel) {
  EXPECT_EQ(OplDriver::ScaleOperatorLevel(63, 0x85), 0x85);  // full volume: as patched
  EXPECT_EQ(OplDriver::ScaleOperatorLevel(0, 0x85), 0xBF);   // silence, key-scale bits kept
  EXPECT_EQ(OplDriver::ScaleOperatorLevel(0, 0x00), 0x3F);
  EXPECT_EQ(OplDriver::ScaleOperatorLevel(31, 0x00), 0x20);  // 63 - (63 x 32 >> 6)

  OplDriver driver(44100);
  driver.LoadPatch(0, kPatch);
  driver.SetVolume(0, 0, false);
  EXPECT_EQ(driver.Emulator()->GetOperator(3).totalLevel, 63 * 4);
  EXPECT_EQ(driver.Emulator()->GetOperator(0).totalLevel, 0x10 * 4);  // FM: the modulator keeps its level
  driver.SetVolume(0, 63, false);
  EXPECT_EQ(driver.Emulator()->GetOperator(3).totalLevel, 0);
}

TEST(OplDriver, PanPicksOutputSides) {
  struct Case {
    std::uint32_t pan;
    int result;
    bool left, right;
  };
  const Case cases[] = {{0, -1, true, false}, {84, -1, true, false}, {85, 0, true, true},
                        {170, 0, true, true}, {171, 1, false, true}, {256, 1, false, true}};
  for (const Case& c : cases) {
    OplDriver driver(44100);
    driver.LoadPatch(0, kPatch);
    EXPECT_EQ(driver.SetPan(0, c.pan), c.result) << c.pan;
    const auto& chn = driver.Emulator()->GetChannel(0);
    EXPECT_EQ(chn.leftEnable, c.left) << c.pan;
    EXPECT_EQ(chn.rightEnable, c.right) << c.pan;
  }
}

TEST(OplDriver, NothingSoundsOrIsCutBeforeANoteStarts) {
  OplDriver driver(44100);
  driver.LoadPatch(0, kPatch);
  std::vector<std::int32_t> mix(2 * 256, 7);
  driver.Render(mix.data(), 256, 0x10000);
  EXPECT_EQ(mix, std::vector<std::int32_t>(2 * 256, 7));
  // Reset without a started note writes only the set-up registers: the patch stays loaded.
  driver.Reset();
  EXPECT_EQ(driver.Emulator()->GetOperator(3).totalLevel, 0);
  EXPECT_EQ(driver.VoiceOfChannel(0), OplDriver::NoVoice);

  driver.LoadPatch(0, kPatch);
  driver.SetFrequency(0, 440000, false, false);
  driver.Render(mix.data(), 256, 0x10000);
  EXPECT_NE(mix, std::vector<std::int32_t>(2 * 256, 7));
  // After a note, Reset cuts it: key off and volume 0.
  driver.Reset();
  EXPECT_EQ(driver.Emulator()->GetOperator(3).totalLevel, 63 * 4);
  EXPECT_EQ(driver.Emulator()->GetOperator(3).state, Korvane::OplEmulator::EnvRelease);
}

TEST(OplDriver, VoicesAreReclaimedStolenOrRefused) {
  OplDriver driver(44100);
  for (std::uint16_t channel = 0; channel < 18; channel++) {
    driver.LoadPatch(channel, kPatch);
    driver.SetFrequency(channel, 440000, false, false);
    EXPECT_EQ(driver.VoiceOfChannel(channel), channel);
  }
  // Every voice keyed on: a new channel gets nothing and nothing is written.
  OplPatch quiet = kPatch;
  quiet[3] = 0x3F;
  driver.LoadPatch(40, quiet);
  EXPECT_EQ(driver.VoiceOfChannel(40), OplDriver::NoVoice);
  for (std::uint8_t voice = 0; voice < 18; voice++)
    EXPECT_EQ(driver.Emulator()->GetOperator(CarrierOf(voice)).totalLevel, 0) << int{voice};

  // A released voice number carries bit 7: it means "no voice" to every note operation.
  driver.CutNote(17, true);
  EXPECT_EQ(driver.VoiceOfChannel(17), OplDriver::NoVoice);
  driver.SetVolume(17, 63, false);
  driver.KeyOff(17);
  driver.TransferVoice(17, 30);
  EXPECT_EQ(driver.VoiceOfChannel(30), OplDriver::NoVoice);
  EXPECT_EQ(driver.Emulator()->GetOperator(CarrierOf(17)).totalLevel, 63 * 4);
  // The released voice comes back to its channel.
  EXPECT_EQ(driver.AssignVoice(17), 17);
  driver.SetFrequency(17, 440000, false, false);

  // Keyed-off voices are stolen, the highest first; their old owners lose them.
  driver.KeyOff(3);
  driver.KeyOff(5);
  EXPECT_EQ(driver.AssignVoice(40), 5);
  EXPECT_EQ(driver.VoiceOfChannel(5), OplDriver::NoVoice);
  driver.SetFrequency(40, 440000, false, false);
  EXPECT_EQ(driver.AssignVoice(41), 3);

  // A voice moves to a background channel with its note.
  driver.TransferVoice(41, 100);
  EXPECT_EQ(driver.VoiceOfChannel(100), 3);
  EXPECT_EQ(driver.VoiceOfChannel(41), OplDriver::NoVoice);
}

TEST(OplDriver, ReleasedVoiceTakenByAnotherIsNotReclaimed) {
  OplDriver driver(44100);
  driver.LoadPatch(2, kPatch);
  driver.SetFrequency(2, 440000, false, false);
  driver.CutNote(2, true);
  EXPECT_EQ(driver.AssignVoice(9), 0);  // the free voice 0 goes to another channel
  EXPECT_EQ(driver.AssignVoice(2), 1);
}

}  // namespace
