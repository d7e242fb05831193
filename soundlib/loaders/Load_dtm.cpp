// The probe and reader of Digital Tracker and Digital Home Studio modules: a big-endian chunked
// format with three pattern encodings (ProTracker cells, the "2.04" packed cells and the "2.06"
// per-channel event streams timed in ticks), fractional tempo, panning in degrees and, in one
// variant, instruments with volume envelopes. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "soundlib/samples/ITTools.hpp"
#include "soundlib/model/ModCommands.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/io_read/chunkreader.hpp"
#include "zrk/format/format_message.hpp"
#include "zrk/string/charset.hpp"

namespace Korvane {

namespace {

// Packs four characters big-endian, with the first character in the top byte, so "2.04" equals the
// 32-bit value that ImportDTM reads from the "PATT" chunk.
constexpr std::uint32_t FourCC(const char (&id)[5]) {
  return (std::uint32_t(std::uint8_t(id[0])) << 24) | (std::uint32_t(std::uint8_t(id[1])) << 16) |
         (std::uint32_t(std::uint8_t(id[2])) << 8) | std::uint8_t(id[3]);
}

// The ProTracker cell format is marked by a zero where the other two formats store a
// four-character tag.
constexpr std::uint32_t kFormatProTracker = 0;
constexpr std::uint32_t kFormat204 = FourCC("2.04");
constexpr std::uint32_t kFormat206 = FourCC("2.06");

// The fixed head; numbers are big-endian.
struct DTMFileHeader {
  // headerSize counts the bytes after the first eight: the chunk list begins at 8 + headerSize,
  // and everything after the 14 fixed bytes is the song title.
  std::uint32_t headerSize = 0;
  std::uint16_t type = 0;
  // Zero selects Amiga panning in ApplyDTMHeader; no other value is tested.
  std::uint8_t stereoMode = 0;
  std::uint16_t speed = 0, tempo = 0;
  // Used only by ProTracker-format files, and only when it is nonzero.
  std::uint32_t forcedSampleRate = 0;

