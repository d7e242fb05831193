// IT files that fill all 250 plug-in slots with one of the library's own effects, each at the
// settings that make it hold the most, and files whose macros change those settings while playing:
// the shapes of what plug-in state and work a small file can ask for.
#include "support/amplification_cases.hpp"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "soundlib/effect_plugins/PluginManager.hpp"
#include "soundlib/model/ModLimits.hpp"
#include "support/it_writer.hpp"

namespace korvane_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
void AppendLe32(Bytes& out, std::uint32_t value) {
  for (int b = 0; b < 4; ++b)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
}
void AppendText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// The stored state of a parameter-list effect: the list marker 0, then the values.
Bytes ParameterList(std::initializer_list<float> values) {
  Bytes out;
  AppendLe32(out, 0);
  for (float value : values)
    AppendLe32(out, std::bit_cast<std::uint32_t>(value));
  return out;
}

Bytes StateChunk(const std::string& magic, std::initializer_list<std::uint8_t> values) {
  Bytes out;
  AppendText(out, magic);
  out.insert(out.end(), values.begin(), values.end());
  return out;
}

// A slot chunk: the 128-byte slot record (a master effect of the registry row's kind, so that the
// chain runs it on the whole mix), the stored state and no modifiers.
Bytes SlotChunk(std::size_t slot, const Korvane::BuiltInPluginEntry& entry, const Bytes& state) {
  char id[8];
  std::snprintf(id, sizeof(id), slot < 100 ? "FX%02zu" : "F%03zu", slot);
  Bytes info(128, 0);
  for (int b = 0; b < 4; ++b) {
    info[b] = static_cast<std::uint8_t>(entry.pluginId1 >> (8 * b));
    info[4 + b] = static_cast<std::uint8_t>(entry.pluginId2 >> (8 * b));
  }
  info[8] = 0x01;  // master effect
  std::memcpy(&info[64], entry.name, std::strlen(entry.name));
  Bytes content = info;
  AppendLe32(content, static_cast<std::uint32_t>(state.size()));
  Append(content, state);
  AppendLe32(content, 0);
  Bytes out;
  AppendText(out, std::string(id, 4));
  AppendLe32(out, static_cast<std::uint32_t>(content.size()));
  Append(out, content);
  return out;
}

// One looped note, so that every effect has something to work on.
ItFileSpec OneNoteSong() {
  ItFileSpec spec;
  ItSampleSpec sample;
  sample.flags = 0x01 | 0x10;
  sample.length = sample.loopEnd = 64;
  for (int i = 0; i < 64; ++i)
    sample.data.push_back(static_cast<std::uint8_t>(i < 32 ? 0x60 : 0xA0));
  spec.samples.push_back(sample);
  ItPatternSpec pattern;
  ItEntrySpec note;
  note.note = 60;
  note.instrument = 1;
  pattern.entries.push_back(note);
  spec.patterns.push_back(pattern);
  return spec;
}

Bytes EffectInSlots(std::size_t slots, std::size_t row, const Bytes& state, const Bytes& songProperties = {}) {
  ItFileSpec spec = OneNoteSong();
  if (!songProperties.empty())
    spec.speed = 1;
  for (std::size_t slot = 0; slot < slots; ++slot)
    Append(spec.afterTables, SlotChunk(slot, Korvane::BuiltInPluginTable[row], state));
  spec.trailer = songProperties;
  return build_it(spec);
}

Bytes EffectInEverySlot(std::size_t row, const Bytes& state, const Bytes& songProperties = {}) {
  return EffectInSlots(Korvane::MaxMixPlugins, row, state, songProperties);
}

constexpr std::size_t kI3DL2ReverbRow = 6;
constexpr std::uint8_t kI3DL2QualityParameter = 12;
constexpr std::uint8_t kMacroCommand = 26;  // Zxx

std::string HexByte(std::uint8_t value) {
  char text[3];
  std::snprintf(text, sizeof(text), "%02X", value);
  return text;
}

// The I3DL2 reverb's defaults at its lowest quality: half the mix rate, no added allpasses.
Bytes LowestQualityReverb() {
  return ParameterList({0.9f, 0.99f, 0, 0.07f, 0.3842105f, 0.6725454f, 0.2333333f, 0.85f, 0.11f, 1, 1, 0.2492492f, 0});
}

