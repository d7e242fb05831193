// Format and container name tables: the extension list, case-insensitive lookups and container names.
#include "soundlib/FormatNames.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Korvane;

TEST(FormatNames, SupportedExtensionsListEachRunOnceInTableOrder) {
  const std::vector<std::string> expected = {
      "zrkm", "mod",    "s3m", "xm",  "it",  "669",  "amf", "ams", "c67",  "dbm",  "digi", "dmf", "dsm",
      "dsym", "dtm",    "far", "fmt", "imf", "ice",  "j2b", "m15", "mdl",  "med",  "mms",  "mt2", "mtm",
      "mus",  "nst",    "okt", "plm", "psm", "pt36", "ptm", "sfx", "sfx2", "st26", "stk",  "stm", "stx",
      "stp",  "symmod", "gtk", "gt2", "ult", "wow",  "gdm", "mo3", "oxm",  "umx",  "xpk",  "ppm", "mmcmp",
  };
  EXPECT_EQ(GetSupportedExtensions(), expected);
  // There are 52 extensions but 50 format names, so the extension list is not a one-to-one copy of
  // the format name table.
  EXPECT_EQ(expected.size(), 52u);
  EXPECT_EQ(ModuleFormatNames().size(), 50u);
  EXPECT_STREQ(ModuleFormatNames()[7].name, "DSMI Advanced Music Format");
}

TEST(FormatNames, ExtensionLookupIgnoresCaseButNotLength) {
  const struct {
    const char* extension;
    bool supported;
  } cases[] = {
      {"MOD", true}, {"Mod", true}, {"mod", true},   {"MMCMP", true}, {"SymMod", true},
      {"umx", true}, {"mo", false}, {"mods", false}, {"", false},     {"wav", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsExtensionSupported(c.extension, std::strlen(c.extension)), c.supported) << c.extension;

  // A null pointer is refused whatever length is given.
  EXPECT_FALSE(IsExtensionSupported(nullptr, 3));
  // The length decides, not a terminating zero.
  EXPECT_TRUE(IsExtensionSupported("xmas", 2));
  // With length 3 the zero byte is part of the text, so "it" plus a zero matches nothing.
  EXPECT_FALSE(IsExtensionSupported("it\0", 3));
}

TEST(FormatNames, ContainerNamesByKind) {
  const struct {
    std::uint32_t kind;
    const char* extension;
    const char* longName;
  } cases[] = {
      {0, "", ""},
      {1, "umx", "Unreal Music"},
      {2, "xpk", "XPK packed"},
      {3, "ppm", "PowerPack PP20"},
      {4, "mmcmp", "Music Module Compressor"},
      {5, "", ""},
      {0xFFFFFFFF, "", ""},
  };
  // Kinds 1 to 4 have names; 0 and any value outside that range give empty text for both the short
  // and the long name.
  for (const auto& c : cases) {
    const auto kind = static_cast<ContainerKind>(c.kind);
    EXPECT_EQ(ContainerTypeToString(kind), c.extension) << c.kind;
    EXPECT_EQ(ContainerTypeToLongName(kind), zrk::ustring_from_literal(c.longName)) << c.kind;
  }
}
