// The probe and reader of X-Tracker modules: chunked files whose patterns hold a global track (tempo,
// beat, tick delays) and note tracks with repeat counters and three effects per cell in the
// tracker's own units. Patterns are decoded per order, re-timed by the speed reached there; an order that
// repeats a pattern with the same carried state reuses its decoding.
// Called through the format loader table.
#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/model/EffectConversion.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/io_read/chunkreader.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// Note tracks are capped at 32, and channel 0 holds the global track, so a module has at most 33
// channels; this also sizes each track-memory array.
constexpr std::uint16_t kMaxTracks = 32;
// A pattern's stored row count is clamped to 1..1024 before the pattern is inserted.
constexpr std::uint32_t kMaxRows = 1024;

struct DMFFileHeader {
  char magic[4];  // "DDMF"
  std::uint8_t version;
  char tracker[8];
  char songName[30];
  char composer[20];
  std::uint8_t creationDay;
  std::uint8_t creationMonth;
  std::uint8_t creationYear;  // - 1900

  // Only versions 1 to 10 are accepted; several later layouts depend on the version.
  bool IsValid() const { return MagicEquals(magic, "DDMF") && version >= 1 && version <= 10; }
};
// 4 + 1 + 8 + 30 + 20 + 3 single bytes give 66, with no padding.
static_assert(sizeof(DMFFileHeader) == 66);

// Read with read_struct_partial after each sample's name; lengths and loop points are in bytes and
// are halved later for 16-bit samples.
struct DMFSampleRecord {
  uint32le length;
  uint32le loopStart;
  uint32le loopEnd;
  uint16le rate;
  std::uint8_t volume;  // 0: none
  std::uint8_t flags;   // 0x01 loop, 0x02 16-bit, bits 2-3 compression
};
static_assert(sizeof(DMFSampleRecord) == 16);

using DMFChunkHeader = zrk::IO::ChunkHeaderLE;
using DMFChunks = zrk::IO::ChunkIndex<DMFChunkHeader>;

// The chunks after the header. The tracker's own quirks keep this walk here rather than in the chunk
// cursor: early versions wrote a wrong length for the sample data, which always runs to the end, and
// versions 3 and 4 leave bytes after the sequence that no length counts. The file ends at a chunk
// edge; a chunk header it holds in part was cut.
DMFChunks IndexDMFChunks(zrk::IO::FileReader file, std::uint8_t version) {
  DMFChunks chunks(file);
  DMFChunkHeader header;
  // The walk stops at the end of the data or when a whole chunk header no longer fits.
  while (file.bytes_left() != 0 && file.can_read_declared(sizeof(header)) && file.read_struct(header)) {
    const zrk::IO::pos_type start = file.position();
    // Before version 8, the sample data chunk takes everything left, whatever its length field
    // says.
    if (version < 8 && header.id() == DMFChunkHeader::id_of("SMPD"))
      file.skip(file.bytes_left());
    else
      file.skip(header.length());
    // The span recorded is what was actually skipped, not the header's length field.
    chunks.add(header, start, file.position() - start);
    if (header.id() == DMFChunkHeader::id_of("SEQU") && (version == 3 || version == 4))
      file.skip(version == 3 ? 2 : 4);
  }
  return chunks;
}

// The tempo state of the global track, carried from order to order.
struct DMFGlobalState {
  // Tick mode and BPM mode are exclusive: tickSpeed drives the tempo in tick mode, and bpm with
  // beat drive it in BPM mode. The defaults are the state the first order starts from.
  bool tickMode = true;
  std::uint8_t tickSpeed = 32;
  std::uint8_t bpm = 120;
  std::uint8_t beat = 0;
  // Ticks per row; only PlaceTempo sets it, and every parameter re-timing reads it.
  std::uint8_t speed = 6;
  bool operator==(const DMFGlobalState&) const = default;
};

// What each note track remembers between cells and orders.
struct DMFTrackMemory {
  // Stored notes 129..236 set this without playing; a slide to note with no note of its own
  // targets it.
  std::uint8_t bufferedNote = 0;
  // The last note played; an instrument without a note and several instrument commands reuse it.
  std::uint8_t lastNote = 0;
  // These three remember the last waveform or high-offset command placed. Each starts at the first
  // command of its range, so that command needs no placement until another one has been placed.
  std::uint8_t vibratoCommand = 8;
  std::uint8_t tremoloCommand = 4;
  std::uint8_t offsetCommand = 6;
  // Command 10 of the instrument column toggles this; any real note, retrigger or offset clears
  // it.
  std::uint8_t reverse = 0;
  bool operator==(const DMFTrackMemory&) const = default;
};

// One stored pattern: the number of note tracks it uses, its beat byte (high nibble used from
// version 6), its row count and its undecoded bytes.
struct DMFPatternRecord {
  std::uint8_t tracks = 0;
  std::uint8_t beat = 0;
  std::uint16_t rows = 0;
  zrk::IO::FileReader data;
};

struct EffectPair {
  EffectType command = EffectType::None;
  std::uint8_t param = 0;
};

// The parameter is a fraction of a row in 255ths, turned into ticks: 128 at speed 6 gives 768 /
// 255 = 3. From 4080 = 16 × 255 upward, the result is held at 15 so it fits a nibble.
std::uint8_t DMFTicks(std::uint8_t param, std::uint8_t speed) {
  const std::uint32_t product = std::uint32_t{param} * speed;
  return product >= 4080 ? 15 : static_cast<std::uint8_t>(product / 255);
}

// Excludes 0 and every value above 120.
bool IsRealNote(std::uint8_t note) { return note >= 1 && note <= 120; }

// --- parameter re-timing by the current speed -------------------------------------------------------

