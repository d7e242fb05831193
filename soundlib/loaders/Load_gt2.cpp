// The probe and reader of Graoumf Tracker 2 modules ("GT2"): a header followed by big-endian chunks
// whose length counts their own header. Samples, instruments, patterns and envelopes each come in a
// chunk of their own; envelopes are either small programs or point lists. Called through the format
// loader table; the effects go through the converter it shares with the GTK reader.
#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/loaders/HeaderProbe.hpp"
#include "soundlib/loaders/GraoumfCommon.hpp"
#include "soundlib/loaders/ShortenedPatterns.hpp"
#include "zrk/format/format_message.hpp"
#include "zrk/io_read/chunkreader.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

using GT2ChunkHeader = zrk::IO::ChunkHeaderBEIncludingHeader;
using GT2Chunks = zrk::IO::ChunkIndex<GT2ChunkHeader>;

// Reads and checks the fixed header, indexes the chunks from headerSize up to "ENDC", then pulls
// them in a fixed order. PATS for the channel count and SONG for the order list are required,
// followed by XCOM or the header comment, the per-track chunks, SAM2/SAMP samples, INST
// instruments, PATD patterns, a tally of bytes for chunks the song needs but lacks, and TNAM
// names. The order matters: channel settings are bounded by the PATS count, instruments write the
// volume of samples already loaded, and the tally reads the instruments and patterns just built.
// An instrument whose extension field is 0 runs its VENV/TENV/PENV program through
// GT2EnvelopeProgram; with any other value it converts point lists stored after its record.
struct GT2FileHeader {
  char magic[3];  // "GT2"
  // Must be below 10; from 6 on, the speed, tempo, master volume and pan fields are not checked or
  // used, and an offset past the sample end stops playback.
  std::uint8_t version;
  uint32be headerSize;  // where the first chunk starts
  char title[32];
  char comment[160];
  std::uint8_t day;
  std::uint8_t month;
  // Valid only from 1980 to 9999; it becomes the start year of the file history, with month and
  // day clamped there.
  uint16be year;
  char trackerName[24];
  // Only versions below 6 use these; the pan values follow the header.
  uint16be speed;
  uint16be tempo;
  uint16be masterVolume;
  // Checked below 100 when used; at most MaxPatternChannels of the big-endian pan words that
  // follow are read.
  uint16be numPannings;

  // Later versions skip the speed, tempo, volume and pan checks because those fields are ignored
  // for them.
  bool IsValid() const {
    if (magic[0] != 'G' || magic[1] != 'T' || magic[2] != '2' || version >= 10 || year < 1980 || year > 9999)
      return false;
    return version >= 6 || (speed != 0 && tempo != 0 && masterVolume < 4096 && numPannings < 100);
  }
  // Counts from the 236 bytes already read: headerSize 300 gives 84, and any headerSize up to 236
  // gives 20.
  std::uint64_t BytesAfterHeader() const { return std::max<std::uint64_t>(headerSize, sizeof(GT2FileHeader)) - 216; }
};
// The record is read byte for byte from the file, so its size must stay 236.
static_assert(sizeof(GT2FileHeader) == 236);

// A sample with its data at an offset of the chunk (or in a file of its own).
struct GT2Sample2 {
  uint16be number;
  char name[28];
  uint16be storage;  // 0 in this file, 1 external file
  uint16be bits;
  uint16be byteOrder;  // 0 big-endian
  uint16be channels;   // 1 mono, else stereo
  int16be panning;     // positive values are used
  uint16be volume;
  int16be finetune;
  uint16be loopMode;  // 0 none, bit 1 ping-pong, else forward
  uint16be reserved1;
  uint16be reserved2;  // must be below 2
  uint16be fileNameLength;
  uint16be reserved3;
  uint32be halfRate;
  uint32be length;
  uint32be loopStart;
  uint32be loopLength;
  uint32be reserved4;
  uint32be dataOffset;  // from the chunk start

  // The number indexes the sample array directly, which is why it must lie within 1..MaxSamples.
  bool IsValid() const { return number >= 1 && number <= MaxSamples && storage < 2 && reserved2 < 2; }
};
static_assert(sizeof(GT2Sample2) == 78);

// The older sample chunk; its data follows it.
struct GT2Sample {
  // Stereo data is decoded interleaved; PingPong adds the ping-pong flag whether or not a loop was
  // detected.
  enum Flags : std::uint16_t { Stereo = 0x01, PingPong = 0x02 };

  uint16be number;
  char name[28];
  uint16be flags;
  int16be panning;
  uint16be bits;  // 8, or 16 with lengths in bytes; other values are 16-bit with lengths in frames
  uint16be halfRate;
  uint32be length;
  uint32be loopStart;
  uint32be loopLength;
  uint16be volume;
  int16be finetune;
  uint16be reserved;

  // A nonzero reserved word rejects the chunk, and its sample is not created.
  bool IsValid() const { return number >= 1 && number <= MaxSamples && reserved == 0; }
};
static_assert(sizeof(GT2Sample) == 56);

struct GT2Instrument {
  uint16be number;
  char name[28];
  uint16be type;  // 0: sample instrument
  uint16be volume;
  int16be panning;
  uint16be volumeEnvelope;
  uint16be toneEnvelope;
  uint16be panningEnvelope;
  uint16be filterEnvelope;
  std::uint8_t reserved[6];
  uint16be extension;  // 0: none; 0x0100: the short form
  // One entry per key, from 0; sample 0 maps nothing, and transpose is added to the key's note
  // number.
  struct {
    std::uint8_t sample;
    std::int8_t transpose;
  } keyboard[128];
};
static_assert(sizeof(GT2Instrument) == 308);

struct GT2InstrumentExtension {
  // The filter type sits in bits 3–4; only types 0 and 1 are applied.
  enum Flags : std::uint16_t { FilterOn = 0x01, CutoffGiven = 0x02, ResonanceGiven = 0x04, FilterTypeMask = 0x18 };

  uint16be flags;
  char cutoff[24];  // hertz as decimal text
  std::uint8_t reserved1[24];
  char resonance[24];  // decimal text
  std::uint8_t reserved2[27];
  // Capped at 4 when read; the short form leaves it 0, so no point envelopes follow.
  std::uint8_t numEnvelopes;  // only in the long form
};
static_assert(sizeof(GT2InstrumentExtension) == 102);

struct GT2PointEnvelope {
  enum Flags : std::uint8_t { Fadeout = 0x01, Vibrato = 0x02, Loop = 0x10, Sustain = 0x20 };

