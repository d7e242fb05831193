// Gravis Ultrasound GF1 patches: one instrument of one layer whose samples cover frequency ranges,
// imported as an instrument with a note-to-sample map, or just its first sample. Called by the
// sample and instrument file dispatchers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFileImport.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

// The 129-byte header at the start of every patch. Only its validity test is used here; the
// instrument and voice counts are not consulted beyond being nonzero.
struct PatchFileHeader {
  char magic[8];    // "GF1PATCH"
  char version[4];  // "110" or "100" and a NUL
  char id[10];      // "ID#000002" and a NUL
  char description[60];
  std::uint8_t instruments;
  std::uint8_t voices;
  std::uint8_t channels;
  uint16le waveforms;
  uint16le masterVolume;
  uint32le dataSize;
  std::uint8_t reserved[36];

  // The version and id comparisons include the terminating NUL, so "110" followed by a NUL passes
  // but "1100" does not. A header with zero instruments or zero waveforms is refused.
  bool IsValid() const {
    return std::memcmp(magic, "GF1PATCH", 8) == 0 &&
           (std::memcmp(version, "110", 4) == 0 || std::memcmp(version, "100", 4) == 0) &&
           std::memcmp(id, "ID#000002", 10) == 0 && instruments != 0 && waveforms != 0;
  }
};
static_assert(sizeof(PatchFileHeader) == 129);

struct PatchInstrumentHeader {
  uint16le instrument;
  char name[16];
  uint32le size;
  std::uint8_t layers;
  std::uint8_t reserved[40];
};
static_assert(sizeof(PatchInstrumentHeader) == 63);

// Its samples count is how many sample headers, each followed by its data, come next in the file.
struct PatchLayerHeader {
  std::uint8_t duplicate;
  std::uint8_t layer;
  uint32le size;
  std::uint8_t samples;
  std::uint8_t reserved[40];
};
static_assert(sizeof(PatchLayerHeader) == 47);

struct PatchSampleHeader {
  enum Modes : std::uint8_t { Bits16 = 0x01, Unsigned = 0x02, Loop = 0x04, PingPong = 0x08, Backwards = 0x10 };

  char waveName[7];
  std::uint8_t fractions;
  uint32le waveSize;
  uint32le loopStart;
  uint32le loopEnd;
  uint16le sampleRate;
  uint32le lowFrequency;
  uint32le highFrequency;
  uint32le rootFrequency;
  uint16le tune;
  std::uint8_t balance;
  std::uint8_t envelopeRates[6];
  std::uint8_t envelopeOffsets[6];
  std::uint8_t tremolo[3];
  std::uint8_t vibratoSweep;
  std::uint8_t vibratoRate;
  std::uint8_t vibratoDepth;
  std::uint8_t modes;
  uint16le scaleFrequency;
  uint16le scaleFactor;
  std::uint8_t reserved[36];
};
static_assert(sizeof(PatchSampleHeader) == 96);