std::uint8_t RetimePortamento(std::uint8_t p, std::uint8_t speed, bool fineAllowed) {
  if (p == 0)
    return 0;
  if (fineAllowed && p < 16)
    return static_cast<std::uint8_t>(0xF0 + p);
  if (speed < 2)
    return static_cast<std::uint8_t>(0xF0 + (p & 0x0F));
  return static_cast<std::uint8_t>(std::max(p / (speed - 1), 1));
}

// Amounts above 15 do not fit the nibble; they are held at the largest slide.
std::uint8_t RetimeSlide(std::uint8_t p, std::uint8_t speed, bool up) {
  // A fine slide puts the amount in the nibble beside the F: up 10 gives 0xAF, and down 10 gives
  // 0xFA.
  const auto fine = [up](int amount) {
    amount = std::min(amount, 15);
    return static_cast<std::uint8_t>(up ? 0x0F + amount * 16 : 0xF0 + amount);
  };
  // Amounts below 8 still move by the smallest fine step, 0x1F or 0xF1.
  if (p < 8)
    return fine(1);
  if (p < 60 || speed < 2)
    return fine(p / 4);
  // Larger amounts are spread over speed - 1 ticks, rounding up: 100 at speed 6 gives (25 + 4) / 5
  // = 5, so 0x50 up or 0x05 down.
  const int amount = std::clamp((p / 4 + speed - 2) / (speed - 1), 1, 15);
  return static_cast<std::uint8_t>(up ? amount << 4 : amount);
}

// Each nibble is scaled by speed / 15 and kept within 1..15: 0x35 at speed 6 gives 18 → 1 and 30 →
// 2, so 0x12.
std::uint8_t RetimeTremor(std::uint8_t p, std::uint8_t speed) {
  const auto nibble = [speed](int n) {
    const int product = n * speed;
    if (product <= 14)
      return 1;
    if (product >= 240)
      return 15;
    return product / 15;
  };
  return static_cast<std::uint8_t>((nibble(p >> 4) << 4) | nibble(p & 0x0F));
}

// The rate is 128 divided by the high nibble times the speed, kept within 1..15; a zero nibble or
// zero speed counts as 1. The depth is the low nibble, at least 1. For example, 0x24 at speed 6
// gives 128 / 12 = 10, so 0xA4.
std::uint8_t RetimeOscillator(std::uint8_t p, std::uint8_t speed) {
  const int rateDivisor = std::max(p >> 4, 1) * std::max<int>(speed, 1);
  const int rate = std::clamp(128 / rateDivisor, 1, 15);
  const int depth = std::max(p & 0x0F, 1);
  return static_cast<std::uint8_t>((rate << 4) | depth);
}

// --- the pattern decoder ------------------------------------------------------------------------------

class DMFPatternDecoder {
public:
  // The state and memory are written through while decoding, so the caller sees what the pattern
  // left behind. Note track t goes to channel t + 1.
  DMFPatternDecoder(Pattern& pattern, std::uint16_t channels, DMFGlobalState& state,
                    std::array<DMFTrackMemory, kMaxTracks>& memory)
      : m_pattern(pattern), m_channels(channels), m_state(state), m_memory(memory) {}

  void Decode(const DMFPatternRecord& record, std::uint8_t version) {
    zrk::IO::FileReader data = record.data;
    // A pattern cannot use more tracks than the channels allow: with 9 channels, a record naming
    // 12 tracks decodes 8.
    const std::uint16_t tracks = std::min<std::uint16_t>(record.tracks, static_cast<std::uint16_t>(m_channels - 1));
    // Channels past this pattern's tracks get a note cut on row 0.
    for (std::uint16_t chn = tracks + 1; chn < m_channels; chn++)
      m_pattern.GetCell(0, chn).note = NoteCut;
    // Each pattern sets the beat afresh from its own record; before version 6 the beat is cleared.
    m_state.beat = version >= 6 ? static_cast<std::uint8_t>(record.beat >> 4) : 0;
    std::uint8_t globalCounter = 0;
    // A nonzero counter means that many following rows of the track read no bytes and stay empty;
    // the global track keeps its own counter.
    std::array<std::uint8_t, kMaxTracks> counters{};
    for (std::uint32_t row = 0; row < m_pattern.GetNumRows(); row++) {
      m_row = row;
      // In BPM mode, the first row of every pattern asks for a tempo even without a command.
      bool tempoChange = row == 0 && !m_state.tickMode;
      std::uint8_t tickDelay = 0;
      if (globalCounter != 0) {
        globalCounter--;
      } else {
        // Global byte: bit 7 announces a counter byte; the low six bits are the command, followed
        // by a parameter only when the command is nonzero.
        const auto info = data.read_int_le<std::uint8_t>();
        if (info & 0x80)
          globalCounter = data.read_int_le<std::uint8_t>();
        const std::uint8_t command = info & 0x3F;
        const std::uint8_t param = command != 0 ? data.read_int_le<std::uint8_t>() : 0;
        tempoChange |= ApplyGlobalCommand(command, param, tickDelay);
      }
      for (std::uint16_t track = 0; track < tracks; track++) {
        if (counters[track] != 0) {
          counters[track]--;
          continue;
        }
        DecodeNoteCell(data, track, counters[track]);
      }
      // The tempo is placed after the row's note cells, so those cells were re-timed with the
      // speed from before this row's change.
      if (tempoChange)
        PlaceTempo();
      if (tickDelay != 0)
        PlaceTickDelay(tickDelay);
    }
  }

private:
  // Updates the tempo state and returns whether a tempo and speed must be placed; command 4
  // instead hands its parameter out as a tick delay.
  bool ApplyGlobalCommand(std::uint8_t command, std::uint8_t param, std::uint8_t& tickDelay) {
    DMFGlobalState& s = m_state;
    switch (command) {
    case 1:
      s.tickMode = true;
      // Zero is raised to 1.
      s.tickSpeed = std::max<std::uint8_t>(param, 1);
      return true;
    case 2:
      // A zero BPM is ignored.
      if (param == 0)
        return false;
      s.tickMode = false;
      s.bpm = param;
      if (s.beat != 0)
        s.tickSpeed = static_cast<std::uint8_t>((param * s.beat * 15) % 256);
      return true;
    case 3:
      s.beat = static_cast<std::uint8_t>(param >> 4);
      // Beat 0 returns to tick mode without placing anything; otherwise a new beat only matters in
      // BPM mode.
      if (s.beat == 0) {
        s.tickMode = true;
        return false;
      }
      return !s.tickMode;
    case 4: tickDelay = param; return false;
    // Commands 6 and 7 nudge whichever value the current mode uses, keeping it within 1..255.
    case 6:
      if (s.tickMode)
        s.tickSpeed = static_cast<std::uint8_t>(std::min(s.tickSpeed + param, 255));
      else
        s.bpm = static_cast<std::uint8_t>(std::min(s.bpm + param, 255));
      return true;
    case 7:
      if (s.tickMode)
        s.tickSpeed = static_cast<std::uint8_t>(std::max(s.tickSpeed - param, 1));
      else
        s.bpm = static_cast<std::uint8_t>(std::max(s.bpm - param, 1));
      return true;
    default: return false;
    }
  }