  uint16be numPoints;
  uint16be vibratoDepth;
  uint16be vibratoSpeed;
  uint16be vibratoSweep;
  uint16be vibratoType;
  uint16be fadeout;
  std::uint8_t reserved1;
  std::uint8_t flags;
  std::uint8_t reserved2;
  std::uint8_t loopStart;
  std::uint8_t reserved3;
  std::uint8_t loopEnd;
  std::uint8_t reserved4[3];
  std::uint8_t sustainStart;
  std::uint8_t reserved5;
  std::uint8_t sustainEnd;
  std::uint8_t reserved6[2];
  // Each duration is the tick distance to the next point; a zero duration counts as 1.
  struct {
    uint16be duration;
    int16be value;
  } points[64];
};
static_assert(sizeof(GT2PointEnvelope) == 282);

struct GT2PatternHeader {
  uint16be number;
  char name[16];
  uint16be codingVersion;
  uint16be numRows;
  uint16be numTracks;
};
static_assert(sizeof(GT2PatternHeader) == 24);

// Rounds a 0..4095 value onto 0..256: 4095 gives 256 and 2048 gives 128.
std::uint16_t PanFrom12Bit(std::uint32_t value) { return static_cast<std::uint16_t>((value * 256 + 0x7FF) / 0xFFF); }

// A decimal text field as a number; 0 when it holds none.
double ParseDecimalField(const char* field, std::size_t size) {
  const std::string text = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, field, size);
  const auto start = text.find_first_not_of(' ');
  if (start == std::string::npos)
    return 0.0;
  double value = 0.0;
  // from_chars stops at the first non-numeric character, so trailing text is ignored; a parse
  // failure, infinity or NaN all yield 0.
  const auto result = std::from_chars(text.data() + start, text.data() + text.size(), value);
  return (result.ec == std::errc() && std::isfinite(value)) ? value : 0.0;
}

// --- envelope programs ---------------------------------------------------------------------------

enum class GT2EnvelopeKind { Volume, Tone, Panning };

// Volume 16384 gives 64 and 8192 gives 32; panning 4096 gives 64 and 2048 gives 32.
std::uint8_t ConvertProgramValue(GT2EnvelopeKind kind, std::uint16_t value) {
  long converted = 0;
  switch (kind) {
  case GT2EnvelopeKind::Volume: converted = (long{value} * 64 + 0x2000) >> 14; break;
  case GT2EnvelopeKind::Panning: converted = (long{value} * 64 + 0x800) >> 12; break;
  // The tone value is period-like: 4096 is the unchanged pitch, each halving an octave up.
  case GT2EnvelopeKind::Tone:
    // 24 units per octave around 32: 4096 gives 32, 2048 gives 56 and 8192 gives 8; 0 is treated
    // as 1 and clamps to 64.
    converted = std::lround(24.0 * std::log2(8192.0 / std::max<std::uint16_t>(value, 1)) + 8.0);
    break;
  }
  // Every result is forced into the envelope's 0..64 value range.
  return static_cast<std::uint8_t>(std::clamp<long>(converted, 0, 64));
}

// Runs an envelope program into points. Programs can loop, so the number of steps is bounded.
class GT2EnvelopeProgram {
public:
  // m_end is capped at the program size, the point limit is at least 2 so one point can follow the
  // start point, and m_pointAt has one slot past the last program byte.
  GT2EnvelopeProgram(std::vector<std::uint8_t> program, std::size_t end, GT2EnvelopeKind kind, Envelope& envelope,
                     std::size_t maxPoints)
      : m_program(std::move(program)),
        m_end(std::min(end, m_program.size())),
        m_kind(kind),
        m_envelope(envelope),
        m_maxPoints(std::max<std::size_t>(maxPoints, 2)),
        m_pointAt(m_program.size() + 1, -1) {}

  // Runs the main part until it reaches m_end. Only if opcode 0 or 5 was met does it read the
  // release value and go on running from just after it. Opcode 5 stops right after that value.
  void Run() {
    m_envelope = Envelope{};
    // The start point at tick 0 is full volume for volume envelopes and the midpoint 32 for the
    // others.
    m_envelope.m_points.push_back({0, m_kind == GT2EnvelopeKind::Volume ? std::uint8_t{64} : std::uint8_t{32}});
    bool inRelease = false;
    for (std::uint32_t steps = 0; steps < kMaxSteps; steps++) {
      // Reaching the main part's end without a 0/5 opcode, or with no room for the release value,
      // ends the program.
      if (!inRelease && m_pos >= m_end) {
        if (!m_jumpRequested || !EnterRelease())
          break;
        inRelease = true;
        if (m_stopAfterRelease)
          break;
        // Release opcodes run from m_end + 2, just past the release value EnterRelease consumed.
        continue;
      }
      // Running past the bytes, an unknown opcode or a 0/5 in the release part ends it.
      if (m_pos >= m_program.size() || !Step(inRelease))
        break;
    }
    // Set even when only the start point exists.
    m_envelope.m_flags |= EnvelopeEnabled;
  }

private:
  // Bounds the loop so that jumps forming a cycle cannot run forever.
  static constexpr std::uint32_t kMaxSteps = 0x10000;

  // Past the end it yields 0 but still advances, so the next bounds check in Run stops the
  // program.
  std::uint16_t Read16() {
    std::uint16_t value = 0;
    if (m_pos + 2 <= m_program.size())
      value = static_cast<std::uint16_t>((m_program[m_pos] << 8) | m_program[m_pos + 1]);
    m_pos += 2;
    return value;
  }
  std::uint8_t Read8() { return m_pos < m_program.size() ? m_program[m_pos++] : (m_pos++, 0); }
  std::uint8_t LastPoint() const { return static_cast<std::uint8_t>(m_envelope.m_points.size() - 1); }
  // Targets that no executed opcode has recorded fall back to the latest point.
  std::uint8_t PointFor(std::uint16_t target) const {
    return (target < m_pointAt.size() && m_pointAt[target] >= 0) ? static_cast<std::uint8_t>(m_pointAt[target])
                                                                 : LastPoint();
  }
  // Points beyond the format's limit are dropped, and ticks saturate at 0xFFFF rather than
  // wrapping.
  void AddPoint(std::uint32_t ticksAfterLast, std::uint8_t value) {
    if (m_envelope.m_points.size() >= m_maxPoints)
      return;
    const std::uint32_t tick = std::min<std::uint32_t>(m_envelope.m_points.back().tick + ticksAfterLast, 0xFFFF);
    m_envelope.m_points.push_back({static_cast<std::uint16_t>(tick), value});
  }

