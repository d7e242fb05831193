// The probe and reader of MO3 files: a MOD, S3M, XM, IT, MTM or own-format module whose song data is
// packed with an LZ-style bit code, whose patterns are split into run-length coded tracks, and whose
// samples are stored raw, delta-packed, as MPEG audio or as Ogg Vorbis. The reader rebuilds the
// module of the type the file was made from. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/model/ExtendedProperties.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/loaders/LoaderText.hpp"
#include "soundlib/loaders/PluginChunks.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/loaders/MO3Samples.hpp"
#include "soundlib/loaders/MO3Structures.hpp"
#include "soundlib/loaders/MO3Unpack.hpp"
#include "soundlib/loaders/ZrkmSongData.hpp"
#include "zrk/format/format_message.hpp"
#include "zrk/format/number_text.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// IsValid rejects any header whose musicSize is below this or above kMaxUnpackedSize, so both the
// probe and the import refuse such files before any unpacking.
constexpr std::uint32_t kMinUnpackedSize = 423;
constexpr std::uint32_t kMaxUnpackedSize = 0x7FFFFFFE;
// Song data packs well, but not beyond this: a header that claims more than this multiple of the
// packed bytes is refused before anything is unpacked.
constexpr std::uint64_t kMaxPackingRatio = 256;
// Added to the ratio limit so that small packed inputs may still unpack to a reasonable size; for
// 100 packed bytes the limit is 256 × 100 + 65536 = 91136 unpacked bytes.
constexpr std::uint64_t kPackingAllowance = 0x10000;

// The eight bytes at the start of every file: the magic, the container version and the unpacked
// size of the song data. From version 5 on, a 32-bit packed size follows, read by ImportMO3.
struct MO3ContainerHeader {
  char magic[3];  // "MO3"
  std::uint8_t version;
  uint32le musicSize;

  // This needs only the eight header bytes, so the probe can decide from a short prefix of the
  // file.
  bool IsValid() const {
    return magic[0] == 'M' && magic[1] == 'O' && magic[2] == '3' && version <= 5 && musicSize >= kMinUnpackedSize &&
           musicSize <= kMaxUnpackedSize;
  }
};
// read_struct must take exactly eight bytes. For version 5 this puts the packed size at offset 8
// and the packed data at 12, which the seek to 12 + packedSize after unpacking relies on.
static_assert(sizeof(MO3ContainerHeader) == 8);

// What the pattern, instrument and chunk steps learn that later steps need.
struct MO3LoadState {
  // This is the container version. Version 5 and later adds file names to instruments and samples
  // and a shared-header value to shared Ogg samples.
  std::uint8_t version = 0;
  // A copy of the header flags, kept for the instrument, sample and predecessor steps.
  std::uint32_t flags = 0;
  // Filled from the VERS chunk for IT and S3M only. It decides whether MIDI macros are cleared and
  // whether an OZRK chunk switches the module to the own format.
  std::uint16_t cwtv = 0;
  // Read from the VERS chunk for IT only. When non-zero it supplies the version text in
  // SetFormatInfo.
  std::uint16_t cmwt = 0;
  // The text that SetFormatInfo appends in brackets to the tracker info. It is filled by the VERS
  // chunk for XM and MTM, or by the OZRK chunk when that chunk reveals a saving version.
  std::string sourceTracker;
  // Indexed by instrument number, so index 0 is never used. It is only grown for XM, and the
  // entries are applied through PropagateAutoVibrato once the sample records exist.
  std::vector<std::array<std::uint8_t, 4>> xmVibrato;
};

// The effect of each track command that the command table does not treat itself.
constexpr std::uint8_t kEffectOfCommand[58] = {
    0,    0xFF, 0xFF, 1,  2,  3,  0xFF, 0xFF, 6,    7,    8,    0xFF, 10,   11, 12,   0xFF, 0xFF, 19, 0xFF, 18,
    0xFF, 0xFF, 23,   24, 25, 30, 29,   0xFF, 15,   0xFF, 0xFF, 0xFF, 0xFF, 16, 0xFF, 3,    2,    18, 15,   26,
    21,   22,   29,   20, 17, 24, 27,   31,   0xFF, 0xFF, 0xFF, 0,    0xFF, 34, 32,   33,   35,   36,
};

// Tone portamento speeds that IT's volume column can hold, by their volume-column value.
constexpr std::uint8_t kITVolumePortamento[10] = {0, 1, 4, 8, 16, 32, 64, 96, 128, 255};

void SetVolumeColumn(PatternCell& cell, VolumeEffectType command, std::uint8_t value) {
  cell.volcmd = command;
  cell.vol = value;
}

// Casts the raw effect number to EffectType without checking it. The numbers come from
// kEffectOfCommand or from the literals in ApplyTrackCommand.
void SetEffect(PatternCell& cell, std::uint8_t effect, std::uint8_t param) {
  cell.command = static_cast<EffectType>(effect);
  cell.param = param;
}

