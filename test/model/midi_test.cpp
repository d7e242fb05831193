// MIDI message words and the module's MIDI macro set: defaults, sanitising, canonical texts and
// their classification.
#include "soundlib/model/MidiEvents.hpp"
#include "soundlib/model/MidiMacros.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Korvane;

MacroText Text(std::string_view s) {
  MacroText text{};
  StoreMacroText(text, s);
  return text;
}

// Each word packs the status byte into bits 0-7, the first data byte into bits 8-15 and the second
// into bits 16-23. A pitch bend of 0x2000 splits into its low seven bits (0x00) and its high seven
// bits (0x40), which gives 0x4000E0. Note-on channel 17 keeps only 17 & 0xF = 1, so its status is
// 0x91.
TEST(MidiEvents, BuildAndTakeApart) {
  struct Case {
    std::uint32_t message;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {BuildMidiPitchBend(0, 0x2000), 0x4000E0}, {BuildMidiPitchBend(3, 0x3FFF), 0x7F7FE3},
      {BuildMidiNoteOn(17, 60, 100), 0x643C91},  // channel masked to four bits
      {BuildMidiNoteOff(2, 60, 0), 0x003C82},    {BuildMidiControlChange(7, 15, 127), 0x7F07BF},
      {BuildMidiProgramChange(1, 5), 0x0005C1},  {BuildMidiSystemMessage(0xC), 0xFC},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.message, c.expected);
  }
  // The getters take the packed word apart again: the event type is the status byte's high nibble
  // and the channel is its low nibble.
  const auto bend = BuildMidiPitchBend(9, 0x2000);
  EXPECT_EQ(GetMidiEventType(bend), 0xE);
  EXPECT_EQ(GetMidiChannel(bend), 9);
  EXPECT_EQ(GetMidiData1(bend), 0x00);
  EXPECT_EQ(GetMidiData2(bend), 0x40);
}

// Channel messages C and D carry one data byte and the other channel messages carry two. Among
// system messages, F1 and F3 are two bytes, F2 is three and the rest are one. A byte below 0x80 is
// still answered with 3.
TEST(MidiEvents, MessageLengthByStatus) {
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {
      {0x90, 3}, {0xB3, 3}, {0xE0, 3}, {0x40, 3}, {0xC2, 2}, {0xD5, 2},
      {0xF0, 1}, {0xF1, 2}, {0xF2, 3}, {0xF3, 2}, {0xF8, 1}, {0xFF, 1},
  };
  for (const auto& [status, length] : cases) {
    EXPECT_EQ(GetMidiEventLength(status), length) << int(status);
  }
}

// The defaults fill the global texts, put a cutoff macro only in parametered slot 0, and lay the
// fixed texts out as the ResonanceSteps preset. Fixed slots past 15 are left empty.
TEST(MidiMacroSet, DefaultsAndTheirClassification) {
  MidiMacroSet macros;
  macros.LoadDefaults();
  EXPECT_EQ(MacroTextView(macros.Global()[0]), "FF");
  EXPECT_EQ(MacroTextView(macros.Global()[1]), "FC");
  EXPECT_EQ(MacroTextView(macros.Global()[2]), "");
  EXPECT_EQ(MacroTextView(macros.Global()[3]), "9c n v");
  EXPECT_EQ(MacroTextView(macros.Global()[4]), "9c n 0");
  EXPECT_EQ(MacroTextView(macros.Global()[8]), "Cc p");
  EXPECT_EQ(MacroTextView(macros.Fixed()[0]), "F0F00100");
  EXPECT_EQ(MacroTextView(macros.Fixed()[15]), "F0F00178");
  EXPECT_EQ(MacroTextView(macros.Fixed()[16]), "");
  EXPECT_EQ(macros.ClassifyParameteredMacro(0), ParameteredMacroKind::FilterCutoff);
  for (std::size_t i = 1; i < MidiMacroSet::ParameteredCount; ++i) {
    EXPECT_EQ(macros.ClassifyParameteredMacro(i), ParameteredMacroKind::Empty) << i;
  }
  EXPECT_EQ(macros.ClassifyFixedMacros(), FixedMacroPreset::ResonanceSteps);
  EXPECT_TRUE(macros.EqualsDefaults());

  // Clearing touches only the parametered and fixed texts, yet that alone is enough for
  // EqualsDefaults to fail.
  macros.ClearParameteredAndFixed();
  EXPECT_EQ(macros.ClassifyFixedMacros(), FixedMacroPreset::Empty);
  EXPECT_EQ(MacroTextView(macros.Global()[0]), "FF");
  EXPECT_FALSE(macros.EqualsDefaults());
}

// Every case overwrites parametered slot 3. Spaces are ignored, so "F0 F0 00 z" classifies like
// its unspaced form. A control-change number counts only up to 7F, and the plug-in parameter range
// ends at F0F1FF.
TEST(MidiMacroSet, ClassifiesParameteredMacros) {
  const std::pair<const char*, ParameteredMacroKind> cases[] = {
      {"F0 F0 00 z", ParameteredMacroKind::FilterCutoff},
      {"F0F001z", ParameteredMacroKind::FilterResonance},
      {"Bc00z", ParameteredMacroKind::ControlChange},
      {"Bc0Az", ParameteredMacroKind::ControlChange},
      {"Bc7Fz", ParameteredMacroKind::ControlChange},
      {"Bc80z", ParameteredMacroKind::Other},
      {"F0F080z", ParameteredMacroKind::PluginParameter},
      {"F0F1FFz", ParameteredMacroKind::PluginParameter},
      {"F0F200z", ParameteredMacroKind::Other},
      {"Dcz", ParameteredMacroKind::ChannelPressure},
      {"Ec00z", ParameteredMacroKind::PitchWheel},
      {"Ccz", ParameteredMacroKind::ProgramSelect},
      {"  ", ParameteredMacroKind::Empty},
  };
  MidiMacroSet macros;
  for (const auto& [text, kind] : cases) {
    StoreMacroText(macros.Parametered()[3], text);
    EXPECT_EQ(macros.ClassifyParameteredMacro(3), kind) << text;
  }
}