  // The release part: one more point after the sustain, which becomes the release node.
  bool EnterRelease() {
    // Reads the 16-bit value stored at m_end itself.
    m_pos = m_end;
    if (m_pos + 2 > m_program.size())
      return false;
    const std::uint8_t value = ConvertProgramValue(m_kind, Read16());
    // Without an earlier sustain opcode, the sustain is set on the last point, unless opcode 5
    // asked for none.
    if (!(m_envelope.m_flags & EnvelopeSustain) && !m_noSustain) {
      m_envelope.m_flags |= EnvelopeSustain;
      m_envelope.m_sustainStart = m_envelope.m_sustainEnd = LastPoint();
    }
    AddPoint(1, value);
    // The release point sits right after the sustain end: a sustain on point 3 makes point 4 the
    // release node.
    m_envelope.m_releaseNode = static_cast<std::uint8_t>(m_envelope.m_sustainEnd + 1);
    return true;
  }

  // One opcode; false ends the program.
  bool Step(bool inRelease) {
    // Recorded before the opcode runs, so a later sustain or loop naming this position starts at
    // the point that existed here.
    m_pointAt[m_pos] = LastPoint();
    const std::size_t opcodePos = m_pos;
    const std::uint8_t opcode = m_program[m_pos++];
    switch (opcode) {
    // Ends the main part; jumping to m_end makes Run enter the release part next. Opcode 5 also
    // suppresses the automatic sustain and stops after the release value.
    case 0x00:
    case 0x05:
      if (inRelease)
        return false;
      m_jumpRequested = true;
      if (opcode == 0x05)
        m_noSustain = m_stopAfterRelease = true;
      m_pos = m_end;
      return true;
    // Only the first sustain opcode counts; it spans from the point recorded at the target to the
    // latest point.
    case 0x01: {
      const std::uint16_t target = Read16();
      if (!(m_envelope.m_flags & EnvelopeSustain)) {
        m_envelope.m_flags |= EnvelopeSustain;
        m_envelope.m_sustainStart = PointFor(target);
        m_envelope.m_sustainEnd = LastPoint();
      }
      return true;
    }
    // Adds two points with the same value: with the previous point at tick 5 and duration 10, at
    // ticks 14 and 15. A duration of 0 or 1 adds only the second.
    case 0x02: {
      const std::uint16_t duration = Read16();
      const std::uint8_t value = ConvertProgramValue(m_kind, Read16());
      if (duration > 1)
        AddPoint(duration - 1u, value);
      AddPoint(1, value);
      return true;
    }
    // Remembers where the counter was set, so opcode 4 can tell a backward loop from a counted
    // repeat.
    case 0x03:
      m_counter = Read8();
      m_counterPos = opcodePos;
      return true;
    // A target before the counter opcode marks an envelope loop and the program carries on.
    // Otherwise the section repeats: a count of 3 runs it three times, and 0 wraps to 255 on the
    // first decrement, giving 256 passes.
    case 0x04: {
      const std::uint16_t target = Read16();
      if (target < m_counterPos) {
        m_envelope.m_flags |= EnvelopeLoop;
        m_envelope.m_loopStart = PointFor(target);
        m_envelope.m_loopEnd = LastPoint();
      } else if (--m_counter != 0) {
        m_pos = target;
      }
      return true;
    }
    // These overwrite the value of the latest point without adding one.
    case 0x80:
    case 0xA0:
    case 0xC0: m_envelope.m_points.back().value = ConvertProgramValue(m_kind, Read16()); return true;
    // Opcodes with a 16-bit operand that the envelope ignores are stepped over.
    case 0x81:
    case 0xA1:
    case 0xC1:
    case 0x85:
    case 0x86:
    case 0x89:
    case 0x8A:
    case 0xA5:
    case 0xA6: m_pos += 2; return true;
    case 0x82:
    case 0xA2:
    case 0xC2: m_pos += 1; return true;
    // An unknown opcode ends the program because its operand length is unknown.
    default: return false;
    }
  }

  std::vector<std::uint8_t> m_program;
  std::size_t m_end;
  GT2EnvelopeKind m_kind;
  Envelope& m_envelope;
  std::size_t m_maxPoints;
  std::vector<int> m_pointAt;  // per program position, the last point when its opcode ran
  std::size_t m_pos = 0;
  // Program position of the latest counter opcode; 0 before any, so no backward loop is detected
  // until one runs.
  std::size_t m_counterPos = 0;
  std::uint8_t m_counter = 0;
  // m_jumpRequested is set by opcode 0 or 5; the other two only by opcode 5.
  bool m_jumpRequested = false, m_noSustain = false, m_stopAfterRelease = false;
};

// Builds the envelope from the first chunk of that kind carrying the number; false when none does.
bool BuildProgramEnvelope(const zrk::IO::ChunkMatches<GT2ChunkHeader>& chunks, std::uint16_t number,
                          GT2EnvelopeKind kind, Envelope& envelope, std::size_t maxPoints) {
  // Only the first chunk with a matching leading number is used; later duplicates are ignored.
  for (zrk::IO::FileReader chunk : chunks) {
    if (chunk.read_int_be<std::uint16_t>() != number)
      continue;
    // The 16-bit value at offset 22 becomes the end of the main part, where the release value is
    // stored.
    chunk.seek(22);
    const std::uint16_t length = chunk.read_int_be<std::uint16_t>();
    const auto view = chunk.view_bytes();
    std::vector<std::uint8_t> program(view.size());
    std::transform(view.begin(), view.end(), program.begin(), [](std::byte b) { return static_cast<std::uint8_t>(b); });
    // The program runs over the chunk's bytes as a copy, so jump targets index into that copy.
    GT2EnvelopeProgram(std::move(program), length, kind, envelope, maxPoints).Run();
    return true;
  }
  return false;
}

// --- point-list envelopes of the instrument extension ----------------------------------------------