// Applies one track command to a cell. `noteRange` tracks whether every note lies in 49..84.
void ApplyTrackCommand(PatternCell& cell, std::uint8_t command, std::uint8_t value, ModuleType type,
                       bool& notesInAmigaRange) {
  // Commands in a cell are applied in order, so only the first command that wants the volume
  // column gets it. Later ones fall back to the effect column, or in some cases overwrite the
  // volume column outright.
  const bool free = cell.volcmd == VolumeEffectType::None;
  const bool isIT = type == ModTypeIt, isXM = type == ModTypeXm;
  switch (command) {
  case 1:
    if (value > 119) {
      // Values above 119 are special notes. Key-off and cut are kept as they are, and any other
      // value becomes a fade.
      cell.note = (value == NoteKeyOff || value == NoteCut) ? value : NoteFade;
    } else {
      // The offset depends on the type. A stored 36 becomes 37 in IT, 50 in MTM and 49 in the
      // other types, and with the offset of 13 the stored values 36 to 71 land inside 49..84.
      cell.note = static_cast<std::uint8_t>(value + (type == ModTypeMtm ? 14 : isIT ? 1 : 13));
      // Once any regular note falls outside 49..84 the flag stays false for the rest of the load.
      // ImportMO3 uses it to decide the Amiga flags for four-channel MOD files.
      if (IsRegularNote(cell.note) && (cell.note < 49 || cell.note > 84))
        notesInAmigaRange = false;
    }
    break;
  // Stored instrument numbers are zero-based.
  case 2: cell.instr = static_cast<std::uint8_t>(value + 1); break;
  // For XM, a speed with a zero low nibble goes to the volume column as its high nibble, so 0x30
  // gives 3. The std::find in the next branch runs for every type, but only IT uses what it finds.
  case 6:
    if (free && isXM && (value & 0x0F) == 0) {
      SetVolumeColumn(cell, VolumeEffectType::SlideToNote, value >> 4);
    } else if (const auto* found = std::find(std::begin(kITVolumePortamento), std::end(kITVolumePortamento), value);
               free && isIT && found != std::end(kITVolumePortamento)) {
      // Only the exact speeds in kITVolumePortamento fit the volume column, and their index is
      // stored; a speed of 64 becomes 6. Any other speed, such as 65, stays an effect.
      SetVolumeColumn(cell, VolumeEffectType::SlideToNote,
                      static_cast<std::uint8_t>(found - std::begin(kITVolumePortamento)));
    } else {
      SetEffect(cell, 4, value);
    }
    break;
  // IT volume-column vibrato depth only holds 0 to 9, so larger depths stay in the effect column.
  case 7:
    if (free && isIT && value <= 9)
      SetVolumeColumn(cell, VolumeEffectType::VibratoDepth, value);
    else
      SetEffect(cell, 5, value);
    break;
  // For IT, 255 becomes 64 and multiples of four are divided by four, so 128 gives 32. For XM, a
  // value with a zero low nibble is shifted the same way, so 0x80 gives 32. Anything else stays
  // effect 9.
  case 11:
    if (free && isIT && value == 255)
      SetVolumeColumn(cell, VolumeEffectType::SetPanning, 64);
    else if (free && isIT && (value & 3) == 0)
      SetVolumeColumn(cell, VolumeEffectType::SetPanning, value >> 2);
    else if (free && isXM && (value & 0x0F) == 0)
      SetVolumeColumn(cell, VolumeEffectType::SetPanning, value >> 2);
    else
      SetEffect(cell, 9, value);
    break;
  // MOD never uses the volume column for volume, and values above 64 do not fit it, so both go to
  // the effect column.
  case 15:
    if (type != ModTypeMod && free && value <= 64)
      SetVolumeColumn(cell, VolumeEffectType::SetVolume, value);
    else
      SetEffect(cell, 13, value);
    break;
  // Outside IT the value is read as two decimal digits held in nibbles, so 0x25 becomes 2 × 10 + 5
  // = 25.
  case 16: SetEffect(cell, 14, isIT ? value : static_cast<std::uint8_t>((value >> 4) * 10 + (value & 0x0F))); break;
  case 18: SetEffect(cell, value <= 31 ? 16 : 17, value); break;
  // The high nibble means up and the low nibble means down. 0x30 slides up by 3, and 0x05 or 0
  // slides down by 5 or 0.
  case 20:
    if (value > 15)
      SetVolumeColumn(cell, VolumeEffectType::VolumeSlideUp, value >> 4);
    else
      SetVolumeColumn(cell, VolumeEffectType::VolumeSlideDown, value);
    break;
  case 21:
    if (value > 15)
      SetVolumeColumn(cell, VolumeEffectType::FineVolumeUp, value >> 4);
    else
      SetVolumeColumn(cell, VolumeEffectType::FineVolumeDown, value);
    break;
  // Up to 15 slides left by the value. Above 15 slides right by the high nibble alone, so 0x1F
  // gives right 1.
  case 27:
    if (value <= 15)
      SetVolumeColumn(cell, VolumeEffectType::PanSlideLeft, value);
    else
      SetVolumeColumn(cell, VolumeEffectType::PanSlideRight, value >> 4);
    break;
  // The OR keeps the value's own high bits. 0x05 becomes 0x15, but 0x25 stays 0x35.
  case 29: SetEffect(cell, 28, value | 0x10); break;
  case 30: SetEffect(cell, 28, value | 0x20); break;
  case 31: SetVolumeColumn(cell, VolumeEffectType::VibratoSpeed, value); break;
  case 32: SetVolumeColumn(cell, VolumeEffectType::VibratoDepth, value); break;
  case 34:
    // The effect chosen depends on what earlier commands in this cell already set: 6 after a tone
    // portamento, 7 after a vibrato and 11 otherwise.
    SetEffect(cell, cell.command == EffectType::SlideToNote ? 6 : cell.command == EffectType::Vibrato ? 7 : 11, value);
    break;
  case 48: {
    static constexpr VolumeEffectType kFineSlides[4] = {
        VolumeEffectType::FineVolumeUp, VolumeEffectType::FineVolumeDown, VolumeEffectType::VolumeSlideUp,
        VolumeEffectType::VolumeSlideDown};
    // The value holds a group in its tens and an amount in its units, so 23 gives a volume slide
    // up by 3. Values of 40 and above are dropped.
    if (value < 40)
      SetVolumeColumn(cell, kFineSlides[value / 10], value % 10);
    break;
  }
  case 49: SetVolumeColumn(cell, VolumeEffectType::PitchSlideDown, value); break;
  case 50: SetVolumeColumn(cell, VolumeEffectType::PitchSlideUp, value); break;
  case 52:
    // The values 223 to 232 map onto cue offsets 0 to 9, and other values are ignored.
    if (value >= 223 && value <= 232)
      SetVolumeColumn(cell, VolumeEffectType::OffsetToCue, static_cast<std::uint8_t>(value - 223));
    break;
  default:
    // Commands past the end of the table, or mapped to 0xFF, leave the cell unchanged.
    if (command < std::size(kEffectOfCommand) && kEffectOfCommand[command] != 0xFF)
      SetEffect(cell, kEffectOfCommand[command], value);
    break;
  }
}