  // Parses the 22 stored bytes; false unless they are a DTM head.
  bool Parse(const std::array<std::uint8_t, 22>& b) {
    const auto be16 = [&b](std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); };
    const auto be32 = [&b](std::size_t at) {
      return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
             b[at + 3];
    };
    // The four-byte magic "D.T." at the start of the file.
    if (b[0] != 'D' || b[1] != '.' || b[2] != 'T' || b[3] != '.')
      return false;
    headerSize = be32(4);
    type = be16(8);
    stereoMode = b[10];
    speed = be16(14);
    tempo = be16(16);
    forcedSampleRate = be32(18);
    // The fields are filled even when this returns false. The 14..256 bound keeps the title
    // length, headerSize - 14, between 0 and 242.
    return headerSize >= 14 && headerSize <= 256 && type == 0;
  }
};

using DTMChunks = zrk::IO::ChunkIndex<zrk::IO::ChunkHeaderBE>;

// Reads characters up to and including a NUL, or to the end.
void ReadDTMNulString(zrk::IO::FileReader& file, std::string& text) {
  text.clear();
  // Stops at end of data when no NUL is present; a NUL that ends the string is consumed. There is
  // no length limit.
  while (file.can_read(1)) {
    const char c = static_cast<char>(file.read_int_le<std::uint8_t>());
    if (c == 0)
      break;
    text.push_back(c);
  }
}

// The tracker's own readings of a few MOD commands.
void FixDTMEffect(PatternCell& cell) {
  // A pitch slide with a zero parameter is removed instead of being kept.
  if ((cell.command == EffectType::PitchSlideUp || cell.command == EffectType::PitchSlideDown) && cell.param == 0) {
    cell.command = EffectType::None;
  } else if (cell.command == EffectType::SlideToNoteAndVolumeSlide ||
             cell.command == EffectType::VibratoAndVolumeSlide || cell.command == EffectType::VolumeSlide) {
    // When both nibbles are set, only the upward slide is kept: 0x35 becomes 0x30. A zero
    // parameter removes the command.
    if (cell.param > 15)
      cell.param &= 0xF0;
    else if (cell.param == 0)
      cell.command = EffectType::None;
  }
}

// Cells are stored row by row, four bytes per channel. Both encodings end as a MOD command and
// parameter before the tracker-specific fixes are applied.
void ReadDTMCellPattern(zrk::IO::FileReader& data, Pattern& pattern, std::uint16_t channels, bool packed204) {
  for (std::uint32_t row = 0; row < pattern.GetNumRows(); row++) {
    for (std::uint16_t chn = 0; chn < channels; chn++) {
      std::array<std::uint8_t, 4> b{};
      data.read_struct(b);
      PatternCell& cell = pattern.GetCell(row, chn);
      std::uint8_t command, param;
      if (!packed204) {
        // The four bytes are packed little-endian into one word. DecodeMODCell fills the cell and
        // returns the effect as a command/parameter pair.
        const auto effect = DecodeMODCell(b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24), cell);
        // Bits 4 and 5 of the first byte are merged into the instrument number unshifted.
        cell.instr |= b[0] & 0x30;
        command = effect.first;
        param = effect.second;
      } else {
        // The high nibble is the octave and the low nibble the semitone: 0x25 gives 2*12 + 12 + 5
        // = 41. Zero and values from 0x80 up leave the note empty.
        if (b[0] > 0 && b[0] < 0x80)
          cell.note = static_cast<std::uint8_t>((b[0] >> 4) * 12 + 12 + (b[0] & 0x0F));
        // Volume is the top six bits, stored plus one so that zero means no volume: b[1] = 0x41
        // gives 16, which becomes volume 15.
        if (b[1] >> 2) {
          cell.volcmd = VolumeEffectType::SetVolume;
          cell.vol = static_cast<std::uint8_t>((b[1] >> 2) - 1);
        }
        // The six-bit instrument takes its high two bits from b[1] and its low four from b[2]'s
        // top nibble: b[1] = 0x01, b[2] = 0x3C gives instrument 16 + 3 = 19 and command 0xC.
        cell.instr = static_cast<std::uint8_t>(((b[1] & 3) << 4) + (b[2] >> 4));
        command = b[2] & 0x0F;
        param = b[3];
      }
      TranslateMODEffect(cell, command, param);
      FixDTMEffect(cell);
    }
  }
}

// Each channel has its own event stream. An event's row is ticks / speed, and the remainder
// becomes a note delay or a delayed cut.
void ReadDTMEventPattern(zrk::IO::FileReader& data, Pattern& pattern, std::uint16_t channels, std::uint32_t speed) {
  // Skips four bytes before the per-channel streams; their contents are not read.
  data.skip(4);
  for (std::uint16_t chn = 0; chn < channels; chn++) {
    const std::uint16_t size = data.read_int_be<std::uint16_t>();
    // Streams are padded to an even length: a size of 5 takes 6 bytes.
    zrk::IO::FileReader events = data.read_chunk((size + 1u) & ~1u);
    std::uint32_t ticks = 0;
    while (events.can_read(6)) {
      // The position is computed before this event's delta is added, so each delta times the
      // following event. At speed 6 and 14 ticks, the event lands on row 2 with delay 2.
      const std::uint32_t row = ticks / speed, delay = ticks % speed;
      // Events past the last row end this channel's stream.
      if (row >= pattern.GetNumRows())
        break;
      std::array<std::uint8_t, 6> e{};
      events.read_struct(e);
      std::uint32_t delta = e[5];
      // A set high bit makes a 15-bit delta with a second byte: 0x81 followed by 0x20 gives 0x120,
      // which is 288 ticks.
      if (delta & 0x80)
        delta = ((delta & 0x7F) << 8) | events.read_int_le<std::uint8_t>();
      ticks += delta;
      PatternCell& cell = pattern.GetCell(row, chn);
      // The delay must fit the single nibble of EDx/ECx, and speed can be larger than 16.
      const std::uint8_t delayParam = static_cast<std::uint8_t>(std::min(delay, 15u));
      if (e[0] >= 1 && e[0] <= 96) {
        // Notes 1..96 are shifted up by 13.
        cell.note = static_cast<std::uint8_t>(e[0] + 13);
        if (delay)
          TranslateMODEffect(cell, 0x0E, static_cast<std::uint8_t>(0xD0 | delayParam));
      } else if (e[0] & 0x80) {
        if (delay)
          TranslateMODEffect(cell, 0x0E, static_cast<std::uint8_t>(0xC0 | delayParam));
        else
          cell.note = NoteCut;
      }
      if (e[1]) {
        cell.volcmd = VolumeEffectType::SetVolume;
        // Event volumes are clamped to 64.
        cell.vol = std::min<std::uint8_t>(e[1], 64);
      }
      if (e[2])
        cell.instr = e[2];
      // The event's own effect is translated only when its command or parameter is nonzero.
      if (e[3] || e[4])
        TranslateMODEffect(cell, e[3], e[4]);
    }
  }
}

