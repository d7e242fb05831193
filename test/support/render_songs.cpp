// Writes the whole songs of render_songs.hpp: one list of events turned into each format's cells.
#include "support/render_songs.hpp"

#include <algorithm>
#include <optional>

#include "support/it_writer.hpp"
#include "support/mod_writer.hpp"
#include "support/s3m_writer.hpp"
#include "support/xm_writer.hpp"

namespace korvane_test {

namespace {

// Pattern height for the XM and IT builders. The latest event, row 29 shifted two rows by
// PatternEvents, lands on row 31, so every event fits.
constexpr int Rows = 32;
// Order lists cycle through these patterns as i % Patterns, so a song of n passes plays 0, 1, 0,
// 1, … for 2n orders.
constexpr int Patterns = 2;

// A format-neutral command. Each builder maps it to its own effect numbers, and MOD has no mapping
// for GlobalVolume.
enum class Effect { None, Speed, VolumeSlide, PortaUp, PortaDown, TonePorta, Vibrato, Arpeggio, GlobalVolume, Pan };

// A cell in tracker terms. Notes count semitones from C-0 (C-5 = 60); sample 0 means none.
struct Event {
  int row;
  int channel;
  // -1 means no note. PatternEvents shifts only notes that are 0 or above.
  int note = -1;
  int sample = 0;
  // -1 leaves the volume column empty.
  int volume = -1;  // 0..64
  Effect effect = Effect::None;
  int param = 0;  // global volume 0..64, panning 0..255
};

// Pattern 0; pattern 1 plays it a fourth higher. The 8-channel formats repeat the first four
// channels two rows later a fifth higher on channels 4..7.
const Event BaseEvents[] = {
    {0, 0, 60, 1, -1, Effect::Speed, 3},
    {0, 1, 67, 3, -1, Effect::Vibrato, 0x48},
    {0, 2, 48, 2, 48, Effect::None, 0},
    {0, 3, 76, 1, -1, Effect::Arpeggio, 0x37},
    {4, 0, -1, 0, -1, Effect::VolumeSlide, 0x04},
    {8, 1, 72, 3, -1, Effect::TonePorta, 0x08},
    {8, 2, 84, 2, -1, Effect::None, 0},  // high enough for the down-sampling sinc tables
    {12, 3, -1, 0, -1, Effect::PortaUp, 0x04},
    {16, 0, 60, 1, -1, Effect::GlobalVolume, 32},
    {16, 2, 81, 2, 40, Effect::None, 0},
    {20, 1, -1, 0, -1, Effect::PortaDown, 0x06},
    {24, 0, -1, 0, -1, Effect::Pan, 0x40},
    {24, 3, 62, 1, 20, Effect::GlobalVolume, 64},
    {28, 3, 55, 2, -1, Effect::VolumeSlide, 0x20},
    {29, 1, 70, 1, -1, Effect::Pan, 0xC0},
};

// Builds one pattern's events from BaseEvents. For example, {0, 1, 67} in pattern 1 with 8
// channels gives note 72 on channel 1, row 0, then a copy with note 79 on channel 5, row 2. Speed
// and global volume events are not copied, so each appears once per pattern. Each copy follows its
// original, so the list is not in row order.
std::vector<Event> PatternEvents(int pattern, int channels) {
  std::vector<Event> events;
  for (Event e : BaseEvents) {
    if (e.note >= 0)
      e.note += pattern * 5;
    events.push_back(e);
    // MOD passes 4 channels here; S3M, XM and IT pass 8.
    if (channels > 4 && e.effect != Effect::Speed && e.effect != Effect::GlobalVolume) {
      Event copy = e;
      copy.channel += 4;
      copy.row += 2;
      if (copy.note >= 0)
        copy.note += 7;
      events.push_back(copy);
    }
  }
  return events;
}

// Three samples as signed 16-bit frames: a looping saw, a decaying one-shot and a short triangle
// (looped ping-pong where the format can).
struct SampleShape {
  std::vector<std::int16_t> frames;
  bool loop;
  bool sixteenBit;
};

// The vector order fixes the sample numbers used by events: saw = 1, burst = 2, triangle = 3. The
// burst is the only one-shot and the only 16-bit shape. The saw rises by 2 per frame, from -128 to
// 126 scaled by 256, so it repeats every 128 frames. The burst's amplitude shrinks linearly toward
// zero over its 6000 frames. The triangle peaks at 125 * 256 at frame 50.
std::vector<SampleShape> Samples() {
  SampleShape saw{{}, true, false}, burst{{}, false, true}, triangle{{}, true, false};
  for (int i = 0; i < 256; i++)
    saw.frames.push_back(static_cast<std::int16_t>(((i * 2) % 256 - 128) * 256));
  constexpr int burstLength = 6000;
  for (int i = 0; i < burstLength; i++)
    burst.frames.push_back(static_cast<std::int16_t>(((i * 37) % 200 - 100) * 300 * (burstLength - i) / burstLength));
  for (int i = 0; i < 100; i++)
    triangle.frames.push_back(static_cast<std::int16_t>(((i < 50 ? i : 100 - i) * 5 - 125) * 256));
  return {saw, burst, triangle};
}

// An 8-bit output keeps only the high byte; a 16-bit output writes the word little-endian. A bias
// of 0x8000 turns signed values into unsigned ones. For example, 0 becomes 0x8000, which is 0x80
// as an 8-bit byte, and -32768 wraps to 0.
std::vector<std::uint8_t> SignedBytes(const SampleShape& s, bool sixteenBit, std::uint16_t bias = 0) {
  std::vector<std::uint8_t> out;
  for (std::int16_t v : s.frames) {
    const auto word = static_cast<std::uint16_t>(static_cast<std::uint16_t>(v) + bias);
    if (sixteenBit) {
      out.push_back(static_cast<std::uint8_t>(word & 0xFF));
      out.push_back(static_cast<std::uint8_t>(word >> 8));
    } else {
      out.push_back(static_cast<std::uint8_t>(word >> 8));
    }
  }
  return out;
}

std::vector<std::uint8_t> BuildMod(int passes) {
  ModFileSpec spec;
  spec.title = "render song";
  const std::vector<SampleShape> samples = Samples();
  for (std::size_t s = 0; s < samples.size(); s++) {
    ModSampleSpec& out = spec.samples[s];
    out.data = SignedBytes(samples[s], false);
    // MOD lengths count 2-byte words of the 8-bit data: 256 saw bytes give 128 words.
    out.lengthWords = static_cast<std::uint16_t>(out.data.size() / 2);
    // A loop length of one word marks a sample that does not loop.
    out.loopLengthWords = samples[s].loop ? out.lengthWords : 1;
  }
  spec.storedPatterns = Patterns;
  // At most 128 orders are written. For example, passes = 3 gives 6 orders: 0, 1, 0, 1, 0, 1.
  spec.songLength = static_cast<std::uint8_t>(std::min(passes * Patterns, 128));
  for (int i = 0; i < spec.songLength; i++)
    spec.orders[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i % Patterns);
  for (int p = 0; p < Patterns; p++) {
    for (const Event& e : PatternEvents(p, 4)) {
      ModCellSpec& cell = spec.Cell(static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(e.row),
                                    static_cast<std::uint32_t>(e.channel));
      if (e.note >= 0) {
        // Folded into the three Amiga octaves, so that the file qualifies for Amiga output emulation.
        int note = e.note - 11;
        while (note > 84)
          note -= 12;
        while (note < 49)
          note += 12;
        cell.period = mod_period_of(static_cast<std::uint8_t>(note));
      }
      cell.instrument = static_cast<std::uint8_t>(e.sample);
      // The parameter is set before the switch; the cases with no MOD command clear it again.
      cell.param = static_cast<std::uint8_t>(e.param);
      switch (e.effect) {
      case Effect::Speed: cell.effect = 0xF; break;
      case Effect::VolumeSlide: cell.effect = 0xA; break;
      case Effect::PortaUp: cell.effect = 0x1; break;
      case Effect::PortaDown: cell.effect = 0x2; break;
      case Effect::TonePorta: cell.effect = 0x3; break;
      case Effect::Vibrato: cell.effect = 0x4; break;
      // Arpeggio is effect 0 with a nonzero parameter, so it stays distinct from an empty effect.
      case Effect::Arpeggio: cell.effect = 0x0; break;
      case Effect::Pan: cell.effect = 0x8; break;
      case Effect::GlobalVolume:  // no such command
      case Effect::None:
        cell.effect = 0;
        cell.param = 0;
        break;
      }
    }
  }
  return build_mod(spec);
}

// The command number (A = 1) and parameter of an S3M or IT cell.
std::optional<std::array<std::uint8_t, 2>> LetterCommand(const Event& e, bool it) {
  auto command = [](char letter, int param) {
    return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(letter - 'A' + 1), static_cast<std::uint8_t>(param)};
  };
  switch (e.effect) {
  case Effect::Speed: return command('A', e.param);
  case Effect::VolumeSlide: return command('D', e.param);
  case Effect::PortaUp: return command('F', e.param);
  case Effect::PortaDown: return command('E', e.param);
  case Effect::TonePorta: return command('G', e.param);
  case Effect::Vibrato: return command('H', e.param);
  case Effect::Arpeggio: return command('J', e.param);
  case Effect::GlobalVolume: return command('V', it ? e.param * 2 : e.param);
  case Effect::Pan: return command('X', it ? e.param : e.param / 2);
  case Effect::None: break;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> BuildS3m(int passes) {
  S3mFileSpec spec;
  spec.title = "render song";
  // Matches the Speed event's parameter of 3, so the speed stays the same before the first row's
  // command is read.
  spec.speed = 3;
  spec.UseChannels(8);
  // Drops the default order list. The 0xFF pushed after the loop ends the song.
  spec.orders.clear();
  for (int i = 0; i < std::min(passes * Patterns, 250); i++)
    spec.orders.push_back(static_cast<std::uint8_t>(i % Patterns));
  spec.orders.push_back(0xFF);
  const std::vector<SampleShape> samples = Samples();
  for (const SampleShape& shape : samples) {
    S3mSampleSpec sample;
    sample.length = static_cast<std::uint32_t>(shape.frames.size());
    sample.loopEnd = shape.loop ? sample.length : 0;
    // Flag 1 is loop and flag 4 is 16-bit. The burst is the only 16-bit shape and gets the 22050
    // rate below.
    sample.flags = static_cast<std::uint8_t>((shape.loop ? 1 : 0) | (shape.sixteenBit ? 4 : 0));
    sample.c5Speed = shape.sixteenBit ? 22050 : 8363;
    sample.data = SignedBytes(shape, shape.sixteenBit, 0x8000);  // stored unsigned
    spec.samples.push_back(sample);
  }
  // Replaces the single default pattern with Patterns empty ones.
  spec.patterns.assign(Patterns, {});
  for (int p = 0; p < Patterns; p++) {
    for (const Event& e : PatternEvents(p, 8)) {
      S3mEntrySpec entry;
      entry.row = static_cast<std::uint8_t>(e.row);
      entry.channel = static_cast<std::uint8_t>(e.channel);
      if (e.note >= 0) {
        // Octave goes in the high nibble and semitone in the low nibble. For example, 60 becomes
        // 48, which is 0x40; 96, the highest note on channels 4 to 7, becomes 84, which is 0x70.
        const int note = e.note - 12;  // the S3M middle octave is one lower
        entry.noteInstrument = std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(((note / 12) << 4) | (note % 12)),
                                                           static_cast<std::uint8_t>(e.sample)};
      }
      if (e.volume >= 0)
        entry.volume = static_cast<std::uint8_t>(e.volume);
      entry.command = LetterCommand(e, false);
      spec.patterns[static_cast<std::size_t>(p)].push_back(entry);
    }
  }
  return build_s3m(spec);
}

// XM stores sample data as differences from the previous value.
std::vector<std::uint8_t> DeltaBytes(const SampleShape& s) {
  std::vector<std::uint8_t> out;
  std::int16_t previous = 0;
  for (std::int16_t v : s.frames) {
    if (s.sixteenBit) {
      const auto delta = static_cast<std::uint16_t>(v - previous);
      out.push_back(static_cast<std::uint8_t>(delta & 0xFF));
      out.push_back(static_cast<std::uint8_t>(delta >> 8));
      previous = v;
    } else {
      const auto byte = static_cast<std::int8_t>(v >> 8);
      out.push_back(static_cast<std::uint8_t>(byte - previous));
      previous = byte;
    }
  }
  return out;
}

std::vector<std::uint8_t> BuildXm(int passes) {
  XmFileSpec spec;
  spec.songName = "render song";
  spec.channels = 8;
  spec.speed = 3;
  spec.orders.clear();
  // XM gets no end marker; the order list's length alone ends the song.
  for (int i = 0; i < std::min(passes * Patterns, 256); i++)
    spec.orders.push_back(static_cast<std::uint8_t>(i % Patterns));
  const std::vector<SampleShape> samples = Samples();
  for (std::size_t s = 0; s < samples.size(); s++) {
    const SampleShape& shape = samples[s];
    XmSampleSpec sample;
    sample.data = DeltaBytes(shape);
    sample.lengthBytes = static_cast<std::uint32_t>(sample.data.size());
    sample.loopLengthBytes = shape.loop ? sample.lengthBytes : 0;
    // The triangle loops ping-pong; the burst is raised two octaves to reach the down-sampling tables.
    sample.flags = static_cast<std::uint8_t>((shape.loop ? (s == 2 ? 2 : 1) : 0) | (shape.sixteenBit ? 0x10 : 0));
    sample.relativeNote = static_cast<std::int8_t>(shape.sixteenBit ? 24 : 0);
    XmInstrumentSpec instrument;
    instrument.samples.push_back(sample);
    spec.instruments.push_back(instrument);
  }
  for (int p = 0; p < Patterns; p++) {
    // A row-major grid of note, instrument, volume column, effect and parameter bytes. used marks
    // the cells an event touched.
    std::vector<std::array<std::uint8_t, 5>> cells(static_cast<std::size_t>(Rows * spec.channels));
    std::vector<bool> used(cells.size(), false);
    for (const Event& e : PatternEvents(p, 8)) {
      // For example, row 2, channel 5 gives 2 * 8 + 5 = 21.
      const auto index = static_cast<std::size_t>(e.row * spec.channels + e.channel);
      std::array<std::uint8_t, 5>& cell = cells[index];
      used[index] = true;
      if (e.note >= 0)
        cell[0] = static_cast<std::uint8_t>(e.note - 11);  // 1 is C-0, 49 plays the sample at its rate
      cell[1] = static_cast<std::uint8_t>(e.sample);
      if (e.volume >= 0)
        cell[2] = static_cast<std::uint8_t>(0x10 + e.volume);
      // The parameter is set before the switch, and the None case clears it.
      cell[4] = static_cast<std::uint8_t>(e.param);
      switch (e.effect) {
      case Effect::Speed: cell[3] = 0xF; break;
      case Effect::VolumeSlide: cell[3] = 0xA; break;
      case Effect::PortaUp: cell[3] = 0x1; break;
      case Effect::PortaDown: cell[3] = 0x2; break;
      case Effect::TonePorta: cell[3] = 0x3; break;
      case Effect::Vibrato: cell[3] = 0x4; break;
      case Effect::Arpeggio: cell[3] = 0x0; break;
      // The global volume parameter keeps its 0..64 value, unlike IT.
      case Effect::GlobalVolume: cell[3] = 0x10; break;
      case Effect::Pan: cell[3] = 0x8; break;
      case Effect::None:
        cell[3] = 0;
        cell[4] = 0;
        break;
      }
    }
    XmFileSpec::Pattern pattern;
    pattern.rows = Rows;
    for (std::size_t i = 0; i < cells.size(); i++) {
      // A used cell is written as five plain bytes. Its first byte is at most 85, below 0x80, so
      // it is never taken as a packing flag.
      if (used[i])
        pattern.packed.insert(pattern.packed.end(), cells[i].begin(), cells[i].end());
      else
        pattern.packed.push_back(0x80);  // a packed cell with nothing in it
    }
    spec.patterns.push_back(pattern);
  }
  return build_xm(spec);
}

std::vector<std::uint8_t> BuildIt(int passes) {
  ItFileSpec spec;
  spec.title = "render song";
  spec.speed = 3;
  spec.orders.clear();
  for (int i = 0; i < std::min(passes * Patterns, 250); i++)
    spec.orders.push_back(static_cast<std::uint8_t>(i % Patterns));
  // The order value 255 ends the song after the capped list.
  spec.orders.push_back(255);
  const std::vector<SampleShape> samples = Samples();
  for (std::size_t s = 0; s < samples.size(); s++) {
    const SampleShape& shape = samples[s];
    ItSampleSpec sample;
    sample.length = static_cast<std::uint32_t>(shape.frames.size());
    sample.loopEnd = shape.loop ? sample.length : 0;
    // Flag 0x01 is sample present, 0x02 is 16-bit and 0x10 is loop. 0x40 is added only for the
    // looping third sample. The data stays signed, unlike in S3M.
    sample.flags = static_cast<std::uint8_t>(0x01 | (shape.sixteenBit ? 0x02 : 0) | (shape.loop ? 0x10 : 0) |
                                             (shape.loop && s == 2 ? 0x40 : 0));
    sample.c5Speed = shape.sixteenBit ? 22050 : 8363;
    sample.data = SignedBytes(shape, shape.sixteenBit);
    spec.samples.push_back(sample);
  }
  for (int p = 0; p < Patterns; p++) {
    ItPatternSpec pattern;
    pattern.rows = Rows;
    std::vector<Event> events = PatternEvents(p, 8);
    // PatternEvents puts each copy, two rows later, right after its original. Sorting by row fixes
    // this, and a stable sort keeps same-row events in their listed order. For example, the copy
    // at row 30 moves after the event at row 29.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.row < b.row; });
    for (const Event& e : events) {
      ItEntrySpec entry;
      entry.row = static_cast<std::uint16_t>(e.row);
      entry.channel = static_cast<std::uint8_t>(e.channel);
      if (e.note >= 0) {
        // IT uses the event numbering unchanged, with C-5 = 60. The instrument is set only with a
        // note, so no row carries an instrument alone.
        entry.note = static_cast<std::uint8_t>(e.note);
        entry.instrument = static_cast<std::uint8_t>(e.sample);
      }
      if (e.volume >= 0)
        entry.volume = static_cast<std::uint8_t>(e.volume);
      entry.command = LetterCommand(e, true);
      pattern.entries.push_back(entry);
    }
    spec.patterns.push_back(pattern);
  }
  return build_it(spec);
}

}  // namespace

std::vector<std::uint8_t> build_render_song(RenderSongFormat format, int passes) {
  // Passes of 0 or fewer still give a one-pass song.
  passes = std::max(passes, 1);
  switch (format) {
  case RenderSongFormat::Mod: return BuildMod(passes);
  case RenderSongFormat::S3m: return BuildS3m(passes);
  case RenderSongFormat::Xm: return BuildXm(passes);
  case RenderSongFormat::It: return BuildIt(passes);
  }
  // Reached only by values outside the enum's four names.
  return {};
}

std::string render_song_extension(RenderSongFormat format) {
  switch (format) {
  case RenderSongFormat::Mod: return "mod";
  case RenderSongFormat::S3m: return "s3m";
  case RenderSongFormat::Xm: return "xm";
  case RenderSongFormat::It: return "it";
  }
  // Reached only by values outside the enum's four names.
  return {};
}

}  // namespace korvane_test
