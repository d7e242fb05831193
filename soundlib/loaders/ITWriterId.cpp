// Identification of the program that wrote an IT file.
#include "soundlib/loaders/ITWriterId.hpp"

#include <cstring>

#include "zrk/format/format_message.hpp"
#include "zrk/format/number_text.hpp"

namespace Korvane {

namespace {

constexpr std::int64_t kSchismEpochDay = 734016;  // 2009-10-31, counted from 1 March of year 0

// A two-digit zero-filled hex string: 5 gives "05" and 0x14 gives "14".
zrk::ustring LowerHex2(unsigned value) {
  return zrk::format_with_spec(
      value, zrk::format_spec{zrk::format_spec::hexadecimal | zrk::format_spec::fill_zero, 2, -1, 0, {}});
}

// Compares the header's 4-byte reserved field; the fifth array element is the string terminator.
bool ReservedIs(const ITFileHeader& header, const char (&magic)[5]) { return MagicEquals(header.reserved, magic); }

// Behaviours that builds of this tracker up to a given day did not yet play like Impulse Tracker.
void ApplySchismBehaviours(std::int64_t day, bool linearSlides, CompatBehaviourSet& behaviours) {
  // Builds up to the first day always lose this behaviour; builds up to the second day lose it
  // only without linear slides.
  if (day <= 735931 || (day <= 738216 && !linearSlides))  // 2015-01-28; 2021-05-01
    behaviours.reset(CompatPeriodIsFrequency);
  if (day <= 736401)  // 2016-05-12
    behaviours.reset(CompatRetriggerNeedsSound);
  if (day <= 738216) {  // 2021-05-01
    behaviours.reset(CompatRestorableSetPan);
    behaviours.reset(CompatDefaultPanOnNote);
  }
  if (day <= 738399) {  // 2021-10-31
    behaviours.reset(CompatPitchPanOnNote);
    behaviours.set(116);
  }
  if (day <= 738579) {  // 2022-04-29
    behaviours.reset(CompatSampleChangeRestartsPosition);
    behaviours.reset(CompatInvalidInstrumentStops);
    behaviours.reset(CompatInstrumentOnlyRestartsStopped);
  }
  if (day <= 738892)  // 2023-03-08
    behaviours.reset(CompatResetNoteIsOne);
}

void IdentifySchism(const ITFileHeader& header, std::int64_t day, const ITWriterEvidence& evidence,
                    ITWriterIdentity& identity, CompatBehaviourSet& behaviours) {
  // The version text comes from the header, while the behaviours depend on the day computed by the
  // caller.
  identity.madeWith = SchismVersionText(header.cwtv, header.ReservedValue());
  ApplySchismBehaviours(day, evidence.linearSlides, behaviours);
}

// Created-with words 0x0000-0x0FFF: Impulse Tracker itself and the programs that imitate it.
void IdentifyImpulseFamily(const ITFileHeader& header, const ITWriterEvidence& evidence, ITWriterIdentity& identity,
                           CompatBehaviourSet& behaviours) {
  const std::uint16_t cwtv = header.cwtv;
  const std::uint16_t cmwt = header.cmwt;
  const std::uint32_t reserved = header.ReservedValue();
  // Evidence found elsewhere in the file takes precedence over every header fingerprint.
  if (evidence.beRoTracker) {
    identity.madeWith = "BeRoTracker";
    return;
  }
  // This exact fingerprint has to come before the looser 0x214/0x200 test below, which would also
  // match it.
  if (cwtv == 0x214 && cmwt == 0x200 && header.flags == 9 && header.patNum + 1 == header.ordNum &&
      header.globalVolume == 128 && header.mixVolume == 100 && header.speed == 1 && header.separation == 128 &&
      header.highlightMinor == 0 && header.highlightMajor == 0 && header.pitchWheelDepth == 0 && header.special == 0 &&
      header.insNum == 0 && header.msgLength == 0 && header.msgOffset == 0 && reserved == 0) {
    identity.madeWith = "OpenSPC conversion";
    return;
  }
  if (cwtv == 0x214 && cmwt == 0x200 && header.highlightMinor == 0 && header.highlightMajor == 0 && reserved == 0) {
    identity.madeWith = "Trellic Tracker 1.00a5";
    identity.lastSavedWith = VersionWord(0x010000A5u);
    return;
  }
  if (cwtv == 0x214 && cmwt == 0x214 && ReservedIs(header, "CHBI")) {
    identity.madeWith = "ChibiTracker";
    behaviours.reset(CompatRetriggerNeedsSound);
    return;
  }
  // Needs the first sample's file name from the evidence as well as the header fields.
  if (cwtv == 0x214 && cmwt == 0x214 && header.special <= 1 && header.pitchWheelDepth == 0 && reserved == 0 &&
      (header.flags & 0x10C6) == 4 && evidence.firstSampleFileName == "XXXXXXXX.YYY") {
    identity.madeWith = "CheeseTracker";
    return;
  }
  if (cwtv == 0 && identity.madeWith.empty()) {
    identity.madeWith = "Unknown";
    return;
  }
  // A cmwt above 0x2FF, or a name already set, leaves the identity as it is.
  if (cmwt > 0x2FF || !identity.madeWith.empty())
    return;

  // For example, cmwt above 0x214 gives the 2.15 text, cwtv 0x217 gives "2.14p3", and cwtv 0x200
  // gives "2.00".
  if (cmwt > 0x214)
    identity.madeWith = "Impulse Tracker 2.15";
  else if (cwtv > 0x214)
    identity.madeWith = zrk::format_message("Impulse Tracker 2.14p{}", cwtv - 0x214);
  else
    identity.madeWith = zrk::format_message("Impulse Tracker {}.{}", (cwtv >> 8) & 0xF, LowerHex2(cwtv & 0xFF));
  // Impulse Tracker 2.08 and later hide the time the file was open in the reserved field.
  if (evidence.fileHistoryEmpty && reserved != 0)
    identity.historyRunTime = DecodeReservedVersionStamp(cwtv, reserved);
}

}  // namespace

void IdentifyITWriterEarly(const ITFileHeader& header, ModuleType moduleType, ITWriterIdentity& identity) {
  // Only IT module types are examined.
  if (moduleType != ModTypeIt)
    return;
  const std::uint16_t cwtv = header.cwtv;
  const std::uint16_t cmwt = header.cmwt;
  const std::uint32_t reserved = header.ReservedValue();
  // The low 12 bits become the top of the version: 0x5130 gives 0x01300000. From 0x0129 on, the
  // reserved field's low 16 bits fill the rest (reserved 2 gives 0x01300002), unless it holds the
  // own stamp, which marks predecessorMade instead.
  if ((cwtv & 0xF000) == 0x5000) {
    std::uint32_t version = std::uint32_t{cwtv & 0x0FFFu} << 16;
    if (ReservedIs(header, "OZRK"))
      identity.predecessorMade = true;
    else if (version >= 0x01290000)
      version |= reserved & 0xFFFF;
    identity.lastSavedWith = VersionWord(version);
  } else if (cmwt == 0x888 || cwtv == 0x888) {
    identity.lastSavedWith = VersionWord(0x01170000u);
    identity.predecessorMade = true;
  } else if (cwtv == 0x214 && cmwt == 0x202 && reserved == 0) {
    identity.lastSavedWith = VersionWord(0x01090000u);
    identity.madeWith = "Trellic Tracker b3.3 - 1.09";
    identity.predecessorMade = true;
  } else if (cwtv == 0x300 && cmwt == 0x300 && reserved == 0 && header.ordNum == 256 && header.separation == 128 &&
             header.pitchWheelDepth == 0) {
    identity.lastSavedWith = VersionWord(0x01170220u);
    identity.predecessorMade = true;
  }
}

void IdentifyITWriterMiddle(const ITFileHeader& header, const ITWriterEvidence& evidence, ITWriterIdentity& identity) {
  // Applies only to cwtv 0x217 with cmwt 0x200, a zero reserved field and no evidence flag.
  if (header.cwtv != 0x217 || header.cmwt != 0x200 || header.ReservedValue() != 0 || evidence.beRoTracker)
    return;
  bool anyUnusedChannel = false;
  // A pan byte of 0xFF marks an unused channel.
  for (const std::uint8_t pan : header.channelPan)
    anyUnusedChannel |= (pan == 0xFF);
  // The compatibility export of version 1.17 marks every channel as used and leaves the order list open.
  if (!evidence.extensionsPresent && evidence.firstOrderListOpenEnded && !anyUnusedChannel) {
    identity.madeWith = "Korvane 1.17 (compatibility export)";
    identity.lastSavedWith = VersionWord(0x01170000u);
  } else {
    identity.madeWith = "Trellic Tracker 1.09 - 1.16";
    identity.lastSavedWith = VersionWord(0x01160000u);
  }
  identity.predecessorMade = true;
}

void IdentifyITWriterLate(const ITFileHeader& header, const ITWriterEvidence& evidence, ITWriterIdentity& identity,
                          CompatBehaviourSet& behaviours) {
  const std::uint16_t cwtv = header.cwtv;
  const std::uint16_t cmwt = header.cmwt;
  // Fills in a version for 0x888 files that the early step left without one.
  if (identity.lastSavedWith == 0 && cwtv == 0x888)
    identity.lastSavedWith = VersionWord(0x01170000u);

  // A known version with no name yet gets a name from that version, and the cwtv ranges below are
  // not tried.
  if (identity.lastSavedWith != 0 && identity.madeWith.empty()) {
    const VersionWord version = identity.lastSavedWith;
    identity.madeWith = "Korvane " + VersionWord::ToUString(version);
    const bool ownStamp = ReservedIs(header, "OZRK");
    const bool noExtensions =
        !evidence.extensionsPresent && !evidence.instrumentExtensionsPresent && !evidence.songPropertiesPresent;
    // Marked as a compatibility export when a 0x5xxx file lacks the own stamp and is not version
    // 1.17, or when it is version 1.17 with no extension blocks of any kind.
    if ((!ownStamp && (cwtv & 0xF000) == 0x5000 && version != 0x01170000u) || (version == 0x01170000u && noExtensions))
      identity.madeWith += " (compatibility export)";
    else if (VersionWord::IsTestBuild(version))
      identity.madeWith += " (test build)";
    return;
  }

  // 0x1FFF is tested before the 0x1000..0x1FFE range, and cwtv 0x7FFF with cmwt 0x215 before the
  // general 0x7000 range. Values in 0x2000..0x3FFF, 0x5000..0x5FFF and 0x8000..0xCFFF set nothing
  // here.
  if (cwtv == 0x1FFF) {
    IdentifySchism(header, header.ReservedValue() + kSchismEpochDay, evidence, identity, behaviours);
  } else if (cwtv > 0xDFFF) {
    // Unknown writer.
  } else if (cwtv <= 0x0FFF) {
    IdentifyImpulseFamily(header, evidence, identity, behaviours);
  } else if (cwtv <= 0x1FFE) {
    IdentifySchism(header, std::int64_t{cwtv} - 0x1050 + kSchismEpochDay, evidence, identity, behaviours);
  } else if (cwtv >= 0x4000 && cwtv <= 0x4FFF) {
    // For example, 0x4123 gives "1.23".
    identity.madeWith = zrk::format_message("pyIT {}.{}", (cwtv >> 8) & 0xF, LowerHex2(cwtv & 0xFF));
  } else if (cwtv >= 0x6000 && cwtv <= 0x6FFF) {
    identity.madeWith = "BeRoTracker";
  } else if (cwtv == 0x7FFF && cmwt == 0x215) {
    identity.madeWith = "munch.py";
  } else if (cwtv >= 0x7000 && cwtv <= 0x7FFF) {
    // One digit per nibble: 0x7123 gives "1.2.3".
    identity.madeWith = zrk::format_message("ITMCK {}.{}.{}", (cwtv >> 8) & 0xF, (cwtv >> 4) & 0xF, cwtv & 0xF);
  } else if (cwtv >= 0xD000 && cwtv <= 0xDFFF) {
    identity.madeWith = "spc2it";
  }
}

// Low 12 bits up to 0x50 are a hex minor version. 0xFFF takes its day from the reserved field;
// other values take it from the low 12 bits.
zrk::ustring SchismVersionText(std::uint16_t cwtv, std::uint32_t reserved) {
  const std::uint32_t v = cwtv & 0xFFFu;
  if (v <= 0x50)
    return zrk::format_message("Schism Tracker 0.{}", LowerHex2(v));
  const std::int64_t day = v == 0xFFF ? std::int64_t{reserved} + kSchismEpochDay : std::int64_t{v} + 733936;
  // Days from 1 March of year 0 of the proleptic Gregorian calendar to a civil date.
  std::int64_t y = (10000 * day + 14780) / 3652425;
  std::int64_t ddd = day - (365 * y + y / 4 - y / 100 + y / 400);
  if (ddd < 0) {
    --y;
    ddd = day - (365 * y + y / 4 - y / 100 + y / 400);
  }
  // The month index counts from March at 0, in months of about 30.6 days.
  const std::int64_t mi = (100 * ddd + 52) / 3060;
  // Index 0 gives month 3, 9 gives 12, and 10 and 11 give 1 and 2 of the following year.
  const std::int64_t month = (mi + 2) % 12 + 1;
  const std::int64_t year = y + (mi + 2) / 12;
  const std::int64_t dayOfMonth = ddd - (mi * 306 + 5) / 10 + 1;
  return zrk::format_message("Schism Tracker {}-{}-{}", zrk::to_dec4_text(year), zrk::to_dec2_text(month),
                             zrk::to_dec2_text(dayOfMonth));
}

}  // namespace Korvane