// The instrument records after the samples: auto-vibrato, fade-out and a volume envelope each.
void ReadDTMInstruments(CSoundFile& sndFile, zrk::IO::FileReader& data, zrk::IO::FileReader envelopes) {
  // Instrument numbers must address an existing sample and stay below 255.
  const std::uint16_t instruments = std::min<std::uint16_t>(sndFile.m_nSamples, 255);
  // Each 15-byte record holds the sample index in bytes 0-1, the envelope number in 3, the sustain
  // point in 4, fade-out in 5-6, and vibrato rate and depth in 7-8.
  while (data.can_read(15)) {
    std::array<std::uint8_t, 15> r{};
    data.read_struct(r);
    const std::uint16_t index = static_cast<std::uint16_t>((r[0] << 8) | r[1]);
    // Records for unknown samples are still consumed, so the following records stay aligned.
    if (index >= instruments)
      continue;
    // Record indexes are zero-based and sample slots one-based.
    SampleRecord& sample = sndFile.m_Samples[index + 1];
    sample.m_vibratoSweep = 0xFF;
    sample.m_vibratoRate = r[7];
    sample.m_vibratoDepth = r[8];
    // The instrument gets the same number as its sample. A null slot skips the rest of the record.
    InstrumentRecord* instrument =
        sndFile.TakeInstrumentSlot(static_cast<std::uint16_t>(index + 1), static_cast<std::uint16_t>(index + 1));
    if (instrument == nullptr)
      continue;
    // Fade-out is clamped to 0xFFF.
    instrument->m_fadeOut = std::min<std::uint32_t>(static_cast<std::uint32_t>((r[5] << 8) | r[6]), 0xFFF);
    const std::uint8_t envelope = r[3], sustain = r[4];
    // 0xFF means no envelope. Each "IENV" entry is 34 bytes (a 16-bit count plus 16 two-byte
    // points) after a 2-byte head, so entry 3 starts at byte 104. A failed seek leaves the
    // envelope off.
    if (envelope == 0xFF || !envelopes.seek(std::uint64_t{envelope} * 34 + 2))
      continue;
    Envelope& volume = instrument->m_volumeEnvelope;
    volume.m_flags = EnvelopeEnabled;
    // At most 16 points are read, matching the 34-byte entry size.
    const std::uint16_t points = std::min<std::uint16_t>(envelopes.read_int_be<std::uint16_t>(), 16);
    volume.m_points.clear();
    for (std::uint16_t p = 0; p < points; p++) {
      // The file stores each point's value before its tick; the stored point takes the tick first.
      const std::uint8_t value = envelopes.read_int_le<std::uint8_t>();
      const std::uint8_t tick = envelopes.read_int_le<std::uint8_t>();
      volume.m_points.push_back({tick, std::min<std::uint8_t>(value, 64)});
    }
    // 0xFF means no sustain. Otherwise the sustain is a single point.
    if (sustain != 0xFF) {
      volume.m_flags |= EnvelopeSustain;
      volume.m_sustainStart = volume.m_sustainEnd = sustain;
    }
    // A loop is set on the last point alone, whenever any points were read.
    if (!volume.m_points.empty()) {
      volume.m_flags |= EnvelopeLoop;
      volume.m_loopStart = volume.m_loopEnd = static_cast<std::uint8_t>(volume.m_points.size() - 1);
    }
  }
}

