// Identification of the program that wrote an IT file, and the version texts it produces.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "soundlib/loaders/ITWriterId.hpp"

namespace {

using namespace Korvane;

// Header zeroes every byte before setting fields, so anything a test leaves alone (flags, ordNum,
// channelPan, reserved) reads as zero. It then fills in the magic, both version words and fixed
// highlight, volume, speed and separation values. Tests that need a particular tracker's
// fingerprint change these defaults afterwards, as the OpenSPC and Trellic alpha cases do.
ITFileHeader Header(std::uint16_t cwtv, std::uint16_t cmwt, const char* reserved = nullptr) {
  ITFileHeader header;
  std::memset(static_cast<void*>(&header), 0, sizeof(header));
  SetMagic(header.id, "IMPM");
  header.cwtv = cwtv;
  header.cmwt = cmwt;
  header.highlightMinor = 4;
  header.highlightMajor = 16;
  header.globalVolume = 128;
  header.mixVolume = 48;
  header.speed = 6;
  header.separation = 128;
  // Exactly four bytes are copied, so a reserved string must have at least four characters. "OZRK"
  // and "CHBI" fit.
  if (reserved)
    std::memcpy(header.reserved, reserved, 4);
  return header;
}

// The value is written least significant byte first: 0x25 becomes {0x25, 0, 0, 0} and 4200
// (0x1068) becomes {0x68, 0x10, 0, 0}.
void SetReserved(ITFileHeader& header, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    header.reserved[i] = static_cast<char>(value >> (8 * i));
}

// Outcome pairs the identity with the behaviour set, so a test can check what the stages named and
// what they switched off after one Identify call.
struct Outcome {
  ITWriterIdentity identity;
  CompatBehaviourSet behaviours;
};

// Runs the three stages as the IT reader does, starting from all behaviours set.
Outcome Identify(const ITFileHeader& header, const ITWriterEvidence& evidence = {}) {
  Outcome outcome;
  // Bits 0 to 120 inclusive make 121 behaviours. The date tests compare count() with 121 minus the
  // bits they expect cleared, which proves that no other bit changed.
  for (std::size_t n = 0; n <= 120; ++n)
    outcome.behaviours.set(n);
  // Only the late stage receives the behaviour set, so every behaviour cleared in these tests
  // comes from it. The early stage alone is told the module type.
  IdentifyITWriterEarly(header, ModTypeIt, outcome.identity);
  IdentifyITWriterMiddle(header, evidence, outcome.identity);
  IdentifyITWriterLate(header, evidence, outcome.identity, outcome.behaviours);
  return outcome;
}

TEST(SchismVersionText, VersionNumbersAndBuildDates) {
  struct Case {
    std::uint16_t cwtv;
    std::uint32_t reserved;
    const char* expected;
  };
  // Below 0x1050 the low 12 bits print as a hex version: 0x1020 gives 0.20 and 0x100A gives 0.0a.
  // Above it, they count days from 2009-10-31: 0x10DD - 0x1050 = 141 days, which is 2010-03-21.
  // For 0x1FFF the reserved value is the day count instead, so 0x60 = 96 days gives 2010-02-04.
  const Case cases[] = {
      {0x1050, 0, "Schism Tracker 0.50"},
      {0x1051, 0, "Schism Tracker 2009-11-01"},
      {0x1020, 0, "Schism Tracker 0.20"},
      {0x100A, 0, "Schism Tracker 0.0a"},
      {0x1FFF, 0, "Schism Tracker 2009-10-31"},
      {0x1FFF, 0x60, "Schism Tracker 2010-02-04"},  // days counted from the reserved value
      {0x1FFF, 4200, "Schism Tracker 2021-05-01"},
      {0x10DD, 0, "Schism Tracker 2010-03-21"},  // across the year end
      {0x1FFE, 0, "Schism Tracker 2020-10-27"},  // largest day number held in the word itself
  };
  // std::hex prints the case's cwtv in hex in any failure message.
  for (const Case& c : cases)
    EXPECT_EQ(SchismVersionText(c.cwtv, c.reserved), zrk::ustring(c.expected)) << std::hex << c.cwtv;
}

TEST(SchismVersionText, HugeReservedValueGivesADateWithoutOverflow) {
  // Only the 15-character prefix is compared, so the date text itself goes unchecked. The case
  // passes as long as the largest reserved value still yields the tracker name.
  EXPECT_EQ(SchismVersionText(0x1FFF, 0xFFFFFFFF).substr(0, 15), zrk::ustring("Schism Tracker "));
}

TEST(ITWriterId, OwnVersionWords) {
  // Our own stamp in the reserved field: written by the predecessor line.
  Outcome own = Identify(Header(0x5131, 0x888, "OZRK"));
  // cwtv 0x5131 gives version 1.31 in the upper half. The "OZRK" stamp sets predecessorMade and
  // keeps the lower half at zero.
  EXPECT_EQ(own.identity.lastSavedWith, 0x01310000u);
  EXPECT_TRUE(own.identity.predecessorMade);
  EXPECT_EQ(own.identity.madeWith, zrk::ustring("Korvane 1.31"));

  // From 1.29 the low reserved bits hold the rest of the version.
  ITFileHeader stamped = Header(0x5131, 0x888);
  // For 1.29 and later, reserved 0x25 fills the low 16 bits (0x01310025). It also clears
  // predecessorMade and adds the compatibility-export suffix.
  SetReserved(stamped, 0x25);
  Outcome withBuild = Identify(stamped);
  EXPECT_EQ(withBuild.identity.lastSavedWith, 0x01310025u);
  EXPECT_FALSE(withBuild.identity.predecessorMade);
  EXPECT_EQ(withBuild.identity.madeWith, zrk::ustring("Korvane 1.31.00.25 (compatibility export)"));

  // At 1.28, below 1.29, the same reserved 0x25 is ignored and the low half stays 0000.
  ITFileHeader older = Header(0x5128, 0x888);
  SetReserved(older, 0x25);
  EXPECT_EQ(Identify(older).identity.lastSavedWith, 0x01280000u);

  // 0x888 alone: version 1.17, a compatibility export unless extensions were found.
  Outcome plain = Identify(Header(0x888, 0x888));
  EXPECT_EQ(plain.identity.lastSavedWith, 0x01170000u);
  EXPECT_EQ(plain.identity.madeWith, zrk::ustring("Korvane 1.17 (compatibility export)"));
  // Any extension evidence, here songPropertiesPresent, removes the "(compatibility export)"
  // suffix from a 0x888 file.
  ITWriterEvidence extended;
  extended.songPropertiesPresent = true;
  EXPECT_EQ(Identify(Header(0x888, 0x888), extended).identity.madeWith, zrk::ustring("Korvane 1.17"));

  // A test build of version 1.17.
  ITFileHeader test = Header(0x300, 0x300);
  // These header values on a 0x300/0x300 header, together with the extension evidence, give
  // 0x01170220, which is printed as 1.17.02.20.
  test.ordNum = 256;
  test.pitchWheelDepth = 0;
  Outcome testBuild = Identify(test, extended);
  EXPECT_EQ(testBuild.identity.lastSavedWith, 0x01170220u);
  EXPECT_EQ(testBuild.identity.madeWith, zrk::ustring("Korvane 1.17.02.20"));
}

TEST(ITWriterId, EarlyStageOnlyForIT) {
  ITWriterIdentity identity;
  // Given ModTypeZrkm, the early stage ignores a stamp that would set both fields for an IT file,
  // so lastSavedWith stays 0.
  IdentifyITWriterEarly(Header(0x5131, 0x888, "OZRK"), ModTypeZrkm, identity);
  EXPECT_EQ(identity.lastSavedWith, 0u);
  EXPECT_FALSE(identity.predecessorMade);
}

TEST(ITWriterId, TrellicTrackerAndItsCompatibilityExportLookalike) {
  Outcome b33 = Identify(Header(0x214, 0x202));
  EXPECT_EQ(b33.identity.madeWith, zrk::ustring("Trellic Tracker b3.3 - 1.09"));  // kept by the late stage
  EXPECT_EQ(b33.identity.lastSavedWith, 0x01090000u);
  EXPECT_FALSE(b33.identity.historyRunTime);

  // With an open-ended first order list, cwtv 0x217 and cmwt 0x200 read as a compatibility export
  // rather than the tracker itself.
  ITWriterEvidence open;
  open.firstOrderListOpenEnded = true;
  Outcome export117 = Identify(Header(0x217, 0x200), open);
  EXPECT_EQ(export117.identity.madeWith, zrk::ustring("Korvane 1.17 (compatibility export)"));
  EXPECT_EQ(export117.identity.lastSavedWith, 0x01170000u);
  EXPECT_TRUE(export117.identity.predecessorMade);

  ITFileHeader unusedChannel = Header(0x217, 0x200);
  // Setting only the last channel's pan to 0xFF on the same header and evidence turns the answer
  // back into Trellic Tracker 1.09 - 1.16.
  unusedChannel.channelPan[63] = 0xFF;
  Outcome later = Identify(unusedChannel, open);
  EXPECT_EQ(later.identity.madeWith, zrk::ustring("Trellic Tracker 1.09 - 1.16"));
  EXPECT_EQ(later.identity.lastSavedWith, 0x01160000u);

  ITFileHeader a5 = Header(0x214, 0x200);
  // With both highlights zero, 0x214/0x200 is the alpha build. Its "a5" lands in the low byte of
  // lastSavedWith (0x010000A5).
  a5.highlightMinor = a5.highlightMajor = 0;
  Outcome alpha = Identify(a5);
  EXPECT_EQ(alpha.identity.madeWith, zrk::ustring("Trellic Tracker 1.00a5"));
  EXPECT_EQ(alpha.identity.lastSavedWith, 0x010000A5u);
}

TEST(ITWriterId, ImpulseTrackerFamily) {
  struct Case {
    std::uint16_t cwtv, cmwt;
    const char* expected;
  };
  const Case cases[] = {
      {0x200, 0x200, "Impulse Tracker 2.00"},
      {0x214, 0x214, "Impulse Tracker 2.14"},
      {0x217, 0x214, "Impulse Tracker 2.14p3"},
      {0x215, 0x215, "Impulse Tracker 2.15"},
      {0x0000, 0x0000, "Unknown"},
      {0x0400, 0x0300, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Identify(Header(c.cwtv, c.cmwt)).identity.madeWith, zrk::ustring(c.expected)) << std::hex << c.cwtv;

  // A run time stamped into the reserved field becomes a history entry, but not over a real history.
  ITFileHeader stamped = Header(0x214, 0x214);
  // With default evidence, the stamped run time 5000 becomes historyRunTime. Marking the file
  // history as not empty suppresses it.
  SetReserved(stamped, EncodeReservedVersionStamp(0x214, 5000));
  EXPECT_EQ(Identify(stamped).identity.historyRunTime, std::optional<std::uint32_t>(5000));
  ITWriterEvidence history;
  history.fileHistoryEmpty = false;
  EXPECT_FALSE(Identify(stamped, history).identity.historyRunTime);
}

TEST(ITWriterId, OtherTrackersByCreatedWithWord) {
  struct Case {
    std::uint16_t cwtv, cmwt;
    const char* expected;
  };
  const Case cases[] = {
      {0x4123, 0x214, "pyIT 1.23"},
      {0x410A, 0x214, "pyIT 1.0a"},
      {0x6000, 0x214, "BeRoTracker"},
      {0x7FFF, 0x215, "munch.py"},
      {0x7123, 0x214, "ITMCK 1.2.3"},
      {0x7FFF, 0x214, "ITMCK 15.15.15"},
      {0xD000, 0x214, "spc2it"},
      {0xE000, 0x214, ""},
      {0x2000, 0x214, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Identify(Header(c.cwtv, c.cmwt)).identity.madeWith, zrk::ustring(c.expected)) << std::hex << c.cwtv;

  ITWriterEvidence beRo;
  beRo.beRoTracker = true;
  // BeRoTracker is also named from the evidence flag alone, on an ordinary 2.14 header.
  EXPECT_EQ(Identify(Header(0x214, 0x214), beRo).identity.madeWith, zrk::ustring("BeRoTracker"));

  ITFileHeader chibi = Header(0x214, 0x214, "CHBI");
  Outcome chibiOutcome = Identify(chibi);
  EXPECT_EQ(chibiOutcome.identity.madeWith, zrk::ustring("ChibiTracker"));
  EXPECT_FALSE(chibiOutcome.behaviours[CompatRetriggerNeedsSound]);
  // ChibiTracker clears exactly one behaviour: 121 set minus CompatRetriggerNeedsSound leaves 120.
  EXPECT_EQ(chibiOutcome.behaviours.count(), 120u);
  EXPECT_FALSE(chibiOutcome.identity.historyRunTime);

  ITFileHeader cheese = Header(0x214, 0x214);
  // Flags 4 together with the placeholder first sample file name is what names CheeseTracker here.
  cheese.flags = 4;
  ITWriterEvidence placeholder;
  placeholder.firstSampleFileName = "XXXXXXXX.YYY";
  EXPECT_EQ(Identify(cheese, placeholder).identity.madeWith, zrk::ustring("CheeseTracker"));

  ITFileHeader spc = Header(0x214, 0x200);
  // Every value changed below is set together. The test does not show which of them the OpenSPC
  // match needs.
  spc.flags = 9;
  spc.patNum = 3;
  spc.ordNum = 4;
  spc.mixVolume = 100;
  spc.speed = 1;
  spc.highlightMinor = spc.highlightMajor = 0;
  EXPECT_EQ(Identify(spc).identity.madeWith, zrk::ustring("OpenSPC conversion"));
}

TEST(ITWriterId, SchismBuildsLoseBehavioursByDate) {
  // Day 0 of the builds stamped with the reserved value: every rule applies.
  Outcome oldest = Identify(Header(0x1FFF, 0x214));
  EXPECT_EQ(oldest.identity.madeWith, zrk::ustring("Schism Tracker 2009-10-31"));
  for (const std::size_t n : {7, 38, 102, 48, 115, 42, 43, 87, 120})
    EXPECT_FALSE(oldest.behaviours[n]) << n;
  EXPECT_TRUE(oldest.behaviours[116]);

  struct Case {
    std::uint32_t day;  // days since 2009-10-31
    bool linearSlides;
    std::vector<std::size_t> cleared;
  };
  const Case cases[] = {
      {735931 - 734016, true, {7, 38, 102, 48, 115, 42, 43, 87, 120}},
      {735932 - 734016, true, {38, 102, 48, 115, 42, 43, 87, 120}},
      {735932 - 734016, false, {7, 38, 102, 48, 115, 42, 43, 87, 120}},
      {738216 - 734016, false, {7, 102, 48, 115, 42, 43, 87, 120}},
      {738217 - 734016, false, {115, 42, 43, 87, 120}},
      {738400 - 734016, true, {42, 43, 87, 120}},
      {738892 - 734016, true, {120}},
      {738893 - 734016, true, {}},
  };
  for (const Case& c : cases) {
    ITFileHeader header = Header(0x1FFF, 0x214);
    SetReserved(header, c.day);
    ITWriterEvidence evidence;
    evidence.linearSlides = c.linearSlides;
    const Outcome outcome = Identify(header, evidence);
    EXPECT_EQ(outcome.behaviours.count(), 121u - c.cleared.size()) << c.day;
    for (const std::size_t n : c.cleared)
      EXPECT_FALSE(outcome.behaviours[n]) << c.day << " behaviour " << n;
  }

  // Old version numbers count as days before the first dated build.
  Outcome numbered = Identify(Header(0x1050, 0x214));
  // The 0.50 version number counts as a day before the first dated build, so behaviour 120 is
  // still cleared.
  EXPECT_EQ(numbered.identity.madeWith, zrk::ustring("Schism Tracker 0.50"));
  EXPECT_FALSE(numbered.behaviours[120]);
}

}  // namespace