void ConvertPointEnvelope(const GT2PointEnvelope& source, Envelope& envelope, int low, int high) {
  // Replaces any earlier envelope; 0 stored points leave it disabled.
  envelope = Envelope{};
  const int range = high - low;
  const std::uint16_t count = std::min<std::uint16_t>(source.numPoints, 64);
  std::uint32_t tick = 0;
  for (std::uint16_t i = 0; i < count; i++) {
    // Maps low..high onto 0..64 with rounding: volume 2048 of 4096 gives 32, and tone 0 in
    // −1616..1616 gives 32. Results are clamped to 0..255.
    const int value = ((source.points[i].value - low) * 64 + range / 2) / range;
    envelope.m_points.push_back({static_cast<std::uint16_t>(std::min<std::uint32_t>(tick, 0xFFFF)),
                                 static_cast<std::uint8_t>(std::clamp(value, 0, 255))});
    // The first point is at tick 0; each point's duration places the next one.
    tick += std::max<std::uint16_t>(source.points[i].duration, 1);
  }
  if (source.flags & GT2PointEnvelope::Loop)
    envelope.m_flags |= EnvelopeLoop;
  if (source.flags & GT2PointEnvelope::Sustain)
    envelope.m_flags |= EnvelopeSustain;
  // Loop and sustain indices are copied as stored, without checking them against the point count.
  envelope.m_loopStart = source.loopStart;
  envelope.m_loopEnd = source.loopEnd;
  envelope.m_sustainStart = source.sustainStart;
  envelope.m_sustainEnd = source.sustainEnd;
  if (!envelope.m_points.empty())
    envelope.m_flags |= EnvelopeEnabled;
}

void PropagateEnvelopeVibrato(CSoundFile& sndFile, std::uint16_t instrument, const GT2PointEnvelope& source) {
  // Indices past the table give type 0.
  static constexpr std::array<std::uint8_t, 6> kTypes = {0, 1, 0, 2, 3, 4};
  const std::uint16_t typeIndex = source.vibratoType;
  const std::uint8_t type = typeIndex < kTypes.size() ? kTypes[typeIndex] : 0;
  // A sweep of 5 gives 51; a sweep of 0 is treated as 1, giving 255.
  const auto sweep = static_cast<std::uint8_t>(255 / std::max<std::uint16_t>(source.vibratoSweep, 1));
  // A depth of 50 gives (3200 + 50) / 100 = 32.
  const auto depth = static_cast<std::uint8_t>(std::min((source.vibratoDepth * 64u + 50u) / 100u, 255u));
  // A speed of 4 gives 64; speeds of 0 or 1 give 256, capped to 255.
  const auto rate = static_cast<std::uint8_t>(std::min(256u / std::max<std::uint16_t>(source.vibratoSpeed, 1), 255u));
  sndFile.PropagateAutoVibrato(instrument, type, sweep, depth, rate);
}

void ReadInstrumentExtension(CSoundFile& sndFile, zrk::IO::FileReader& chunk, const GT2Instrument& record,
                             std::uint16_t number, InstrumentRecord& instrument) {
  GT2InstrumentExtension extension;
  // Zeroing first leaves the three unread bytes and numEnvelopes at 0, so no point envelopes are
  // read for the short form.
  if (record.extension == 0x0100) {
    // The short form ends before the envelope count.
    std::memset(static_cast<void*>(&extension), 0, sizeof(extension));
    chunk.read_raw(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&extension), 98));
  } else {
    chunk.read_struct_partial(extension);
  }
  const bool filterOn = (extension.flags & GT2InstrumentExtension::FilterOn) != 0;
  if (filterOn) {
    // Types above 1 keep whatever filter mode the instrument already had.
    const int filterType = (extension.flags & GT2InstrumentExtension::FilterTypeMask) >> 3;
    if (filterType <= 1)
      instrument.m_filterMode = static_cast<std::uint8_t>(filterType);
  }
  if (extension.flags & GT2InstrumentExtension::CutoffGiven) {
    const double hz = ParseDecimalField(extension.cutoff, sizeof(extension.cutoff));
    // Frequencies of 20 Hz or less are ignored. Others are converted by the sound file, capped at
    // 127, and marked with bit 7 as set.
    if (hz > 20.0)
      instrument.m_filterCutoff =
          static_cast<std::uint8_t>(std::min<std::uint8_t>(sndFile.CutoffFromFrequency(hz), 127) | 0x80);
  }
  if (extension.flags & GT2InstrumentExtension::ResonanceGiven) {
    // A text value of 12 gives 63.5, rounded to 64 and stored as 0xC0.
    const double resonance = ParseDecimalField(extension.resonance, sizeof(extension.resonance)) * 5.2916667;
    const long value = std::lround(std::clamp(resonance, 0.0, 127.0));
    instrument.m_filterResonance = static_cast<std::uint8_t>(value | 0x80);
  }

  // Slots run volume, tone, panning, filter; more than four stored envelopes are not read.
  for (std::uint8_t slot = 0; slot < std::min<std::uint8_t>(extension.numEnvelopes, 4); slot++) {
    GT2PointEnvelope source;
    // Each record is read even when its slot is unused, so the next one starts at the right
    // offset.
    chunk.read_struct_partial(source);
    switch (slot) {
    case 0:
      if (record.volumeEnvelope == 0)
        break;
      ConvertPointEnvelope(source, instrument.m_volumeEnvelope, 0, 4096);
      // Without the fadeout flag the fadeout is 0; otherwise only the low 15 bits are kept.
      instrument.m_fadeOut = (source.flags & GT2PointEnvelope::Fadeout) ? (source.fadeout & 0x7FFFu) : 0u;
      break;
    case 1:
      if (record.toneEnvelope == 0)
        break;
      ConvertPointEnvelope(source, instrument.m_pitchEnvelope, -1616, 1616);
      if (source.flags & GT2PointEnvelope::Vibrato)
        PropagateEnvelopeVibrato(sndFile, number, source);
      break;
    case 2:
      if (record.panningEnvelope != 0)
        ConvertPointEnvelope(source, instrument.m_panningEnvelope, -128, 127);
      break;
    case 3:
      // The filter envelope shares the pitch envelope slot, so a tone envelope from slot 1 takes
      // priority; it also needs the filter switched on.
      if (record.filterEnvelope == 0 || !filterOn || instrument.m_pitchEnvelope.IsEnabled())
        break;
      ConvertPointEnvelope(source, instrument.m_pitchEnvelope, -1616, 1616);
      // Marks the pitch envelope as driving the filter rather than the pitch.
      instrument.m_pitchEnvelope.m_flags |= EnvelopeFilter;
      if (source.flags & GT2PointEnvelope::Vibrato)
        PropagateEnvelopeVibrato(sndFile, number, source);
      break;
    default: break;
    }
  }
}

