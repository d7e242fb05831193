// Tracker instrument and sample files: IT samples (ITS) and instruments (ITI), FastTracker 2
// instruments (XI), Scream Tracker 3 samples (S3I) and FM instruments (SBI). ITI and XI files can
// also give just one of their samples. Called by the sample and instrument file dispatchers.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "soundlib/model/ExtendedProperties.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/S3MTools.hpp"
#include "soundlib/samples/SampleFileImport.hpp"
#include "soundlib/Sndfile.hpp"
#include "soundlib/samples/XMTools.hpp"
#include "soundlib/samples/ITInstruments.hpp"
#include "zrk/format/format_message.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

using zrk::IO::FileReader;
using zrk::fixed_string_mode;

// The keys an XI file maps to its samples.
constexpr int kXIFirstKey = 12;
constexpr int kXIEndKey = 108;

// The length of an external sample's path: 7-bit groups, most significant first, bit 7 set in every
// byte but the last. Lengths beyond 32 bits saturate.
std::uint32_t ReadExternalPathLength(FileReader& file) {
  std::uint64_t value = 0;
  while (file.can_read(1)) {
    const std::uint8_t byte = file.read_int_le<std::uint8_t>();
    value = std::min<std::uint64_t>((value << 7) | (byte & 0x7F), 0x1FFFFFFFFull);
    if (!(byte & 0x80))
      break;
  }
  return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

// The highest sample number an instrument's map names.
std::uint32_t HighestMappedSample(const InstrumentRecord& instrument) {
  return *std::max_element(std::begin(instrument.m_sampleMap), std::end(instrument.m_sampleMap));
}

// Whether the data an IT sample header points to (or its FM registers) lie past the end of the file:
// the file was cut before them, and reading on from the header would take whatever follows it.
bool ITSampleDataPastEnd(const ITSampleDiskHeader& header, const FileReader& file) {
  const bool hasData = header.cvt == ITSampleDiskHeader::CvtOplInstrument ||
                       (header.cvt != ITSampleDiskHeader::CvtOwnFormatOnly && header.length != 0);
  return hasData && header.samplePointer > file.length();
}

// The samples from file sample `first` (counted from 0) below `count` whose "IMPS" headers follow one
// another from the reader's position, numbered from 1: those an ITI import leaves out from there.
std::vector<std::uint32_t> ITISamplesFrom(FileReader file, std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint32_t> numbers;
  ITSampleDiskHeader header;
  for (std::uint32_t i = first; i < count && file.read_struct(header); i++) {
    if (MagicEquals(header.id, "IMPS"))
      numbers.push_back(i + 1);
  }
  return numbers;
}

void ReadXISampleName(const XMSampleDiskHeader& header, ImportedSample& imported) {
  const std::string name = zrk::read_fixed_string(fixed_string_mode::space_padded, header.name);
  CopyFixedNameField(imported.sample.m_fileName, name);
  imported.SetName(name);
}

}  // namespace

bool CSoundFile::ImportITSSampleFile(std::uint16_t slot, zrk::IO::FileReader& file, bool fromStart) {
  if (slot == 0 || slot > MaxSamples)
    return false;
  if (fromStart)
    file.seek(0);
  ITSampleDiskHeader header;
  if (!file.read_struct(header))
    return fromStart && RefuseSampleFileCutInHeader(slot, file);
  if (!MagicEquals(header.id, "IMPS"))
    return false;
  // Only the ITI importers read a sample header inside a file.
  if (ITSampleDataPastEnd(header, file))
    return RefuseSampleFileCutBeforeData(slot, fromStart ? "ITS" : "ITI");

  ImportedSample imported(*this, slot);
  SampleRecord& sample = imported.sample;
  const std::uint32_t dataOffset = header.ToSample(sample);
  imported.SetName(zrk::read_fixed_string(fixed_string_mode::space_padded_null, header.name));
  file.seek(dataOffset);
  if (sample.IsOpl()) {
    OplPatch patch{};
    file.read_struct(patch);
    sample.SetOplInstrument(true, patch);
    if (!OplSupportedByType())
      LogOplNotSupported();
  } else if (sample.m_flags & SampleFlagOwnFormatOnly) {
    // The sample lives outside the file; only its path is stored here.
    file.skip(ReadExternalPathLength(file));
    sample.m_length = 0;
  } else {
    imported.Decode(header.GetDataFormat(0x214), file);
  }
  sample.AdaptToType(ModTypeIt, GetType());
  return imported.CommitTo(*this, slot);
}