// The module settings the head carries, then the title after it.
void ApplyDTMHeader(CSoundFile& sndFile, zrk::IO::FileReader& file, const DTMFileHeader& header) {
  // InitializeForLoad runs first so that the settings applied below are not reset afterwards.
  sndFile.InitializeForLoad(ModTypeDtm);
  sndFile.InitAllChannels();
  sndFile.m_SongFlags |= SongItOldEffects | SongItCompatibleGxx;
  sndFile.m_playBehaviour.reset(CompatOscillatorStepTimesFour);
  if (header.tempo)
    sndFile.m_nDefaultTempo = header.tempo * 10000u;
  if (header.speed)
    sndFile.m_nDefaultSpeed = header.speed;
  if (header.stereoMode == 0)
    sndFile.ApplyAmigaPanning(true);
  // The file is positioned at byte 22 after the head. The title takes headerSize - 14 bytes; a
  // short read keeps what was read, and the name is cut at its first NUL.
  std::vector<char> title(header.headerSize - 14);
  const auto titleRead = file.read_raw(title);
  sndFile.m_songName.assign(titleRead.begin(), titleRead.end());
  sndFile.m_songName = sndFile.m_songName.substr(0, sndFile.m_songName.find('\0'));
}

// Every chunk from after the head to the end of the file, in file order.
DTMChunks ReadDTMChunks(zrk::IO::FileReader& file, const DTMFileHeader& header) {
  // Chunks start right after the title, at 8 + headerSize.
  file.seek(8 + std::uint64_t{header.headerSize});
  return zrk::IO::ChunkCursor::read_chunks<zrk::IO::ChunkHeaderBE>(file, 1);
}

// "S.Q.": the order list and its restart position.
void ReadDTMOrders(CSoundFile& sndFile, zrk::IO::FileReader data) {
  // Layout: entry count, restart position, four skipped bytes, then one pattern byte per entry.
  // When the entries are cut short, the order list is left untouched but the restart position is
  // still set.
  const std::uint16_t count = data.read_int_be<std::uint16_t>();
  const std::uint16_t restart = data.read_int_be<std::uint16_t>();
  data.skip(4);
  if (data.can_read(count)) {
    sndFile.Order().Resize(count);
    for (std::uint16_t i = 0; i < count; i++)
      sndFile.Order()[i] = data.read_int_le<std::uint8_t>();
  }
  sndFile.Order().SetRestartPosition(restart);
}

// "SV19": the tempo fraction, channel panning in degrees, global and channel volumes.
void ReadDTMSongSettings(CSoundFile& sndFile, zrk::IO::FileReader data) {
  data.skip(2);
  // The 32-bit fraction is divided by 2^32 to give a value in [0, 1): 0x80000000 adds 0.5, so a
  // tempo of 125 becomes 1255000.
  const double fraction = data.read_int_be<std::uint32_t>() / 4294967296.0;
  const double tempo = std::round((fraction + sndFile.m_nDefaultTempo / 10000.0) * 10000.0);
  // The rounded tempo is clamped into the uint32 range.
  sndFile.m_nDefaultTempo = tempo <= 0 ? 0 : tempo >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(tempo);
  for (std::uint16_t chn = 0; chn < 32; chn++) {
    // Degrees 0..180 with 90 at centre map onto 0..256. Integer division truncates: 0 gives 1, 90
    // gives 128, and 180 gives 256.
    const int position = std::min<int>(data.read_int_be<std::uint16_t>(), 180);
    sndFile.m_ChannelSettings[chn].m_pan = static_cast<std::uint16_t>(((position - 90) * 128 + 45) / 90 + 128);
  }
  data.skip(16);
  if (data.can_read(2))
    sndFile.m_nDefaultGlobalVolume = std::min<std::uint32_t>(data.read_int_be<std::uint16_t>(), 256);
  data.skip(128);
  // Channel volumes are applied only when all 32 values are present. Each value is clamped to 128
  // and halved to 0..64, and the sample pre-amp is doubled alongside.
  if (data.can_read(64)) {
    for (std::uint16_t chn = 0; chn < 32; chn++)
      sndFile.m_ChannelSettings[chn].m_volume =
          static_cast<std::uint16_t>(std::min<std::uint16_t>(data.read_int_be<std::uint16_t>(), 128) / 2);
    sndFile.m_nSamplePreAmp *= 2;
  }
}

