// The probe and reader of DigiBooster Pro modules: big-endian chunks holding several songs (one order
// list each), instruments with envelopes, two effect columns per cell and an echo that becomes a mix
// plug-in. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/model/EffectConversion.hpp"
#include "soundlib/loaders/ShortenedPatterns.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/format/number_text.hpp"
#include "zrk/io_read/chunkreader.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

using DBMChunks = zrk::IO::ChunkIndex<zrk::IO::ChunkHeaderBE>;

// The 8 bytes at the start of the file; the chunks follow them.
struct DBMFileHeader {
  char magic[4];  // "DBM0"
  std::uint8_t trackerVersion;
  std::uint8_t trackerRevision;
  std::uint8_t reserved[2];

  // Only tracker versions 0 to 3 are accepted; version 3 also changes how PENV values are read.
  bool IsValid() const { return MagicEquals(magic, "DBM0") && trackerVersion < 4; }
};
static_assert(sizeof(DBMFileHeader) == 8);

// The record counts from INFO; ImportDBM clamps channels, instruments and samples, but sizes the
// chunk checks from the raw values.
struct DBMInfo {
  uint16be instruments;
  uint16be samples;
  uint16be songs;
  uint16be patterns;
  uint16be channels;
};
static_assert(sizeof(DBMInfo) == 10);

struct DBMInstrument {
  enum Flags : std::uint16_t { Loop = 0x01, PingPong = 0x02 };

  char name[30];
  uint16be sample;
  // Scaled by 4 into the 0..256 sample volume, after values above 64 are capped.
  uint16be volume;  // 0..64
  // Converted by ReadDBMInstruments with the ratio 8303/8363, rounded.
  uint32be sampleRate;
  uint32be loopStart;
  uint32be loopLength;
  // Offset by 128 into the instrument pan, so -128 gives 0, 0 gives 128 and 128 gives 256.
  int16be panning;  // -128..128
  uint16be flags;
};
static_assert(sizeof(DBMInstrument) == 50);

// 8 bytes of header followed by 32 tick/value pairs, 136 bytes per record.
struct DBMEnvelope {
  enum Flags : std::uint8_t { Enabled = 0x01, Sustain = 0x02, Loop = 0x04 };

  uint16be instrument;  // 1-based, 0 = unused
  std::uint8_t flags;
  // The point count is one more than this, capped at 32 points to fit the points array.
  std::uint8_t numSegments;  // points - 1
  std::uint8_t sustainPoint;
  std::uint8_t loopBegin;
  std::uint8_t loopEnd;
  std::uint8_t reserved;
  uint16be points[2 * 32];  // tick, value
};
static_assert(sizeof(DBMEnvelope) == 136);

// The fewest bytes a record of "SONG", "PATT" and "SMPL" takes: its name and order count, its row
// count and packed size, its flags and length.
constexpr std::uint64_t kMinimumSongBytes = 46;
constexpr std::uint64_t kMinimumPatternBytes = 6;
constexpr std::uint64_t kMinimumSampleBytes = 8;

// Used when there is no DSPE chunk; only bytes 1, 3, 5 and 7 reach the plug-in state.
constexpr std::array<std::uint8_t, 8> kDefaultEchoSettings = {0, 80, 0, 150, 0, 80, 0, 255};

// DBM command -> internal command; commands above 35 play nothing.
constexpr std::array<EffectType, 36> kDBMEffects = {
    EffectType::Arpeggio,
    EffectType::PitchSlideUp,
    EffectType::PitchSlideDown,
    EffectType::SlideToNote,
    EffectType::Vibrato,
    EffectType::SlideToNoteAndVolumeSlide,
    EffectType::VibratoAndVolumeSlide,
    EffectType::Tremolo,
    EffectType::SetPanning,
    EffectType::SampleOffset,
    EffectType::VolumeSlide,
    EffectType::PositionJump,
    EffectType::SetVolume,
    EffectType::PatternBreak,
    EffectType::ExtendedGroupE,
    EffectType::SetTempo,
    EffectType::SetGlobalVolume,
    EffectType::GlobalVolumeSlide,
    EffectType::None,
    EffectType::None,
    EffectType::KeyRelease,
    EffectType::SetEnvelopePosition,
    EffectType::None,
    EffectType::None,
    EffectType::None,
    EffectType::PanningSlide,
    EffectType::None,
    EffectType::None,
    EffectType::None,
    EffectType::None,
    EffectType::None,
    EffectType::ChannelPluginBypass,
    EffectType::MacroTrigger,
    EffectType::MacroTrigger,
    EffectType::MacroTrigger,
    EffectType::MacroTrigger,
};