// Decodes one track into a channel of a pattern, from row 0. Cells past the pattern's end cannot be
// written, so decoding stops there; a track is read once per pattern channel that names it, and a
// damaged file can name one long track from every channel of every pattern.
void DecodeTrack(zrk::IO::FileReader track, Pattern& pattern, std::uint16_t channel, ModuleType type,
                 bool& notesInAmigaRange) {
  // The track reader is passed by value, so every channel that names the same track decodes it
  // again from its first byte.
  std::uint32_t row = 0;
  // Cells that fill no row are pointless; only a few of them are read.
  const std::uint32_t maxCells = pattern.GetNumRows() + 256;
  // For a 64-row pattern at most 320 cell bytes are read. The loop also stops at the last row or
  // when the track runs out.
  for (std::uint32_t cells = 0; row < pattern.GetNumRows() && cells < maxCells && track.can_read(1); cells++) {
    const std::uint8_t cellByte = track.read_int_le<std::uint8_t>();
    // A zero cell byte ends the track early, and the remaining rows keep whatever they held.
    if (cellByte == 0)
      break;
    // A fresh cell for each byte keeps the commands of the previous cell from carrying over.
    PatternCell cell;
    // The low nibble counts the command and value pairs that follow, from 0 to 15.
    for (std::uint8_t i = 0; i < (cellByte & 0x0F); i++) {
      const std::uint8_t command = track.read_int_le<std::uint8_t>();
      const std::uint8_t value = track.read_int_le<std::uint8_t>();
      ApplyTrackCommand(cell, command, value, type, notesInAmigaRange);
    }
    // The high nibble is how many rows repeat this cell. A count of 0 decodes the cell but writes
    // nowhere and does not advance the row, which is why maxCells bounds the loop.
    const std::uint32_t rows = cellByte >> 4;
    // Repeats that run past the last row are clipped.
    for (std::uint32_t r = 0; r < rows && row + r < pattern.GetNumRows(); r++)
      pattern.GetCell(row + r, channel) = cell;
    row += rows;
  }
}

void ReadPatterns(CSoundFile& sndFile, zrk::IO::FileReader& music, const MO3FileHeader& header, LoadFlags loadFlags,
                  bool& notesInAmigaRange) {
  // The channel count was already set from the header by ApplyHeader.
  const std::uint16_t channels = sndFile.GetNumChannels();
  // A 16-bit track number for each channel of each pattern, pattern after pattern. Like the row
  // counts and the tracks, it is taken out of the reader whether or not patterns are loaded, so
  // the instruments that follow start at the right offset.
  zrk::IO::FileReader trackMap = music.read_chunk(std::uint64_t{header.numPatterns} * channels * 2);
  // Holds one 16-bit row count per pattern.
  zrk::IO::FileReader rowCounts = music.read_chunk(std::uint64_t{header.numPatterns} * 2);
  // Each track is a length and its bytes; a track costs at least the four bytes of its length.
  std::vector<zrk::IO::FileReader> tracks;
  // Capped by the bytes left, so a damaged numTracks cannot make the reservation exceed what the
  // data could hold.
  tracks.reserve(std::min<std::size_t>(header.numTracks, music.bytes_left() / 4));
  // With fewer than four bytes left the list ends short, and the track numbers that point past it
  // are skipped below.
  for (std::uint16_t t = 0; t < header.numTracks && music.can_read(4); t++)
    tracks.push_back(music.read_chunk(music.read_int_le<std::uint32_t>()));

  // This returns only after the whole pattern section has been consumed.
  if (!(loadFlags & LoadPatterns))
    return;
  // A song made from an own-format module only takes that type from its extension chunk, after the
  // patterns: read as many as the largest type holds.
  const std::uint16_t patterns =
      std::min<std::uint16_t>(header.numPatterns, CSoundFile::SpecsForType(ModTypeZrkm).patternsMax);
  sndFile.m_Patterns.SetCount(patterns);
  for (std::uint16_t pat = 0; pat < patterns; pat++) {
    // Read in step with pat, so a missing row count reads as whatever the reader yields past its
    // end.
    const std::uint16_t rows = rowCounts.read_int_le<std::uint16_t>();
    // A pattern that cannot be made (out of range, or beyond the load budget, which a few bytes of
    // packed song data declaring hundreds of 1,024-row patterns meet) takes no track numbers.
    if (!sndFile.m_Patterns.Insert(pat, rows))
      continue;
    Pattern& pattern = sndFile.m_Patterns[pat];
    for (std::uint16_t chn = 0; chn < channels; chn++) {
      const std::uint16_t track = trackMap.read_int_le<std::uint16_t>();
      // A track number outside the list leaves that channel empty.
      if (track < tracks.size())
        DecodeTrack(tracks[track], pattern, chn, sndFile.GetType(), notesInAmigaRange);
    }
  }
}

// valueShift divides the stored values before clamping. With a shift of 5, the pitch envelope
// turns 1024 into 32.
void ConvertEnvelope(const MO3Envelope& stored, Envelope& envelope, int valueShift) {
  if (stored.flags & MO3Envelope::Enabled)
    envelope.m_flags |= EnvelopeEnabled;
  if (stored.flags & MO3Envelope::Sustain)
    envelope.m_flags |= EnvelopeSustain;
  if (stored.flags & MO3Envelope::Loop)
    envelope.m_flags |= EnvelopeLoop;
  if (stored.flags & MO3Envelope::Filter)
    envelope.m_flags |= EnvelopeFilter;
  if (stored.flags & MO3Envelope::Carry)
    envelope.m_flags |= EnvelopeCarry;
  envelope.m_sustainStart = stored.sustainStart;
  envelope.m_sustainEnd = stored.sustainEnd;
  envelope.m_loopStart = stored.loopStart;
  envelope.m_loopEnd = stored.loopEnd;
  // At most 25 nodes are kept, and the rest are dropped.
  const std::uint8_t nodes = std::min<std::uint8_t>(stored.numNodes, 25);
  envelope.m_points.resize(nodes);
  for (std::uint8_t i = 0; i < nodes; i++) {
    std::uint16_t tick = stored.points[i].tick;
    // The ticks are kept from going backwards. A node at tick 5 after one at tick 10 is moved to
    // 11, while equal ticks are left alone.
    if (i > 0 && tick < envelope.m_points[i - 1].tick)
      tick = static_cast<std::uint16_t>(envelope.m_points[i - 1].tick + 1);
    envelope.m_points[i].tick = tick;
    envelope.m_points[i].value = static_cast<std::uint8_t>(std::clamp(stored.points[i].value >> valueShift, 0, 64));
  }
}