// The parameter is folded into the range of its kind. Plug-in parameter 1000 clamps to the top
// (F0F1FF), and 0x10 becomes 0x80 + 0x10 = 0x90. Control change 0x8A keeps its low seven bits,
// 0x0A.
TEST(MidiMacroSet, CanonicalTexts) {
  const struct {
    ParameteredMacroKind kind;
    std::uint32_t n;
    const char* text;
  } cases[] = {
      {ParameteredMacroKind::PluginParameter, 1000, "F0F1FFz"},
      {ParameteredMacroKind::PluginParameter, 0x10, "F0F090z"},
      {ParameteredMacroKind::ControlChange, 0x8A, "Bc0Az"},
      {ParameteredMacroKind::KeyPressure, 0, "Acnz"},
  };
  for (const auto& c : cases) {
    MacroText text{};
    MakeParameteredMacroText(text, c.kind, c.n);
    EXPECT_EQ(MacroTextView(text), c.text);
  }
  // For the Other kind the existing text is left as it was, while an unknown kind yields an empty
  // string.
  MacroText kept = Text("keep");
  MakeParameteredMacroText(kept, ParameteredMacroKind::Other, 0);
  EXPECT_EQ(MacroTextView(kept), "keep");
  EXPECT_EQ(MakeParameteredMacroString(static_cast<ParameteredMacroKind>(99), 0), "");
}

// Each of the ten presets has to come back from classification as itself. Changing one entry of a
// preset turns the whole set into Other.
TEST(MidiMacroSet, FixedPresetsClassifyAsThemselves) {
  for (std::uint32_t p = 0; p < 10; ++p) {
    MidiMacroSet macros;
    MakeFixedMacroSet(macros.Fixed(), static_cast<FixedMacroPreset>(p));
    EXPECT_EQ(macros.ClassifyFixedMacros(), static_cast<FixedMacroPreset>(p));
  }
  MidiMacroSet macros;
  MakeFixedMacroSet(macros.Fixed(), FixedMacroPreset::CutoffLinear);
  EXPECT_EQ(MacroTextView(macros.Fixed()[127]), "F0F0007F");
  StoreMacroText(macros.Fixed()[5], "F0F00006");
  EXPECT_EQ(macros.ClassifyFixedMacros(), FixedMacroPreset::Other);
}

TEST(MacroText, StoringAndCleaning) {
  // A 40-character text is cut to 31, which leaves room for the terminator in the 32-byte text. An
  // embedded NUL ends the stored text early.
  EXPECT_EQ(MacroTextView(Text(std::string(40, 'A'))), std::string(31, 'A'));
  EXPECT_EQ(MacroTextView(Text(std::string("ab\0cd", 5))), "ab");

  MacroText dirty{};
  // Cleaning turns both the tab and the 0x80 byte into spaces and zeroes everything after the
  // terminator, including the stray bytes at 20 and 31.
  const char raw[] = "F0\tF0\x80z";
  std::copy(std::begin(raw), std::end(raw), dirty.begin());
  dirty[20] = 'x';
  dirty[31] = 'y';
  CleanMacroText(dirty);
  EXPECT_EQ(MacroTextView(dirty), "F0 F0 z");
  EXPECT_EQ(dirty[20], '\0');
  EXPECT_EQ(dirty[31], '\0');

  // The old notation is rewritten: K and k become c, x and y become z, and lowercase hex becomes
  // uppercase. Stripping drops the spaces and the '!'.
  MacroText old = Text("K0 x");
  ConvertOldMacroText(old);
  EXPECT_EQ(MacroTextView(old), "c0 z");
  MacroText hex = Text("f0f0 ky");
  ConvertOldMacroText(hex);
  EXPECT_EQ(MacroTextView(hex), "F0F0 cz");
  EXPECT_EQ(StripMacroText(Text("F0 F0 00 z!")), "F0F000z");
}

// The block stores 32 bytes per text with the nine globals first, so parametered text 0 starts at
// byte 9 × 32 = 288. Converting the old notation rewrites parametered texts but leaves the global
// "ab" alone. A 10-byte block still covers the two bytes of "FF".
TEST(MidiMacroSet, BlockRoundTripAndOldNotationSparesGlobals) {
  MidiMacroSet macros;
  macros.LoadDefaults();
  StoreMacroText(macros.Global()[2], "ab");
  StoreMacroText(macros.Parametered()[1], "Bk00x");
  const auto block = macros.ToBlock();
  EXPECT_EQ(static_cast<char>(block[9 * 32]), 'F');  // parametered 0 follows the nine global texts
  MidiMacroSet copy;
  copy.LoadBlock(block);
  EXPECT_EQ(copy, macros);
  copy.ConvertOldNotation();
  EXPECT_EQ(MacroTextView(copy.Global()[2]), "ab");
  EXPECT_EQ(MacroTextView(copy.Parametered()[1]), "Bc00z");
  MidiMacroSet partial;
  partial.LoadBlock(std::span(block).first(10));
  EXPECT_EQ(MacroTextView(partial.Global()[0]), "FF");
}

}  // namespace
