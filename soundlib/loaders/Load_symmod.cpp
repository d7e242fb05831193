// The probe and reader of SymMOD songs ("Symphonie", "Symphonie Pro"): tagged chunks with packed
// blocks, a flat array of events rebuilt into patterns from positions and sequences, and events of
// continuous slides, note memory and stereo instrument pairs that become per-row commands. The
// format's filter and echo become fixed MIDI macros driving the channel filter and the SymMOD echo
// plug-in. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "soundlib/samples/ITTools.hpp"
#include "soundlib/model/MidiMacros.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/samples/SampleFileImport.hpp"
#include "soundlib/loaders/SymTools.hpp"
#include "zrk/base/numeric.hpp"
#include "zrk/format/format_message.hpp"
#include "zrk/io_read/chunkreader.hpp"
#include "zrk/string/charset.hpp"

namespace Korvane {

namespace {

using zrk::IO::FileReader;

// Chunk ids are read as big-endian 32-bit values and taken as signed. Most chunks with a
// fixed-size value carry one 32-bit word; the others are length-prefixed blocks, except
// SymEmptySample, which carries nothing (see ReadSymChunks).
enum SymChunkType : std::int32_t {
  SymNumChannels = -1,
  SymTrackLength = -2,
  SymPatternSize = -3,
  SymNumInstruments = -4,
  SymEventSize = -5,
  SymTempo = -6,
  SymExternalSamples = -7,
  SymPositionList = -10,
  SymSampleFile = -11,
  SymEmptySample = -12,
  SymPatternEvents = -13,
  SymInstrumentList = -14,
  SymSequences = -15,
  SymInfoText = -16,
  SymSamplePacked = -17,
  SymSamplePacked16 = -18,
  SymInfoType = -19,
  SymInfoBinary = -20,
  SymInfoString = -21,
  SymNotePosition = 10,
  SymStereoDetune = 11,
  SymStereoPhase = 12,
};

// One 4-byte record of the event array. The note defaults to -1, which the conversion maps to
// key-off.
struct SymEvent {
  std::uint8_t command = 0;
  std::int8_t note = -1;
  std::uint8_t param = 0;
  std::uint8_t inst = 0;

  // Compares all four fields in order, so two events share a macro only when every field matches.
  bool operator<(const SymEvent& other) const {
    return std::tie(command, note, param, inst) < std::tie(other.command, other.note, other.param, other.inst);
  }
};

// Event commands.
enum SymCommand : std::uint8_t {
  SymNoteEvent = 0,  // note and volume, or a special function in the parameter
  SymVolumeSlideUp = 1,
  SymVolumeSlideDown = 2,
  SymPitchSlideUp = 3,
  SymPitchSlideDown = 4,
  SymReplayFromOffset = 5,  // the last note again by tone portamento, from the sample offset
  SymPlayFromOffset = 6,    // this note from the sample offset
  SymSetOffsetBase = 7,
  SymAddOffsetBase = 8,
  SymSetSpeed = 9,
  SymTremolo = 12,
  SymVibrato = 13,
  SymOffsetModulation = 14,
  SymSlideToNote = 15,
  SymRetrigger = 16,
  SymRelativeNote = 18,
  SymChannelVolume = 19,
  SymFilter = 23,
  SymEcho = 24,
  SymNoMacro = 25,  // belongs to the filter and echo group but makes no macro
};

// A note event's parameter above 200 selects a special function instead of a volume.
enum SymSpecialFunction : std::uint8_t {
  SymSpecialPitchDown8 = 242,
  SymSpecialPitchUp8 = 243,
  SymSpecialPitchDown4 = 244,
  SymSpecialPitchUp4 = 245,
  SymSpecialPitchDown2 = 246,
  SymSpecialPitchUp2 = 247,
  SymSpecialChangePitch = 248,    // the note's pitch without restarting the sample
  SymSpecialSpeedPlusOne = 249,   // ticks per row
  SymSpecialSpeedMinusOne = 250,  // ticks per row
  SymSpecialPlayFromCue = 251,
  SymSpecialContinue = 253,
  SymSpecialStop = 254,
};

// The commands of a packed block's stream; any other value ends it.
enum SymPackCommand : std::uint8_t {
  SymPackCopy = 0,         // count, then that many bytes
  SymPackRepeat = 1,       // count, then 4 bytes written count times
  SymPackRepeatTwice = 2,  // 4 bytes written twice
  SymPackSkip = 3,         // count of bytes left zero
};

// Commands with no counterpart in the model: the cell loses its command.
constexpr bool IsDroppedSymCommand(std::uint8_t command) {
  // Handled by the default branch of ConvertSymCommand, which clears the cell's command for these
  // values.
  return command == 10 || command == 11 || command == 17 || command == 20;
}

// Filled from 32-byte records at big-endian offsets 4, 8, 10, 12, 14 and 16; the other bytes are
// not read.
struct SymPosition {
  std::uint16_t repeat = 0, pattern = 0, start = 0, rows = 0, speed = 0;
  std::int16_t transpose = 0;
};

// Filled from 16-byte records at big-endian offsets 0, 2, 6 and 8.
struct SymSequence {
  std::uint16_t start = 0, length = 0;
  std::int16_t info = 0, transpose = 0;
};

// Big-endian: the bytes 0x01 0x02 give 0x0102.
std::uint16_t BE16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// A block: 32-bit length and data, run-length packed when it starts with "PACK" 0xFF 0xFF. A
// packed block that does not unpack to exactly its stated size is empty.
std::vector<std::uint8_t> ReadSymBlock(FileReader& file) {
  const std::uint32_t length = file.read_int_be<std::uint32_t>();
  // A block longer than the remaining data is skipped whole and returned empty, which callers
  // treat as no data.
  if (!file.can_read(length)) {
    file.skip(length);
    return {};
  }
  const auto view = file.view_bytes(length, true);
  const auto* data = reinterpret_cast<const std::uint8_t*>(view.data());
  // Ten bytes are needed for the six-byte magic and the four-byte unpacked size. Anything shorter,
  // or without the magic, is returned as stored.
  if (length <= 9 || std::memcmp(data, "PACK\xFF\xFF", 6) != 0)
    return std::vector<std::uint8_t>(data, data + length);

  const std::uint32_t unpackedSize =
      (std::uint32_t{data[6]} << 24) | (std::uint32_t{data[7]} << 16) | (std::uint32_t{data[8]} << 8) | data[9];
  // No packed command writes more than 170 bytes per byte it takes.
  const std::uint64_t size = std::min<std::uint64_t>(unpackedSize, (std::uint64_t{length} - 10) * 170);
  std::vector<std::uint8_t> out(size, 0);
  std::size_t read = 10, write = 0;
  // Returns false at the end of the block, which makes the loop stop.
  auto readByte = [&](std::uint8_t& value) {
    if (read >= length)
      return false;
    value = data[read++];
    return true;
  };
  // Every bad or truncated command breaks out with write still below size, so the result is empty.
  while (write < size) {
    std::uint8_t command = 0, count = 0;
    if (!readByte(command))
      break;
    if (command == SymPackCopy) {
      // Copy needs room in the output and count bytes left in the input.
      if (!readByte(count) || count > size - write || length - read < count)
        break;
      std::memcpy(out.data() + write, data + read, count);
      read += count;
      write += count;
    } else if (command == SymPackRepeat || command == SymPackRepeatTwice) {
      if (command == SymPackRepeat && !readByte(count))
        break;
      // Repeat with count 3 and bytes ABCD writes ABCDABCDABCD. A count of 0 writes nothing but
      // still consumes the four bytes.
      const std::uint32_t times = command == SymPackRepeatTwice ? 2 : count;
      if (length - read < 4 || std::uint64_t{times} * 4 > size - write)
        break;
      for (std::uint32_t i = 0; i < times; i++, write += 4)
        std::memcpy(out.data() + write, data + read, 4);
      // The four bytes are consumed once, however many times they were written.
      read += 4;
    } else if (command == SymPackSkip) {
      if (!readByte(count) || count > size - write)
        break;
      // The skipped bytes keep the zeros that out was created with.
      write += count;
    } else {
      break;
    }
  }
  // A size cut down by the cap can never equal unpackedSize. So a block claiming more than its
  // input could produce is also returned empty.
  if (write < size || size != unpackedSize)
    return {};
  return out;
}

// Splits a block into fixed-size records and drops a trailing partial one. Example: 70 bytes with
// Size 32 give 2 records.
template <typename T, std::size_t Size, typename Convert>
std::vector<T> RecordsFrom(const std::vector<std::uint8_t>& block, Convert convert) {
  std::vector<T> records;
  for (std::size_t offset = 0; offset + Size <= block.size(); offset += Size)
    records.push_back(convert(block.data() + offset));
  return records;
}

// What the event conversion of one channel carries from row to row and pattern to pattern.
struct SymChannelState {
  // Rates are per tick. The remainders hold what has been accumulated but not yet written as a row
  // command.
  float volumeSlideRate = 0, volumeSlideRemainder = 0;
  float pitchSlideRate = 0, pitchSlideRemainder = 0;
  // While stopped is set, rows without a note get no slides, retriggers or portamento.
  std::uint8_t stopped = 0, lastNote = 0, lastInstrument = 0;
  // noteVolume runs 0..64 and the percent 0..100. lastChannelVolume is the value last written, so
  // a new command is written only on a change.
  std::uint8_t noteVolume = 64, channelVolumePercent = 100, lastChannelVolume = 64;
  std::uint8_t offsetBase = 0, vibrato = 0, tremolo = 0, offsetLfoSpeed = 0, offsetLfoDepth = 0, portamentoSpeed = 0;
  std::uint16_t offsetLfoPhase = 0, retriggerRemaining = 0, portamentoRemaining = 0;