void ConvertInstrument(const MO3Instrument& stored, InstrumentRecord& instrument, ModuleType type) {
  // XM stores 96 sample entries, which fill note slots 12 to 107 and leave the note map untouched.
  // The other types store 120 note and sample pairs, both zero-based.
  if (type == ModTypeXm) {
    for (int i = 0; i < 96; i++)
      instrument.m_sampleMap[12 + i] = static_cast<std::uint16_t>(stored.sampleMap[i].sample + 1);
  } else {
    for (int i = 0; i < 120; i++) {
      instrument.m_noteMap[i] = static_cast<std::uint8_t>(stored.sampleMap[i].note + 1);
      instrument.m_sampleMap[i] = static_cast<std::uint16_t>(stored.sampleMap[i].sample + 1);
    }
  }
  ConvertEnvelope(stored.volEnv, instrument.m_volumeEnvelope, 0);
  ConvertEnvelope(stored.panEnv, instrument.m_panningEnvelope, 0);
  ConvertEnvelope(stored.pitchEnv, instrument.m_pitchEnvelope, 5);
  instrument.m_fadeOut = stored.fadeOut;

  // With the high bit set the byte names a plugin instead. 0x80 gives plugin 1 and 0x81 gives
  // plugin 2.
  if (stored.midiChannel & 0x80) {
    instrument.m_mixPlugin = static_cast<std::uint8_t>(stored.midiChannel - 127);
  } else if (stored.midiChannel <= 16 && (stored.midiChannel != 0 || (stored.flags & MO3Instrument::PlayOnMIDI))) {
    instrument.m_midiChannel = static_cast<std::uint8_t>(stored.midiChannel + 1);
    if (type == ModTypeXm) {
      // XM takes the patch number unconditionally. The other types keep a bank or program only
      // below 128.
      instrument.m_midiProgram = static_cast<std::uint8_t>(stored.midiPatch + 1);
    } else {
      if (stored.midiBank < 128)
        instrument.m_midiBank = static_cast<std::uint16_t>(stored.midiBank + 1);
      if (stored.midiPatch < 128)
        instrument.m_midiProgram = static_cast<std::uint8_t>(stored.midiPatch + 1);
    }
    instrument.m_midiPitchWheelDepth = static_cast<std::int8_t>(stored.midiBend);
  }

  // The IT-only fields follow. A global volume of 128 or more is capped and halved to 64, and
  // panning above 256 means no default panning.
  if (type == ModTypeIt) {
    instrument.m_globalVolume = std::min<std::uint8_t>(stored.globalVol, 128) / 2;
    if (stored.panning <= 256) {
      instrument.m_pan = stored.panning;
      instrument.m_flags |= InstrumentSetPanning;
    }
    instrument.m_newNoteAction = stored.nna;
    instrument.m_pitchPanSeparation = static_cast<std::int8_t>(stored.pps);
    instrument.m_pitchPanCentre = stored.ppc;
    instrument.m_duplicateCheckType = stored.dct;
    instrument.m_duplicateCheckAction = stored.dca;
    instrument.m_volumeSwing = static_cast<std::uint8_t>(std::min<std::uint16_t>(stored.volSwing, 100));
    // Capped at 256 and divided by four, so 256 gives 64.
    instrument.m_panSwing = static_cast<std::uint8_t>(std::min<std::uint16_t>(stored.panSwing, 256) / 4);
    instrument.m_filterCutoff = stored.cutoff;
    instrument.m_filterResonance = stored.resonance;
  }
}

void ReadInstruments(CSoundFile& sndFile, zrk::IO::FileReader& music, const MO3FileHeader& header,
                     MO3LoadState& state) {
  // Sample mode applies to non-XM files without the InstrumentMode flag. The instrument records
  // are still read there, so the sample records after them line up.
  const bool sampleMode = !(state.flags & MO3FileHeader::InstrumentMode) && sndFile.GetType() != ModTypeXm;
  for (std::uint16_t ins = 1; ins <= header.numInstruments; ins++) {
    // With no slot, the record is still read and then skipped at the null check below.
    InstrumentRecord* instrument = sampleMode ? nullptr : sndFile.TakeInstrumentSlot(ins);
    const std::string name = ReadNulTerminatedText(music);
    // File names are only stored from version 5 on.
    const std::string fileName = state.version >= 5 ? ReadNulTerminatedText(music) : std::string();
    MO3Instrument stored;
    // A short read ends the loop, yet m_nInstruments is still set to the header's count.
    if (!music.read_struct(stored))
      break;
    if (instrument == nullptr)
      continue;
    CopyFixedNameField(instrument->m_name, name);
    CopyFixedNameField(instrument->m_fileName, fileName);
    ConvertInstrument(stored, *instrument, sndFile.GetType());
    if (sndFile.GetType() == ModTypeXm) {
      // Grown to the instrument number plus one, so the final size follows the last XM instrument
      // with a slot. Entries for skipped instruments stay zero.
      state.xmVibrato.resize(ins + 1u);
      std::copy(std::begin(stored.vibrato), std::end(stored.vibrato), state.xmVibrato[ins].begin());
    }
  }
  sndFile.m_nInstruments = sampleMode ? 0 : header.numInstruments;
}

void ConvertSample(const MO3Sample& stored, SampleRecord& sample, ModuleType type, std::uint8_t version,
                   bool linearSlides) {
  if (type == ModTypeS3m || type == ModTypeIt) {
    sample.m_c5Rate = stored.freqFinetune;
    // Here a stored finetune f is turned into a rate of round(8363 × 2^((f + 1408) / 1536)). An f
    // of -1408 gives 8363, and an f of 128 gives 16726.
    if (version < 5 && linearSlides) {
      const double rate =
          std::round(8363.0 * std::pow(2.0, (static_cast<std::int32_t>(stored.freqFinetune.get()) + 1408) / 1536.0));
      // Clamped into the uint32 range, so extreme finetunes cannot overflow the cast.
      sample.m_c5Rate = rate <= 0.0 ? 0 : rate >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(rate);
    }
  } else {
    // The low byte is the finetune. MTM takes it as a signed byte, so 200 gives -56, while the
    // other types subtract 128, so 200 gives 72 and 0 gives -128.
    const std::uint8_t low = stored.freqFinetune & 0xFF;
    sample.m_finetune = static_cast<std::int8_t>(type == ModTypeMtm ? low : low - 128);
    sample.m_transpose = stored.transpose;
  }
  // Capped at 64, then scaled by four, so the largest volume is 256.
  sample.m_volume = static_cast<std::uint16_t>(std::min<std::uint8_t>(stored.defaultVolume, 64) * 4);
  // Panning above 256 means the sample has no default panning.
  if (stored.panning <= 256) {
    sample.m_pan = stored.panning;
    sample.m_flags |= SampleFlagPanning;
  }
  sample.m_length = stored.length;
  sample.m_loopStart = stored.loopStart;
  sample.m_loopEnd = stored.loopEnd;
  sample.m_sustainStart = stored.sustainStart;
  sample.m_sustainEnd = stored.sustainEnd;
  const std::uint16_t flags = stored.flags;
  if (flags & MO3Sample::Sixteen)
    sample.m_flags |= SampleFlag16Bit;
  if (flags & MO3Sample::Stereo)
    sample.m_flags |= SampleFlagStereo;
  if (flags & MO3Sample::Loop)
    sample.m_flags |= SampleFlagLoop;
  if (flags & MO3Sample::PingPongLoop)
    sample.m_flags |= SampleFlagPingPongLoop;
  if (flags & MO3Sample::Sustain)
    sample.m_flags |= SampleFlagSustainLoop;
  if (flags & MO3Sample::PingPongSustain)
    sample.m_flags |= SampleFlagPingPongSustain;
  sample.m_vibratoType = VibratoTypeFromIT(stored.vibType);
  sample.m_vibratoSweep = stored.vibSweep;
  sample.m_vibratoDepth = stored.vibDepth;
  sample.m_vibratoRate = stored.vibRate;
  if (type == ModTypeIt)
    sample.m_globalVolume = std::min<std::uint8_t>(stored.globalVol, 64);
}