bool CSoundFile::ImportITISampleFile(std::uint16_t slot, zrk::IO::FileReader& file) {
  if (slot == 0 || slot > MaxSamples)
    return false;
  file.seek(0);
  ITInstrumentDiskHeader header;
  if (!file.read_struct(header))
    return RefuseSampleFileCutInHeader(slot, file);
  if (!MagicEquals(header.id, "IMPI"))
    return false;
  file.seek(0);
  InstrumentRecord instrument;
  ReadITInstrument(*this, file, instrument, header.trackerVersion);
  const std::uint32_t samples = std::max<std::uint32_t>(HighestMappedSample(instrument), header.numSamples);
  if (samples == 0)
    return false;
  const std::uint32_t middleC = instrument.m_sampleMap[60] != 0 ? instrument.m_sampleMap[60] : 1;
  // The sample headers the instrument counts follow it: a file that ends before the one wanted was cut.
  if (!file.seek(std::uint64_t{file.position()} + std::uint64_t{middleC - 1} * sizeof(ITSampleDiskHeader)) ||
      !file.can_read(sizeof(ITSampleDiskHeader)))
    return middleC <= header.numSamples ? RefuseSampleFileCutBeforeData(slot, "ITI") : false;
  return ImportITSSampleFile(slot, file, false);
}

bool CSoundFile::ImportITIInstrumentFile(std::uint16_t slot, zrk::IO::FileReader& file) {
  if (slot == 0 || slot > MaxInstruments)
    return false;
  file.seek(0);
  ITInstrumentDiskHeader header;
  if (!file.read_struct(header))
    return RefuseInstrumentFileCutInHeader(slot, file);
  if (!MagicEquals(header.id, "IMPI"))
    return false;
  InstrumentImport import(*this, slot);
  m_nInstruments = std::max(m_nInstruments, slot);
  InstrumentRecord& instrument = import.Replace(std::make_unique<InstrumentRecord>());

  file.seek(0);
  ReadITInstrument(*this, file, instrument, header.trackerVersion);
  const std::uint32_t samples = std::max<std::uint32_t>(HighestMappedSample(instrument), header.numSamples);

  // The map holds the file's sample numbers until each has a slot. They are cleared for the search,
  // which would otherwise take them for slots this instrument already uses.
  std::array<std::uint16_t, kInstrumentKeys> fileSampleOfKey;
  std::copy(std::begin(instrument.m_sampleMap), std::end(instrument.m_sampleMap), fileSampleOfKey.begin());
  for (std::uint16_t& entry : instrument.m_sampleMap) {
    if (entry >= 1 && entry <= samples)
      entry = 0;
  }
  std::vector<std::uint16_t> slotOfFileSample(std::size_t{samples} + 1, 0);
  std::uint16_t previous = 0, highest = 0;
  std::uint64_t furthest = file.position();
  bool cutSaid = false;
  for (std::uint32_t i = 0; i < samples; i++) {
    const int found = FindUnusedSample(slot, static_cast<std::uint16_t>(previous + 1));
    if (found < 0) {
      LogSamplesWithoutSlot(slot, ITISamplesFrom(file, i, samples));
      break;
    }
    previous = static_cast<std::uint16_t>(found);
    slotOfFileSample[i + 1] = previous;
    const std::uint64_t headerPosition = file.position();
    // The instrument counts the sample headers that follow it: a file that ends among them was cut,
    // and so was one that ends before a sample's data. Each sample would say so of the same free
    // slot; once is enough.
    ITSampleDiskHeader sampleHeader;
    if (!file.get_chunk(sizeof(sampleHeader)).read_struct(sampleHeader)) {
      slotOfFileSample[i + 1] = 0;
      if (i < header.numSamples && !cutSaid)
        RefuseSampleFileCutBeforeData(previous, "ITI");
      break;
    }
    const bool cutOff = MagicEquals(sampleHeader.id, "IMPS") && ITSampleDataPastEnd(sampleHeader, file);
    if (!(cutOff && cutSaid) && ImportITSSampleFile(previous, file, false)) {
      highest = std::max(highest, previous);
    } else {
      slotOfFileSample[i + 1] = 0;
      previous--;  // the next search may take this slot again
      cutSaid = cutSaid || cutOff;
    }
    furthest = std::max<std::uint64_t>(furthest, file.position());
    if (!file.seek(headerPosition + sizeof(ITSampleDiskHeader)))
      break;
  }
  m_nSamples = std::max(m_nSamples, highest);
  for (int key = 0; key < kInstrumentKeys; key++) {
    const std::uint16_t fileSample = fileSampleOfKey[key];
    if (fileSample >= 1 && fileSample <= samples)
      instrument.m_sampleMap[key] = slotOfFileSample[fileSample];
  }
  if (file.seek(furthest))
    LoadInstrumentExtensionBlock(&instrument, file);
  instrument.AdaptToType(ModTypeIt, GetType());
  instrument.ClampValues(GetType());
  return import.Keep();
}