constexpr std::size_t kEchoRow = 3;
constexpr std::uint8_t kEchoLeftDelayParameter = 2;
constexpr std::size_t kSymModEchoRow = 12;
constexpr std::uint8_t kSmoothMacroCommand = 28;  // \xx, which glides to its value over the row
constexpr std::uint8_t kTempoCommand = 20;        // Txx

// `count` effects of the registry row stored with `state`, effect n the plug-in of channel n, whose
// parametered macro sets parameter `parameter`. Every channel gives the macro `command` with the
// values of `values` on the rows listed there, at `speed` and tempo 255 (a tick of 10 ms).
Bytes MacroOnEveryChannel(std::size_t count, std::size_t row, const Bytes& state, std::uint8_t parameter,
                          std::uint8_t command, const std::vector<std::uint8_t>& values, std::uint8_t speed) {
  ItFileSpec spec = OneNoteSong();
  spec.speed = speed;
  spec.tempo = 255;
  // Row highlights mark a tracker's file, so the zeros of the empty macros that follow the offset
  // tables are not taken for an old unpacker's second sample table.
  spec.highlightMinor = 4;
  spec.highlightMajor = 16;
  spec.midiMacros.resize(9 + 1);
  spec.midiMacros[9] = "F0F0" + HexByte(static_cast<std::uint8_t>(0x80 | parameter)) + "z";
  Bytes channelPlugins;
  for (std::size_t channel = 0; channel < count; ++channel)
    AppendLe32(channelPlugins, static_cast<std::uint32_t>(channel + 1));
  AppendText(spec.afterTables, "CHFX");
  AppendLe32(spec.afterTables, static_cast<std::uint32_t>(channelPlugins.size()));
  Append(spec.afterTables, channelPlugins);
  for (std::size_t slot = 0; slot < count; ++slot)
    Append(spec.afterTables, SlotChunk(slot, Korvane::BuiltInPluginTable[row], state));
  ItPatternSpec& pattern = spec.patterns.front();
  pattern.entries.front().command = std::array<std::uint8_t, 2>{command, values.front()};
  for (std::size_t at = 0; at < values.size(); ++at) {
    for (std::size_t channel = at == 0 ? 1 : 0; channel < count; ++channel) {
      ItEntrySpec entry;
      entry.row = static_cast<std::uint16_t>(at);
      entry.channel = static_cast<std::uint8_t>(channel);
      entry.command = std::array<std::uint8_t, 2>{command, values[at]};
      pattern.entries.push_back(entry);
    }
  }
  return build_it(spec);
}

// 64 reverbs stored at the lowest quality, whose macro sets the quality: Z00 the lowest, Z7F the
// top, on the rows listed in `parameters`, at speed 1.
Bytes ReverbQualityByMacro(const std::vector<std::uint8_t>& parameters) {
  return MacroOnEveryChannel(64, kI3DL2ReverbRow, LowestQualityReverb(), kI3DL2QualityParameter, kMacroCommand,
                             parameters, 1);
}

// 64 echoes with delays of 126 ms, whose smooth macro (\7F) glides the left delay towards two
// seconds over a row of 255 ticks: longer on every tick.
Bytes EchoDelayGlide() {
  const float delay = 125.0f / 1999.0f;
  return MacroOnEveryChannel(64, kEchoRow, ParameterList({0.5f, 0.5f, delay, delay, 0}), kEchoLeftDelayParameter,
                             kSmoothMacroCommand, {0x7F}, 255);
}

// SymMOD echoes of 127 ticks as master effects, at speed 255 from tempo 255, with a tempo slide
// down (T01) on the first row: every tick is a little longer than the one before.
Bytes SymModEchoTempoSlide(std::size_t count) {
  ItFileSpec spec = OneNoteSong();
  spec.speed = 255;
  spec.tempo = 255;
  for (std::size_t slot = 0; slot < count; ++slot)
    Append(spec.afterTables,
           SlotChunk(slot, Korvane::BuiltInPluginTable[kSymModEchoRow], StateChunk("Echo", {1, 127, 0})));
  spec.patterns.front().entries.front().command = std::array<std::uint8_t, 2>{kTempoCommand, 0x01};
  return build_it(spec);
}