// DigiBooster keeps only the upper nibble when a volume slide names both directions.
std::uint8_t CleanDBMVolumeSlide(std::uint8_t param) {
  // Both nibbles in 1..14 keep only the upper one: 0x34 becomes 0x30, while 0xF4 or 0x40 stay
  // unchanged.
  const std::uint8_t up = param >> 4, down = param & 0x0F;
  if (up >= 1 && up <= 14 && down >= 1 && down <= 14)
    return static_cast<std::uint8_t>(param & 0xF0);
  return param;
}

// One DBM command and parameter as an internal command and parameter.
std::pair<EffectType, std::uint8_t> ConvertDBMEffect(std::uint8_t command, std::uint8_t param) {
  // The parameter is still returned, though the command is None.
  if (command >= kDBMEffects.size())
    return {EffectType::None, param};
  EffectType effect = kDBMEffects[command];
  switch (command) {
  case 0:
    // An arpeggio with parameter 0 is dropped.
    if (param == 0)
      effect = EffectType::None;
    break;
  case 5:
  case 6:
  case 10: param = CleanDBMVolumeSlide(param); break;
  // The row number is stored as two decimal digits in the nibbles: 0x25 becomes 25.
  case 13: param = static_cast<std::uint8_t>((param >> 4) * 10 + (param & 0x0F)); break;
  case 14:
    switch (param >> 4) {
    // Only E3x, E4x, E50, E51 and E7x are rewritten; other E subcommands, including other E5x
    // values, pass through as ExtendedGroupE with their parameter.
    case 0x3: return {EffectType::ExtendedGroupS, 0x9F};
    case 0x4: return {EffectType::ExtendedGroupS, 0xC0};
    case 0x5:
      if (param == 0x50)
        return {EffectType::SetChannelVolume, 0};
      if (param == 0x51)
        return {EffectType::SetChannelVolume, 64};
      break;
    case 0x7: return {EffectType::ExtendedGroupS, static_cast<std::uint8_t>(0xA0 + (param & 0x0F))};
    default: break;
    }
    break;
  case 15:
    // Values up to 0x1F set the speed, larger ones the tempo.
    if (param <= 0x1F)
      effect = EffectType::SetSpeed;
    break;
  // Global volume 0..64 is doubled to 0..128; anything above 64 becomes 128.
  case 16: param = param > 64 ? 128 : static_cast<std::uint8_t>(param * 2); break;
  case 32:
  case 33:
  case 34:
  // Each of the commands 32..35 gets its own block of 32 values in 128..255, matching the four
  // groups of 32 that FillDBMMacros writes; for example command 32 with 0x40 gives 4*32 + 8 = 136.
  case 35: param = static_cast<std::uint8_t>((command - 28) * 32 + param / 8); break;
  default: break;
  }
  return {effect, param};
}

// Gathered over all patterns to decide whether the echo plug-in and the macros are set up.
struct DBMPatternUse {
  bool echo = false;
  bool midiMacros = false;
};