bool CSoundFile::ImportXISampleFile(std::uint16_t slot, zrk::IO::FileReader& file) {
  if (slot == 0 || slot > MaxSamples)
    return false;
  file.seek(0);
  XIInstrumentDiskHeader header;
  if (!file.read_struct(header))
    return RefuseSampleFileCutInHeader(slot, file);
  if (!header.IsValid() || header.numSamples == 0)
    return false;
  // The sample headers the instrument counts follow it, then their data.
  if (!file.can_read(sizeof(XMSampleDiskHeader)))
    return RefuseSampleFileCutBeforeData(slot, "XI");
  m_nSamples = std::max(m_nSamples, slot);

  // The sample that middle C plays; the data of the samples before it is skipped.
  const std::uint32_t samples = header.numSamples;
  const std::uint32_t wanted = header.body.sampleMap[48];
  std::uint64_t dataOffset = sizeof(XIInstrumentDiskHeader) + std::uint64_t{sizeof(XMSampleDiskHeader)} * samples;
  XMSampleDiskHeader sampleHeader;
  bool headersRead = true;
  if (wanted < samples) {
    for (std::uint32_t i = 0; i < wanted; i++) {
      headersRead = file.read_struct(sampleHeader) && headersRead;
      dataOffset += sampleHeader.length;
    }
  }
  headersRead = file.read_struct(sampleHeader) && headersRead;
  // Reading on from the headers would take whatever follows them for the sample's data.
  if (!headersRead || !file.seek(dataOffset))
    return RefuseSampleFileCutBeforeData(slot, "XI");

  ImportedSample imported(*this, slot);
  SampleRecord& sample = imported.sample;
  sampleHeader.ToSample(sample);
  if (GetType() != ModTypeXm)
    sample.m_flags &= static_cast<std::uint16_t>(~SampleFlagPanning);
  header.body.ApplyAutoVibrato(sample);
  sample.AdaptToType(ModTypeXm, GetType());
  ReadXISampleName(sampleHeader, imported);
  imported.Decode(sampleHeader.GetDataFormat(), file);
  return imported.CommitTo(*this, slot);
}

bool CSoundFile::ImportXIInstrumentFile(std::uint16_t slot, zrk::IO::FileReader& file) {
  if (slot == 0 || slot > MaxInstruments)
    return false;
  file.seek(0);
  XIInstrumentDiskHeader header;
  if (!file.read_struct(header))
    return RefuseInstrumentFileCutInHeader(slot, file);
  if (!header.IsValid())
    return false;
  InstrumentImport import(*this, slot);
  InstrumentRecord& instrument = import.Replace(std::make_unique<InstrumentRecord>());
  m_nInstruments = std::max(m_nInstruments, slot);
  header.ToInstrument(instrument);

  const std::uint32_t samples = header.numSamples;
  // Every sample header first. The data follows the last header, so a file cut short in the headers
  // holds no sample: none takes a slot, and no sample of the module changes.
  std::vector<XMSampleDiskHeader> sampleHeaders(samples);
  std::uint32_t complete = 0;
  while (complete < samples && file.read_struct(sampleHeaders[complete]))
    complete++;
  if (complete < samples) {
    AddToLog(LogWarning, zrk::format_message("Instrument {}: the file is cut short in the header of sample {}; "
                                             "its samples are not imported",
                                             slot, complete + 1));
    complete = 0;
  }

  // The keys hold the file's sample numbers until a slot is found for each. They are cleared for the
  // search, which would otherwise take them for slots this instrument already uses.
  std::array<std::uint16_t, kInstrumentKeys> fileSampleOfKey;
  std::copy(std::begin(instrument.m_sampleMap), std::end(instrument.m_sampleMap), fileSampleOfKey.begin());
  std::fill(std::begin(instrument.m_sampleMap) + kXIFirstKey, std::begin(instrument.m_sampleMap) + kXIEndKey, 0);
  std::vector<std::uint16_t> slotOfFileSample(samples, 0);
  std::vector<bool> withoutSlot(samples, false);
  std::uint16_t previous = 0;
  for (int key = kXIFirstKey; key < kXIEndKey; key++) {
    const std::uint16_t fileSample = fileSampleOfKey[key];
    if (fileSample >= complete || slotOfFileSample[fileSample] != 0 || withoutSlot[fileSample])
      continue;
    const int found = FindUnusedSample(slot, static_cast<std::uint16_t>(previous + 1));
    if (found > 0) {
      previous = static_cast<std::uint16_t>(found);
      slotOfFileSample[fileSample] = previous;
    } else {
      withoutSlot[fileSample] = true;
    }
  }
  std::vector<std::uint32_t> unplaced;
  for (std::uint32_t i = 0; i < samples; i++) {
    if (withoutSlot[i])
      unplaced.push_back(i + 1);
  }
  LogSamplesWithoutSlot(slot, unplaced);

  std::uint16_t highest = 0;
  for (std::uint32_t i = 0; i < complete; i++) {
    const std::uint16_t target = slotOfFileSample[i];
    if (target == 0) {
      file.skip(sampleHeaders[i].length);
      continue;
    }
    ImportedSample imported(*this, target);
    SampleRecord& sample = imported.sample;
    sampleHeaders[i].ToSample(sample);
    header.body.ApplyAutoVibrato(sample);
    sample.AdaptToType(ModTypeXm, GetType());
    if (GetType() != ModTypeXm && samples == 1)
      sample.m_flags &= static_cast<std::uint16_t>(~SampleFlagPanning);
    ReadXISampleName(sampleHeaders[i], imported);
    imported.Decode(sampleHeaders[i].GetDataFormat(), file);
    if (imported.CommitTo(*this, target))
      highest = std::max(highest, target);
    else
      slotOfFileSample[i] = 0;
  }
  m_nSamples = std::max(m_nSamples, highest);
  // Keys naming a sample the file does not have keep that number.
  for (int key = kXIFirstKey; key < kXIEndKey; key++) {
    const std::uint16_t fileSample = fileSampleOfKey[key];
    instrument.m_sampleMap[key] = fileSample < samples ? slotOfFileSample[fileSample] : fileSample;
  }
  LoadInstrumentExtensionBlock(&instrument, file);
  instrument.AdaptToType(ModTypeXm, GetType());
  instrument.ClampValues(GetType());
  return import.Keep();
}