void ReadGT2Instruments(CSoundFile& sndFile, const GT2Chunks& chunks) {
  // Each envelope kind's chunk list is gathered once and searched per instrument by number.
  const std::size_t maxPoints = sndFile.GetModSpecifications().envelopePointsMax;
  const auto volumeEnvelopes = chunks.get_all_chunks("VENV");
  const auto toneEnvelopes = chunks.get_all_chunks("TENV");
  const auto panningEnvelopes = chunks.get_all_chunks("PENV");
  for (zrk::IO::FileReader chunk : chunks.get_all_chunks("INST")) {
    GT2Instrument record;
    chunk.read_struct_partial(record);
    // Only type 0 instruments are loaded; other types are skipped.
    if (record.type != 0)
      continue;
    // A null slot skips the instrument, for example when its number cannot be taken.
    InstrumentRecord* instrument = sndFile.TakeInstrumentSlot(record.number);
    if (instrument == nullptr)
      continue;
    CopyFixedNameField(instrument->m_name, zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, record.name));
    instrument->m_midiPitchWheelDepth = 2;
    // A panning of 0 or below leaves the instrument without a set pan.
    if (record.panning > 0) {
      instrument->m_flags |= InstrumentSetPanning;
      instrument->m_pan = PanFrom12Bit(static_cast<std::uint32_t>(record.panning.get()));
    }
    for (int key = 0; key < kInstrumentKeys; key++) {
      const std::uint8_t sample = record.keyboard[key].sample;
      instrument->m_sampleMap[key] = sample;
      // Key 48 with transpose −12 maps to note 37; results stay within 1..NoteMax.
      instrument->m_noteMap[key] =
          static_cast<std::uint8_t>(std::clamp(key + 1 + record.keyboard[key].transpose, 1, int{NoteMax}));
      // Samples are already loaded at this point, so this writes the instrument's volume,
      // unscaled, into each mapped sample. An instrument read later overwrites the volume of a
      // sample they share.
      if (sample != 0 && sample <= sndFile.GetNumSamples())
        sndFile.m_Samples[sample].m_volume = record.volume;
    }
    // Defaults meaning no filter; the extension may overwrite them.
    instrument->m_filterCutoff = 0xFF;
    instrument->m_filterResonance = 0x80;
    // Only extension 0 uses envelope programs; any other value reads point lists from the rest of
    // the chunk.
    if (record.extension == 0) {
      instrument->m_fadeOut = 0;
      BuildProgramEnvelope(volumeEnvelopes, record.volumeEnvelope, GT2EnvelopeKind::Volume,
                           instrument->m_volumeEnvelope, maxPoints);
      BuildProgramEnvelope(panningEnvelopes, record.panningEnvelope, GT2EnvelopeKind::Panning,
                           instrument->m_panningEnvelope, maxPoints);
      BuildProgramEnvelope(toneEnvelopes, record.toneEnvelope, GT2EnvelopeKind::Tone, instrument->m_pitchEnvelope,
                           maxPoints);
    } else {
      ReadInstrumentExtension(sndFile, chunk, record, record.number, *instrument);
    }
  }
}

// --- samples ---------------------------------------------------------------------------------------

// What SAM2 and SAMP samples share: slot, reset, volume, pan, rate and finetune, name, length and loop.
template <typename Header>
SampleRecord& StartGT2Sample(CSoundFile& sndFile, const Header& header) {
  // Numbers outside 1..MaxSamples have been rejected by the callers' IsValid checks.
  const std::uint16_t number = header.number;
  // The sample count only grows, so chunks may arrive in any order.
  sndFile.m_nSamples = std::max(sndFile.m_nSamples, number);
  SampleRecord& sample = sndFile.m_Samples[number];
  sample.ResetForType(ModTypeIt);
  sample.SetCuePointsEvery64K();
  // A stored volume of 256 gives a global volume of 64.
  sample.m_globalVolume = static_cast<std::uint16_t>(header.volume / 4);
  if (header.panning > 0) {
    sample.m_flags |= SampleFlagPanning;
    sample.m_pan = PanFrom12Bit(static_cast<std::uint32_t>(header.panning.get()));
  }
  // halfRate 22050 gives 44100.
  sample.m_c5Rate = header.halfRate * 2u;
  if (const std::int16_t finetune = header.finetune; finetune != 0) {
    // The rate scales by finetune/96 octaves: 48 raises it half an octave, about 1.414 times.
    sample.ScaleRateByOctaves(finetune / 96.0);
    sample.m_finetune = static_cast<std::int8_t>(static_cast<std::uint8_t>(finetune * 16));
  }
  CopyFixedNameField(sndFile.m_szNames[number].data(), sndFile.m_szNames[number].size(),
                     zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, header.name));
  // Length and loop stay in the units stored; the SAMP reader halves them for 16-bit data.
  sample.m_length = header.length;
  sample.m_loopStart = header.loopStart;
  // The loop end is start plus length, so a zero loop length gives an empty loop.
  sample.m_loopEnd = header.loopStart + header.loopLength;
  return sample;
}

void ReadGT2Sample2(CSoundFile& sndFile, zrk::IO::FileReader chunk, LoadFlags loadFlags) {
  GT2Sample2 header;
  if (!chunk.read_struct(header) || !header.IsValid())
    return;
  SampleRecord& sample = StartGT2Sample(sndFile, header);
  // Any nonzero mode loops; bit 1 also makes it ping-pong.
  if (header.loopMode != 0) {
    sample.m_flags |= SampleFlagLoop;
    if (header.loopMode & 0x02)
      sample.m_flags |= SampleFlagPingPongLoop;
  }
  // Without sample loading, only the header fields above are applied.
  if (!(loadFlags & LoadSamples))
    return;
  char fileNameField[256] = {};
  // Names longer than 256 bytes are cut, which leaves the reader inside the name; the seek below
  // repositions it.
  const std::size_t fileNameLength = std::min<std::size_t>(header.fileNameLength, sizeof(fileNameField));
  chunk.read_raw(std::span<char>(fileNameField, fileNameLength));
  const std::string fileName =
      zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, fileNameField, fileNameLength);
  // The data offset counts the chunk header, which the chunk reader has already left behind.
  if (header.dataOffset < 8 || !chunk.seek(header.dataOffset - 8u))
    return;
  // Only storage 0 holds data here; storage 1 only produces the log warning below.
  if (header.storage == 0) {
    // Lengths are not halved here as in the SAMP reader; any bit depth other than 16 decodes as
    // 8-bit.
    const SampleDataFormat format(
        header.bits == 16 ? 16 : 8,
        header.channels == 1 ? SampleChannelLayout::Mono : SampleChannelLayout::StereoInterleaved,
        header.byteOrder == 0 ? SampleByteOrder::BigEndian : SampleByteOrder::LittleEndian, SampleEncoding::SignedPcm);
    format.DecodeInto(sample, chunk);
    CopyFixedNameField(sample.m_fileName, fileName);
  } else {
    sndFile.AddToLog(
        LogWarning, zrk::format_message("Loading external sample {} ('{}') failed: External samples are not supported.",
                                        header.number.get(), to_ustring(CharEncoding::UTF8, fileName)));
  }
}