Bytes TwoSecondEcho() { return ParameterList({0.5f, 0.5f, 1, 1, 0}); }

// A file followed by zeros that no reader looks at: bytes that describe nothing.
Bytes Padded(Bytes file) {
  file.resize(file.size() + kPaddingBytes, 0);
  return file;
}

// The own format's song properties: the modern tick rule, one row per beat and 32 beats per
// minute; at speed 1 (set with them) a tick lasts a whole beat, 1.875 s.
Bytes SlowestTicks() {
  Bytes out;
  AppendText(out, "SKRZ");
  const auto property = [&out](const std::string& code, const Bytes& data) {
    AppendText(out, code);
    out.push_back(static_cast<std::uint8_t>(data.size()));
    out.push_back(0);
    Append(out, data);
  };
  property("..MT", {2});
  property(".BPR", {1, 0, 0, 0});
  property("..TD", {32, 0, 0, 0});
  return out;
}

std::vector<std::uint8_t> SwitchedEveryRow() {
  std::vector<std::uint8_t> parameters;
  for (int row = 0; row < 64; ++row)
    parameters.push_back(row % 2 == 0 ? 0x7F : 0x00);
  return parameters;
}

}  // namespace

std::vector<AmplificationCase> plugin_amplification_cases() {
  const Bytes none = ParameterList({});
  return {
      {"chorus: longest delay and deepest sweep", EffectInEverySlot(0, ParameterList({0.5f, 1, 1, 1, 0.75f, 1, 1}))},
      {"compressor: longest pre-delay", EffectInEverySlot(1, ParameterList({0.5f, 0.02f, 0.05f, 0.6f, 0.02f, 1}))},
      {"distortion", EffectInEverySlot(2, none)},
      {"echo: two-second delays", EffectInEverySlot(kEchoRow, TwoSecondEcho())},
      {"flanger: longest delay and deepest sweep", EffectInEverySlot(4, ParameterList({0.5f, 1, 1, 1, 0.5f, 1, 1}))},
      {"gargle", EffectInEverySlot(5, none)},
      {"I3DL2 reverb: full rate, longest delays",
       EffectInEverySlot(6, ParameterList({0.9f, 0.99f, 0, 1, 0.4f, 0.7f, 1, 0.85f, 1, 1, 1, 0.25f, 1}))},
      {"parametric equaliser", EffectInEverySlot(7, none)},
      {"Waves reverb", EffectInEverySlot(8, none)},
      {"legacy flanger: longest delay", EffectInEverySlot(9, ParameterList({0.5f, 1, 1, 1, 0.5f, 1, 1}))},
      {"DigiBooster echo: longest delay", EffectInEverySlot(10, StateChunk("Echo", {255, 255, 255, 255}))},
      {"LFO", EffectInEverySlot(11, none)},
      {"SymMOD echo: 127 ticks", EffectInEverySlot(12, StateChunk("Echo", {1, 127, 0}))},
      {"SymMOD echo: 127 ticks of a whole beat at 32 BPM",
       EffectInEverySlot(12, StateChunk("Echo", {1, 127, 0}), SlowestTicks())},
      {kSymModTempoSlideShape, SymModEchoTempoSlide(8)},
      {kEchoDelayGlideShape, EchoDelayGlide()},
      {kPaddedSymModTempoSlideShape, {}, 0, [] { return Padded(SymModEchoTempoSlide(Korvane::MaxMixPlugins)); }},
      {kPaddedEchoShape, {}, 0, [] { return Padded(EffectInEverySlot(kEchoRow, TwoSecondEcho())); }},
      {"I3DL2 reverb: 102 at the lowest quality", EffectInSlots(102, kI3DL2ReverbRow, LowestQualityReverb())},
      {"I3DL2 reverb: 64 at the lowest quality, raised to the top by a macro", ReverbQualityByMacro({0x7F})},
      {"I3DL2 reverb: 64 switched between the lowest and the top quality on every row",
       ReverbQualityByMacro(SwitchedEveryRow())},
  };
}

}  // namespace korvane_test