// Decodes one pattern's packed rows. Song-wide commands that find no room in their cell are placed
// elsewhere in the row once the row is complete.
void ReadDBMPattern(zrk::IO::FileReader data, Pattern& pattern, std::uint16_t channels, DBMPatternUse& use) {
  // Song-wide commands that did not fit into their cell, placed once the row's terminating 0 byte
  // arrives.
  std::vector<std::pair<EffectType, std::uint8_t>> pendingGlobals;
  std::uint32_t row = 0;
  while (data.can_read(1)) {
    const std::uint8_t channelByte = data.read_int_be<std::uint8_t>();
    // A 0 byte ends the row; the channel bytes are 1-based.
    if (channelByte == 0) {
      for (const auto& [command, param] : pendingGlobals) {
        EffectPlacement request = EffectPlacement::Effect(command, param);
        request.Row(row).AllowColumnMove();
        pattern.PlaceEffect(request);
      }
      pendingGlobals.clear();
      // Stops at the inserted row count, which can be smaller than the declared one.
      if (++row >= pattern.GetNumRows())
        break;
      continue;
    }
    PatternCell scratch;
    // Events for channels beyond the count are decoded into a local cell so the stream stays
    // aligned; their content is discarded.
    PatternCell& cell = channelByte <= channels ? pattern.GetCell(row, channelByte - 1u) : scratch;
    const std::uint8_t mask = data.read_int_be<std::uint8_t>();
    std::uint8_t c1 = 0, p1 = 0, c2 = 0, p2 = 0;
    if (mask & 0x01) {
      const std::uint8_t note = data.read_int_be<std::uint8_t>();
      // Otherwise the high nibble is the octave and the low one the semitone: 0x25 gives 2*12 + 5
      // + 13 = 42; 0 and 0xFE, 0xFF leave the note empty.
      if (note == 0x1F)
        cell.note = NoteKeyOff;
      else if (note >= 1 && note <= 0xFD)
        cell.note = static_cast<std::uint8_t>((note >> 4) * 12 + (note & 0x0F) + 13);
    }
    if (mask & 0x02)
      cell.instr = data.read_int_be<std::uint8_t>();
    if (mask & 0x04)
      c1 = data.read_int_be<std::uint8_t>();
    if (mask & 0x08)
      p1 = data.read_int_be<std::uint8_t>();
    if (mask & 0x10)
      c2 = data.read_int_be<std::uint8_t>();
    if (mask & 0x20)
      p2 = data.read_int_be<std::uint8_t>();
    if (mask & 0x3C) {
      const auto [command1, param1] = ConvertDBMEffect(c1, p1);
      const auto [command2, param2] = ConvertDBMEffect(c2, p2);
      // A SetVolume is passed first whenever either column holds one; otherwise the second column
      // goes first unless the first column is empty.
      const bool firstFirst =
          command1 == EffectType::SetVolume || (command1 == EffectType::None && command2 != EffectType::SetVolume);
      const auto lost = firstFirst ? PlaceTwoEffects(cell, command1, param1, command2, param2)
                                   : PlaceTwoEffects(cell, command2, param2, command1, param1);
      // Only song-wide commands are kept; inserting at the front puts the ones lost later in the
      // row first.
      if (lost.first != EffectType::None && IsGlobalEffect(lost.first, lost.second))
        pendingGlobals.insert(pendingGlobals.begin(), lost);
    }
    use.echo = use.echo || cell.command == EffectType::ChannelPluginBypass;
    use.midiMacros = use.midiMacros || cell.command == EffectType::MacroTrigger;
  }
}