  // The largest speed whose tempo fits 32..255 keeps the tracker's tick rate.
  void PlaceTempo() {
    DMFGlobalState& s = m_state;
    // BPM mode without a beat has no tempo to express, so nothing is placed.
    if (!s.tickMode && s.beat == 0)
      return;
    // Tick mode uses (tickSpeed + 1) × 30, and BPM mode uses bpm × beat × 2: the default tick
    // speed 32 gives 990, and 120 BPM at beat 4 gives 960.
    std::uint32_t t = s.tickMode ? (s.tickSpeed + 1u) * 30u : std::uint32_t{s.bpm} * s.beat * 2u;
    t = std::max<std::uint32_t>(t, 1);
    std::uint32_t speed = 255, quotient = 0;
    // Searching down from 255 finds the largest speed that fits: for 960, speed 12 gives 960 × 12
    // / 48 = 240, while 13 would give 260. If none fits, the loop ends at 0, speed 1 is used and
    // the quotient is clamped.
    for (; speed >= 1; speed--) {
      quotient = t * speed / 48;
      if (quotient >= 32 && quotient <= 255)
        break;
    }
    const auto tempo = static_cast<std::uint8_t>(std::clamp<std::uint32_t>(quotient, 32, 255));
    s.speed = static_cast<std::uint8_t>(speed == 0 ? 1 : speed);
    EffectPlacement tempoRequest =
        EffectPlacement::Effect(EffectType::SetTempo, tempo).Row(m_row).Channel(0).Retry(EffectPlacement::RetryNextRow);
    m_pattern.PlaceEffect(tempoRequest);
    EffectPlacement speedRequest =
        EffectPlacement::Effect(EffectType::SetSpeed, s.speed).Row(m_row).Retry(EffectPlacement::RetryNextRow);
    m_pattern.PlaceEffect(speedRequest);
  }