bool CSoundFile::ImportS3ISampleFile(std::uint16_t slot, zrk::IO::FileReader& file) {
  if (slot == 0 || slot > MaxSamples)
    return false;
  file.seek(0);
  S3MSampleDiskHeader header;
  if (!file.read_struct(header) ||
      (header.sampleType != S3MSampleDiskHeader::TypePcm && header.sampleType != S3MSampleDiskHeader::TypeOpl) ||
      (!MagicEquals(header.magic, "SCRS") && !MagicEquals(header.magic, "SCRI")))
    return false;
  // An FM instrument keeps its registers in the header, so only sample data can lie past the end.
  if (header.GetDataOffset() > file.length())
    return header.sampleType == S3MSampleDiskHeader::TypePcm && header.length != 0
               ? RefuseSampleFileCutBeforeData(slot, "S3I")
               : false;
  // Recognised, but nothing in this module could play it: say so instead of claiming success.
  if (header.sampleType == S3MSampleDiskHeader::TypeOpl && !OplSupportedByType()) {
    LogOplNotSupported();
    return false;
  }

  ImportedSample imported(*this, slot);
  SampleRecord& sample = imported.sample;
  header.ToSample(sample, false);
  imported.SetName(zrk::read_fixed_string(fixed_string_mode::null_terminated, header.name));
  if (header.sampleType == S3MSampleDiskHeader::TypePcm) {
    file.seek(header.GetDataOffset());
    imported.Decode(header.GetDataFormat(false), file);
  }
  sample.AdaptToType(ModTypeS3m, GetType());
  return imported.CommitTo(*this, slot);
}

bool CSoundFile::ImportSBISampleFile(std::uint16_t slot, zrk::IO::FileReader& file) {
  if (slot == 0 || slot > MaxSamples)
    return false;
  file.seek(0);
  if (!file.read_magic("SBI") || !file.can_read(1))
    return false;
  const std::uint8_t marker = file.read_int_le<std::uint8_t>();
  // At most 20 bytes of padding follow the registers.
  if ((marker != 0x1A && marker != 0x1D) || file.length() >= kSbiMinimumSize + 20)
    return false;
  if (file.length() < kSbiMinimumSize)
    return RefuseSampleFileCutInHeader(slot, file);
  // Recognised, but nothing in this module could play it: say so instead of claiming success.
  if (!OplSupportedByType()) {
    LogOplNotSupported();
    return false;
  }
  ImportedSample imported(*this, slot);
  SampleRecord& sample = imported.sample;
  sample.ResetForType(ModTypeS3m);
  char name[32];
  file.read(name);
  imported.SetName(zrk::read_fixed_string(fixed_string_mode::null_terminated, name));
  OplPatch patch{};
  file.read(patch);
  sample.SetOplInstrument(true, patch);
  sample.AdaptToType(ModTypeS3m, GetType());
  return imported.CommitTo(*this, slot);
}

}  // namespace Korvane
