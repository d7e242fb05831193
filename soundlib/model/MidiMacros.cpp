// MIDI macro texts: defaults, sanitising, canonical texts and classification.
#include "soundlib/model/MidiMacros.hpp"

#include <algorithm>

#include "zrk/base/check_platform.hpp"
#include "zrk/format/number_text.hpp"

namespace Korvane {

namespace {

// Upper-case hexadecimal digits of `value`, at least `digits` of them.
std::string Hex(std::uint32_t value, std::uint32_t digits) {
  zrk::format_spec spec = zrk::hex2_spec();
  spec.width = digits;
  return zrk::ustring_bytes(zrk::format_with_spec(value, spec));
}

// Relies on enumerator order: each kind up to ProgramSelect has a canonical text, and Other,
// declared after it, has none.
bool IsParameteredKind(ParameteredMacroKind kind) {
  return static_cast<std::uint32_t>(kind) <= static_cast<std::uint32_t>(ParameteredMacroKind::ProgramSelect);
}

}  // namespace

// Every stored text keeps three rules: the last byte is a terminator, each byte after the first
// terminator is zero, and each byte before it is printable ASCII, with other bytes turned into
// spaces. The zeroed tail matters because ClassifyFixedMacros compares whole arrays.
void CleanMacroText(MacroText& text) {
  text[MacroTextLength - 1] = '\0';
  bool ended = false;
  for (char& c : text) {
    if (ended) {
      c = '\0';
    } else if (c == '\0') {
      ended = true;
    } else if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) {
      c = ' ';
    }
  }
}

// At most MacroTextLength - 1 characters are copied, stopping at an embedded NUL. When there is
// none, find returns npos, the largest value, so it never wins the min.
void StoreMacroText(MacroText& text, std::string_view str) {
  const std::size_t length = std::min({str.size(), MacroTextLength - 1, str.find('\0')});
  text.fill('\0');
  std::copy_n(str.begin(), length, text.begin());
  CleanMacroText(text);
}

// Since 'c' is itself a hex digit here, an old "9c" becomes "9C" while "9k" becomes "9c".
void ConvertOldMacroText(MacroText& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c == 'K' || c == 'k') {
      c = 'c';
    } else if (c == 'X' || c == 'x' || c == 'Y' || c == 'y') {
      c = 'z';
    }
  }
}

std::string_view MacroTextView(const MacroText& text) {
  const auto end = std::find(text.begin(), text.end(), '\0');
  return std::string_view(text.data(), static_cast<std::size_t>(end - text.begin()));
}

// Everything outside the set is dropped, spaces included, so "9c n v" strips to "9cnv".
// Classification compares these stripped forms, so spacing never changes a kind.
std::string StripMacroText(const MacroText& text) {
  static constexpr std::string_view meaningful = "0123456789ABCDEFabchmnopsuvxyz";
  std::string safe;
  for (char c : MacroTextView(text)) {
    if (meaningful.find(c) != std::string_view::npos) {
      safe.push_back(c);
    }
  }
  return safe;
}

// PluginParameter clamps n to 0x17F and adds 0x80, giving 080 to 1FF: n = 5 gives "F0F085z".
// ControlChange keeps the low seven bits: n = 0x85 gives "Bc05z".
std::string MakeParameteredMacroString(ParameteredMacroKind kind, std::uint32_t n) {
  switch (kind) {
  case ParameteredMacroKind::Empty: return "";
  case ParameteredMacroKind::FilterCutoff: return "F0F000z";
  case ParameteredMacroKind::FilterResonance: return "F0F001z";
  case ParameteredMacroKind::FilterMode: return "F0F002z";
  case ParameteredMacroKind::PluginDryWet: return "F0F003z";
  case ParameteredMacroKind::PluginParameter: return "F0F" + Hex(std::min<std::uint32_t>(n, 0x17F) + 0x80, 3) + "z";
  case ParameteredMacroKind::ControlChange: return "Bc" + Hex(n & 0x7F, 2) + "z";
  case ParameteredMacroKind::ChannelPressure: return "Dcz";
  case ParameteredMacroKind::KeyPressure: return "Acnz";
  case ParameteredMacroKind::PitchWheel: return "Ec00z";
  case ParameteredMacroKind::ProgramSelect: return "Ccz";
  case ParameteredMacroKind::Other: break;
  }
  return "";
}

// For a kind without a canonical text, the existing text is kept rather than cleared.
void MakeParameteredMacroText(MacroText& text, ParameteredMacroKind kind, std::uint32_t n) {
  if (IsParameteredKind(kind)) {
    StoreMacroText(text, MakeParameteredMacroString(kind, n));
  }
}