// "TEXT": the song message after a 12-byte head and its optional padding byte.
void ReadDTMMessage(CSoundFile& sndFile, zrk::IO::FileReader data) {
  // When the last two bytes of the 12-byte head are both 0xFF, one padding byte is skipped. The
  // rest of the chunk is the message, with CRLF line endings.
  std::array<std::uint8_t, 12> head{};
  data.read_struct(head);
  if (head[10] == 0xFF && head[11] == 0xFF)
    data.skip(1);
  sndFile.m_songMessage.LoadTextFromFile(data, data.bytes_left(), SongLineEnding::CRLF);
}

// One 50-byte sample record into a sample slot and its name.
void ConvertDTMSampleRecord(CSoundFile& sndFile, std::uint32_t smp, const std::array<std::uint8_t, 50>& r,
                            const DTMFileHeader& header, std::uint32_t patternFormat) {
  // Record layout: length at 4, finetune at 8, volume at 9, loop start at 10, loop length at 14,
  // name at 18 (22 bytes), stereo flag at 40, bit depth at 41, MIDI note at 42, and rate at 46.
  const auto be32 = [&r](std::size_t at) {
    return (std::uint32_t{r[at]} << 24) | (std::uint32_t{r[at + 1]} << 16) | (std::uint32_t{r[at + 2]} << 8) |
           r[at + 3];
  };
  SampleRecord& sample = sndFile.m_Samples[smp];
  sample.ResetForType(ModTypeDtm);
  sample.m_length = be32(4);
  sample.m_loopStart = be32(10);
  // Loop end is start plus length, computed in 64 bits and capped at 0xFFFFFFFF.
  sample.m_loopEnd =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{sample.m_loopStart} + be32(14), 0xFFFFFFFF));
  sample.m_c5Rate =
      (header.forcedSampleRate != 0 && patternFormat == kFormatProTracker) ? header.forcedSampleRate : be32(46);
  // The finetune nibble becomes a signed high nibble, in steps of 1/8 semitone: 0x07 gives 112 and
  // 0x0F gives -16, each out of 128 per semitone.
  int fine = static_cast<std::int8_t>(static_cast<std::uint8_t>((r[8] & 0x0F) << 4));
  const std::uint16_t midiNote = static_cast<std::uint16_t>((r[42] << 8) | r[43]);
  // In "2.06", the MIDI note shifts pitch by 128 per semitone away from 48: note 60 adds -1536,
  // which is one octave down.
  if (patternFormat == kFormat206 && midiNote != 0 && midiNote != 48)
    fine += (48 - midiNote) * 128;
  // 1536 is 12 semitones of 128, so fine / 1536 is a count of octaves.
  sample.ScaleRateByOctaves(fine / 1536.0);
  // Volume 0..64 is scaled by 4 to 0..256.
  sample.m_volume = static_cast<std::uint16_t>(std::min<std::uint8_t>(r[9], 64) * 4);
  // The stored counts are bytes, so stereo halves them. With 16 bits below they are halved again,
  // giving a quarter for 16-bit stereo.
  if (r[40] & 1) {
    sample.m_flags |= SampleFlagStereo;
    sample.m_length /= 2;
    sample.m_loopStart /= 2;
    sample.m_loopEnd /= 2;
  }
  if (r[41] > 8) {
    sample.m_flags |= SampleFlag16Bit;
    sample.m_length /= 2;
    sample.m_loopStart /= 2;
    sample.m_loopEnd /= 2;
  }
  // A loop needs its end more than one frame past its start; otherwise both points are zeroed. The
  // 64-bit add avoids overflow.
  if (sample.m_loopStart + 1ull < sample.m_loopEnd)
    sample.m_flags |= SampleFlagLoop;
  else
    sample.m_loopStart = sample.m_loopEnd = 0;
  // The name is up to 22 bytes and stops at the first NUL.
  CopyFixedNameField(
      sndFile.m_szNames[smp].data(), sndFile.m_szNames[smp].size(),
      std::string(reinterpret_cast<const char*>(&r[18]), strnlen(reinterpret_cast<const char*>(&r[18]), 22)));
}