void ReadDBMEnvelopes(zrk::IO::FileReader chunk, CSoundFile& sndFile, std::uint16_t instruments, bool panning,
                      bool scaleValues) {
  // A 16-bit record count comes first.
  const std::uint16_t count = chunk.read_int_be<std::uint16_t>();
  for (std::uint16_t i = 0; i < count && chunk.can_read(1); i++) {
    // Zeroed first, so a record cut short by the end of the chunk is padded with zeros.
    DBMEnvelope record{};
    chunk.read_struct_partial(record);
    const std::uint16_t slot = record.instrument;
    // Indexes are 1-based; 0, indexes beyond the instrument count and empty slots are skipped.
    if (slot == 0 || slot > instruments || sndFile.m_Instruments[slot] == nullptr)
      continue;
    Envelope& envelope =
        panning ? sndFile.m_Instruments[slot]->m_panningEnvelope : sndFile.m_Instruments[slot]->m_volumeEnvelope;
    std::uint8_t segments = record.numSegments;
    // With numSegments 0 the envelope stays off, with a single point.
    envelope.m_flags = 0;
    if (segments != 0) {
      if (record.flags & DBMEnvelope::Enabled)
        envelope.m_flags |= EnvelopeEnabled;
      if (record.flags & DBMEnvelope::Sustain)
        envelope.m_flags |= EnvelopeSustain;
      if (record.flags & DBMEnvelope::Loop)
        envelope.m_flags |= EnvelopeLoop;
      segments = std::min<std::uint8_t>(segments, 31);
    }
    // The sustain is a single point, not a range.
    envelope.m_sustainStart = envelope.m_sustainEnd = record.sustainPoint;
    envelope.m_loopStart = record.loopBegin;
    envelope.m_loopEnd = record.loopEnd;
    envelope.m_points.resize(segments + 1u);
    for (std::size_t p = 0; p < envelope.m_points.size(); p++) {
      envelope.m_points[p].tick = record.points[p * 2];
      std::uint32_t value = record.points[p * 2 + 1];
      // Version 3 stores panning as -128..128.
      if (scaleValues)
        value = (value + 128) / 4;
      envelope.m_points[p].value = static_cast<std::uint8_t>(std::min<std::uint32_t>(value, 64));
    }
  }
}

// One or two lowercase digits with no leading zero: 3 gives "3", 0x15 gives "15", so version 3
// revision 0x15 reads "3.15".
std::string LowerHex(std::uint8_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  if (value >= 16)
    text += kDigits[value >> 4];
  text += kDigits[value & 0x0F];
  return text;
}

// The whole of a chunk (or of a reader) as a NUL-padded text.
std::string ChunkText(zrk::IO::FileReader chunk) {
  const auto view = chunk.view_bytes();
  return zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, reinterpret_cast<const char*>(view.data()),
                                view.size());
}

// Each song becomes an order list; a song without orders leaves its list for the next one.
void ReadDBMSongs(CSoundFile& sndFile, zrk::IO::FileReader chunk, std::uint16_t songs) {
  // Starts from an empty list so that the first song fills sequence 0.
  sndFile.Order().Resize(0);
  // Each song needs its 44-byte name and 2-byte count.
  for (std::uint16_t song = 0; song < songs && chunk.can_read(46); song++) {
    char name[44];
    chunk.read_struct(name);
    const std::string songName = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, name);
    const std::uint16_t count = chunk.read_int_be<std::uint16_t>();
    // NAME is read earlier, so a song name is used only while the name is still empty.
    if (sndFile.m_songName.empty())
      sndFile.m_songName = songName;
    // A new sequence is appended only once the current one has orders; 0xFF signals that none
    // could be added, and the remaining songs are dropped.
    if (!sndFile.Order().empty() && sndFile.m_Sequences.AppendSequence() == 0xFF)
      break;
    OrderSequence& orders = sndFile.Order();
    orders.SetName(to_ustring(CharEncoding::Amiga_NoC1, songName));
    // If the orders do not fit in the chunk, the sequence keeps its name but stays empty.
    if (chunk.can_read(count * 2ull)) {
      orders.Resize(count);
      for (std::uint16_t i = 0; i < count; i++)
        orders[i] = chunk.read_int_be<std::uint16_t>();
    }
  }
  sndFile.m_Sequences.SelectSequence(0);
}