void ReadSamples(CSoundFile& sndFile, zrk::IO::FileReader& music, zrk::IO::FileReader& file,
                 const MO3FileHeader& header, LoadFlags loadFlags, const MO3LoadState& state,
                 MO3SampleDecoding& decoding) {
  // These vectors are indexed by sample number, with slot 0 unused. ReadMO3SampleData fills them,
  // and DecodeMO3VorbisSamples reads them only after every record has been read.
  decoding.vorbisChunks.assign(header.numSamples + 1u, zrk::IO::FileReader());
  decoding.vorbisChunkEnds.assign(header.numSamples + 1u, OggDataEnd::ChunkEnd);
  decoding.vorbisHeaderSizes.assign(header.numSamples + 1u, 0);
  decoding.sharedHeaderOffsets.assign(header.numSamples + 1u, 0);
  const bool linearSlides = (state.flags & MO3FileHeader::LinearSlides) != 0;
  for (std::uint16_t smp = 1; smp <= header.numSamples; smp++) {
    // The name is stored before the record read, so a slot whose record is short still receives
    // its name.
    CopyFixedNameField(sndFile.m_szNames[smp].data(), sndFile.m_szNames[smp].size(), ReadNulTerminatedText(music));
    SampleRecord& sample = sndFile.m_Samples[smp];
    const std::string fileName = state.version >= 5 ? ReadNulTerminatedText(music) : std::string();
    MO3Sample stored;
    if (!music.read_struct(stored))
      break;
    // The slot is reset first because ConvertSample only ORs flags into m_flags and leaves the
    // fields it does not handle alone.
    sample.ResetForType(ModTypeNone);
    sample.SetCuePointsEvery2048();
    CopyFixedNameField(sample.m_fileName, fileName);
    ConvertSample(stored, sample, sndFile.GetType(), state.version, linearSlides);
    std::int16_t sharedHeader = 0;
    // The extra 16-bit value is read even when sample data is skipped, so the next name and record
    // stay aligned.
    if (state.version >= 5 && stored.Compression() == MO3Sample::SharedOgg)
      sharedHeader = music.read_int_le<std::int16_t>();
    // Sample data is read from the container reader, not from the unpacked song data.
    if (loadFlags & LoadSamples)
      ReadMO3SampleData(sndFile, smp, stored, sharedHeader, file, decoding);
  }
}

void ReadPlugins(CSoundFile& sndFile, zrk::IO::FileReader& music) {
  if (!music.can_read(1))
    return;
  // When bit 0 of the first byte is set, one 32-bit plugin number per channel follows, and each is
  // truncated to eight bits.
  if (music.read_int_le<std::uint8_t>() & 1) {
    for (std::uint16_t chn = 0; chn < sndFile.GetNumChannels(); chn++)
      sndFile.m_ChannelSettings[chn].m_mixPlugin = static_cast<std::uint8_t>(music.read_int_le<std::uint32_t>());
  }
  // Slot chunks follow until a zero slot or the end of the data.
  while (music.can_read(1)) {
    const std::uint8_t slot = music.read_int_le<std::uint8_t>();
    if (slot == 0)
      break;
    zrk::IO::FileReader chunk = music.read_chunk(music.read_int_le<std::uint32_t>());
    // Slots are one-based. A slot above MaxMixPlugins has its chunk consumed but ignored.
    if (slot <= MaxMixPlugins)
      ReadPluginSlotChunk(chunk, sndFile.m_MixPlugins[slot - 1]);
  }
}

void ReadOwnFormatChunk(CSoundFile& sndFile, zrk::IO::FileReader chunk, MO3LoadState& state) {
  // Names are 32 bytes each, and only whole names for existing patterns are read, so a 100-byte
  // block yields at most three.
  if (chunk.read_magic("PNAM")) {
    zrk::IO::FileReader names = chunk.read_chunk(chunk.read_int_le<std::uint32_t>());
    const std::uint32_t count = std::min<std::uint32_t>(sndFile.m_Patterns.Size(), names.length() / 32);
    for (std::uint16_t pat = 0; pat < count; pat++) {
      std::array<char, 32> name{};
      names.read_struct(name);
      if (sndFile.m_Patterns.IsValidIndex(pat))
        sndFile.m_Patterns[pat].SetNameFromBuffer(name.data(), name.size());
    }
  }
  // Channel names work the same way, with 20-byte names capped by the channel count.
  if (chunk.read_magic("CNAM")) {
    zrk::IO::FileReader names = chunk.read_chunk(chunk.read_int_le<std::uint32_t>());
    const std::uint32_t count = std::min<std::uint32_t>(sndFile.GetNumChannels(), names.length() / 20);
    for (std::uint16_t chn = 0; chn < count; chn++) {
      std::array<char, 20> name{};
      names.read_struct(name);
      CopyFixedNameField(sndFile.m_ChannelSettings[chn].m_name,
                         zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, name.data(), name.size()));
    }
  }
  // The remaining chunk data is handed on in turn to the instrument extensions, the song
  // properties and, for the own format, its song data.
  LoadSongInstrumentExtensions(sndFile, chunk);
  ReadSongPropertyChunks(sndFile, chunk, true);
  // A cwtv inside this range switches the module to the own format before its song data is read
  // from the rest of the chunk.
  if (state.cwtv >= 0x88A && state.cwtv <= 0x8FF) {
    sndFile.SetModuleType(ModTypeZrkm);
    ReadZRKMSongData(sndFile, chunk, state.cwtv);
  }
  // A saving version set by the chunks above replaces any text that VERS left in sourceTracker.
  if (sndFile.m_dwLastSavedWithVersion != VersionWord{})
    state.sourceTracker = "Korvane " + zrk::ustring_bytes(VersionWord::ToUString(sndFile.m_dwLastSavedWithVersion));
}