// "INST": the sample records, then the instrument records when the value 4 follows them. Returns the
// slots the records fill.
std::vector<std::uint16_t> ReadDTMSamples(CSoundFile& sndFile, const DTMChunks& chunks, zrk::IO::FileReader data,
                                          const DTMFileHeader& header, std::uint32_t patternFormat) {
  std::vector<std::uint16_t> filled;
  // The top bit means each record is preceded by a 16-bit zero-based slot index, making the
  // records 52 bytes instead of 50.
  const std::uint16_t stored = data.read_int_be<std::uint16_t>();
  const bool indexed = (stored & 0x8000) != 0;
  const std::uint16_t count = stored & 0x7FFF;
  // Records are read only when the count is below 4000 and all of them are present; otherwise no
  // samples are set.
  if (count < 4000 && data.can_read(std::uint64_t{count} * (indexed ? 52 : 50))) {
    for (std::uint16_t i = 0; i < count; i++) {
      const std::uint32_t smp = indexed ? data.read_int_be<std::uint16_t>() + 1u : i + 1u;
      std::array<std::uint8_t, 50> r{};
      data.read_struct(r);
      // A record for a slot out of range is consumed but ignored.
      if (smp < 1 || smp > MaxSamples)
        continue;
      // m_nSamples grows to the highest slot filled.
      sndFile.m_nSamples = std::max(sndFile.m_nSamples, static_cast<std::uint16_t>(smp));
      ConvertDTMSampleRecord(sndFile, smp, r, header, patternFormat);
      filled.push_back(static_cast<std::uint16_t>(smp));
    }
  }
  // A 16-bit 4 after the sample records introduces the instrument records. Envelopes come from the
  // "IENV" chunk.
  if (data.can_read(2) && data.read_int_be<std::uint16_t>() == 4) {
    ReadDTMInstruments(sndFile, data, chunks.get_chunk("IENV"));
  }
  // Slots are listed in record order, and an indexed file can list a slot twice.
  return filled;
}

// Digital Tracker writes a "DAPT" chunk for each pattern "PATT" counts and a "DAIT" chunk for each
// sample record, empty samples included. A file with fewer was cut before them: each missing chunk
// is wanted past the end with its header, its pattern head and its sample's data.
void NoteMissingDTMChunks(const zrk::IO::FileReader& file, const CSoundFile& sndFile, const DTMChunks& chunks,
                          std::uint16_t patternCount, const std::vector<std::uint16_t>& samples) {
  // Sample sizes come from the records, so this must run after ReadDTMSamples. The absent bytes
  // are reported to the reader rather than failing the load.
  constexpr std::uint64_t kChunkHead = 8, kPatternHead = 8, kSampleHead = 2;
  std::uint64_t missing = 0;
  const std::size_t patterns = chunks.get_all_chunks("DAPT").size();
  // For example, a "PATT" count of 10 with 7 "DAPT" chunks adds 3 * 16 = 48 bytes.
  if (patterns < patternCount)
    missing += (patternCount - patterns) * (kChunkHead + kPatternHead);
  // Indexed by one-based slot, with entry 0 unused.
  std::vector<bool> stored(sndFile.m_nSamples + 1u, false);
  for (zrk::IO::FileReader data : chunks.get_all_chunks("DAIT")) {
    const std::uint16_t index = data.read_int_be<std::uint16_t>();
    // Uses the same zero-based range test as ReadDTMSampleData, so the slots counted as present
    // are exactly those that would be decoded.
    if (index < sndFile.m_nSamples)
      stored[index + 1u] = true;
  }
  for (std::uint16_t smp : samples) {
    if (!stored[smp]) {
      stored[smp] = true;  // an indexed record may fill a slot twice
      missing += kChunkHead + kSampleHead + sndFile.m_Samples[smp].DataSizeBytes();
    }
  }
  file.note_absent_bytes(missing);
}