void ReadGT2Sample(CSoundFile& sndFile, zrk::IO::FileReader chunk, LoadFlags loadFlags) {
  GT2Sample header;
  if (!chunk.read_struct(header) || !header.IsValid())
    return;
  SampleRecord& sample = StartGT2Sample(sndFile, header);
  // Only a value of exactly 16 stores byte lengths; halving turns them into frames, so 1000 bytes
  // become 500 frames.
  if (header.bits == 16) {
    sample.m_length /= 2;
    sample.m_loopStart /= 2;
    sample.m_loopEnd /= 2;
  }
  // Looping is inferred from the values, because this header has no loop flag.
  if (header.loopLength > 2 || header.loopStart != 0)
    sample.m_flags |= SampleFlagLoop;
  if (header.flags & GT2Sample::PingPong)
    sample.m_flags |= SampleFlagPingPongLoop;
  if (loadFlags & LoadSamples) {
    // Any depth other than 8 decodes as 16-bit, matching the frame-length case the field comment
    // describes.
    const SampleDataFormat format(
        header.bits == 8 ? 8 : 16,
        (header.flags & GT2Sample::Stereo) ? SampleChannelLayout::StereoInterleaved : SampleChannelLayout::Mono,
        SampleByteOrder::BigEndian, SampleEncoding::SignedPcm);
    format.DecodeInto(sample, chunk);
  }
}

// --- song-wide chunks ------------------------------------------------------------------------------

void ReadGT2Timing(CSoundFile& sndFile, zrk::IO::FileReader chunk) {
  struct {
    uint16be version;
    uint16be tempo;
    uint16be tempoFraction;  // 1/65536
    uint16be speed;
    uint16be beatDivisor;
    uint16be measureFactor;
  } timing;
  static_assert(sizeof(timing) == 12);
  chunk.read_struct_partial(timing);
  // Tempo is stored in units of 1/10000: tempo 125 with fraction 0x8000 gives 1250000 + 5000 =
  // 1255000, which is 125.5.
  sndFile.m_nDefaultTempo = std::clamp<std::uint32_t>(timing.tempo, 32, 999) * 10000u +
                            ((timing.tempoFraction * 10000u + 0x8000u) >> 16) % 10000u;
  sndFile.m_nDefaultSpeed = std::clamp<std::uint32_t>(timing.speed, 1, 255);
  // Divisor 4 gives 4 rows per beat and 3 gives 5; 0 counts as 1, giving 16.
  sndFile.m_nDefaultRowsPerBeat = 16u / std::clamp<std::uint32_t>(timing.beatDivisor, 1, 16);
  sndFile.m_nDefaultRowsPerMeasure =
      sndFile.m_nDefaultRowsPerBeat * std::clamp<std::uint32_t>(timing.measureFactor, 1, 16);
  // Only nonzero versions carry the slide word: 0 selects linear slides and any other value clears
  // them.
  if (timing.version != 0) {
    if (chunk.read_int_be<std::uint16_t>() == 0)
      sndFile.m_SongFlags |= SongLinearSlides;
    else
      sndFile.m_SongFlags &= ~SongLinearSlides;
  }
}

void ReadGT2Mixer(CSoundFile& sndFile, zrk::IO::FileReader chunk) {
  // Chunks shorter than the 56-byte head leave the mixer settings untouched.
  if (!chunk.can_read(56))
    return;
  std::array<std::uint8_t, 56> header{};
  chunk.read_raw(std::span<std::uint8_t>(header));
  const auto at = [&](std::size_t offset) {
    return static_cast<std::uint16_t>((header[offset] << 8) | header[offset + 1]);
  };
  // Both words must hold these exact values, or the chunk is ignored.
  if (at(34) != 4 || at(48) != 0x0101)
    return;
  // A value of 4096 gives 256; values above 0x4000 are capped, giving at most 1024.
  sndFile.m_nDefaultGlobalVolume = (std::min<std::uint32_t>(at(40), 0x4000) * 256u + 0x800u) / 4096u;
  // Each entry is 8 bytes: type, one skipped byte, track, volume and pan. Reading stops early when
  // fewer than 8 bytes remain.
  for (std::uint16_t i = 0; i < at(38) && chunk.can_read(8); i++) {
    const std::uint8_t type = chunk.read_int_be<std::uint8_t>();
    chunk.skip(1);
    const std::uint16_t track = chunk.read_int_be<std::uint16_t>();
    const std::uint16_t volume = chunk.read_int_be<std::uint16_t>();
    const std::uint16_t pan = chunk.read_int_be<std::uint16_t>();
    // Only type 0 entries for tracks below the channel count are applied.
    if (type != 0 || track >= sndFile.GetNumChannels())
      continue;
    ChannelSettings& settings = sndFile.m_ChannelSettings[track];
    settings.m_pan = PanFrom12Bit(pan);
    // A volume of 2048 gives 32 and 4096 gives 64.
    settings.m_volume = static_cast<std::uint8_t>((volume * 64u + 0x800u) / 4096u);
  }
}

void ReadGT2ChannelChunks(CSoundFile& sndFile, const GT2Chunks& chunks) {
  // The leading byte must be 0; at offset 2648 a 32-bit mask unmutes each channel whose bit is set
  // and mutes the rest, for channels 0..31 whatever the channel count.
  if (zrk::IO::FileReader tcn1 = chunks.get_chunk("TCN1");
      chunks.chunk_exists("TCN1") && tcn1.read_int_be<std::uint8_t>() == 0) {
    tcn1.seek(2648);
    const std::uint32_t mask = tcn1.read_int_be<std::uint32_t>();
    for (std::uint16_t chn = 0; chn < 32; chn++) {
      if (mask & (1u << chn))
        sndFile.m_ChannelSettings[chn].m_flags &= ~ChnMute;
      else
        sndFile.m_ChannelSettings[chn].m_flags |= ChnMute;
    }
  }
  if (chunks.chunk_exists("TCN2"))
    ReadGT2Timing(sndFile, chunks.get_chunk("TCN2"));
  // At most the PATS channel count is read; each value is capped at 4096 and divided by 64, so
  // 2000 gives 31.
  if (zrk::IO::FileReader tvol = chunks.get_chunk("TVOL"); tvol.can_read(2)) {
    const std::uint16_t count = std::min(tvol.read_int_be<std::uint16_t>(), sndFile.GetNumChannels());
    for (std::uint16_t chn = 0; chn < count; chn++)
      sndFile.m_ChannelSettings[chn].m_volume =
          static_cast<std::uint16_t>(std::min<std::uint16_t>(tvol.read_int_be<std::uint16_t>(), 4096) / 64);
  }
  // Runs last, so its channel volumes and pans override those from TVOL.
  ReadGT2Mixer(sndFile, chunks.get_chunk("MIXP"));
}

