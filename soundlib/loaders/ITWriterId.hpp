// Which program wrote an IT file, decided from the header's version words, its reserved field and
// what else the file holds; the decision also picks playback behaviours for trackers that play IT
// files differently. The IT reader runs the three stages at their points of the load; the S3M
// reader uses the version text of the tracker that writes both formats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "soundlib/model/CompatBehaviours.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/model/ModuleType.hpp"
#include "zrk/string/ustring.hpp"
#include "zrk/version/version_word.hpp"

namespace Korvane {

// What the IT reader has found besides the header by the time a stage runs.
struct ITWriterEvidence {
  bool extensionsPresent = false;
  bool instrumentExtensionsPresent = false;
  bool songPropertiesPresent = false;
  bool beRoTracker = false;
  bool firstOrderListOpenEnded = false;  // the first order list is empty or does not end with 0xFFFF
  bool fileHistoryEmpty = true;
  bool linearSlides = false;        // the module's linear-slides song flag
  std::string firstSampleFileName;  // DOS file name of sample 1, as stored
};

// The decision so far; the reader keeps one across the three stages and copies it into the module.
struct ITWriterIdentity {
  VersionWord lastSavedWith;
  zrk::ustring madeWith;
  bool predecessorMade = false;
  // Run time of a history entry without date to add, decoded from the reserved field.
  std::optional<std::uint32_t> historyRunTime;
};

// After the own-format detection; does nothing unless the module type is IT.
void IdentifyITWriterEarly(const ITFileHeader& header, ModuleType moduleType, ITWriterIdentity& identity);
// After the plug-in chunks.
void IdentifyITWriterMiddle(const ITFileHeader& header, const ITWriterEvidence& evidence, ITWriterIdentity& identity);
// After the patterns; may change the module's playback behaviours.
void IdentifyITWriterLate(const ITFileHeader& header, const ITWriterEvidence& evidence, ITWriterIdentity& identity,
                          CompatBehaviourSet& behaviours);

// The version text of a file whose created-with word is `cwtv` (0x1xxx): a version number for old
// releases, else the build date that the word (or, for 0x1FFF, the reserved value) counts in days.
zrk::ustring SchismVersionText(std::uint16_t cwtv, std::uint32_t reserved);

}  // namespace Korvane