// The step presets fill only the first 16 or 32 texts, in steps of 8. For ResonanceAndModeSteps, i
// = 17 gives "F0F00208" and i = 40 an empty text. An unknown preset returns at i = 0, so nothing
// is written.
void MakeFixedMacroSet(std::span<MacroText, 128> fixed, FixedMacroPreset preset) {
  for (std::uint32_t i = 0; i < fixed.size(); ++i) {
    std::string text;
    switch (preset) {
    case FixedMacroPreset::Empty: break;
    case FixedMacroPreset::ResonanceSteps:
      if (i < 16)
        text = "F0F001" + Hex(i * 8, 2);
      break;
    case FixedMacroPreset::ResonanceLinear: text = "F0F001" + Hex(i, 2); break;
    case FixedMacroPreset::CutoffLinear: text = "F0F000" + Hex(i, 2); break;
    case FixedMacroPreset::FilterModeLinear: text = "F0F002" + Hex(i, 2); break;
    case FixedMacroPreset::ResonanceAndModeSteps:
      if (i < 16) {
        text = "F0F001" + Hex(i * 8, 2);
      } else if (i < 32) {
        text = "F0F002" + Hex((i & 15) * 8, 2);
      }
      break;
    case FixedMacroPreset::ChannelPressure: text = "Dc" + Hex(i, 2); break;
    case FixedMacroPreset::KeyPressure: text = "Acn" + Hex(i, 2); break;
    case FixedMacroPreset::PitchWheel: text = "Ec00" + Hex(i, 2); break;
    case FixedMacroPreset::ProgramSelect: text = "Cc" + Hex(i, 2); break;
    default: return;  // Other and unknown presets write nothing
    }
    StoreMacroText(fixed[i], text);
  }
}

// Every text is zeroed first, so the other global slots and every parametered text after the first
// stay empty.
void MidiMacroSet::LoadDefaults() {
  for (auto& text : m_Macros) {
    text.fill('\0');
  }
  auto global = Global();
  StoreMacroText(global[0], "FF");
  StoreMacroText(global[1], "FC");
  StoreMacroText(global[3], "9c n v");
  StoreMacroText(global[4], "9c n 0");
  StoreMacroText(global[8], "Cc p");
  MakeParameteredMacroText(Parametered()[0], ParameteredMacroKind::FilterCutoff);
  MakeFixedMacroSet(Fixed(), FixedMacroPreset::ResonanceSteps);
}

void MidiMacroSet::ClearParameteredAndFixed() {
  for (auto& text : Parametered()) {
    text.fill('\0');
  }
  for (auto& text : Fixed()) {
    text.fill('\0');
  }
}

void MidiMacroSet::CleanAll() {
  for (auto& text : m_Macros) {
    CleanMacroText(text);
  }
}

void MidiMacroSet::ConvertOldNotation() {
  for (auto& text : Parametered()) {
    ConvertOldMacroText(text);
  }
  for (auto& text : Fixed()) {
    ConvertOldMacroText(text);
  }
}

// Bytes fill the texts one after another: byte i goes to text i / MacroTextLength at position i %
// MacroTextLength. A short block leaves the later texts unchanged, and nothing is sanitised until
// CleanAll runs.
void MidiMacroSet::LoadBlock(std::span<const std::byte> block) {
  const std::size_t n = std::min(block.size(), BlockSize);
  for (std::size_t i = 0; i < n; ++i) {
    m_Macros[i / MacroTextLength][i % MacroTextLength] = static_cast<char>(block[i]);
  }
}

std::array<std::byte, MidiMacroSet::BlockSize> MidiMacroSet::ToBlock() const {
  std::array<std::byte, BlockSize> block{};
  for (std::size_t i = 0; i < BlockSize; ++i) {
    block[i] = static_cast<std::byte>(m_Macros[i / MacroTextLength][i % MacroTextLength]);
  }
  return block;
}

// Canonical texts are built with n = 0, so other values are caught by the fixed-length range
// checks: "Bc 45 z" strips to "Bc45z" and is in range. Lower-case hex falls outside because 'f'
// sorts after 'F'. A text of only spaces strips to "" and matches Empty.
ParameteredMacroKind MidiMacroSet::ClassifyParameteredMacro(std::size_t index) const {
  if (index >= ParameteredCount) {
    return ParameteredMacroKind::Other;
  }
  const std::string safe = StripMacroText(Parametered()[index]);
  for (std::uint32_t k = 0; k <= static_cast<std::uint32_t>(ParameteredMacroKind::ProgramSelect); ++k) {
    const auto kind = static_cast<ParameteredMacroKind>(k);
    if (safe == MakeParameteredMacroString(kind, 0)) {
      return kind;
    }
  }
  if (safe.size() == 5 && safe >= "Bc00z" && safe <= "Bc7Fz") {
    return ParameteredMacroKind::ControlChange;
  }
  if (safe.size() == 7 && safe >= "F0F080z" && safe <= "F0F1FFz") {
    return ParameteredMacroKind::PluginParameter;
  }
  return ParameteredMacroKind::Other;
}

// Each preset below Other is built in full and compared with all 128 texts, bytes after the
// terminators included. Presets are tried in enumerator order, and the first match is returned.
FixedMacroPreset MidiMacroSet::ClassifyFixedMacros() const {
  for (std::uint32_t p = 0; p < static_cast<std::uint32_t>(FixedMacroPreset::Other); ++p) {
    std::array<MacroText, FixedCount> candidate{};
    MakeFixedMacroSet(candidate, static_cast<FixedMacroPreset>(p));
    if (std::equal(candidate.begin(), candidate.end(), Fixed().begin())) {
      return static_cast<FixedMacroPreset>(p);
    }
  }
  return FixedMacroPreset::Other;
}

bool MidiMacroSet::EqualsDefaults() const {
  MidiMacroSet defaults;
  defaults.LoadDefaults();
  return *this == defaults;
}

}  // namespace Korvane