void ReadGT2TrackNames(CSoundFile& sndFile, zrk::IO::FileReader chunk) {
  const std::uint16_t count = chunk.read_int_be<std::uint16_t>();
  // Each entry is 36 bytes: type, track, then a 32-byte name; only type 0 names for existing
  // channels are kept.
  for (std::uint16_t i = 0; i < count && chunk.can_read(36); i++) {
    const std::uint16_t type = chunk.read_int_be<std::uint16_t>();
    const std::uint16_t track = chunk.read_int_be<std::uint16_t>();
    char name[32];
    chunk.read_struct(name);
    if (type == 0 && track < sndFile.GetNumChannels())
      CopyFixedNameField(sndFile.m_ChannelSettings[track].m_name,
                         zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, name));
  }
}

// --- patterns --------------------------------------------------------------------------------------

void ReadGT2Patterns(CSoundFile& sndFile, const GT2Chunks& chunks, int version, LoadFlags loadFlags) {
  const auto patternChunks = chunks.get_all_chunks("PATD");
  // The count follows the chunk count even when patterns are not loaded.
  sndFile.m_Patterns.SetCount(static_cast<std::uint16_t>(std::min<std::size_t>(patternChunks.size(), 0xFFFF)));
  if (!(loadFlags & LoadPatterns))
    return;
  // Per-channel last note and instrument, plus tempo and speed, are passed to the effect converter
  // across all patterns in chunk order, not play order.
  std::array<std::uint8_t, MaxPatternChannels> lastNote{}, lastInstrument{};
  std::uint32_t tempo = sndFile.m_nDefaultTempo, speed = sndFile.m_nDefaultSpeed;
  ShortenedPatterns shortened;
  for (zrk::IO::FileReader chunk : patternChunks) {
    GT2PatternHeader header;
    if (!chunk.read_struct(header))
      continue;
    const std::uint16_t tracks = header.numTracks;
    // A pattern without tracks stores no cells, however many rows it declares.
    const std::uint32_t rows = shortened.Keep(header.number, header.numRows, tracks == 0 ? 0 : header.numRows);
    // The size check is in 64 bits because 65535 rows × 65535 tracks × 5 bytes does not fit 32.
    // Coding versions 2 and up are skipped, as are patterns that cannot be inserted.
    if (!chunk.can_read(std::uint64_t{rows} * tracks * 5) || header.codingVersion >= 2 ||
        !sndFile.m_Patterns.Insert(header.number, rows))
      continue;
    Pattern& pattern = sndFile.m_Patterns[header.number];
    pattern.SetName(zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, header.name));
    for (std::uint32_t row = 0; row < rows; row++) {
      for (std::uint16_t track = 0; track < tracks; track++) {
        // Each cell is 5 bytes: note, instrument, effect, parameter and volume.
        std::array<std::uint8_t, 5> bytes{};
        chunk.read_raw(std::span<std::uint8_t>(bytes));
        PatternCell scratch;
        // Tracks beyond the channel count decode into scratch storage so that later cells stay
        // aligned.
        const bool kept = track < sndFile.GetNumChannels();
        PatternCell& cell = kept ? pattern.GetCell(row, track) : scratch;
        std::uint8_t scratchNote = 0, scratchInstrument = 0;
        std::uint8_t& note = kept ? lastNote[track] : scratchNote;
        std::uint8_t& instrument = kept ? lastInstrument[track] : scratchInstrument;
        // Notes 1..120 shift up by one, so 49 becomes 50; other values leave the note empty.
        if (bytes[0] >= 1 && bytes[0] <= 120) {
          cell.note = static_cast<std::uint8_t>(bytes[0] + 1);
          note = cell.note;
        }
        if (bytes[1] != 0) {
          cell.instr = bytes[1];
          instrument = bytes[1];
        }
        if (bytes[4] != 0) {
          cell.volcmd = VolumeEffectType::SetVolume;
          // Coding 0 divides by 4, so 0xFF gives 63; coding 1 subtracts 0x10, so 0x50 gives 0x40.
          cell.vol = static_cast<std::uint8_t>(header.codingVersion == 0 ? bytes[4] / 4 : bytes[4] - 0x10);
        }
        TranslateGraoumfEffect(sndFile, cell, bytes[2], bytes[3], version, note, instrument, tempo, speed);
      }
    }
  }
  shortened.Report(sndFile);
}

// A file that lacks every chunk of a kind the song names was cut before them: the patterns of the
// order list when there is no "PATD", the samples its instruments map (or, without instruments, its
// patterns play) when there is no sample chunk. Each is wanted past the end with its chunk header
// and the head of its record. The "ENDC" chunk the tracker writes last is no part of that: nothing
// counts it.
void NoteMissingGT2Chunks(const zrk::IO::FileReader& file, const CSoundFile& sndFile, const GT2Chunks& chunks) {
  // 8 bytes of chunk header, plus the 24-byte pattern header or the 56-byte sample header.
  constexpr std::uint64_t kChunkHead = 8, kSampleHead = 56;
  std::uint64_t missing = 0;
  if (!chunks.chunk_exists("PATD")) {
    // Sized for every 16-bit order value so that each one indexes it without a range check.
    std::vector<bool> named(0x10000, false);
    const OrderSequence& orders = sndFile.Order();
    for (std::uint32_t ord = 0; ord < orders.size(); ord++) {
      // Each distinct pattern below kOrderSkip counts once, as 32 bytes.
      if (orders[ord] < kOrderSkip && !named[orders[ord]]) {
        named[orders[ord]] = true;
        missing += kChunkHead + sizeof(GT2PatternHeader);
      }
    }
  }
  if (!chunks.chunk_exists("SAM2") && !chunks.chunk_exists("SAMP")) {
    std::bitset<256> named;
    if (sndFile.GetNumInstruments() == 0) {
      // Without instruments, the samples are the instrument numbers the patterns use.
      named = sndFile.m_Patterns.InstrumentsNamed();
    } else {
      // With instruments, the samples are the union of all keyboard maps.
      for (const auto& instrument : sndFile.m_Instruments) {
        for (std::size_t key = 0; instrument != nullptr && key < kInstrumentKeys; key++) {
          if (instrument->m_sampleMap[key] < named.size())
            named.set(instrument->m_sampleMap[key]);
        }
      }
    }
    // Sample 0 maps nothing, so it is never counted.
    named.reset(0);
    // Each sample counts 64 bytes: three patterns and two samples give 3 × 32 + 2 × 64 = 224.
    missing += named.count() * (kChunkHead + kSampleHead);
  }
  file.note_absent_bytes(missing);
}

}  // namespace

