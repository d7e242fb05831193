// The module's MIDI macro texts: 9 global, 16 parametered (chosen with SFx/EFx, fed the macro
// parameter as `z`) and 128 fixed macros (parameters 0x80..0xFF), each a NUL-terminated text in 32
// bytes. Stored in modules as one 4896-byte block in that order. Loaders fill and clean it; the
// post-load upgrade converts the older letter notation; the engine evaluates the texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Korvane {

inline constexpr std::size_t MacroTextLength = 32;
using MacroText = std::array<char, MacroTextLength>;

enum class ParameteredMacroKind : std::uint32_t {
  Empty = 0,
  FilterCutoff = 1,
  FilterResonance = 2,
  FilterMode = 3,
  PluginDryWet = 4,
  PluginParameter = 5,
  ControlChange = 6,
  ChannelPressure = 7,
  KeyPressure = 8,
  PitchWheel = 9,
  ProgramSelect = 10,
  Other = 11,
};

enum class FixedMacroPreset : std::uint32_t {
  Empty = 0,
  ResonanceSteps = 1,
  ResonanceLinear = 2,
  CutoffLinear = 3,
  FilterModeLinear = 4,
  ResonanceAndModeSteps = 5,
  ChannelPressure = 6,
  KeyPressure = 7,
  PitchWheel = 8,
  ProgramSelect = 9,
  Other = 10,
};

// Cuts the text at byte 31, zeroes everything after the first NUL and turns control and non-ASCII
// characters before it into spaces.
void CleanMacroText(MacroText& text);
// Stores at most 31 characters of `str` (up to its first NUL) and cleans the result.
void StoreMacroText(MacroText& text, std::string_view str);
// Older files wrote lower-case hex digits and K/X/Y for the channel and parameter letters.
void ConvertOldMacroText(MacroText& text);
// The text with only the characters the evaluator gives a meaning to.
std::string StripMacroText(const MacroText& text);
// The text up to its NUL.
std::string_view MacroTextView(const MacroText& text);

// Canonical parametered macros; `n` is the plug-in parameter or controller number. A kind above
// ProgramSelect leaves the text unchanged (the string form then gives "").
void MakeParameteredMacroText(MacroText& text, ParameteredMacroKind kind, std::uint32_t n = 0);
std::string MakeParameteredMacroString(ParameteredMacroKind kind, std::uint32_t n = 0);
// Fills the 128 fixed macros with a preset; Other and above write nothing.
void MakeFixedMacroSet(std::span<MacroText, 128> fixed, FixedMacroPreset preset);

class MidiMacroSet {
public:
  static constexpr std::size_t GlobalCount = 9;
  static constexpr std::size_t ParameteredCount = 16;
  static constexpr std::size_t FixedCount = 128;
  static constexpr std::size_t MacroCount = GlobalCount + ParameteredCount + FixedCount;
  static constexpr std::size_t BlockSize = MacroCount * MacroTextLength;  // 4896 bytes

  // A fresh set is all empty; the module object loads the defaults.
  MidiMacroSet() = default;

  void LoadDefaults();
  void ClearParameteredAndFixed();
  void CleanAll();
  void ConvertOldNotation();

  std::span<MacroText, GlobalCount> Global() { return std::span<MacroText>(m_Macros).first<GlobalCount>(); }
  std::span<MacroText, ParameteredCount> Parametered() {
    return std::span<MacroText>(m_Macros).subspan<GlobalCount, ParameteredCount>();
  }
  std::span<MacroText, FixedCount> Fixed() {
    return std::span<MacroText>(m_Macros).subspan<GlobalCount + ParameteredCount, FixedCount>();
  }
  std::span<const MacroText, GlobalCount> Global() const {
    return std::span<const MacroText>(m_Macros).first<GlobalCount>();
  }
  std::span<const MacroText, ParameteredCount> Parametered() const {
    return std::span<const MacroText>(m_Macros).subspan<GlobalCount, ParameteredCount>();
  }
  std::span<const MacroText, FixedCount> Fixed() const {
    return std::span<const MacroText>(m_Macros).subspan<GlobalCount + ParameteredCount, FixedCount>();
  }

  // The stored block: `LoadBlock` copies up to 4896 bytes in the stored order (later macros keep
  // their texts when the block is shorter); callers clean afterwards.
  void LoadBlock(std::span<const std::byte> block);
  std::array<std::byte, BlockSize> ToBlock() const;

  ParameteredMacroKind ClassifyParameteredMacro(std::size_t index) const;
  FixedMacroPreset ClassifyFixedMacros() const;

  bool operator==(const MidiMacroSet& other) const { return m_Macros == other.m_Macros; }
  bool EqualsDefaults() const;

private:
  std::array<MacroText, MacroCount> m_Macros{};
};

}  // namespace Korvane