// Every "DAPT" chunk is one pattern in the file's pattern format.
void ReadDTMPatterns(CSoundFile& sndFile, const DTMChunks& chunks, std::uint32_t patternFormat,
                     std::uint16_t channels) {
  // "2.06" patterns store their rows in ticks.
  const std::uint32_t speed = std::max<std::uint32_t>(sndFile.m_nDefaultSpeed, 1);
  // Speed is at least 1, which keeps the tick divisions from dividing by zero.
  for (zrk::IO::FileReader data : chunks.get_all_chunks("DAPT")) {
    // Chunk layout: four skipped bytes, a pattern index, a row count, then the pattern data.
    data.skip(4);
    const std::uint16_t index = data.read_int_be<std::uint16_t>();
    std::uint32_t rows = data.read_int_be<std::uint16_t>();
    // "2.06" row counts are given in ticks: 384 ticks at speed 6 gives 64 rows.
    if (patternFormat == kFormat206)
      rows /= speed;
    // Indexes from 256 up, and indexes whose insert fails, skip the chunk.
    if (index >= 256 || !sndFile.m_Patterns.Insert(index, rows))
      continue;
    if (patternFormat == kFormat206)
      ReadDTMEventPattern(data, sndFile.m_Patterns[index], channels, speed);
    else
      ReadDTMCellPattern(data, sndFile.m_Patterns[index], channels, patternFormat == kFormat204);
  }
}

// "PATN" and "TRKN": pattern names and channel names, one NUL-terminated string each.
void ReadDTMNames(CSoundFile& sndFile, const DTMChunks& chunks, std::uint16_t channels) {
  if (chunks.chunk_exists("PATN")) {
    zrk::IO::FileReader data = chunks.get_chunk("PATN");
    // Names are handed out in pattern-number order. Invalid pattern slots consume no string, so
    // names go only to patterns that exist.
    for (std::uint16_t pat = 0; pat < sndFile.m_Patterns.Size() && data.can_read(1); pat++) {
      if (!sndFile.m_Patterns.IsValidIndex(pat))
        continue;
      std::string name;
      ReadDTMNulString(data, name);
      sndFile.m_Patterns[pat].SetName(name);
    }
  }
  if (chunks.chunk_exists("TRKN")) {
    zrk::IO::FileReader data = chunks.get_chunk("TRKN");
    // No more channel names are read than there are channels.
    for (std::uint16_t chn = 0; chn < channels && data.can_read(1); chn++) {
      std::string name;
      ReadDTMNulString(data, name);
      CopyFixedNameField(sndFile.m_ChannelSettings[chn].m_name, name);
    }
  }
}

// Every "DAIT" chunk holds one sample's data, big-endian signed PCM.
void ReadDTMSampleData(CSoundFile& sndFile, const DTMChunks& chunks) {
  // The zero-based index selects slot index + 1. The bit depth and channel layout come from the
  // flags ConvertDTMSampleRecord set, so "INST" must be read before this runs.
  for (zrk::IO::FileReader data : chunks.get_all_chunks("DAIT")) {
    const std::uint16_t index = data.read_int_be<std::uint16_t>();
    if (index >= sndFile.m_nSamples)
      continue;
    SampleRecord& sample = sndFile.m_Samples[index + 1];
    const SampleDataFormat format(
        (sample.m_flags & SampleFlag16Bit) ? 16 : 8,
        (sample.m_flags & SampleFlagStereo) ? SampleChannelLayout::StereoInterleaved : SampleChannelLayout::Mono,
        SampleByteOrder::BigEndian, SampleEncoding::SignedPcm);
    format.DecodeInto(sample, data);
  }
}