  void PlaceTickDelay(std::uint8_t d) {
    // A high nibble becomes a row delay SEx; the low nibble, a fraction of the row in fifteenths,
    // becomes S6x ticks. For example, 0x25 at speed 12 gives SE2 and 12 × 5 / 15 = 4, so S64.
    if (d > 15) {
      EffectPlacement rowDelay =
          EffectPlacement::Effect(EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0xE0 + (d >> 4)))
              .Row(m_row)
              .EvenIfPresent();
      m_pattern.PlaceEffect(rowDelay);
    }
    if (d & 0x0F) {
      const int ticks = std::clamp(m_state.speed * (d & 0x0F) / 15, 1, 15);
      EffectPlacement tickDelay =
          EffectPlacement::Effect(EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0x60 + ticks))
              .Row(m_row)
              .EvenIfPresent();
      m_pattern.PlaceEffect(tickDelay);
    }
  }

  // A waveform (or high offset) command goes into this channel's previous row when it changes.
  void PlaceInPreviousRow(std::uint16_t chn, std::uint8_t command, std::uint8_t& remembered, std::uint8_t param) {
    // Row 0 has no previous row, and an unchanged command needs nothing. The remembered command
    // changes only when the placement succeeds, so a failed placement is tried again next time.
    if (m_row == 0 || command == remembered)
      return;
    EffectPlacement request = EffectPlacement::Effect(EffectType::ExtendedGroupS, param)
                                  .Row(m_row - 1)
                                  .Channel(chn)
                                  .Retry(EffectPlacement::RetryPreviousRow);
    if (m_pattern.PlaceEffect(request))
      remembered = command;
  }

  // Pitch slides and slide to note form group 1; volume slides and their combinations form group
  // 2; every other effect gets a group of its own.
  static int EffectGroup(EffectType command) {
    switch (command) {
    case EffectType::PitchSlideUp:
    case EffectType::PitchSlideDown:
    case EffectType::SlideToNote: return 1;
    case EffectType::SlideToNoteAndVolumeSlide:
    case EffectType::VibratoAndVolumeSlide:
    case EffectType::VolumeSlide: return 2;
    default: return 100 + static_cast<int>(command);
    }
  }

  // X-Tracker repeats every parameter; this engine's effect memory does the same when it is 0.
  void UseEffectMemory(std::uint16_t chn, EffectPair& effect) const {
    // Walks back up the channel: an earlier effect in the same group with the same parameter turns
    // this one into 0. The search ends at a differing nonzero parameter, at a group-1 fine slide
    // (0xE0 and up), or at a nonzero volume-column command with enum value 11..13 for group 1 or
    // 3..6 for group 2. Other effects and zero parameters are passed over. For example,
    // VolumeSlide 0x50 on rows 2 and 4 makes row 4's parameter 0.
    if (effect.command == EffectType::None || effect.param == 0)
      return;
    const int group = EffectGroup(effect.command);
    for (std::uint32_t row = m_row; row-- > 0;) {
      const PatternCell& earlier = m_pattern.GetCell(row, chn);
      const auto vol = static_cast<std::uint8_t>(earlier.volcmd);
      if (earlier.vol != 0 && ((group == 1 && vol >= 11 && vol <= 13) || (group == 2 && vol >= 3 && vol <= 6)))
        return;
      if (EffectGroup(earlier.command) != group)
        continue;
      if (group == 1 && earlier.param >= 0xE0)
        return;
      if (earlier.param == effect.param) {
        effect.param = 0;
        return;
      }
      if (earlier.param != 0)
        return;
    }
  }

  void DecodeNoteCell(zrk::IO::FileReader& data, std::uint16_t track, std::uint8_t& counter) {
    const auto chn = static_cast<std::uint16_t>(track + 1);
    DMFTrackMemory& memory = m_memory[track];
    const std::uint8_t speed = m_state.speed;
    PatternCell& cell = m_pattern.GetCell(m_row, chn);
    // Info byte flags: 0x80 counter, 0x40 instrument, 0x20 note, 0x10 volume, then 0x08, 0x04 and
    // 0x02 for the instrument, note and volume effects of two bytes each, read in that order.
    const auto info = data.read_int_le<std::uint8_t>();
    if (info & 0x80)
      counter = data.read_int_le<std::uint8_t>();
    const std::uint8_t instrument = (info & 0x40) ? data.read_int_le<std::uint8_t>() : 0;
    cell.instr = instrument;
    if (info & 0x20) {
      const auto n = data.read_int_le<std::uint8_t>();
      // Notes 1..108 are shifted up two octaves, so 1 gives 25, capped at 120. Values 129..236
      // only buffer a slide target, 255 cuts, and other values leave the note empty.
      if (n >= 1 && n <= 108) {
        cell.note = static_cast<std::uint8_t>(std::min(n + 24, 120));
        memory.lastNote = cell.note;
      } else if (n >= 129 && n <= 236) {
        memory.bufferedNote = static_cast<std::uint8_t>(std::min((n & 0x7F) + 24, 120));
      } else if (n == 255) {
        cell.note = NoteCut;
      }
    }
    // An instrument without a note replays the last note. The instrument field is cleared, but the
    // local instrument still counts in Place, so no slide is added.
    if (cell.note == 0 && cell.instr != 0) {
      cell.note = memory.lastNote;
      cell.instr = 0;
    }
    if (IsRealNote(cell.note))
      memory.reverse = 0;
    if (info & 0x10) {
      cell.volcmd = VolumeEffectType::SetVolume;
      // 0..255 maps to 0..64 with rounding: 255 gives 64, and 2 gives 1.
      cell.vol = static_cast<std::uint8_t>((data.read_int_le<std::uint8_t>() + 2) / 4);
    }

    EffectPair instrumentEffect, noteEffect, volumeEffect;
    if (info & 0x08) {
      const auto command = data.read_int_le<std::uint8_t>();
      const auto param = data.read_int_le<std::uint8_t>();
      instrumentEffect = ConvertInstrumentEffect(cell, chn, memory, command, param, speed);
    }
    if (info & 0x04) {
      const auto command = data.read_int_le<std::uint8_t>();
      const auto param = data.read_int_le<std::uint8_t>();
      noteEffect = ConvertNoteEffect(cell, chn, memory, command, param, speed);
    }
    if (info & 0x02) {
      const auto command = data.read_int_le<std::uint8_t>();
      const auto param = data.read_int_le<std::uint8_t>();
      volumeEffect = ConvertVolumeEffect(chn, memory, command, param, speed);
    }
    // Only the note and volume effects use effect memory; the instrument effect keeps its
    // parameter.
    UseEffectMemory(chn, noteEffect);
    UseEffectMemory(chn, volumeEffect);
    Place(cell, instrument, instrumentEffect, noteEffect, volumeEffect);
  }

  // Instrument column: 1 note cut, 2 key off, 3 replay the last note, 4 note delay, 5 retrigger,
  // 6..9 sample offset, 10 toggle reverse play.
  EffectPair ConvertInstrumentEffect(PatternCell& cell, std::uint16_t chn, DMFTrackMemory& memory, std::uint8_t command,
                                     std::uint8_t param, std::uint8_t speed) {
    EffectPair effect;
    switch (command) {
    case 1: cell.note = NoteCut; break;
    case 2: cell.note = NoteKeyOff; break;
    case 3:
      cell.note = memory.lastNote;
      memory.reverse = 0;
      break;
    case 4: {
      const std::uint8_t ticks = DMFTicks(param, speed);
      // A delay of 0 ticks adds no effect, but the last note is still supplied when the cell has
      // none.
      if (ticks != 0)
        effect = {EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0xD0 + ticks)};
      if (cell.note == 0) {
        cell.note = memory.lastNote;
        memory.reverse = 0;
      }
      break;
    }
    case 5:
      // Retrigger never gets 0 ticks.
      effect = {EffectType::Retrigger, std::max<std::uint8_t>(DMFTicks(param, speed), 1)};
      memory.reverse = 0;
      break;
    case 6:
    case 7:
    case 8:
    case 9:
      effect = {EffectType::SampleOffset, param};
      // Commands 6..9 select the high offset SA0..SA3 in the previous row; the memory starts at 6,
      // so plain offsets place nothing.
      PlaceInPreviousRow(chn, command, memory.offsetCommand, static_cast<std::uint8_t>(0xA0 + command - 6));
      if (cell.note == 0)
        cell.note = memory.lastNote;
      memory.reverse = 0;
      break;
    case 10:
      // Alternates between S9F and S9E: reverse 0 gives S9F and flips to 1.
      effect = {EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0x9F - memory.reverse)};
      memory.reverse ^= 1;
      break;
    default: break;
    }
    return effect;
  }

  EffectPair ConvertNoteEffect(PatternCell& cell, std::uint16_t chn, DMFTrackMemory& memory, std::uint8_t command,
                               std::uint8_t param, std::uint8_t speed) {
    EffectPair effect;
    switch (command) {
    case 1: {
      // The signed parameter × 8 is split into whole semitones (divided by 128), applied to a real
      // note, and a remainder for the detune. For example, 20 gives 160, so +1 semitone and 0xA0;
      // -5 gives -40, so no shift and 0x58.
      const int shift = static_cast<std::int8_t>(param) * 8;
      if (IsRealNote(cell.note))
        cell.note = static_cast<std::uint8_t>(std::clamp(cell.note + shift / 128, 1, 120));
      effect = {EffectType::DetuneSet, static_cast<std::uint8_t>(0x80 + shift % 128)};
      break;
    }
    case 2: {
      const std::uint8_t ticks = DMFTicks(param, speed);
      if (ticks != 0)
        effect = {EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0xD0 + ticks)};
      break;
    }
    case 3: effect = {EffectType::Arpeggio, param}; break;
    case 4:
    case 5:
      effect = {command == 4 ? EffectType::PitchSlideUp : EffectType::PitchSlideDown,
                RetimePortamento(param, speed, true)};
      break;
    case 6:
      // The slide target falls back on the buffered note when the cell has no note.
      effect = {EffectType::SlideToNote, RetimePortamento(param, speed, false)};
      if (cell.note == 0)
        cell.note = memory.bufferedNote;
      break;
    case 7:
      // Slides at full speed to an absolute note: parameter 0 gives note 25.
      cell.note = static_cast<std::uint8_t>(std::min(param + 25, 120));
      effect = {EffectType::SlideToNote, 0xFF};
      break;
    case 8:
    case 9:
    case 10:
      effect = {EffectType::Vibrato, RetimeOscillator(param, speed)};
      // Waveform commands 8..10 become S30..S32 in the previous row.
      PlaceInPreviousRow(chn, command, memory.vibratoCommand, static_cast<std::uint8_t>(0x30 + command - 8));
      break;
    case 11: effect = {EffectType::Tremor, RetimeTremor(param, speed)}; break;
    case 12: {
      const std::uint8_t ticks = DMFTicks(param, speed);
      // Zero ticks means an immediate cut instead of SCx.
      if (ticks != 0)
        effect = {EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0xC0 + ticks)};
      else
        cell.note = NoteCut;
      break;
    }
    default: break;
    }
    return effect;
  }

  EffectPair ConvertVolumeEffect(std::uint16_t chn, DMFTrackMemory& memory, std::uint8_t command, std::uint8_t param,
                                 std::uint8_t speed) {
    // Volume column: 1 up and 2 down volume slide, 3 tremor, 4..6 tremolo with its S40..S42
    // waveform, 7 panning as stored, 8 and 9 panning slide, 10 PanOscillation.
    switch (command) {
    case 1:
    case 2: return {EffectType::VolumeSlide, RetimeSlide(param, speed, command == 1)};
    case 3: return {EffectType::Tremor, RetimeTremor(param, speed)};
    case 4:
    case 5:
    case 6:
      PlaceInPreviousRow(chn, command, memory.tremoloCommand, static_cast<std::uint8_t>(0x40 + command - 4));
      return {EffectType::Tremolo, RetimeOscillator(param, speed)};
    case 7: return {EffectType::SetPanning, param};
    case 8:
    case 9: return {EffectType::PanningSlide, RetimeSlide(param, speed, command == 8)};
    case 10: return {EffectType::PanOscillation, RetimeOscillator(param, speed)};
    default: return {};
    }
  }

  // Packs up to three effects and a volume into one cell's volume and effect columns through
  // PlaceTwoEffects: the note and volume effects go first, then the instrument effect is paired
  // with their result.
  static void Place(PatternCell& cell, std::uint8_t instrument, const EffectPair& instrumentEffect,
                    EffectPair noteEffect, EffectPair volumeEffect) {
    bool volumeIsSlide = false;
    // A note without an instrument slides to its pitch in X-Tracker.
    if (instrument == 0 && IsRealNote(cell.note)) {
      if (noteEffect.command == EffectType::None) {
        noteEffect = {EffectType::SlideToNote, 0xFF};
      } else if (volumeEffect.command == EffectType::None && noteEffect.command != EffectType::SlideToNote) {
        volumeEffect = {EffectType::SlideToNote, 0xFF};
        volumeIsSlide = true;
      }
    }
    // A set volume moves into the first free effect slot, note before volume; it stays in the
    // volume column when both slots are full.
    if (cell.volcmd == VolumeEffectType::SetVolume && !volumeIsSlide) {
      EffectPair* slot = noteEffect.command == EffectType::None     ? &noteEffect
                         : volumeEffect.command == EffectType::None ? &volumeEffect
                                                                    : nullptr;
      if (slot != nullptr) {
        *slot = {EffectType::SetVolume, cell.vol};
        cell.volcmd = VolumeEffectType::None;
        cell.vol = 0;
      }
    }
    // The pair is placed into an empty scratch cell; its volume column reaches the real cell only
    // when that cell has none.
    PatternCell scratch{};
    PlaceTwoEffects(scratch, noteEffect.command, noteEffect.param, volumeEffect.command, volumeEffect.param);
    const auto copyVolume = [&cell, &scratch] {
      if (cell.volcmd == VolumeEffectType::None) {
        cell.volcmd = scratch.volcmd;
        cell.vol = scratch.vol;
      }
    };
    copyVolume();
    // The instrument effect is paired with the effect column left by the first pairing.
    if (instrumentEffect.command != EffectType::None) {
      const EffectType first = scratch.command;
      const std::uint8_t firstParam = scratch.param;
      PlaceTwoEffects(scratch, first, firstParam, instrumentEffect.command, instrumentEffect.param);
      copyVolume();
      cell.command = scratch.command;
      cell.param = scratch.param;
    } else if (scratch.command != EffectType::None) {
      cell.command = scratch.command;
      cell.param = scratch.param;
    }
  }

  Pattern& m_pattern;
  std::uint16_t m_channels;
  DMFGlobalState& m_state;
  std::array<DMFTrackMemory, kMaxTracks>& m_memory;
  // The row being decoded; every placement and the effect-memory walk use it.
  std::uint32_t m_row = 0;
};