  // The rounded product of the two. Example: volume 64 at 50% gives (3200 + 50) / 100 = 32.
  std::uint8_t Volume() const { return static_cast<std::uint8_t>((noteVolume * channelVolumePercent + 50) / 100); }
};

// Lives across every pattern converted, in the order the orders first use them, so per-channel
// state flows from one pattern into the next in that order. macros maps each distinct filter or
// echo event to its trigger parameter 0x80 + n.
struct SymConversion {
  std::vector<SymChannelState> channels;
  const std::vector<SymInstrument>& instruments;
  std::map<SymEvent, std::uint8_t> macros;
  MidiMacroSet& midi;
  CSoundFile& sndFile;
  bool echoUsed = false;
};

// Rounds, then clamps to a byte: -3 gives 0, 300.4 gives 255.
std::uint8_t RoundByte(double value) { return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0)); }

void SetCommand(PatternCell& cell, EffectType command, std::uint8_t param) {
  cell.command = command;
  cell.param = param;
}

void WriteChannelVolume(PatternCell& cell, SymChannelState& state) {
  SetCommand(cell, EffectType::SetChannelVolume, state.Volume());
  state.lastChannelVolume = state.Volume();
}

// Two uppercase hex digits of the low byte: 0x7F gives "7F", 300 gives "2C".
std::string Hex2(std::uint32_t value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

// Filter and echo events become fixed macros, one per distinct event, at most 128.
void ConvertSymMacroEvent(PatternCell& cell, const SymEvent& event, SymConversion& conversion) {
  // An event already seen reuses its macro number. New events take the next fixed slot in order of
  // first appearance.
  const auto known = conversion.macros.find(event);
  if (known != conversion.macros.end()) {
    SetCommand(cell, EffectType::MacroTrigger, known->second);
    return;
  }
  // Once 128 macros exist, a new event leaves the cell's command unchanged. SymNoMacro events
  // never enter the map.
  if (conversion.macros.size() >= 128 || event.command == SymNoMacro)
    return;
  std::string text;
  if (event.command == SymFilter) {
    // A note of -1 reads as 255 here, and 255 % 5 gives type 0. Types 1 and 2 write cutoff and
    // resonance and differ only in the last message; every other type writes one fixed pair.
    const std::uint8_t type = static_cast<std::uint8_t>(event.note) % 5;
    // Each step of the stored frequency is 1000/24 Hz (41.67 Hz; 240 steps make 10 kHz).
    const std::uint8_t cutoff = conversion.sndFile.CutoffFromFrequency(event.param * 41.666666666666664);
    // Scales 0..184 to 0..126, and anything above 184 gives 127. Example: 92 * 127 / 185 = 63.
    const std::uint8_t resonance = static_cast<std::uint8_t>(event.inst > 184 ? 127 : event.inst * 127 / 185);
    if (type == 1 || type == 2)
      text = "F0F000" + Hex2(cutoff) + " F0F001" + Hex2(resonance) + (type == 1 ? " F0F00200" : " F0F00210");
    else
      text = "F0F0007F F0F00100";
  } else {
    // A negative note passes the test and is cast to a byte, so -1 gives type 0xFF. Notes above 4
    // give type 0.
    const std::uint8_t type = event.note <= 4 ? static_cast<std::uint8_t>(event.note) : 0;
    text = "F0F080" + Hex2(type) + " F0F081" + Hex2(std::min<std::uint8_t>(event.param, 127)) + " F0F082" +
           Hex2(std::min<std::uint8_t>(event.inst, 127));
    conversion.echoUsed = true;
  }
  // The number is the count before insertion, so the first macro fills fixed slot 0 and is
  // triggered by 0x80.
  const auto number = static_cast<std::uint8_t>(conversion.macros.size());
  StoreMacroText(conversion.midi.Fixed()[number], text);
  CleanMacroText(conversion.midi.Fixed()[number]);
  conversion.macros[event] = static_cast<std::uint8_t>(0x80 + number);
  SetCommand(cell, EffectType::MacroTrigger, static_cast<std::uint8_t>(0x80 + number));
}

// Slides of the per-tick rates, expressed as the fewest row commands, the rest carried on.
void SynthesiseSlides(PatternCell& cell, SymChannelState& s, std::uint32_t speed) {
  // d is the number of ticks after the first in a row, on which a normal slide acts.
  const double d = static_cast<double>(speed) - 1;
  if (s.volumeSlideRate != 0) {
    // The whole accumulation is stored first, so a row whose command column is already taken
    // passes all of it to the next row.
    float a = s.volumeSlideRate * static_cast<float>(speed) + s.volumeSlideRemainder;
    s.volumeSlideRemainder = a;
    if (cell.command == EffectType::None) {
      std::uint8_t k = 0;
      // A normal slide applies k per tick over d ticks, and a fine slide applies k once. Example:
      // rate 1.0 at speed 6 gives a = 6, d = 5, k = round(1.2) = 1 (param 0x10), with remainder 1
      // carried on. At a = 8, k becomes 2.
      if (speed > 1 && a >= d) {
        k = std::min<std::uint8_t>(RoundByte(a / d), 15);
        s.volumeSlideRemainder = static_cast<float>(a - d * k);
        SetCommand(cell, EffectType::ChannelVolumeSlide, static_cast<std::uint8_t>(k * 16));
      } else if (a >= 1) {
        k = std::min<std::uint8_t>(RoundByte(a), 15);
        s.volumeSlideRemainder = a - k;
        SetCommand(cell, EffectType::ChannelVolumeSlide, static_cast<std::uint8_t>(k * 16 + 15));
      } else if (speed > 1 && a <= -d) {
        k = std::min<std::uint8_t>(RoundByte(-a / d), 15);
        s.volumeSlideRemainder = static_cast<float>(a + d * k);
        SetCommand(cell, EffectType::ChannelVolumeSlide, k);
      } else if (a <= -1) {
        k = std::min<std::uint8_t>(RoundByte(-a), 14);
        s.volumeSlideRemainder = a + k;
        SetCommand(cell, EffectType::ChannelVolumeSlide, static_cast<std::uint8_t>(0xF0 + k));
      }
    }
  }
  // Vibrato or tremolo fills the cell only when no pitch slide is running and the cell is empty,
  // or when the running slide is too small to write this row.
  bool fallback = s.pitchSlideRate == 0 && cell.command == EffectType::None;
  if (s.pitchSlideRate != 0) {
    const float p = s.pitchSlideRate * static_cast<float>(speed) + s.pitchSlideRemainder;
    s.pitchSlideRemainder = p;
    if (cell.command == EffectType::None) {
      std::uint8_t k = 0;
      if (speed >= 2 && p >= d) {
        // Normal pitch-slide parameters are capped at 223, and fine ones at 15 up or 14 down.
        k = std::min<std::uint8_t>(RoundByte(p / d), 223);
        s.pitchSlideRemainder = static_cast<float>(p - d * k);
        SetCommand(cell, EffectType::PitchSlideUp, k);
      } else if (p >= 1) {
        k = std::min<std::uint8_t>(RoundByte(p), 15);
        s.pitchSlideRemainder = p - k;
        SetCommand(cell, EffectType::PitchSlideUp, static_cast<std::uint8_t>(0xF0 + k));
      } else if (speed >= 2 && p <= -d) {
        k = std::min<std::uint8_t>(RoundByte(-p / d), 223);
        s.pitchSlideRemainder = static_cast<float>(p + d * k);
        SetCommand(cell, EffectType::PitchSlideDown, k);
      } else if (p <= -1) {
        k = std::min<std::uint8_t>(RoundByte(-p), 14);
        s.pitchSlideRemainder = p + k;
        SetCommand(cell, EffectType::PitchSlideDown, static_cast<std::uint8_t>(0xF0 + k));
      } else {
        fallback = true;
      }
    } else if (cell.volcmd == VolumeEffectType::None && speed > 1) {
      if (p / 4 >= d || p / 4 <= -d) {
        const bool up = p / 4 >= d;
        const std::uint8_t r = RoundByte((up ? p : -p) / d);
        // r / 4 below 36, otherwise the largest step, 9.
        const std::uint8_t v = r < 36 ? r / 4 : 9;
        s.pitchSlideRemainder = static_cast<float>(up ? p - 4 * d * v : p + 4 * d * v);
        cell.volcmd = up ? VolumeEffectType::PitchSlideUp : VolumeEffectType::PitchSlideDown;
        cell.vol = v;
      }
    }
  }
  if (fallback) {
    if (s.vibrato != 0)
      SetCommand(cell, EffectType::Vibrato, s.vibrato);
    else if (s.tremolo != 0)
      SetCommand(cell, EffectType::Tremolo, s.tremolo);
  }
}

// No command is written when base, parameter and LFO depth are all zero.
void OffsetModulation(PatternCell& cell, const SymChannelState& s, std::uint8_t param) {
  if (s.offsetLfoDepth == 0 && s.offsetBase == 0 && param == 0)
    return;
  double m = 0;
  // The LFO term runs from -depth/2 to 0. Phase 0 gives sin(3π/2) = -1, which is -depth/2; phase
  // 512 gives 0.
  if (s.offsetLfoDepth != 0)
    m = s.offsetLfoDepth * 0.25 *
        (std::sin(s.offsetLfoPhase * 2 * std::numbers::pi / 1024 + 3 * std::numbers::pi / 2) - 1);
  // Base, parameter and LFO term are summed, rounded and clamped to 0..255 as the offset.
  SetCommand(cell, EffectType::OffsetFraction, RoundByte(m + s.offsetBase + param));
}

// Command 0: a note, a volume, or one of the special functions above 200.
void ConvertSymNoteEvent(PatternCell& cell, const SymEvent& e, SymChannelState& s, std::uint8_t n, std::uint8_t i,
                         std::uint32_t& speed) {
  bool written = false;
  // Parameters 0..200 carry a volume scaled by 0.64, so 50 gives 32. Parameters above 200 select
  // the special functions.
  if (e.param <= 200) {
    // A note cancels any running pitch slide and portamento.
    if (e.note >= 0) {
      s.lastNote = cell.note = n;
      s.lastInstrument = cell.instr = i;
      s.pitchSlideRate = 0;
      s.portamentoRemaining = 0;
    }
    // Parameter 0 never changes the volume. Without a note, 100 and above don't either.
    if (!(e.param == 0 || (e.note < 0 && e.param >= 100))) {
      s.noteVolume = RoundByte(0.64 * e.param);
      const bool wasSliding = s.volumeSlideRate != 0;
      s.volumeSlideRate = 0;
      // Setting a volume stops a running volume slide. The new channel volume is then written at
      // once, and the catch-up below is skipped.
      if (wasSliding) {
        WriteChannelVolume(cell, s);
        written = true;
      }
    }
  } else {
    switch (e.param) {
    case SymSpecialPitchDown8: SetCommand(cell, EffectType::PitchSlideDown, 0xF8); break;
    case SymSpecialPitchDown4: SetCommand(cell, EffectType::PitchSlideDown, 0xF4); break;
    case SymSpecialPitchDown2: SetCommand(cell, EffectType::PitchSlideDown, 0xF2); break;
    case SymSpecialPitchUp8: SetCommand(cell, EffectType::PitchSlideUp, 0xF8); break;
    case SymSpecialPitchUp4: SetCommand(cell, EffectType::PitchSlideUp, 0xF4); break;
    case SymSpecialPitchUp2: SetCommand(cell, EffectType::PitchSlideUp, 0xF2); break;
    case SymSpecialChangePitch:
      s.lastNote = n;
      // With another instrument, only the last note is recorded and nothing is written.
      if (i == s.lastInstrument) {
        cell.note = n;
        SetCommand(cell, EffectType::SlideToNote, 0xFF);
        s.pitchSlideRate = 0;
        s.portamentoRemaining = 0;
      }
      break;
    case SymSpecialSpeedPlusOne:
    case SymSpecialSpeedMinusOne:
      // The speed stays within 1..255: plus only below 255, minus only from 2 up.
      if (e.param == SymSpecialSpeedPlusOne ? speed != 255 : speed >= 2) {
        speed = e.param == SymSpecialSpeedPlusOne ? speed + 1 : speed - 1;
        SetCommand(cell, EffectType::SetSpeed, static_cast<std::uint8_t>(speed));
      }
      break;
    case SymSpecialPlayFromCue:
      // A play-from-cue on a cell without a note replays the channel's last note.
      if (cell.note == NoteNone)
        cell.note = s.lastNote;
      cell.volcmd = VolumeEffectType::OffsetToCue;
      cell.vol = 1;
      break;
    case SymSpecialContinue:
    case SymSpecialStop:
      cell.volcmd = VolumeEffectType::PlaybackPause;
      cell.vol = e.param == SymSpecialContinue ? 1 : 0;
      s.stopped = e.param == SymSpecialStop;
      break;
    default: break;
    }
  }
  // Any unwritten change of note volume or percent is written now, as a channel volume command in
  // the command column.
  if (!written && s.Volume() != s.lastChannelVolume)
    WriteChannelVolume(cell, s);
}

// One event's command into the cell (the command table of the format).
void ConvertSymCommand(PatternCell& cell, const SymEvent& e, SymChannelState& s, std::uint8_t n, std::uint8_t i,
                       std::uint32_t& speed, std::uint16_t channel, std::vector<SymChannelState>& states,
                       Pattern& pattern, std::uint32_t row, SymConversion& conversion) {
  // The event's instrument byte doubles as a second parameter for several commands.
  const std::uint8_t p = e.param, b = e.inst;
  switch (e.command) {
  case SymNoteEvent: ConvertSymNoteEvent(cell, e, s, n, i, speed); break;
  case SymVolumeSlideUp:
  case SymVolumeSlideDown:
    s.volumeSlideRemainder = 0;
    // The rate per tick is 0.0333 times the parameter, so 30 gives about 1. SynthesiseSlides turns
    // it into row commands.
    s.volumeSlideRate = (e.command == SymVolumeSlideUp ? 0.0333f : -0.0333f) * p;
    break;
  case SymPitchSlideUp:
  case SymPitchSlideDown:
    s.pitchSlideRemainder = 0;
    s.pitchSlideRate = (e.command == SymPitchSlideUp ? 0.0333f : -0.0333f) * p;
    s.portamentoRemaining = 0;
    break;
  case SymReplayFromOffset:
  case SymPlayFromOffset:
    // Play takes the event's note as the new last note. Replay reuses the last note and slides to
    // it from the volume column.
    if (e.command == SymPlayFromOffset)
      s.lastNote = n;
    cell.note = s.lastNote;
    // Replay with a key-off note keeps the previous instrument.
    if (e.command == SymPlayFromOffset || n != NoteKeyOff)
      s.lastInstrument = cell.instr = i;
    if (e.command == SymReplayFromOffset) {
      cell.volcmd = VolumeEffectType::SlideToNote;
      cell.vol = 1;
    }
    OffsetModulation(cell, s, p);
    s.portamentoRemaining = 0;
    break;
  case SymSetOffsetBase:
    s.offsetBase = p;
    s.offsetLfoSpeed = s.offsetLfoDepth = 0;
    break;
  case SymAddOffsetBase: s.offsetBase = static_cast<std::uint8_t>(s.offsetBase + p); break;
  case SymSetSpeed:
    // A speed parameter of 0 is read as 4.
    speed = p == 0 ? 4 : p;
    SetCommand(cell, EffectType::SetSpeed, static_cast<std::uint8_t>(speed));
    break;
  // High nibble is b / 8 and low nibble p / 8, each 15 from 128 up. Example: b 64 and p 40 give
  // 0x85.
  case SymTremolo: s.tremolo = static_cast<std::uint8_t>((b >= 128 ? 15 : b / 8) * 16 + (p >= 128 ? 15 : p / 8)); break;
  case SymVibrato:
    // The low nibble is p capped at 15. Example: b 16 and p 20 give 0x2F.
    s.vibrato = static_cast<std::uint8_t>((b >= 128 ? 15 : b / 8) * 16 + std::min<std::uint8_t>(p, 15));
    break;
  case SymOffsetModulation:
    s.offsetLfoSpeed = b;
    s.offsetLfoDepth = p;
    break;
  case SymSlideToNote:
    if (n != NoteKeyOff && p != 0) {
      const std::uint8_t old = s.lastNote;
      s.pitchSlideRate = 0;
      s.lastNote = cell.note = n;
      // The distance counts 32 per semitone, and the speed is distance / (2p). Example: 12
      // semitones is 384; p = 4 gives speed 48. At speed 6 this row moves 240, leaving 144 for the
      // rows after it.
      const std::uint32_t distance = static_cast<std::uint32_t>(std::abs(int{n} - old)) * 32;
      s.portamentoSpeed = static_cast<std::uint8_t>(std::min<std::uint32_t>(distance / (2u * p), 255));
      SetCommand(cell, EffectType::SlideToNote, s.portamentoSpeed);
      const std::uint32_t moved = std::min<std::uint32_t>(distance, (speed - 1) * s.portamentoSpeed);
      s.portamentoRemaining = static_cast<std::uint16_t>(std::min<std::uint32_t>(distance - moved, 0xFFFF));
    }
    break;
  case SymRetrigger:
    // Retrigger every b + 1 ticks (at most 15) for p * (b + 1) ticks. Example: b = 2, p = 4 gives
    // Retrigger 3 with 12 ticks left.
    if (p != 0) {
      SetCommand(cell, EffectType::Retrigger, static_cast<std::uint8_t>(std::min(b + 1, 15)));
      s.retriggerRemaining = static_cast<std::uint16_t>(std::min(p * (b + 1), 0xFFFF));
    }
    break;
  case SymRelativeNote: {
    // Adds p to the last note modulo 256, then clamps to 1..120. Example: 60 + 250 = 310 % 256 =
    // 54.
    std::uint32_t m = (p + s.lastNote) % 256u;
    m = m > 120 ? 120 : (m == 0 ? 1 : m);
    s.lastNote = cell.note = static_cast<std::uint8_t>(m);
    SetCommand(cell, EffectType::SlideToNote, 0xFF);
    s.portamentoRemaining = 0;
    break;
  }
  case SymChannelVolume: {
    // The mode sits in the note byte, and only modes 0 and 4 act.
    const std::uint8_t mode = static_cast<std::uint8_t>(e.note), pc = std::min<std::uint8_t>(p, 100);
    if (mode != 0 && mode != 4)
      break;
    std::uint8_t v = pc, q = b;
    // Mode 4 splits pc between this channel and the next by q. Example: pc 100, q 192 gives this
    // channel 64*100/128 = 50 and the next 100; q 64 gives 100 here and 50 there.
    if (mode == 4 && q > 128) {
      v = static_cast<std::uint8_t>((256 - q) * pc / 128);
      q = 128;
    }
    if (v != s.channelVolumePercent) {
      s.channelVolumePercent = v;
      WriteChannelVolume(cell, s);
    }
    // The next channel's cell in the same row gets its volume command directly.
    if (mode == 4 && channel + 1u < states.size()) {
      SymChannelState& next = states[channel + 1u];
      const auto percent = static_cast<std::uint8_t>(q * pc / 128);
      if (percent != next.channelVolumePercent) {
        next.channelVolumePercent = percent;
        WriteChannelVolume(pattern.GetCell(row, static_cast<std::uint16_t>(channel + 1)), next);
      }
    }
    break;
  }
  case SymFilter:
  case SymEcho:
  case SymNoMacro: ConvertSymMacroEvent(cell, e, conversion); break;
  default:
    // Other unknown commands leave the cell as it is.
    if (IsDroppedSymCommand(e.command))
      cell.command = EffectType::None;
    break;
  }
}

// The events of one pattern, from `firstEvent` on through the event array.
void ConvertSymPattern(Pattern& pattern, const std::vector<SymEvent>& events, std::size_t firstEvent,
                       std::uint16_t channels, std::uint8_t positionSpeed, std::int8_t transpose,
                       SymConversion& conversion) {
  // Starts at the position's speed and then follows speed events, so the slides of later rows use
  // the current value.
  std::uint32_t speed = positionSpeed;
  const std::size_t records = conversion.instruments.size();
  for (std::uint32_t row = 0; row < pattern.GetNumRows(); row++) {
    bool copyPending = false;
    PatternCell saved;
    for (std::uint16_t c = 0; c < channels; c++) {
      // Events run row by row, channels within a row. Past the end of the array an all-zero event
      // stands in.
      const std::size_t index = firstEvent + std::size_t{row} * channels + c;
      const SymEvent e = index < events.size() ? events[index] : SymEvent{0, 0, 0, 0};
      SymChannelState& s = conversion.channels[c];
      PatternCell& cell = pattern.GetCell(row, c);

      // The stereo-copy cell saved from the previous channel replaces this one. The channel's own
      // event is then processed only for speed, echo, no-macro and the speed ± 1 functions;
      // otherwise the rest of the row's handling for this channel is skipped.
      if (copyPending) {
        cell = saved;
        copyPending = false;
        const std::uint8_t previousVolume = conversion.channels[c - 1].lastChannelVolume;
        // The copied cell's volume is brought in line with the previous channel when the copy
        // carries no command.
        if (saved.command == EffectType::None && previousVolume != s.lastChannelVolume) {
          SetCommand(cell, EffectType::SetChannelVolume, previousVolume);
          s.lastChannelVolume = previousVolume;
        }
        const bool ownEvent = e.command == SymSetSpeed || e.command == SymEcho || e.command == SymNoMacro ||
                              (e.command == SymNoteEvent && (e.param == 249 || e.param == 250));
        if (!ownEvent)
          continue;
      }

      // Notes 0..84 become note + 25, and anything else is key-off. Transpose applies only with a
      // valid instrument, not marked no-transpose, and is clamped to 1..120.
      std::uint8_t n = (e.note >= 0 && e.note <= 84) ? static_cast<std::uint8_t>(e.note + 25) : NoteKeyOff;
      // Converts the 0-based record index to a 1-based instrument. An index past the records gives
      // 0.
      const std::uint8_t i = e.inst < records ? static_cast<std::uint8_t>(e.inst + 1) : 0;
      if (i != 0 && !(conversion.instruments[i - 1].playFlags & SymInstrument::PlayFlagNoTranspose) && n != NoteKeyOff)
        n = static_cast<std::uint8_t>(std::clamp(n + transpose, 1, 120));

      // Means instrument 0, a note event, a note of -1 and parameter 0.
      const bool emptyEvent =
          e.inst == 0 && e.command == SymNoteEvent && static_cast<std::uint8_t>(e.note) == 0xFF && e.param == 0;
      // A note already in the cell with a partner-mode instrument is dropped unless this channel's
      // own event is empty, so the own event wins.
      if (cell.note != NoteNone && !emptyEvent && cell.instr >= 1 && cell.instr <= records &&
          conversion.instruments[cell.instr - 1].channelMode == SymInstrument::ChannelModePartner)
        cell = PatternCell{};

      ConvertSymCommand(cell, e, s, n, i, speed, c, conversion.channels, pattern, row, conversion);
      // Note doubling of stereo instrument pairs onto the next channel.
      if (e.command == SymNoteEvent && e.note >= 1 && c % 2 == 0 && c + 1 < channels && e.inst < records &&
          conversion.instruments[e.inst].channelMode == SymInstrument::ChannelModeDoubled) {
        PatternCell copy = cell;
        if (copy.instr != 0)
          copy.instr++;
        pattern.GetCell(row, static_cast<std::uint16_t>(c + 1)) = copy;
        SymChannelState& next = conversion.channels[c + 1];
        next.noteVolume = s.noteVolume;
        next.volumeSlideRate = s.volumeSlideRate;
        next.volumeSlideRemainder = s.volumeSlideRemainder;
        next.pitchSlideRate = s.pitchSlideRate;
        next.pitchSlideRemainder = s.pitchSlideRemainder;
        next.retriggerRemaining = s.retriggerRemaining;
      }

      if (cell.note != NoteNone) {
        s.stopped = 0;
      } else if (s.stopped) {
        continue;
      }
      // A running retrigger is continued with parameter 0 on free cells, and the remaining ticks
      // drop by the speed each row.
      if (s.retriggerRemaining != 0) {
        s.retriggerRemaining =
            static_cast<std::uint16_t>(s.retriggerRemaining - std::min<std::uint32_t>(s.retriggerRemaining, speed));
        if (cell.command == EffectType::None)
          SetCommand(cell, EffectType::Retrigger, 0);
      }
      SynthesiseSlides(cell, s, speed);
      // A portamento still under way continues in the command column, or in the volume column when
      // the command is taken. It shrinks by speed * (speed - 1) each row.
      if (cell.command != EffectType::SlideToNote && s.portamentoRemaining != 0) {
        if (cell.command != EffectType::None) {
          cell.volcmd = VolumeEffectType::SlideToNote;
        } else {
          cell.command = EffectType::SlideToNote;
        }
        s.portamentoRemaining = static_cast<std::uint16_t>(
            s.portamentoRemaining - std::min<std::uint32_t>(s.portamentoRemaining, s.portamentoSpeed * (speed - 1)));
      }
      // The LFO phase advances lfoSpeed per tick and wraps at 1024.
      s.offsetLfoPhase = static_cast<std::uint16_t>((s.offsetLfoPhase + speed * s.offsetLfoSpeed) % 1024);

      // A stereo-copy instrument on an even channel saves its cell for the next channel.
      // copyPending is reset every row, so the copy never crosses rows.
      if (c % 2 == 0 && s.lastInstrument >= 1 && s.lastInstrument <= records &&
          (conversion.instruments[s.lastInstrument - 1].playFlags & SymInstrument::PlayFlagStereoCopy)) {
        saved = cell;
        if (saved.instr != 0 &&
            conversion.instruments[s.lastInstrument - 1].channelMode == SymInstrument::ChannelModeDoubled)
          saved.instr++;
        copyPending = true;
      }
    }
  }
}

bool IsValidSymHeader(const std::uint8_t* head) {
  // The magic is followed by a big-endian 32-bit 1.
  return std::memcmp(head, "SymM", 4) == 0 && head[4] == 0 && head[5] == 0 && head[6] == 0 && head[7] == 1;
}

// What the chunk loop gathers for the build steps after it.
struct SymSong {
  std::vector<SymInstrument> instruments;
  std::vector<SymSequence> sequences;
  std::vector<SymPosition> positions;
  std::vector<SymEvent> events;
  std::uint32_t channels = 0, trackLength = 0;
  // Capped at 10000 by its chunk and passed to the rendering of virtual instruments.
  std::uint32_t mixLevel = 2500;
  bool isPro = false, externalSamples = false;
};

// Chunks -17 and -18 hold delta-coded data: -17 one 8-bit run, -18 each 4096-byte block as a run over
// its odd bytes followed by a run over its even bytes.
std::vector<std::uint8_t> ReadSymDeltaSample(FileReader& file, std::int32_t type) {
  std::vector<std::uint8_t> block = ReadSymBlock(file);
  // The running sum wraps modulo 256: 5, 3, 250 decode as 5, 8, 2. For -18 it restarts at zero for
  // each 4096-byte block but carries from the odd run into the even one.
  std::uint8_t sum = 0;
  if (type == SymSamplePacked) {
    for (std::uint8_t& byte : block)
      byte = sum = static_cast<std::uint8_t>(sum + byte);
  } else {
    for (std::size_t offset = 0; offset + 4096 <= block.size(); offset += 4096) {
      std::array<std::uint8_t, 4096> decoded;
      sum = 0;
      for (std::size_t j = 0; j < 2048; j++)
        decoded[2 * j + 1] = sum = static_cast<std::uint8_t>(sum + block[offset + j]);
      for (std::size_t j = 0; j < 2048; j++)
        decoded[2 * j] = sum = static_cast<std::uint8_t>(sum + block[offset + 2048 + j]);
      std::copy(decoded.begin(), decoded.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
    }
  }
  return block;
}

// Sample data that no sample-file importer took: "MAESTRO" mono or stereo, "16BT" 16-bit with its
// magic played as the first frames (silenced), anything else 8-bit.
void ReadSymRawSample(CSoundFile& sndFile, std::uint16_t slot, FileReader& data) {
  SampleRecord& sample = sndFile.m_Samples[slot];
  sndFile.DiscardSampleById(slot);
  sample.ResetForType(ModTypeNone);
  SampleDataFormat format(16, SampleChannelLayout::Mono, SampleByteOrder::BigEndian, SampleEncoding::SignedPcm);
  data.seek(0);
  // MAESTRO data starts at offset 24 and is stereo when the 32-bit word at 12 is zero.
  if (data.read_magic("MAESTRO")) {
    data.seek(12);
    if (data.read_int_be<std::uint32_t>() == 0)
      format.layout = SampleChannelLayout::StereoInterleaved;
    data.seek(24);
  } else if (data.read_magic("16BT")) {
    data.seek(0);
  } else {
    format.bitDepth = 8;
    data.seek(0);
  }
  // True only on the "16BT" path: MAESTRO moves to 24, and the fallback is 8-bit.
  const bool sixteenBitMagic =
      format.bitDepth == 16 && format.layout == SampleChannelLayout::Mono && data.position() == 0;
  const std::uint32_t frameBytes = format.bitDepth / 8 * format.StoredChannels();
  // Example: 1000 bytes of 16-bit stereo give 250 frames.
  sample.m_length = data.bytes_left() / frameBytes;
  if (format.DecodeInto(sample, data) == 0)
    sndFile.AddToLog(LogWarning, zrk::ustring("Unknown sample format."));
  if (sixteenBitMagic && sample.m_data != nullptr)
    std::memset(sample.m_data, 0, std::min<std::uint64_t>(4, std::uint64_t{sample.m_length} * frameBytes));
}

// A sample chunk fills the next slot. Stereo data takes a second slot for its left channel; a mono
// sample leaves the next slot empty when the next instrument is the other half of a stereo pair.
void ReadSymSample(CSoundFile& sndFile, FileReader& file, std::int32_t type, const SymSong& song, LoadFlags loadFlags) {
  // The chunk is skipped whole when every instrument already has a slot, samples are external or
  // not wanted, or the 3998 slot limit is reached.
  if (sndFile.m_nSamples >= song.instruments.size() || song.externalSamples || !(loadFlags & LoadSamples) ||
      sndFile.m_nSamples > 3998) {
    file.skip(file.read_int_be<std::uint32_t>());
    return;
  }
  // Slots follow chunk order, so an empty-sample chunk also uses up one.
  const auto slot = ++sndFile.m_nSamples;
  std::vector<std::uint8_t> block;
  FileReader data;
  if (type == SymSampleFile) {
    data = file.read_chunk(file.read_int_be<std::uint32_t>());
  } else {
    // The block must stay alive while data reads from it, so it is declared in this scope.
    block = ReadSymDeltaSample(file, type);
    data = FileReader(block);
  }
  // An embedded sample file that an importer refused as cut before its sample data stays empty, as
  // the log says: its header is no sample either.
  SampleImporterChain tried(sndFile);
  // The importers are tried in order: IFF, WAV, then AIFF. Raw decoding runs only when none took
  // the data.
  if (!tried(sndFile.ImportIFFSampleFile(slot, data, false)) &&
      !tried(sndFile.ImportWAVSampleFile(slot, data, false, nullptr)) &&
      !tried(sndFile.ImportAIFFSampleFile(slot, data, false)))
    ReadSymRawSample(sndFile, slot, data);
  SampleRecord& sample = sndFile.m_Samples[slot];
  // The new slot receives the left channel, and this slot keeps the right.
  if ((sample.m_flags & SampleFlagStereo) && sndFile.m_nSamples <= 3998) {
    const auto left = ++sndFile.m_nSamples;
    sample.SplitStereo(sndFile.m_Samples[left], sample, sndFile);
    CopyFixedNameField(sndFile.m_Samples[left].m_fileName, "Left");
    CopyFixedNameField(sample.m_fileName, "Right");
  } else if (!(sample.m_flags & SampleFlagStereo) && slot < song.instruments.size() &&
             song.instruments[slot].channelMode == SymInstrument::ChannelModePartner && sndFile.m_nSamples <= 3998) {
    sndFile.m_nSamples++;
  }
}

// The record arrays (positions, events and sequences only with patterns wanted) each come from the
// first chunk of their kind; later ones are skipped.
void ReadSymRecords(FileReader& file, std::int32_t type, SymSong& song, LoadFlags loadFlags) {
  // The instrument list is always read; the other records only when patterns are wanted.
  const bool wanted = type == SymInstrumentList || (loadFlags & LoadPatterns);
  const bool empty =
      (type == SymPositionList && song.positions.empty()) || (type == SymPatternEvents && song.events.empty()) ||
      (type == SymSequences && song.sequences.empty()) || (type == SymInstrumentList && song.instruments.empty());
  // An unwanted or repeated chunk is skipped by its length word.
  if (!wanted || !empty) {
    file.skip(file.read_int_be<std::uint32_t>());
    return;
  }
  const std::vector<std::uint8_t> block = ReadSymBlock(file);
  if (type == SymPositionList) {
    song.positions = RecordsFrom<SymPosition, 32>(block, [](const std::uint8_t* p) {
      return SymPosition{BE16(p + 4),  BE16(p + 8),  BE16(p + 10),
                         BE16(p + 12), BE16(p + 14), static_cast<std::int16_t>(BE16(p + 16))};
    });
  } else if (type == SymPatternEvents) {
    song.events = RecordsFrom<SymEvent, 4>(block, [](const std::uint8_t* p) {
      return SymEvent{p[0], static_cast<std::int8_t>(p[1]), p[2], p[3]};
    });
  } else if (type == SymSequences) {
    song.sequences = RecordsFrom<SymSequence, 16>(block, [](const std::uint8_t* p) {
      return SymSequence{BE16(p), BE16(p + 2), static_cast<std::int16_t>(BE16(p + 6)),
                         static_cast<std::int16_t>(BE16(p + 8))};
    });
  } else {
    FileReader records(block);
    SymInstrument record;
    // Instrument records are read as structs until too few bytes remain.
    while (records.read_struct(record))
      song.instruments.push_back(record);
  }
}

// Every chunk up to the end of the file; false for an unknown chunk, a track length above 1024 or an
// event size other than 4.
bool ReadSymChunks(CSoundFile& sndFile, FileReader& file, LoadFlags loadFlags, SymSong& song) {
  while (file.can_read(4)) {
    const auto type = static_cast<std::int32_t>(file.read_int_be<std::uint32_t>());
    switch (type) {
    case SymNumChannels: {
      const std::uint32_t value = file.read_int_be<std::uint32_t>();
      // Only the first chunk with a low word of 1..127 counts. Its preamp is 512 / channels,
      // clamped to 16..128: 8 channels give 64, 64 give 16.
      if (song.channels == 0 && (value & 0xFFFF) >= 1 && (value & 0xFFFF) <= 127) {
        song.channels = value & 0xFFFF;
        sndFile.m_nSamplePreAmp = std::clamp<std::uint32_t>(512 / song.channels, 16, 128);
      }
      break;
    }
    case SymTrackLength: {
      const std::uint32_t value = file.read_int_be<std::uint32_t>();
      if (value > 1024)
        return false;
      song.trackLength = value;
      break;
    }
    case SymPatternSize:
    case SymNumInstruments: file.skip(4); break;
    case SymEventSize:
      if ((file.read_int_be<std::uint32_t>() & 0xFFFF) != 4)
        return false;
      break;
    case SymTempo:
      // The value is capped at 800, then multiplied by 12400.
      sndFile.m_nDefaultTempo =
          zrk::saturate_round_to_uint32(std::min<std::uint32_t>(file.read_int_be<std::uint32_t>(), 800) * 12400.0);
      break;
    case SymExternalSamples:
      file.skip(4);
      // External samples are flagged only when no sample has been read yet.
      if (sndFile.m_nSamples == 0)
        song.externalSamples = true;
      break;
    case SymNotePosition:
      // A value over 10000 is capped, and the chunk marks the song as Pro.
      song.mixLevel = std::min<std::uint32_t>(file.read_int_be<std::uint32_t>(), 10000);
      song.isPro = true;
      break;
    case SymStereoDetune:
    case SymStereoPhase:
      if (file.read_int_be<std::uint32_t>() != 0)
        sndFile.AddToLog(LogWarning, zrk::ustring("Stereo Detune / Stereo Phase is not supported"));
      song.isPro = true;
      break;
    case SymPositionList:
    case SymPatternEvents:
    case SymSequences:
    case SymInstrumentList: ReadSymRecords(file, type, song, loadFlags); break;
    case SymInfoText: {
      const std::vector<std::uint8_t> text = ReadSymBlock(file);
      if (!text.empty())
        sndFile.m_songMessage.LoadText(reinterpret_cast<const char*>(text.data()), text.size(), SongLineEnding::LF);
      break;
    }
    case SymEmptySample:
      if (sndFile.m_nSamples <= 3998)
        sndFile.m_nSamples++;
      break;
    case SymSampleFile:
    case SymSamplePacked:
    case SymSamplePacked16: ReadSymSample(sndFile, file, type, song, loadFlags); break;
    case SymInfoType:
    case SymInfoBinary:
    case SymInfoString: file.skip(file.read_int_be<std::uint32_t>()); break;
    // Any chunk id not listed fails the whole load.
    default: return false;
    }
  }
  return true;
}

// A virtual instrument renders its sample from those of other instruments: a mix of them, or a
// transwave between two. Returns the sample slot the instrument plays; a slot rendered anew is no
// longer processed.
std::uint16_t RenderSymVirtualSample(CSoundFile& sndFile, SymSong& song, std::uint16_t ins,
                                     std::vector<bool>& processed) {
  SymInstrument& record = song.instruments[ins - 1];
  std::uint16_t sampleSlot = ins;
  const SymVirtualHead head = record.VirtualHead();
  // A mix needs at most 20 parts and layout 4. When rendering fails, the instrument plays its
  // first part's sample, base + 1.
  if (head.kind == SymVirtualHead::KindVirtual && head.count <= 20 && head.layout == 4) {
    const std::uint8_t base = record.VirtualPart(0).source;
    if (RenderSymVirtualInstrument(record, sndFile, (record.flags & SymInstrument::FlagPartsOneAfterAnother) != 0, ins,
                                   song.mixLevel)) {
      CopyFixedNameField(sndFile.m_szNames[ins].data(), sndFile.m_szNames[ins].size(), "Virtual");
      // Marked unprocessed, so the conversion later takes the rendered data as newly loaded.
      processed[ins] = false;
      if (base < song.instruments.size())
        record.octaveShift = static_cast<std::uint8_t>(record.octaveShift + song.instruments[base].octaveShift);
    } else {
      sampleSlot = static_cast<std::uint16_t>(base + 1);
    }
  } else if (head.kind == SymVirtualHead::KindTranswave && head.count == 2 && head.layout == 10) {
    // Source a must exist. Source b may be missing, which leaves sourceB empty.
    const std::uint16_t a = record.TranswaveSource(0).source, b = record.TranswaveSource(1).source;
    if (a < sndFile.m_nSamples) {
      // Copies, since the target slot may be one of the sources.
      ScratchSample sourceA(sndFile.m_Samples[a + 1u]), sourceB;
      sourceA.record.CloneDataFrom(sndFile.m_Samples[a + 1u]);
      if (b < sndFile.m_nSamples) {
        sourceB = ScratchSample(sndFile.m_Samples[b + 1u]);
        sourceB.record.CloneDataFrom(sndFile.m_Samples[b + 1u]);
      }
      if (RenderSymTranswave(record, sourceA.record, sourceB.record, ins, sndFile)) {
        CopyFixedNameField(sndFile.m_szNames[ins].data(), sndFile.m_szNames[ins].size(), "Transwave");
        processed[ins] = false;
        record.transpose = static_cast<std::int8_t>(record.transpose + 12);
      }
    }
  }
  return sampleSlot;
}

// Instruments: ordinary ones first, so that virtual ones can use their processed samples. Each
// sample's data is processed once: a virtual instrument that falls back to the sample of its first
// part takes the sample as the instrument before it left it.
void ConvertSymInstruments(CSoundFile& sndFile, SymSong& song) {
  if (song.instruments.size() > MaxInstruments)
    song.instruments.resize(MaxInstruments);
  sndFile.m_nInstruments = static_cast<std::uint16_t>(song.instruments.size());
  // Every instrument's own slot must exist, even where no sample chunk filled it.
  sndFile.m_nSamples = std::max(sndFile.m_nSamples, sndFile.m_nInstruments);
  if (song.externalSamples)
    sndFile.AddToLog(LogWarning, zrk::ustring("External samples are not supported."));
  // Indexed by sample slot, not by instrument.
  std::vector<bool> processed(MaxSamples + 1, false);
  for (const bool virtualPass : {false, true}) {
    for (std::uint16_t ins = 1; ins <= sndFile.m_nInstruments; ins++) {
      SymInstrument& record = song.instruments[ins - 1];
      if (!record.IsUsed() || IsSymVirtualInstrument(record) != virtualPass)
        continue;
      const std::uint16_t sampleSlot = virtualPass ? RenderSymVirtualSample(sndFile, song, ins, processed) : ins;
      InstrumentRecord* instrument = sndFile.TakeInstrumentSlot(ins, sampleSlot);
      if (instrument != nullptr && sampleSlot <= sndFile.m_nSamples && sampleSlot <= MaxSamples) {
        ConvertSymInstrument(record, *instrument, sampleSlot, sndFile,
                             processed[sampleSlot] ? SymSampleData::Processed : SymSampleData::AsLoaded);
        processed[sampleSlot] = true;
      }
    }
  }
}

// Fills a new pattern from the position's rows of the event array and puts the position's speed in
// its first row; false (the pattern stays empty) when the position lies outside the source patterns.
bool ConvertSymPosition(Pattern& pattern, const SymPosition& position, const SymSong& song,
                        std::uint64_t sourcePatterns, SymConversion& conversion) {
  // A position whose start is past the track length also fails.
  if (position.pattern >= sourcePatterns || position.start >= song.trackLength)
    return false;
  // Example: pattern 2, track length 64, start 16 with 4 channels gives (128 + 16) * 4 = 576.
  const std::size_t first = (std::size_t{position.pattern} * song.trackLength + position.start) * song.channels;
  ConvertSymPattern(pattern, song.events, first, static_cast<std::uint16_t>(song.channels),
                    static_cast<std::uint8_t>(position.speed), static_cast<std::int8_t>(position.transpose & 0xFF),
                    conversion);
  EffectPlacement speed;
  speed.retryMode = EffectPlacement::RetryNextRow;
  speed.command = static_cast<std::uint8_t>(EffectType::SetSpeed);
  speed.parameter = static_cast<std::uint8_t>(position.speed);
  speed.flags = EffectPlacement::AllowOtherColumn;
  pattern.PlaceEffect(speed);
  return true;
}

// The order list from the sequences, a separator between two sequences; each distinct position (with
// its transpose) becomes one pattern, converted the first time it is used.
void BuildSymOrdersAndPatterns(CSoundFile& sndFile, const SymSong& song, SymConversion& conversion,
                               LoadFlags loadFlags) {
  const std::uint64_t sourcePatterns =
      std::min<std::uint64_t>(song.events.size() / (std::uint64_t{song.channels} * song.trackLength), 65535);
  sndFile.m_Patterns.SetCount(static_cast<std::uint16_t>(sourcePatterns));
  sndFile.Order().Resize(0);
  std::map<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t, std::int16_t, std::uint16_t>, std::uint16_t>
      patternOfPosition;
  for (const SymSequence& sequence : song.sequences) {
    // Sequences marked 1 are skipped, and -1 ends the list.
    if (sequence.info == 1)
      continue;
    if (sequence.info == -1)
      break;
    // Ranges outside the position list are skipped. The test is written as start > size - length,
    // so start + length can't overflow.
    if (sequence.length == 0 || sequence.start >= song.positions.size() || sequence.length > song.positions.size() ||
        sequence.start > song.positions.size() - sequence.length)
      continue;
    if (!sndFile.Order().empty() && sndFile.Order().size() < 65535)
      sndFile.Order().Append(kOrderSkip);
    for (std::uint32_t n = sequence.start; n < std::uint32_t{sequence.start} + sequence.length; n++) {
      SymPosition position = song.positions[n];
      position.transpose = static_cast<std::int16_t>(position.transpose + sequence.transpose);
      // The repeat count is not part of the key. Only the low byte of the transpose counts, taken
      // as signed, so 259 and 3 share a pattern.
      const auto key = std::make_tuple(position.pattern, position.start, position.rows,
                                       static_cast<std::int16_t>(static_cast<std::int8_t>(position.transpose & 0xFF)),
                                       position.speed);
      // Stays 0 when patterns are not loaded and the position has not been seen.
      std::uint16_t pattern = 0;
      const auto known = patternOfPosition.find(key);
      if (known != patternOfPosition.end()) {
        pattern = known->second;
      } else if (loadFlags & LoadPatterns) {
        pattern = sndFile.m_Patterns.InsertAny(position.rows);
        // With no free pattern slot, the rest of this sequence is dropped.
        if (pattern == PatternIndexInvalid)
          break;
        patternOfPosition[key] = pattern;
        if (!ConvertSymPosition(sndFile.m_Patterns[pattern], position, song, sourcePatterns, conversion))
          continue;  // an empty pattern; only later uses of the same position play it
      }
      // A repeat count of 0 is played once.
      const std::uint16_t repeats = std::max<std::uint16_t>(position.repeat, 1);
      for (std::uint16_t r = 0; r < repeats && sndFile.Order().size() < 65535; r++)
        sndFile.Order().Append(pattern);
    }
  }
}

// The format's echo plays through the built-in echo plug-in in slot 0; slot 1 names the dry path.
void AddSymEchoPlugin(CSoundFile& sndFile) {
  MixPluginSlot& echo = sndFile.m_MixPlugins[0];
  echo.DestroyPlugin();
  echo.m_info = MixPluginSlotInfo{};
  echo.m_info.m_pluginId1 = zrk::IO::magic_le("SymM");
  echo.m_info.m_pluginId2 = zrk::IO::magic_le("Echo");
  echo.m_info.m_routingFlags = 0x10;
  echo.m_info.m_gain = 10;
  CopyFixedNameField(echo.m_info.m_name, "Echo");
  CopyFixedNameField(echo.m_info.m_libraryName, "SymMOD Echo");
  CopyFixedNameField(sndFile.m_MixPlugins[1].m_info.m_name, "No Echo");
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeSymMOD(zrk::IO::MemoryReader file, const std::uint64_t* /*fileSize*/) {
  std::array<std::uint8_t, 12> head{};
  // The fileSize argument is unused.
  const auto got = file.peek_raw(head);
  // Eight bytes decide the magic, and twelve are needed for the flag in byte 8.
  if (got.size() < 8)
    return ProbeNeedMoreData;
  if (!IsValidSymHeader(head.data()))
    return ProbeNoMatch;
  if (got.size() < 12)
    return ProbeNeedMoreData;
  return (head[8] & 0x80) ? ProbeMatch : ProbeNoMatch;
}

bool CSoundFile::ImportSymMOD(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  std::array<std::uint8_t, 12> head{};
  if (file.read_raw(head).size() != head.size() || !IsValidSymHeader(head.data()) || !(head[8] & 0x80))
    return false;
  if (loadFlags == HeaderOnly)
    return true;
  // Chunks start at offset 8, so the flag byte checked above is the top byte of the first chunk
  // id; bit 0x80 makes that id negative.
  file.seek(8);

  InitializeForLoad(ModTypeZrkm);
  m_SongFlags |= SongLinearSlides | SongExtendedFilterRange | SongStoredFlag;
  // Impulse Tracker compatibility behaviours apply, except that retriggers don't need a playing
  // sound.
  m_playBehaviour = DefaultCompatBehaviours(ModTypeIt);
  m_playBehaviour.reset(CompatRetriggerNeedsSound);

  SymSong song;
  if (!ReadSymChunks(*this, file, loadFlags, song))
    return false;
  // Channel count, track length and instruments are required even when patterns are not loaded.
  if (song.channels == 0 || song.trackLength == 0 || song.instruments.empty())
    return false;
  if ((loadFlags & LoadPatterns) && (song.positions.empty() || song.sequences.empty() || song.events.empty()))
    return false;
  m_nChannels = static_cast<std::uint16_t>(song.channels);

  // Instruments are converted first, since the pattern conversion reads their records, including
  // the octave and transpose changes made there.
  ConvertSymInstruments(*this, song);
  SymConversion conversion{std::vector<SymChannelState>(song.channels), song.instruments, {}, m_MidiCfg, *this};
  BuildSymOrdersAndPatterns(*this, song, conversion, loadFlags);
  if (conversion.echoUsed)
    AddSymEchoPlugin(*this);
  for (std::uint16_t chn = 0; chn < song.channels; chn++) {
    InitChannel(chn);
    // Even channels pan fully to 0 and odd ones to 256.
    m_ChannelSettings[chn].m_pan = (chn % 2) ? 256 : 0;
    m_ChannelSettings[chn].m_mixPlugin = conversion.echoUsed ? 1 : 0;
  }

  m_modFormat.typeLong = "Symphonie";
  m_modFormat.type = "symmod";
  // Pro with more than 128 instruments is named "Symphonie Pro 256".
  m_modFormat.tracker =
      !song.isPro ? "Symphonie" : (song.instruments.size() <= 128 ? "Symphonie Pro" : "Symphonie Pro 256");
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::Amiga_NoC1);
  return true;
}

}  // namespace Korvane