// The tracker name follows the pattern format and the "VERS" chunk.
void SetDTMFormatInfo(CSoundFile& sndFile, const DTMChunks& chunks, std::uint32_t patternFormat) {
  // "2.06" files name Digital Home Studio and ignore "VERS".
  if (patternFormat == kFormat206) {
    sndFile.m_modFormat.tracker = "Digital Home Studio";
  } else if (chunks.chunk_exists("VERS")) {
    zrk::IO::FileReader data = chunks.get_chunk("VERS");
    // The low nibble is the minor version and the rest the major: 0x21 gives "Digital Tracker
    // 2.1".
    const std::uint32_t version = data.read_int_be<std::uint32_t>();
    sndFile.m_modFormat.tracker =
        zrk::ustring_bytes(zrk::format_message("Digital Tracker {}.{}", version >> 4, version & 0x0F));
  } else {
    sndFile.m_modFormat.tracker = "Digital Tracker";
  }
  sndFile.m_modFormat.typeLong = "Digital Tracker";
  sndFile.m_modFormat.type = "dtm";
  sndFile.m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::Amiga_NoC1);
}

}  // namespace

// A match needs only the 22 head bytes to parse; fewer bytes asks for more data. fileSize is not
// used.
HeaderProbeResult CSoundFile::ProbeDTM(zrk::IO::MemoryReader file, const std::uint64_t* fileSize) {
  (void)fileSize;
  std::array<std::uint8_t, 22> bytes{};
  if (!file.read_struct(bytes))
    return ProbeNeedMoreData;
  DTMFileHeader header;
  return header.Parse(bytes) ? ProbeMatch : ProbeNoMatch;
}

// The order matters. The head's tempo comes before "SV19" adds its fraction, "INST" sets sample
// sizes and flags before the missing-chunk count and the data decode, and patterns exist before
// their names are read.
bool CSoundFile::ImportDTM(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  std::array<std::uint8_t, 22> bytes{};
  DTMFileHeader header;
  if (!file.read_struct(bytes) || !header.Parse(bytes))
    return false;
  // A header-only load succeeds without applying anything to the module.
  if (loadFlags == HeaderOnly)
    return true;

  ApplyDTMHeader(*this, file, header);
  const DTMChunks chunks = ReadDTMChunks(file, header);
  if (chunks.chunk_exists("S.Q."))
    ReadDTMOrders(*this, chunks.get_chunk("S.Q."));

  // Without "PATT" the load fails, even though the head and order list are already applied.
  if (!chunks.chunk_exists("PATT"))
    return false;
  zrk::IO::FileReader pattData = chunks.get_chunk("PATT");
  const std::uint16_t channels = pattData.read_int_be<std::uint16_t>();
  const std::uint16_t patternCount = pattData.read_int_be<std::uint16_t>();
  const std::uint32_t patternFormat = pattData.read_int_be<std::uint32_t>();
  // Accepts 1 to 32 channels and only the three known pattern formats; "SV19" always fills 32
  // channel settings.
  if (channels < 1 || channels > 32 ||
      (patternFormat != kFormatProTracker && patternFormat != kFormat204 && patternFormat != kFormat206))
    return false;
  m_nChannels = channels;
  // The pattern count is set before any "DAPT" chunk is inserted.
  m_Patterns.SetCount(patternCount);

  if (chunks.chunk_exists("SV19"))
    ReadDTMSongSettings(*this, chunks.get_chunk("SV19"));
  if (chunks.chunk_exists("TEXT"))
    ReadDTMMessage(*this, chunks.get_chunk("TEXT"));
  std::vector<std::uint16_t> samples;
  if (chunks.chunk_exists("INST"))
    samples = ReadDTMSamples(*this, chunks, chunks.get_chunk("INST"), header, patternFormat);
  NoteMissingDTMChunks(file, *this, chunks, patternCount, samples);
  if (loadFlags & LoadPatterns)
    ReadDTMPatterns(*this, chunks, patternFormat, channels);
  ReadDTMNames(*this, chunks, channels);
  if (loadFlags & LoadSamples)
    ReadDTMSampleData(*this, chunks);
  SetDTMFormatInfo(*this, chunks, patternFormat);
  return true;
}

}  // namespace Korvane