void ReadChunks(CSoundFile& sndFile, zrk::IO::FileReader& music, MO3LoadState& state) {
  // Each chunk needs at least a 4-byte ID and a 32-bit length. Unknown IDs are skipped, because
  // their chunk has already been taken out of the reader.
  while (music.can_read(8)) {
    char id[4];
    music.read_raw(id);
    zrk::IO::FileReader chunk = music.read_chunk(music.read_int_le<std::uint32_t>());
    if (MagicEquals(id, "VERS")) {
      switch (sndFile.GetType()) {
      case ModTypeIt:
        state.cwtv = chunk.read_int_le<std::uint16_t>();
        state.cmwt = chunk.read_int_le<std::uint16_t>();
        break;
      case ModTypeS3m: state.cwtv = chunk.read_int_le<std::uint16_t>(); break;
      case ModTypeXm: {
        // Up to 32 bytes of a space-padded name, read as CP437.
        char name[32] = {};
        chunk.read_raw(
            zrk::IO::byte_span(reinterpret_cast<std::byte*>(name), std::min<std::uint32_t>(chunk.length(), 32)));
        state.sourceTracker = zrk::ustring_bytes(
            to_ustring(CharEncoding::CP437, zrk::read_fixed_string(zrk::fixed_string_mode::space_padded, name)));
        break;
      }
      case ModTypeMtm: {
        // The version byte is split into nibbles, so 0x13 gives 1.3.
        const std::uint8_t version = chunk.read_int_le<std::uint8_t>();
        state.sourceTracker =
            zrk::ustring_bytes(zrk::format_message("MultiTracker {}.{}", version >> 4, version & 0x0F));
        break;
      }
      default: break;
      }
    } else if (MagicEquals(id, "PRHI")) {
      sndFile.m_nDefaultRowsPerBeat = chunk.read_int_le<std::uint8_t>();
      sndFile.m_nDefaultRowsPerMeasure = chunk.read_int_le<std::uint8_t>();
    } else if (MagicEquals(id, "MIDI")) {
      // A chunk shorter than the block leaves the rest of the buffer zero before the block is
      // loaded and cleaned.
      std::vector<std::byte> block(MidiMacroSet::BlockSize, std::byte{0});
      chunk.read_raw(block);
      sndFile.m_MidiCfg.LoadBlock(block);
      sndFile.m_MidiCfg.CleanAll();
    } else if (MagicEquals(id, "OZRK")) {
      ReadOwnFormatChunk(sndFile, chunk, state);
    }
  }
}

void SetMidiMacros(CSoundFile& sndFile, const MO3FileHeader& header) {
  // The header macros are applied only when any SFx code or the second byte of any fixed pair is
  // non-zero. Otherwise the existing macro set is kept.
  const bool any =
      std::any_of(std::begin(header.sfxMacros), std::end(header.sfxMacros), [](std::uint8_t c) { return c != 0; }) ||
      std::any_of(std::begin(header.fixedMacros), std::end(header.fixedMacros),
                  [](const std::uint8_t(&pair)[2]) { return pair[1] != 0; });
  if (!any)
    return;
  // A code of 0 clears the macro. Any other code writes F0F0, then the hex text of code minus one,
  // then z.
  for (std::size_t i = 0; i < MidiMacroSet::ParameteredCount; i++) {
    const std::uint8_t code = header.sfxMacros[i];
    StoreMacroText(
        sndFile.m_MidiCfg.Parametered()[i],
        code == 0 ? std::string() : zrk::ustring_bytes(zrk::format_message("F0F0{}z", zrk::to_hex2_text(code - 1))));
  }
  // A zero second byte clears the macro. Otherwise F0F0 is followed by the hex text of the second
  // byte minus one and then of the first byte.
  for (std::size_t i = 0; i < MidiMacroSet::FixedCount; i++) {
    const std::uint8_t* pair = header.fixedMacros[i];
    StoreMacroText(sndFile.m_MidiCfg.Fixed()[i],
                   pair[1] == 0 ? std::string()
                                : zrk::ustring_bytes(zrk::format_message("F0F0{}{}", zrk::to_hex2_text(pair[1] - 1),
                                                                         zrk::to_hex2_text(pair[0]))));
  }
}