void ReadDBMInstruments(CSoundFile& sndFile, zrk::IO::FileReader chunk, std::uint16_t instruments) {
  for (std::uint16_t ins = 1; ins <= instruments; ins++) {
    DBMInstrument record{};
    // Zero-filled where the chunk ends early.
    chunk.read_struct_partial(record);
    InstrumentRecord* instrument = sndFile.TakeInstrumentSlot(ins, record.sample);
    if (instrument == nullptr || record.sample >= MaxSampleSlots)
      continue;
    const std::string name = zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, record.name);
    CopyFixedNameField(instrument->m_name, name);
    instrument->m_fadeOut = 0;
    // For example -128 gives 0 and 0 gives 128; the cap is at 256.
    instrument->m_pan = std::min<std::uint16_t>(static_cast<std::uint16_t>(record.panning + 128), 256);
    instrument->m_flags |= InstrumentSetPanning;

    SampleRecord& sample = sndFile.m_Samples[record.sample];
    // The sample takes the instrument's name.
    CopyFixedNameField(sndFile.m_szNames[record.sample].data(), sndFile.m_szNames[record.sample].size(), name);
    sample.ResetForType(ModTypeNone);
    sample.m_volume = static_cast<std::uint16_t>(std::min<std::uint16_t>(record.volume, 64) * 4);
    // For example 8363 gives (8363*8303 + 4181)/8363 = 8303; 4181 rounds to the nearest value.
    sample.m_c5Rate = static_cast<std::uint32_t>((std::uint64_t{record.sampleRate} * 8303 + 4181) / 8363);
    // A loop needs a nonzero length and either flag; start 100 with length 50 loops 100..150.
    if (record.loopLength != 0 && (record.flags & (DBMInstrument::Loop | DBMInstrument::PingPong))) {
      sample.m_loopStart = record.loopStart;
      sample.m_loopEnd = record.loopStart + record.loopLength;
      sample.m_flags |= SampleFlagLoop;
      if (record.flags & DBMInstrument::PingPong)
        sample.m_flags |= SampleFlagPingPongLoop;
    }
  }
}

// The echo becomes a plug-in in slot 1 that the echo-switch command bypasses per channel.
void SetUpDBMEcho(CSoundFile& sndFile, const DBMChunks& chunks, bool echoUsed) {
  // When the echo command occurs, every channel is routed to the plug-in but starts bypassed,
  // until DSPE clears that.
  if (echoUsed) {
    for (std::uint16_t chn = 0; chn < sndFile.m_nChannels; chn++) {
      sndFile.m_ChannelSettings[chn].m_flags |= ChnPluginBypass;
      sndFile.m_ChannelSettings[chn].m_mixPlugin = 1;
    }
  }
  std::array<std::uint8_t, 8> settings = kDefaultEchoSettings;
  bool enabled = echoUsed;
  if (chunks.chunk_exists("DSPE")) {
    zrk::IO::FileReader chunk = chunks.get_chunk("DSPE");
    // A length-prefixed channel mask, followed by the 8 settings bytes.
    const std::uint16_t maskLength = chunk.read_int_be<std::uint16_t>();
    for (std::uint16_t i = 0; i < maskLength; i++) {
      const std::uint8_t value = chunk.read_int_be<std::uint8_t>();
      // Entries beyond the channel count are read but ignored, so the settings that follow stay
      // aligned.
      if (i >= sndFile.m_nChannels)
        continue;
      ChannelSettings& channel = sndFile.m_ChannelSettings[i];
      // With the echo command present a zero entry removes the bypass; without it, a zero entry
      // routes the channel to the plug-in and creates the plug-in.
      if (echoUsed) {
        if (value != 0)
          channel.m_flags |= ChnPluginBypass;
        else
          channel.m_flags &= ~ChnPluginBypass;
      } else if (value == 0) {
        channel.m_mixPlugin = 1;
        enabled = true;
      }
    }
    // Settings that cannot be read in full become all zeros.
    if (!chunk.read_struct(settings))
      settings = {};
  }
  // Without the echo command and without any zero DSPE entry, no plug-in is made.
  if (!enabled)
    return;
  MixPluginSlot& slot = sndFile.m_MixPlugins[0];
  slot.DestroyPlugin();
  slot.m_info = MixPluginSlotInfo{};
  slot.m_info.m_pluginId1 = zrk::IO::magic_le("DBM0");
  slot.m_info.m_pluginId2 = zrk::IO::magic_le("Echo");
  slot.m_info.m_routingFlags = PluginAutoSuspend;
  slot.m_info.m_mixMode = 0;
  slot.m_info.m_gain = 10;
  slot.m_info.m_outputRouting = 0;
  CopyFixedNameField(slot.m_info.m_name, "Echo");
  CopyFixedNameField(slot.m_info.m_libraryName, "DigiBooster Pro Echo");
  // A 4-byte tag followed by the odd-indexed settings bytes.
  const std::array<std::uint8_t, 8> state = {'E', 'c', 'h', 'o', settings[1], settings[3], settings[5], settings[7]};
  slot.m_pluginData.resize(state.size());
  std::transform(state.begin(), state.end(), slot.m_pluginData.begin(), [](std::uint8_t b) { return std::byte{b}; });
}