// Semitones relative to 2044 in the frequency field's units. For example, 2044 gives 0 and 4088
// gives 12. A frequency of 0 makes the logarithm negative infinity, which the first test turns
// into the int32 minimum. Callers only pass values above 100.
std::int32_t PatchRootFrequencyToNote(std::uint32_t frequency) {
  const double note = std::round(12.0 * std::log2(frequency / 2044.0));
  if (!(note > std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (!(note < std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(note);
}

namespace {

// The three headers lie back to back from offset 0, so after they are read the reader stands on
// the first sample header.
struct PatchHeaders {
  PatchFileHeader file;
  PatchInstrumentHeader instrument;
  PatchLayerHeader layer;
};

static_assert(sizeof(PatchHeaders) == kPatchHeadersSize);

// Seeks to the start so it works wherever the reader was left. Only the first instrument and its
// first layer are read. A short file, a failed check, or a layer with no samples gives false.
bool ReadPatchHeaders(zrk::IO::FileReader& file, PatchHeaders& headers) {
  file.seek(0);
  return file.read_struct(headers.file) && file.read_struct(headers.instrument) && file.read_struct(headers.layer) &&
         headers.file.IsValid() && headers.layer.samples != 0;
}

// One sample header and its data, into a record that is not yet in its slot. False, with nothing
// read into the record, when the file ends inside the header.
bool PatchSampleToSample(ImportedSample& imported, zrk::IO::FileReader& file, PatchSampleHeader& header) {
  // The header is read before the reset, so a file that is cut short here leaves the record as it
  // was.
  if (!file.read_struct(header))
    return false;
  SampleRecord& sample = imported.sample;
  sample.ResetForType(ModTypeNone);
  if (header.modes & PatchSampleHeader::Loop)
    sample.m_flags |= SampleFlagLoop;
  if (header.modes & PatchSampleHeader::PingPong)
    sample.m_flags |= SampleFlagPingPongLoop;
  if (header.modes & PatchSampleHeader::Backwards)
    sample.m_flags |= SampleFlagReverse;
  sample.m_length = header.waveSize;
  sample.m_loopStart = header.loopStart;
  sample.m_loopEnd = header.loopEnd;
  sample.m_c5Rate = header.sampleRate;
  // Only balances 0..15 set a pan, because 15 * 256 = 3840 and 16 * 256 = 4096. Balance 7 gives
  // (1792 + 8) / 15 = 120, and 15 gives 256. Larger values leave the pan centred at 128 without
  // the panning flag.
  if (header.balance * 256 < 3847) {
    sample.m_pan = static_cast<std::uint16_t>((header.balance * 256 + 8) / 15);
    sample.m_flags |= SampleFlagPanning;
  } else {
    sample.m_pan = 128;
  }
  sample.m_vibratoType = 0;
  sample.m_vibratoSweep = header.vibratoSweep;
  sample.m_vibratoDepth = header.vibratoDepth;
  sample.m_vibratoRate = header.vibratoRate / 4;
  // Without a root frequency there is nothing to scale by (the logarithm would be infinite).
  if (header.scaleFactor != 0 && header.rootFrequency != 0)
    sample.ScaleRateByOctaves((84.0 - 12.0 * std::log2(header.rootFrequency / 2044.0)) / 12.0);

  SampleDataFormat format(
      8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian,
      (header.modes & PatchSampleHeader::Unsigned) ? SampleEncoding::UnsignedPcm : SampleEncoding::SignedPcm);
  // The size and loop points are in bytes, so 16-bit data halves them into frames; a waveSize of
  // 2000 becomes 1000.
  if (header.modes & PatchSampleHeader::Bits16) {
    format.bitDepth = 16;
    sample.m_length /= 2;
    sample.m_loopStart /= 2;
    sample.m_loopEnd /= 2;
  }
  // Decoding consumes the sample data, which leaves the reader on the next sample header.
  imported.Decode(format, file);
  imported.SetName(zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, header.waveName));
  return true;
}

}  // namespace

// Slot 0 is not a sample slot.
bool CSoundFile::ImportPATSampleFile(std::uint16_t slot, zrk::IO::FileReader& file) {
  if (slot == 0 || slot > MaxSamples)
    return false;
  PatchHeaders headers;
  if (!ReadPatchHeaders(file, headers))
    return RefuseSampleFileCutInHeader(slot, file);
  ImportedSample imported(*this, slot);
  PatchSampleHeader sampleHeader;
  if (!PatchSampleToSample(imported, file, sampleHeader))
    return RefuseSampleFileCutBeforeData(slot, "GF1 patch");
  // The instrument name replaces the wave name only if its first byte is printable ASCII other
  // than a space (0x21..0x7F).
  const auto first = static_cast<unsigned char>(headers.instrument.name[0]);
  if (first > 0x20 && first < 0x80)
    imported.SetName(zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, headers.instrument.name));
  imported.sample.AdaptToType(ModTypeIt, GetType());
  return imported.CommitTo(*this, slot);
}

bool CSoundFile::ImportPATInstrumentFile(std::uint16_t slot, zrk::IO::FileReader& file) {
  if (slot == 0 || slot > MaxInstruments)
    return false;
  PatchHeaders headers;
  if (!ReadPatchHeaders(file, headers))
    return RefuseInstrumentFileCutInHeader(slot, file);
  InstrumentImport import(*this, slot);
  InstrumentRecord& instrument = import.Replace(std::make_unique<InstrumentRecord>());
  m_nInstruments = std::max(m_nInstruments, slot);
  CopyFixedNameField(instrument.m_name,
                     zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, headers.instrument.name));
  // IT-family modules also get note-off as the new-note action and fade for duplicates.
  instrument.m_fadeOut = 2048;
  if (IsTypeIn(ModTypeItFamily)) {
    instrument.m_newNoteAction = NnaNoteOff;
    instrument.m_duplicateCheckAction = DuplicateActionFade;
  }

  // previous makes each search begin after the last slot taken. firstSlot and lowestSlot feed the
  // gap filling after the loop.
  std::uint16_t previous = 0, firstSlot = 0, lowestSlot = 0;
  int lowestNote = 120;
  for (std::uint32_t i = 0; i < headers.layer.samples; i++) {
    const int found = FindUnusedSample(slot, static_cast<std::uint16_t>(previous + 1));
    if (found < 0) {
      // The numbers are 1-based; with 5 samples and i = 2 the list is 3, 4, 5.
      std::vector<std::uint32_t> left(headers.layer.samples - i);
      std::iota(left.begin(), left.end(), i + 1);
      LogSamplesWithoutSlot(slot, left);
      break;
    }
    const auto target = static_cast<std::uint16_t>(found);
    ImportedSample imported(*this, target);
    PatchSampleHeader header;
    if (!PatchSampleToSample(imported, file, header)) {
      // The layer counts the samples that follow: the file ends before this one, and the rest.
      RefuseSampleFileCutBeforeData(target, "GF1 patch");
      break;
    }
    imported.sample.AdaptToType(ModTypeIt, GetType());
    if (!imported.CommitTo(*this, target))
      continue;  // none of its data arrived: the slot stays free for the next sample
    previous = target;
    if (firstSlot == 0)
      firstSlot = target;
    m_nSamples = std::max(m_nSamples, target);

    // Frequencies of 100 or below count as absent. The range then spans notes 0..120, and a root
    // of -1 matches no note.
    int low = header.lowFrequency > 100 ? PatchRootFrequencyToNote(header.lowFrequency) : 0;
    int high = header.highFrequency > 100 ? PatchRootFrequencyToNote(header.highFrequency) : 120;
    const int root = header.rootFrequency > 100 ? PatchRootFrequencyToNote(header.rootFrequency) : -1;
    // A lone sample without scaling covers the whole keyboard.
    if (header.scaleFactor == 0 && headers.layer.samples == 1) {
      low = 0;
      high = 120;
    }
    for (int note = 0; note < 120; note++) {
      // A note is taken if it is this sample's root, even when an earlier sample holds it.
      // Otherwise it is taken only if no sample holds it yet and it lies within low..high, so
      // earlier samples keep overlapping ranges.
      if (note != root && !(instrument.m_sampleMap[note] == 0 && note >= low && note <= high))
        continue;
      // Without scaling every key plays the sample at the pitch of middle C.
      if (header.scaleFactor == 0)
        instrument.m_noteMap[note] = 61;
      instrument.m_sampleMap[note] = target;
      if (note < lowestNote) {
        lowestNote = note;
        lowestSlot = target;
      }
    }
  }
  // Skipped when no sample was committed, which leaves both maps untouched.
  if (firstSlot != 0) {
    // Keys below the lowest assigned one take its sample; gaps take the sample of the key below.
    std::uint16_t current = lowestSlot != 0 ? lowestSlot : firstSlot;
    for (int note = 0; note < 120; note++) {
      // Notes are stored 1-based, so an untouched entry maps the key to itself. Entries set to 61
      // keep that value.
      if (instrument.m_noteMap[note] == 0)
        instrument.m_noteMap[note] = static_cast<std::uint8_t>(note + 1);
      if (instrument.m_sampleMap[note] == 0)
        instrument.m_sampleMap[note] = current;
      current = instrument.m_sampleMap[note];
    }
  }
  // Values are limited to IT's ranges before the instrument is adapted to the current module type.
  instrument.ClampValues(ModTypeIt);
  instrument.AdaptToType(ModTypeIt, GetType());
  return import.Keep();
}

}  // namespace Korvane