// The bytes before a pattern's data and before a sample's record in "SMPI" (the shortest name).
constexpr std::uint64_t DMFPatternHeaderSize(std::uint8_t version) { return version >= 3 ? 8 : 9; }
// From version 2: a name-length byte, the 16-byte record, 8 file-name bytes from version 8, and 6
// trailing bytes, so 23 or 31. Version 1 has a 30-byte name and 2 trailing bytes, so 48.
constexpr std::uint64_t DMFSampleInfoSize(std::uint8_t version) {
  return version >= 2 ? 1 + sizeof(DMFSampleRecord) + (version >= 8 ? 8 : 0) + 6 : 30 + sizeof(DMFSampleRecord) + 2;
}

// Reads at most count records and stops early when the chunk runs out; each record's data is a
// slice of its stated length.
std::vector<DMFPatternRecord> ReadDMFPatternRecords(zrk::IO::FileReader chunk, std::uint8_t version,
                                                    std::uint16_t count) {
  std::vector<DMFPatternRecord> records;
  for (std::uint16_t pat = 0; pat < count && chunk.can_read(1); pat++) {
    DMFPatternRecord record;
    record.tracks = chunk.read_int_le<std::uint8_t>();
    if (version >= 3) {
      record.beat = chunk.read_int_le<std::uint8_t>();
    } else {
      // Versions 1 and 2 have two unused bytes here.
      chunk.skip(2);
    }
    record.rows = chunk.read_int_le<std::uint16_t>();
    const auto length = chunk.read_int_le<std::uint32_t>();
    record.data = chunk.read_chunk(length);
    records.push_back(std::move(record));
  }
  return records;
}