void ApplyHeader(CSoundFile& sndFile, const MO3FileHeader& header) {
  const std::uint32_t flags = header.flags;
  // The first set flag wins, checked in the order IT, S3M, MOD, MTM. With none set the type is XM.
  ModuleType type = ModTypeXm;
  if (flags & MO3FileHeader::IsIT)
    type = ModTypeIt;
  else if (flags & MO3FileHeader::IsS3M)
    type = ModTypeS3m;
  else if (flags & MO3FileHeader::IsMOD)
    type = ModTypeMod;
  else if (flags & MO3FileHeader::IsMTM)
    type = ModTypeMtm;
  sndFile.SetModuleType(type);

  sndFile.m_nChannels = static_cast<std::uint16_t>(header.numChannels);
  sndFile.Order().SetRestartPosition(header.restartPos);
  sndFile.m_nSamples = header.numSamples;
  // Zero means the default, and tempo is stored scaled, so 125 becomes 1250000.
  sndFile.m_nDefaultSpeed = header.defaultSpeed != 0 ? header.defaultSpeed : 6;
  sndFile.m_nDefaultTempo = (header.defaultTempo != 0 ? header.defaultTempo : 125) * 10000u;

  // Every song flag is replaced here, so this must run before any step that adds song flags.
  sndFile.m_SongFlags = SongStoredFlag;
  if (flags & MO3FileHeader::LinearSlides)
    sndFile.m_SongFlags |= SongLinearSlides;
  if (type == ModTypeS3m && (flags & MO3FileHeader::S3MAmigaLimits))
    sndFile.m_SongFlags |= SongAmigaLimits;
  if (type == ModTypeS3m && (flags & MO3FileHeader::S3MFastSlides))
    sndFile.m_SongFlags |= SongFastVolumeSlides;
  if (type == ModTypeIt && !(flags & MO3FileHeader::ITOldFX))
    sndFile.m_SongFlags |= SongItOldEffects;
  if (type == ModTypeIt && !(flags & MO3FileHeader::ITCompatGxx))
    sndFile.m_SongFlags |= SongItCompatibleGxx;
  if (flags & MO3FileHeader::ExtFilterRange)
    sndFile.m_SongFlags |= SongExtendedFilterRange;
  if (flags & MO3FileHeader::ModVBlank)
    sndFile.m_playBehaviour.set(CompatTempoCommandAsSpeed);

  // Both scalings reach 256 at most: 128 × 2 for IT and 64 × 4 for S3M.
  if (type == ModTypeIt)
    sndFile.m_nDefaultGlobalVolume = 2u * std::min<std::uint8_t>(header.globalVol, 128);
  else if (type == ModTypeS3m)
    sndFile.m_nDefaultGlobalVolume = 4u * std::min<std::uint8_t>(header.globalVol, 64);
  // The stored level follows an exponential curve; a damaged value could ask for any gain at all.
  const double preAmp =
      header.sampleVolume < 0 ? header.sampleVolume + 52.0 : std::trunc(std::exp(0.155 * header.sampleVolume)) + 51.0;
  sndFile.m_nSamplePreAmp = static_cast<std::uint32_t>(std::clamp(preAmp, 1.0, 512.0));

  // The header holds per-channel volume and panning for at most 64 channels.
  const std::uint16_t panned = std::min<std::uint16_t>(sndFile.GetNumChannels(), 64);
  for (std::uint16_t chn = 0; chn < panned; chn++) {
    ChannelSettings& settings = sndFile.m_ChannelSettings[chn];
    if (type == ModTypeIt)
      settings.m_volume = std::min<std::uint8_t>(header.chnVolume[chn], 64);
    if (type != ModTypeXm) {
      const std::uint8_t pan = header.chnPan[chn];
      // A value of 127 replaces the channel flags with surround alone, and 255 maps to a pan of
      // 256.
      if (pan == 127)
        settings.m_flags = ChnSurround;
      else if (pan == 255)
        settings.m_pan = 256;
      else
        settings.m_pan = pan;
    }
  }
  SetMidiMacros(sndFile, header);
}

void ReadOrders(CSoundFile& sndFile, zrk::IO::FileReader& music, std::uint16_t count) {
  // With fewer than count bytes left, no order is read and the reader does not advance.
  if (!music.can_read(count))
    return;
  OrderSequence& orders = sndFile.Order();
  orders.Resize(count);
  // MOD and XM keep the raw bytes. Other types turn 0xFF into the end marker and 0xFE into the
  // skip marker.
  const bool keepBytes = sndFile.IsTypeIn(ModTypeMod | ModTypeXm);
  for (std::uint16_t i = 0; i < count; i++) {
    const std::uint8_t entry = music.read_int_le<std::uint8_t>();
    orders[i] = keepBytes ? entry : entry == 0xFF ? kOrderEndOfSong : entry == 0xFE ? kOrderSkip : entry;
  }
}

// The evidence of the version that last saved the source file clears behaviours older versions lacked.
void ApplyPredecessorRules(CSoundFile& sndFile) {
  const VersionWord lastSaved = sndFile.m_dwLastSavedWithVersion;
  // An empty version means no saving version was found. Then pitch envelopes are adapted from XM
  // to the loaded type, and pan swing is divided by four rounding up, so 5 gives 2.
  if (lastSaved == VersionWord{}) {
    for (std::uint16_t ins = 1; ins <= sndFile.GetNumInstruments(); ins++) {
      if (InstrumentRecord* instrument = sndFile.m_Instruments[ins].get()) {
        instrument->m_pitchEnvelope.AdaptToType(ModTypeXm, sndFile.GetType());
        instrument->m_panSwing = static_cast<std::uint8_t>((instrument->m_panSwing + 3) / 4);
      }
    }
  }
  // An empty version converts to zero, so it also passes all three checks below and clears every
  // listed behaviour.
  const std::uint32_t v = lastSaved;
  if (v <= 0x0117FFFF) {
    sndFile.m_playBehaviour.reset(CompatOffsetBeyondEndPlaysEnd);
    sndFile.m_playBehaviour.reset(CompatOffsetBeyondEndStops);
  }
  if (v <= 0x0122FFFF)
    sndFile.m_playBehaviour.reset(CompatNoteFromPeriodOffset);
  if (v <= 0x0125FFFF)
    sndFile.m_playBehaviour.reset(CompatSpecialNoteSetsVolume);
}

void SetFormatInfo(CSoundFile& sndFile, const MO3LoadState& state) {
  ModuleFormatInfo& info = sndFile.m_modFormat;
  // A non-empty source text goes in brackets after the container version.
  info.tracker = state.sourceTracker.empty()
                     ? zrk::ustring_bytes(zrk::format_message("MO3 v{}", state.version))
                     : zrk::ustring_bytes(zrk::format_message("MO3 v{} ({})", state.version, state.sourceTracker));
  info.typeLong = zrk::ustring_bytes(zrk::format_message("Un4seen MO3 v{}", state.version));
  info.type = "mo3";
  switch (sndFile.GetType()) {
  case ModTypeMtm: info.originalType = "mtm", info.originalTypeLong = "MultiTracker"; break;
  case ModTypeMod: info.originalType = "mod", info.originalTypeLong = "Generic MOD"; break;
  case ModTypeXm: info.originalType = "xm", info.originalTypeLong = "FastTracker 2"; break;
  case ModTypeS3m: info.originalType = "s3m", info.originalTypeLong = "Scream Tracker 3"; break;
  case ModTypeIt:
    info.originalType = "it";
    // The major version is the high byte and the minor is the low byte as two hex digits, so
    // 0x0214 gives 2.14. A cmwt of 0 gives the bare name.
    info.originalTypeLong =
        state.cmwt != 0
            ? zrk::ustring_bytes(zrk::format_message(
                  "Impulse Tracker {}.{}", state.cmwt >> 8,
                  zrk::format_with_spec(
                      state.cmwt & 0xFFu,
                      zrk::format_spec{zrk::format_spec::hexadecimal | zrk::format_spec::fill_zero, 2, -1, 0, {}})))
            : "Impulse Tracker";
    break;
  case ModTypeZrkm: info.originalType = "zrkm", info.originalTypeLong = "Korvane ZRKM"; break;
  default: break;
  }
  // A known saving version selects Windows-1252, then MOD selects the Amiga set, and every other
  // case stays CP437.
  CharEncoding charset = CharEncoding::CP437;
  if (sndFile.m_dwLastSavedWithVersion != VersionWord{})
    charset = CharEncoding::Windows1252;
  else if (sndFile.GetType() == ModTypeMod)
    charset = CharEncoding::Amiga_NoC1;
  info.charset = static_cast<std::uint32_t>(charset);
}

}  // namespace