void FillDBMMacros(MidiMacroSet& macros) {
  static constexpr const char* kPrefixes[4] = {"F0F080", "F0F081", "F0F082", "F0F083"};
  for (std::size_t k = 0; k < 32; k++) {
    // Spreads 0..127 over 32 steps: k = 0 gives 0, k = 16 gives 63 and k = 31 gives 123.
    const std::uint32_t value = static_cast<std::uint32_t>(k * 127 / 32);
    for (std::size_t group = 0; group < 4; group++) {
      StoreMacroText(macros.Fixed()[group * 32 + k],
                     std::string(kPrefixes[group]) + zrk::ustring_bytes(zrk::to_hex2_text(value)));
    }
  }
}

}  // namespace

HeaderProbeResult CSoundFile::ProbeDBM(zrk::IO::MemoryReader file, const std::uint64_t* /*fileSize*/) {
  DBMFileHeader header;
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  // Only the 8-byte header is checked.
  return header.IsValid() ? ProbeMatch : ProbeNoMatch;
}

bool CSoundFile::ImportDBM(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  DBMFileHeader header;
  if (!file.read_struct(header) || !header.IsValid())
    return false;
  if (loadFlags == HeaderOnly)
    return true;

  const DBMChunks chunks = zrk::IO::ChunkCursor::read_chunks<zrk::IO::ChunkHeaderBE>(file, 1);
  zrk::IO::FileReader infoChunk = chunks.get_chunk("INFO");
  DBMInfo info;
  // Without a full INFO record the load fails.
  if (!infoChunk.read_struct(info))
    return false;

  InitializeForLoad(ModTypeDbm);
  InitAllChannels();
  // Replaces any flags set during initialization rather than adding to them.
  m_SongFlags = SongItOldEffects | SongItCompatibleGxx;
  // A count of 0 becomes 1.
  m_nChannels = static_cast<std::uint16_t>(std::clamp<std::uint16_t>(info.channels, 1, MaxPatternChannels));
  const std::uint16_t instruments = std::min<std::uint16_t>(info.instruments, MaxInstruments);
  m_nInstruments = instruments;
  m_nSamples = std::min<std::uint16_t>(info.samples, MaxSamples);
  m_playBehaviour.reset(CompatArpeggioWithoutNote);
  m_playBehaviour.reset(CompatOscillatorStepTimesFour);
  m_playBehaviour.set(CompatSlideOnFirstTickAtSpeedOne);

  m_modFormat.typeLong = "DigiBooster Pro";
  m_modFormat.type = "dbm";
  m_modFormat.tracker = "DigiBooster Pro " + LowerHex(header.trackerVersion) + "." + LowerHex(header.trackerRevision);
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::Amiga_NoC1);

  // Chunks that INFO counts records for: a file that lacks them was cut before them.
  const zrk::IO::FileReader songChunk = chunks.get_declared_chunk("SONG", info.songs ? kMinimumSongBytes : 0);
  const zrk::IO::FileReader instrumentChunk =
      chunks.get_declared_chunk("INST", std::uint64_t{info.instruments} * sizeof(DBMInstrument));
  const zrk::IO::FileReader patternChunk =
      chunks.get_declared_chunk("PATT", std::uint64_t{info.patterns} * kMinimumPatternBytes);
  const zrk::IO::FileReader sampleChunk =
      chunks.get_declared_chunk("SMPL", std::uint64_t{info.samples} * kMinimumSampleBytes);

  // Read before the songs so that a NAME text takes precedence over the first song's name.
  m_songName = ChunkText(chunks.get_chunk("NAME"));
  ReadDBMSongs(*this, songChunk, info.songs);
  // Instruments must exist before the envelopes, which look them up by slot.
  if (chunks.chunk_exists("INST")) {
    ReadDBMInstruments(*this, instrumentChunk, instruments);
    ReadDBMEnvelopes(chunks.get_chunk("VENV"), *this, instruments, false, false);
    // Only version 3 files need their panning values rescaled.
    ReadDBMEnvelopes(chunks.get_chunk("PENV"), *this, instruments, true, header.trackerVersion > 2);
    // Instruments without an active volume envelope get the longest fade-out; the others keep the
    // 0 set while reading the instruments.
    for (std::uint16_t ins = 1; ins <= instruments; ins++) {
      if (m_Instruments[ins] != nullptr && !m_Instruments[ins]->m_volumeEnvelope.IsEnabled())
        m_Instruments[ins]->m_fadeOut = 0x7FFF;
    }
  }

  DBMPatternUse use;
  if (chunks.chunk_exists("PATT") && (loadFlags & LoadPatterns)) {
    zrk::IO::FileReader patterns = patternChunk;
    zrk::IO::FileReader names = chunks.get_chunk("PNAM");
    // The first PNAM byte is skipped; each name then follows as a length byte plus text.
    names.skip(1);
    m_Patterns.SetCount(info.patterns);
    ShortenedPatterns shortened;
    for (std::uint16_t pat = 0; pat < info.patterns; pat++) {
      const std::uint16_t rows = patterns.read_int_be<std::uint16_t>();
      const std::uint32_t packedSize = patterns.read_int_be<std::uint32_t>();
      // The packed data is consumed even for skipped patterns, so the next pattern's header starts
      // in the right place.
      const zrk::IO::FileReader packed = patterns.read_chunk(packedSize);
      if (rows == 0 || rows > MaxPatternRows)
        continue;
      // Names belong to the patterns the file declares, also to one whose data holds no row.
      const std::string name = names.can_read(1) ? ChunkText(names.read_chunk(names.read_int_be<std::uint8_t>())) : "";
      // Every row ends with a 0 byte: rows beyond the packed size are not made.
      if (!m_Patterns.Insert(pat, shortened.Keep(pat, rows, packed.length())))
        continue;
      m_Patterns[pat].SetName(name);
      // use accumulates over all patterns.
      ReadDBMPattern(packed, m_Patterns[pat], m_nChannels, use);
    }
    shortened.Report(*this);
  }

  // Runs after the patterns because it needs use.echo; a DSPE chunk can still enable the echo when
  // patterns were not loaded.
  if (loadFlags & LoadPluginData)
    SetUpDBMEcho(*this, chunks, use.echo);

  if (use.midiMacros)
    FillDBMMacros(m_MidiCfg);

  if (chunks.chunk_exists("SMPL") && (loadFlags & LoadSamples)) {
    zrk::IO::FileReader samples = sampleChunk;
    // Each record is a 32-bit flags word, a 32-bit length, then the data, read consecutively.
    for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
      const std::uint32_t flags = samples.read_int_be<std::uint32_t>();
      const std::uint32_t length = samples.read_int_be<std::uint32_t>();
      // Records with none of the three width bits set leave their sample empty.
      if (!(flags & 0x07))
        continue;
      SampleRecord& sample = m_Samples[smp];
      sample.m_length = length;
      // Bit 0x04 takes precedence over 0x02; the remaining case gives 8 bits.
      const std::uint8_t bits = (flags & 0x04) ? 32 : (flags & 0x02) ? 16 : 8;
      const SampleDataFormat format(bits, SampleChannelLayout::Mono, SampleByteOrder::BigEndian,
                                    SampleEncoding::SignedPcm);
      format.DecodeInto(sample, samples);
    }
  }
  return true;
}

}  // namespace Korvane