// Everything a pattern's decoding depends on besides its own bytes.
struct DMFCarriedState {
  DMFGlobalState global;
  std::array<DMFTrackMemory, kMaxTracks> memory{};
  bool operator==(const DMFCarriedState&) const = default;
};

// One decoding of a pattern record: the state it started from and the state it left behind.
struct DMFDecodedPattern {
  // start is the lookup key for reuse; end is what a reuse hands on.
  DMFCarriedState start, end;
  std::uint16_t pattern = PatternIndexInvalid;
};

// Gives every order entry the decoding of its pattern with the state carried from the orders before.
// An entry that repeats a pattern with a state it was already decoded with reuses that decoding, so a
// long order list naming few patterns costs no more than the patterns; new decodings stop at the
// type's pattern limit, after which an entry takes the last decoding of its pattern, if any.
void DecodeDMFOrders(CSoundFile& sndFile, const std::vector<DMFPatternRecord>& records, std::uint16_t patternCount,
                     std::uint8_t version) {
  // One list of decodings per stored pattern record, indexed by the record's number.
  std::vector<std::vector<DMFDecodedPattern>> decoded(records.size());
  DMFCarriedState state;
  bool limitReached = false;
  std::uint16_t missingPattern = PatternIndexInvalid;
  OrderSequence& orders = sndFile.Order();
  for (std::uint32_t ord = 0; ord < orders.size(); ord++) {
    const std::uint16_t source = orders[ord];
    // Entries at or above the stored pattern count are left as they are.
    if (source >= patternCount)
      continue;
    if (source >= records.size()) {
      // Named but missing from the file: one empty pattern serves every such entry.
      if (missingPattern == PatternIndexInvalid)
        missingPattern = sndFile.m_Patterns.InsertAny(64, true);
      orders[ord] = missingPattern;
      continue;
    }
    std::vector<DMFDecodedPattern>& known = decoded[source];
    // A match needs the whole carried state to be equal, tempo and all 32 track memories; a
    // pattern played after two others that leave different speeds is decoded twice.
    const auto same =
        std::find_if(known.begin(), known.end(), [&state](const DMFDecodedPattern& d) { return d.start == state; });
    if (same != known.end()) {
      orders[ord] = same->pattern;
      state = same->end;
      continue;
    }
    const DMFPatternRecord& record = records[source];
    // A stored row count of 0 gives 1 row, and 2000 gives 1024.
    const std::uint16_t pattern =
        sndFile.m_Patterns.InsertAny(std::clamp<std::uint32_t>(record.rows, 1, kMaxRows), true);
    if (pattern == PatternIndexInvalid) {
      limitReached = true;
      // Past the limit, the entry reuses the last decoding of the same pattern and continues from
      // its end state, or it becomes invalid and keeps the current state when there is none.
      orders[ord] = known.empty() ? PatternIndexInvalid : known.back().pattern;
      if (!known.empty())
        state = known.back().end;
      continue;
    }
    // The decoder writes into end, which starts as a copy of start.
    DMFDecodedPattern decoding{state, state, pattern};
    DMFPatternDecoder(sndFile.m_Patterns[pattern], sndFile.GetNumChannels(), decoding.end.global, decoding.end.memory)
        .Decode(record, version);
    orders[ord] = pattern;
    state = decoding.end;
    known.push_back(decoding);
  }
  if (limitReached)
    sndFile.AddToLog(LogWarning,
                     "Too many pattern variants for this format: some orders replay an earlier "
                     "variant or stay empty");
}

}  // namespace