// The file size is ignored, since the eight header bytes decide the match on their own.
HeaderProbeResult CSoundFile::ProbeMO3(zrk::IO::MemoryReader file, const std::uint64_t* /*fileSize*/) {
  MO3ContainerHeader header;
  // With fewer than eight bytes, more data is asked for instead of refusing the file.
  if (!file.read_struct(header))
    return ProbeNeedMoreData;
  return header.IsValid() ? ProbeMatch : ProbeNoMatch;
}

bool CSoundFile::ImportMO3(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  // The header is read from the start of the file, wherever the reader was left.
  file.seek(0);
  MO3ContainerHeader containerHeader;
  if (!file.read_struct(containerHeader) || !containerHeader.IsValid())
    return false;
  // A header-only load stops here, after the check that matches the probe.
  if (loadFlags == HeaderOnly)
    return true;
  const std::uint8_t version = containerHeader.version;
  std::uint32_t packedSize = 0;
  // From version 5, the packed size sits at offset 8, just after the container header.
  if (version >= 5) {
    if (!file.can_read(4))
      return false;
    packedSize = file.read_int_le<std::uint32_t>();
  }
  const std::uint32_t musicSize = containerHeader.musicSize;
  // The packed size is capped by what remains in the file. Before version 5 every remaining byte
  // counts as packed data.
  const std::uint64_t packedBytes =
      version >= 5 ? std::min<std::uint64_t>(packedSize, file.bytes_left()) : file.bytes_left();
  if (musicSize > kMaxPackingRatio * packedBytes + kPackingAllowance) {
    AddToLog(LogError, "The song data claims to unpack to far more than the file holds.");
    return false;
  }
  std::vector<std::byte> musicData;
  // An unpacking failure and an empty result are both refused.
  if (!UnpackMO3Data(file, musicData, musicSize) || musicData.empty()) {
    AddToLog(LogError, "The song data cannot be unpacked.");
    return false;
  }
  // For version 5 the reader jumps past the packed data to the sample data at 12 + packedSize.
  // Earlier versions stay wherever unpacking stopped.
  if (version >= 5)
    file.seek(12 + std::uint64_t{packedSize});
  // musicData must outlive this reader, and it stays in scope until the function returns.
  zrk::IO::FileReader music(musicData);

  InitializeForLoad(ModTypeNone);
  InitAllChannels();
  // The song name and message come before the binary header.
  m_songName = ReadNulTerminatedText(music);
  m_songMessage = ReadNulTerminatedText(music);
  MO3FileHeader header;
  // Files with no channels, more than 255 instruments or more than MaxSamples samples are refused.
  if (!music.read_struct(header) || header.numChannels <= 0 || header.numInstruments > 255 ||
      header.numSamples > MaxSamples) {
    AddToLog(LogError, "The song header is damaged.");
    return false;
  }

  MO3LoadState state;
  state.version = version;
  state.flags = header.flags;
  // Each step consumes its own section of the song data, so they run in its order: header, orders,
  // patterns, instruments, samples, plugins and then chunks.
  ApplyHeader(*this, header);
  ReadOrders(*this, music, header.numOrders);
  bool notesInAmigaRange = true;
  ReadPatterns(*this, music, header, loadFlags, notesInAmigaRange);
  // A four-channel MOD whose notes all stayed within 49..84 gets the Amiga limits and playback.
  if (GetType() == ModTypeMod && GetNumChannels() == 4 && notesInAmigaRange)
    m_SongFlags |= SongAmigaLimits | SongAmigaPlayback;

  ReadInstruments(*this, music, header, state);
  MO3SampleDecoding decoding;
  ReadSamples(*this, music, file, header, loadFlags, state, decoding);
  // Vorbis samples are decoded only after every sample record has been read.
  if (loadFlags & LoadSamples)
    DecodeMO3VorbisSamples(*this, decoding);
  // Starts at 1 because index 0 of xmVibrato is never filled.
  for (std::uint16_t ins = 1; ins < state.xmVibrato.size(); ins++) {
    const auto& vibrato = state.xmVibrato[ins];
    PropagateAutoVibrato(ins, vibrato[0], vibrato[1], vibrato[2], vibrato[3]);
  }
  if (state.flags & MO3FileHeader::HasPlugins)
    ReadPlugins(*this, music);
  ReadChunks(*this, music, state);

  // For IT or S3M files whose cwtv falls in these ranges, the parametered and fixed macros set by
  // the header and MIDI chunk are cleared.
  if ((GetType() == ModTypeIt && state.cwtv >= 0x100 && state.cwtv <= 0x213) ||
      (GetType() == ModTypeS3m &&
       ((state.cwtv >= 0x3100 && state.cwtv <= 0x3213) || (state.cwtv >= 0x1300 && state.cwtv <= 0x131F))))
    m_MidiCfg.ClearParameteredAndFixed();
  // This runs after the chunks, since they may set the saving version that the rules test.
  if (state.flags & MO3FileHeader::PredecessorMode)
    ApplyPredecessorRules(*this);
  SetFormatInfo(*this, state);
  // The load still succeeds, with only a warning for the samples that could not be decoded.
  if (decoding.unsupportedCodec)
    AddToLog(LogWarning, "Some compressed samples could not be loaded because they use an unsupported codec.");
  return true;
}

}  // namespace Korvane