// The header record and its IsValid drive the shared probe.
HeaderProbeResult CSoundFile::ProbeGT2(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  return ProbeHeaderRecord<GT2FileHeader>(file, fileSize);
}

bool CSoundFile::ImportGT2(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  GT2FileHeader header;
  // Since 236 bytes were just read, this check makes the file reach at least 20 bytes past
  // headerSize, so the chunk seek below stays inside it.
  if (!file.read_struct(header) || !header.IsValid() || !file.can_read(header.BytesAfterHeader()))
    return false;
  // A header-only load stops after validation, before any state is reset.
  if (loadFlags == HeaderOnly)
    return true;

  InitializeForLoad(ModTypeZrkm);
  InitAllChannels();
  m_SongFlags |= SongStoredFlag | SongExtendedFilterRange;
  m_playBehaviour = DefaultCompatBehaviours(ModTypeIt);
  m_playBehaviour.set(CompatOffsetWithoutNote);
  // Only versions 6 and above stop an offset that points past the sample end.
  m_playBehaviour.set(CompatOffsetBeyondEndStops, header.version >= 6);

  FileHistoryEntry history;
  history.start.year = header.year;
  // Out-of-range month and day values are clamped so the date stays valid.
  history.start.month = std::clamp<int>(header.month, 1, 12);
  history.start.day = std::clamp<int>(header.day, 1, 31);
  m_FileHistory.push_back(history);

  // 32 channels is provisional: it sets the default global volume to 384 / 35 = 10, and PATS
  // replaces the count below.
  m_nChannels = 32;
  m_modFormat.tracker = zrk::ustring_bytes(to_ustring(
      CharEncoding::ASCII, zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, header.trackerName)));
  m_modFormat.typeLong =
      (header.version < 6 ? "Graoumf Tracker v" : "Graoumf Tracker 2 v") + std::to_string(header.version);
  m_modFormat.type = "gt2";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::ISO8859_1_NoC1);
  m_songName = zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, header.title);
  m_nSamplePreAmp = 256;
  // The tracker's default master level shares the headroom among the tracks.
  m_nDefaultGlobalVolume = 384u / (m_nChannels + 3u);

  // Older versions keep the song settings in the header; master volume 4095 gives 256.
  if (header.version < 6) {
    m_nDefaultSpeed = std::max<std::uint32_t>(header.speed, 1);
    m_nDefaultTempo = std::max<std::uint32_t>(header.tempo, 1) * 10000u;
    m_nDefaultGlobalVolume = std::min<std::uint32_t>(PanFrom12Bit(header.masterVolume), 256);
    // The pan words are read straight after the 236-byte header.
    const std::uint16_t pannings = std::min<std::uint16_t>(header.numPannings, MaxPatternChannels);
    for (std::uint16_t chn = 0; chn < pannings; chn++)
      m_ChannelSettings[chn].m_pan = std::min<std::uint16_t>(PanFrom12Bit(file.read_int_be<std::uint16_t>()), 256);
  }

  GT2Chunks chunks;
  if (file.seek(header.headerSize))
    chunks = zrk::IO::ChunkCursor::read_chunks<GT2ChunkHeader>(file, 1, GT2ChunkHeader::id_of("ENDC"));

  zrk::IO::FileReader pats = chunks.get_chunk("PATS");
  const std::uint16_t channels = pats.read_int_be<std::uint16_t>();
  // A count outside 1..MaxPatternChannels fails the whole load.
  if (channels < 1 || channels > MaxPatternChannels)
    return false;
  m_nChannels = channels;

  // A file without an order list is rejected.
  if (!chunks.chunk_exists("SONG"))
    return false;
  zrk::IO::FileReader song = chunks.get_chunk("SONG");
  const std::uint16_t numOrders = song.read_int_be<std::uint16_t>();
  Order().SetRestartPosition(song.read_int_be<std::uint16_t>());
  // The order count is capped by the words present: 100 orders with 40 bytes left reads 20.
  const std::uint16_t readable = static_cast<std::uint16_t>(std::min<std::uint64_t>(numOrders, song.bytes_left() / 2));
  Order().Resize(readable);
  for (std::uint16_t i = 0; i < readable; i++)
    Order()[i] = song.read_int_be<std::uint16_t>();

  // XCOM replaces the header comment only when it holds at least a length word and one byte.
  if (zrk::IO::FileReader xcom = chunks.get_chunk("XCOM"); xcom.can_read(3)) {
    const std::uint16_t length = xcom.read_int_be<std::uint16_t>();
    m_songMessage.LoadTextFromFile(xcom, length, SongLineEnding::AutoDetect);
  } else {
    std::string_view comment(header.comment, sizeof(header.comment));
    comment = comment.substr(0, comment.find_last_not_of(' ') + 1);  // npos + 1 == 0: all spaces
    m_songMessage.LoadText(comment.data(), comment.size(), SongLineEnding::AutoDetect);
  }

  // Channel chunks run after PATS has set the channel count, which bounds them.
  ReadGT2ChannelChunks(*this, chunks);
  for (const zrk::IO::FileReader& chunk : chunks.get_all_chunks("SAM2"))
    ReadGT2Sample2(*this, chunk, loadFlags);
  for (const zrk::IO::FileReader& chunk : chunks.get_all_chunks("SAMP"))
    ReadGT2Sample(*this, chunk, loadFlags);
  // Instruments follow the samples because they write sample volumes and check the sample count.
  ReadGT2Instruments(*this, chunks);
  ReadGT2Patterns(*this, chunks, header.version, loadFlags);
  // Runs after patterns and instruments are built, because it reads both.
  NoteMissingGT2Chunks(file, *this, chunks);
  ReadGT2TrackNames(*this, chunks.get_chunk("TNAM"));
  return true;
}

}  // namespace Korvane