// Needs all 66 header bytes; fewer asks for more data.
HeaderProbeResult CSoundFile::ProbeDMF(zrk::IO::MemoryReader file, const std::uint64_t* /*fileSize*/) {
  DMFFileHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  return header.IsValid() ? ProbeMatch : ProbeNoMatch;
}

bool CSoundFile::ImportDMF(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  DMFFileHeader header;
  if (!file.read_struct(header) || !header.IsValid())
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  const std::uint8_t version = header.version;
  InitializeForLoad(ModTypeDmf);
  m_modFormat.typeLong = "X-Tracker v" + std::to_string(version);
  m_modFormat.type = "dmf";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::CP437);
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, header.songName);
  m_songArtist = zrk::ustring_bytes(
      to_ustring(CharEncoding::CP437, zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, header.composer)));
  FileHistoryEntry history;
  // The year byte counts from 1900, so 95 gives 1995; month and day are clamped into valid ranges.
  history.start.year = header.creationYear + 1900;
  history.start.month = std::clamp<int>(header.creationMonth, 1, 12);
  history.start.day = std::clamp<int>(header.creationDay, 1, 31);
  m_FileHistory.push_back(history);

  const DMFChunks chunks = IndexDMFChunks(file, version);
  // By default the loop starts at order 0 and ends beyond any order, so an old file gets no jump.
  std::uint16_t loopStart = 0, loopEnd = 0xFFFE;
  {
    zrk::IO::FileReader sequence = chunks.get_chunk("SEQU");
    // The loop start is stored from version 3 and the loop end from version 4; a version 4 end of
    // 0 means no end.
    if (version >= 3)
      loopStart = sequence.read_int_le<std::uint16_t>();
    if (version >= 4) {
      loopEnd = sequence.read_int_le<std::uint16_t>();
      if (version == 4 && loopEnd == 0)
        loopEnd = 0xFFFE;
    }
    // What remains is 16-bit order entries; an odd byte is ignored, and at most 65535 are read.
    const std::uint64_t count = std::min<std::uint64_t>(sequence.bytes_left() / 2, 0xFFFF);
    OrderSequence& orders = Order();
    orders.Resize(static_cast<std::uint32_t>(count));
    for (std::uint32_t ord = 0; ord < count; ord++)
      orders[ord] = sequence.read_int_le<std::uint16_t>();
  }

  // The patterns an order list plays are only in "PATT": a file with orders and without it was cut
  // before it, which took its head and at least one pattern header.
  const bool patternsStored = chunks.chunk_exists("PATT");
  // With orders present, PATT must hold at least its 3-byte head (count word and track byte) and
  // one pattern header of 8 bytes from version 3, 9 before, e.g. 11 bytes.
  zrk::IO::FileReader patt = Order().size() == 0 ? chunks.get_chunk("PATT")
                                                 : chunks.get_declared_chunk("PATT", 3 + DMFPatternHeaderSize(version));
  if (patternsStored && (loadFlags & LoadPatterns)) {
    const auto patternCount = patt.read_int_le<std::uint16_t>();
    const auto trackCount = patt.read_int_le<std::uint8_t>();
    // Stored tracks are kept within 1..32, and one channel is added for the global track: 4 tracks
    // give 5 channels, and 0 give 2.
    m_nChannels = static_cast<std::uint16_t>(std::clamp<int>(trackCount, 1, kMaxTracks) + 1);
    const std::vector<DMFPatternRecord> records = ReadDMFPatternRecords(patt, version, patternCount);
    DecodeDMFOrders(*this, records, patternCount, version);
  }

  {
    OrderSequence& orders = Order();
    // Both loop points are clamped to the last order index.
    const std::uint32_t last = orders.size() == 0 ? 0 : static_cast<std::uint32_t>(orders.size() - 1);
    const std::uint32_t end = std::min<std::uint32_t>(loopEnd, last);
    const std::uint32_t target = std::min<std::uint32_t>(loopStart, last);
    // No jump is needed when the loop covers the whole list, from 0 to the last order. Example:
    // with 10 orders, start 2 and end 0xFFFE, end becomes 9 and the target 2, so the last row of
    // order 9 jumps to 2.
    if (orders.HasPatternAt(static_cast<std::uint16_t>(end)) && (target != 0 || end < last)) {
      // The jump belongs to this order only: a decoding other orders share gets a copy of its own.
      const std::uint16_t shared = orders[end];
      for (std::uint32_t ord = 0; ord < orders.size(); ord++) {
        // One other user is enough to duplicate; if duplication fails, the jump goes into the
        // shared pattern.
        if (ord != end && orders[ord] == shared) {
          const std::uint16_t copy = m_Patterns.Duplicate(shared);
          if (copy != PatternIndexInvalid)
            orders[end] = copy;
          break;
        }
      }
      Pattern& pattern = m_Patterns[orders[end]];
      // Order numbers above 255 do not fit the parameter and are capped.
      EffectPlacement jump = EffectPlacement::Effect(EffectType::PositionJump,
                                                     static_cast<std::uint8_t>(std::min<std::uint32_t>(target, 255)))
                                 .Row(pattern.GetNumRows() - 1)
                                 .Retry(EffectPlacement::RetryPreviousRow);
      pattern.PlaceEffect(jump);
    }
  }

  if (chunks.chunk_exists("CMSG")) {
    zrk::IO::FileReader message = chunks.get_chunk("CMSG");
    // The first byte is skipped, and the rest is read as lines of 40 characters.
    message.skip(1);
    m_songMessage.LoadFixedWidthLinesFromFile(message, static_cast<std::size_t>(message.bytes_left()), 40, 0);
  }

  if (!chunks.chunk_exists("SMPI")) {
    // Samples the patterns play are only in "SMPI" and "SMPD": a file without them was cut before.
    const std::bitset<256> named = m_Patterns.InstrumentsNamed();
    // The highest sample number any pattern names, 0 when none does.
    std::uint64_t highest = 0;
    for (std::size_t smp = 1; smp < named.size(); smp++) {
      if (named[smp])
        highest = smp;
    }
    if (highest != 0) {
      // SMPI is declared as a count byte plus that many smallest records, and SMPD as one length
      // word each: highest 3 at version 8 gives 94 and 12 bytes.
      chunks.get_declared_chunk("SMPI", 1 + highest * DMFSampleInfoSize(version));
      chunks.get_declared_chunk("SMPD", highest * 4);
    }
  } else {
    zrk::IO::FileReader info = chunks.get_chunk("SMPI");
    const bool dataStored = chunks.chunk_exists("SMPD");
    zrk::IO::FileReader sampleData = chunks.get_chunk("SMPD");
    std::uint64_t declaredData = 0;  // of the samples "SMPI" describes, had "SMPD" been there
    // A single byte, so 0..255 samples.
    m_nSamples = info.read_int_le<std::uint8_t>();
    for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
      std::string name;
      // From version 2, each name has a length byte; version 1 names are 30 bytes.
      const std::size_t nameLength = version >= 2 ? info.read_int_le<std::uint8_t>() : 30;
      name.resize(nameLength);
      info.read_raw(zrk::IO::byte_span(reinterpret_cast<std::byte*>(name.data()), name.size()));
      CopyFixedNameField(m_szNames[smp].data(), m_szNames[smp].size(),
                         zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, name.data(), name.size()));
      DMFSampleRecord record;
      info.read_struct_partial(record);
      SampleRecord& sample = m_Samples[smp];
      sample.ResetForType(ModTypeDmf);
      sample.m_length = record.length;
      sample.m_c5Rate = record.rate;
      sample.m_globalVolume = 64;
      if (record.volume != 0) {
        // Stored volumes 1..255 become 2..256; 0 means volume 256 with the no-default-volume flag.
        sample.m_volume = static_cast<std::uint16_t>(record.volume + 1);
      } else {
        sample.m_volume = 256;
        sample.m_flags |= SampleFlagNoDefaultVolume;
      }
      // A loop counts only with its flag set and a start before its end, and it is kept as a
      // sustain loop.
      if ((record.flags & 0x01) && record.loopStart < record.loopEnd) {
        sample.m_sustainStart = record.loopStart;
        sample.m_sustainEnd = record.loopEnd;
        sample.m_flags |= SampleFlagSustainLoop;
      }
      const bool is16Bit = (record.flags & 0x02) != 0;
      if (is16Bit) {
        sample.m_flags |= SampleFlag16Bit;
        // Byte counts become sample frames: 2000 bytes give 1000.
        sample.m_length /= 2;
        sample.m_sustainStart /= 2;
        sample.m_sustainEnd /= 2;
      }
      if (version >= 8) {
        char fileName[8];
        info.read_struct_partial(fileName);
        CopyFixedNameField(sample.m_fileName, zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, fileName));
      }
      info.skip(version >= 2 ? 6 : 2);

      // Only compression value 1 is Huffman; any other value is read as signed PCM.
      const bool packed = ((record.flags >> 2) & 3) == 1;
      // Each sample adds its length word plus its unpacked data size; the total declares SMPD when
      // that chunk is absent.
      declaredData += 4 + (packed ? 0 : sample.DataSizeBytes());
      // Every sample's length word and data are consumed even when samples are not loaded, keeping
      // later samples aligned.
      const auto dataLength = sampleData.read_int_le<std::uint32_t>();
      zrk::IO::FileReader data = sampleData.read_chunk(dataLength);
      if (loadFlags & LoadSamples) {
        const SampleEncoding encoding = packed ? SampleEncoding::DmfHuffman : SampleEncoding::SignedPcm;
        SampleDataFormat(is16Bit ? 16 : 8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian, encoding)
            .DecodeInto(sample, data);
      }
    }
    // A packed sample promises no amount of data, only its length word.
    if (!dataStored && m_nSamples != 0)
      chunks.get_declared_chunk("SMPD", declaredData);
  }

  // Channel state is set up after PATT has fixed the channel count.
  InitAllChannels();
  m_playBehaviour.set(CompatOffsetWithoutNote);
  m_SongFlags = SongItCompatibleGxx | SongLinearSlides;
  m_nDefaultSpeed = 6;
  m_nDefaultTempo = 1200000;
  m_nDefaultGlobalVolume = 256;
  m_nSamplePreAmp = 48;
  m_nSynthVolume = 48;
  return true;
}

}  // namespace Korvane
