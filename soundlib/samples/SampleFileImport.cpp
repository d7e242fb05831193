// Importing single sample and instrument files into a module: the two dispatchers that try the
// importers in a fixed order, the fallback that wraps a sample file into a new instrument, copying
// samples and instruments from another module, and the removal of an instrument with the samples
// only it used. Library callers and the readers that embed sample files call these.
#include "soundlib/samples/SampleFileImport.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFormatBRR.hpp"
#include "soundlib/samples/SampleFormatMP3.hpp"
#include "soundlib/samples/SampleFormatVorbis.hpp"
#include "soundlib/samples/SamplePlaceholders.hpp"
#include "soundlib/samples/VorbisChain.hpp"
#include "soundlib/samples/VorbisDecoder.hpp"
#include "soundlib/samples/XMTools.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/format/format_message.hpp"

namespace Korvane {

zrk::ustring ComposeSampleNameFromTags(const SampleFileTags& tags) {
  if (tags.artist.empty())
    return tags.title;
  return zrk::format_message("{} (by {})", tags.title, tags.artist);
}

namespace {

// The tracker sample and instrument files, told by a signature at their start.
struct SignedHeader {
  std::string_view signature;
  std::uint64_t size;  // of the fixed header the signature opens
  std::string_view format;
};
const SignedHeader kTrackerFileHeaders[] = {
    {"IMPS", sizeof(ITSampleDiskHeader), "ITS"},
    {"IMPI", sizeof(ITInstrumentDiskHeader), "ITI"},
    {XIInstrumentDiskHeader::kMagic, sizeof(XIInstrumentDiskHeader), "XI"},
    {{"GF1PATCH110\0ID#000002\0", 22}, kPatchHeadersSize, "GF1 patch"},
    {{"GF1PATCH100\0ID#000002\0", 22}, kPatchHeadersSize, "GF1 patch"},
    {"SBI\x1A", kSbiMinimumSize, "SBI"},
    {"SBI\x1D", kSbiMinimumSize, "SBI"},
};

// The format of a tracker file whose signature is whole but which ends inside the header it opens;
// empty for any other file.
std::string_view TrackerFileCutInHeader(const zrk::IO::FileReader& file) {
  for (const SignedHeader& header : kTrackerFileHeaders) {
    zrk::IO::FileReader start = file;
    if (file.length() < header.signature.size() || file.length() >= header.size || !start.seek(0))
      continue;
    if (std::all_of(header.signature.begin(), header.signature.end(), [&start](char expected) {
          return start.read_int_le<std::uint8_t>() == static_cast<std::uint8_t>(expected);
        }))
      return header.format;
  }
  return {};
}

// Ascending numbers as a musician reads them, three or more in a row as a range: "3", "2 and 3",
// "1, 3 to 5 and 7".
std::string NumberRuns(const std::vector<std::uint32_t>& numbers) {
  std::vector<std::string> runs;
  for (std::size_t first = 0; first < numbers.size();) {
    std::size_t end = first + 1;
    while (end < numbers.size() && numbers[end] == numbers[end - 1] + 1)
      end++;
    if (end - first < 3)
      end = first + 1;
    runs.push_back(std::to_string(numbers[first]) +
                   (end - first == 1 ? std::string() : " to " + std::to_string(numbers[end - 1])));
    first = end;
  }
  std::string text;
  for (std::size_t i = 0; i < runs.size(); i++)
    text += (i == 0 ? "" : i + 1 == runs.size() ? " and " : ", ") + runs[i];
  return text;
}

}  // namespace

ImportedSample::ImportedSample(const CSoundFile& sndFile, std::uint16_t slot) {
  sample = sndFile.m_Samples[slot];
  // The data stays with the slot; what the slot's discarding would clear goes now.
  sample.m_data = nullptr;
  sample.m_length = 0;
  sample.m_flags &= static_cast<std::uint16_t>(0xFFBE & ~SampleFlagOpl);
  name = sndFile.m_szNames[slot];
}

void ImportedSample::SetName(std::string_view text) { CopyFixedNameField(name.data(), name.size(), text); }

void ImportedSample::Decode(const SampleDataFormat& format, zrk::IO::FileReader& file) {
  const std::uint32_t declared = sample.m_length;
  const SampleDecodeResult decoded = format.Decode(sample, file);
  KeepDecodedFrames(declared, sample.m_data == nullptr ? 0 : decoded.frames);
}

void ImportedSample::KeepDecodedFrames(std::uint32_t declared, std::uint32_t frames) {
  m_declaredFrames = declared;
  m_decodedFrames = frames;
  if (frames == 0)
    sample.ReleaseData();
  sample.m_length = frames;
}

bool ImportedSample::CommitTo(CSoundFile& sndFile, std::uint16_t slot) {
  if (m_decodedFrames == 0 && m_declaredFrames != 0) {
    sndFile.AddToLog(LogWarning, zrk::format_message("Sample {} not imported: the file holds none of the {} "
                                                     "frames it describes",
                                                     slot, m_declaredFrames));
    return false;
  }
  // The chip an FM sample plays on comes first: without memory for it the slot stays as it was.
  if (sample.IsOpl())
    sndFile.EnsureOplChip();
  if (m_decodedFrames < m_declaredFrames)
    sndFile.AddToLog(LogWarning, zrk::format_message("Sample {} is truncated: the file holds {} of the {} frames "
                                                     "it describes",
                                                     slot, m_decodedFrames, m_declaredFrames));
  else if (m_cutWithoutCount)
    sndFile.AddToLog(LogWarning, zrk::format_message("Sample {} is truncated: the file holds {} frames and ends "
                                                     "inside its sample data",
                                                     slot, sample.m_length));
  else if (m_withoutEndPage)
    sndFile.AddToLog(LogWarning, zrk::format_message("Sample {} may be truncated: the file holds {} frames and no "
                                                     "end-of-stream page",
                                                     slot, sample.m_length));
  if (sndFile.m_instrumentImport != nullptr)
    sndFile.m_instrumentImport->SetAside(slot);
  sndFile.DiscardSampleById(slot);
  SampleRecord& target = sndFile.m_Samples[slot];
  target = sample;
  sample.m_data = nullptr;
  sample.m_length = 0;
  sndFile.m_szNames[slot] = name;
  target.BuildLoopLookahead(sndFile, false);
  return true;
}

InstrumentImport::InstrumentImport(CSoundFile& sndFile, std::uint16_t instrument)
    : m_sndFile(sndFile),
      m_instrument(instrument),
      m_samples(sndFile.m_nSamples),
      m_instruments(sndFile.m_nInstruments),
      m_hadOplChip(sndFile.m_opl != nullptr) {
  sndFile.m_instrumentImport = this;
}

InstrumentImport::~InstrumentImport() {
  if (!m_kept)
    Restore();
  m_sndFile.m_instrumentImport = nullptr;
}

InstrumentRecord& InstrumentImport::Replace(std::unique_ptr<InstrumentRecord> fresh, std::uint16_t keep) {
  CSoundFile& sndFile = m_sndFile;
  std::vector<bool> kept;
  if (sndFile.m_Instruments[m_instrument])
    kept = sndFile.SamplesKeptWithout(m_instrument, keep);
  // The slots the old instrument's going empties move aside first: removing them then frees nothing.
  m_saved.reserve(m_saved.size() + static_cast<std::size_t>(std::count(kept.begin(), kept.end(), false)));
  for (std::size_t slot = 1; slot < kept.size(); slot++) {
    if (!kept[slot])
      SetAside(static_cast<std::uint16_t>(slot));
  }
  sndFile.RemoveSamples(kept);
  if (!m_replaced)
    m_oldInstrument = std::move(sndFile.m_Instruments[m_instrument]);
  m_replaced = true;
  return *(sndFile.m_Instruments[m_instrument] = std::move(fresh));
}

bool InstrumentImport::IsSaved(std::uint16_t slot) const {
  return std::any_of(m_saved.begin(), m_saved.end(), [slot](const SavedSample& saved) { return saved.slot == slot; });
}

void InstrumentImport::SetAside(std::uint16_t slot) {
  // Only the first change takes what the song held; later ones replace what this import put there.
  if (IsSaved(slot))
    return;
  SampleRecord& sample = m_sndFile.m_Samples[slot];
  m_saved.push_back(SavedSample{slot, sample, m_sndFile.m_szNames[slot]});
  // The saved record holds the buffer and the FM patch now: discarding the slot stops no voice, Keep
  // does.
  sample.m_data = nullptr;
  sample.m_flags &= static_cast<std::uint16_t>(~SampleFlagOpl);
}

void InstrumentImport::Restore() noexcept {
  CSoundFile& sndFile = m_sndFile;
  for (const SavedSample& saved : m_saved) {
    SampleRecord& sample = sndFile.m_Samples[saved.slot];
    if (sample.m_data != saved.record.m_data)
      sample.ReleaseData();
    sample = saved.record;
    sndFile.m_szNames[saved.slot] = saved.name;
  }
  if (m_replaced)
    sndFile.m_Instruments[m_instrument] = std::move(m_oldInstrument);
  sndFile.m_nSamples = m_samples;
  sndFile.m_nInstruments = m_instruments;
  // An FM sample of the import made the chip; no note has started on it.
  if (!m_hadOplChip)
    sndFile.m_opl.reset();
}

bool InstrumentImport::Keep() noexcept {
  CSoundFile& sndFile = m_sndFile;
  // As discarding a sample does: the voices on the old sample stop before its data is freed.
  for (SavedSample& saved : m_saved) {
    if (saved.record.m_data == nullptr && !saved.record.IsOpl())
      continue;
    sndFile.StopVoicesOnSample(saved.slot);
    saved.record.ReleaseData();
  }
  if (m_oldInstrument) {
    for (ChannelState& channel : sndFile.m_PlayState.channels) {
      if (channel.instrument == m_oldInstrument.get())
        channel.instrument = nullptr;
    }
    m_oldInstrument.reset();
  }
  m_kept = true;
  return true;
}

bool CSoundFile::RefuseSampleFileCutBeforeData(std::uint16_t slot, std::string_view format) {
  return RefuseCutSampleFile(slot, zrk::format_message("the {} file ends before its sample data", format));
}

bool CSoundFile::RefuseCutSampleFile(std::uint16_t slot, const zrk::ustring& problem) {
  AddToLog(LogWarning, zrk::format_message("Sample {} not imported: {}", slot, problem));
  m_sampleFileCutRefused = true;
  return false;
}

bool CSoundFile::RefuseSampleFileCutInHeader(std::uint16_t slot, const zrk::IO::FileReader& file) {
  const std::string_view format = TrackerFileCutInHeader(file);
  return format.empty() ? false : RefuseSampleFileCutBeforeData(slot, format);
}

bool CSoundFile::RefuseStreamFileCutInHeader(std::uint16_t slot, const zrk::IO::FileReader& file) {
  if (OggPageMap pages(file); FindVorbisStreamStart(pages, OggDataEnd::FileEnd) == OggStreamStart::CutVorbis)
    return RefuseSampleFileCutBeforeData(slot, "Ogg Vorbis");
  return RefuseMPEGFileCutBeforeAudio(*this, slot, file);
}

bool CSoundFile::RefuseInstrumentFileCutInHeader(std::uint16_t instrument, const zrk::IO::FileReader& file) {
  const std::string_view format = TrackerFileCutInHeader(file);
  return format.empty() ? false : RefuseInstrumentFileCutBeforeData(instrument, format);
}

bool CSoundFile::RefuseInstrumentFileCutBeforeData(std::uint16_t instrument, std::string_view format) {
  AddToLog(LogWarning, zrk::format_message("Instrument {} not imported: the {} file ends before its sample data",
                                           instrument, format));
  m_sampleFileCutRefused = true;
  return false;
}

void CSoundFile::LogSamplesWithoutSlot(std::uint16_t instrument, const std::vector<std::uint32_t>& fileSamples,
                                       SamplesOrigin origin) {
  if (fileSamples.empty())
    return;
  const bool one = fileSamples.size() == 1;
  const bool file = origin == SamplesOrigin::File;
  AddToLog(LogWarning,
           zrk::format_message("Instrument {}: {} {} of the {} {} not {}: no free sample slot", instrument,
                               one ? "sample" : "samples", NumberRuns(fileSamples), file ? "file" : "source song",
                               one ? "was" : "were", file ? "imported" : "copied"));
}

SampleImporterChain::SampleImporterChain(CSoundFile& sndFile) : m_sndFile(sndFile) {
  sndFile.TakeSampleFileCutRefusal();  // a refusal from before the chain is not this file's
}

bool SampleImporterChain::operator()(bool imported) {
  m_cutRefused = !imported && m_sndFile.TakeSampleFileCutRefusal();
  return imported || m_cutRefused;
}

bool CSoundFile::OplSupportedByType() const { return IsTypeIn(ModTypeS3m | ModTypeZrkm); }

void CSoundFile::LogOplNotSupported() const {
  AddToLog(LogInformation, zrk::ustring("OPL instruments are not supported by this format."));
}

bool CSoundFile::ImportSampleFile(std::uint16_t slot, zrk::IO::FileReader& file, bool allowNormalization,
                                  bool includeInstrumentFormats) {
  if (slot == 0 || slot > MaxSamples)
    return false;
  // Wave64 and CAF are always read without normalisation.
  SampleImporterChain done(*this);
  // An instrument file cut inside its header is refused as cut even when its reader is left out:
  // BRR would take some of its first bytes.
  const bool handled =
      done(!includeInstrumentFormats && RefuseSampleFileCutInHeader(slot, file)) ||
      done(ImportWAVSampleFile(slot, file, allowNormalization, nullptr)) ||
      done(includeInstrumentFormats && ImportXISampleFile(slot, file)) ||
      done(includeInstrumentFormats && ImportITISampleFile(slot, file)) ||
      done(ImportW64SampleFile(slot, file, false)) || done(ImportCAFSampleFile(slot, file, false)) ||
      done(ImportAIFFSampleFile(slot, file, allowNormalization)) || done(ImportITSSampleFile(slot, file, true)) ||
      done(includeInstrumentFormats && ImportPATSampleFile(slot, file)) ||
      done(ImportIFFSampleFile(slot, file, true)) || done(ImportS3ISampleFile(slot, file)) ||
      done(ImportSBISampleFile(slot, file)) || done(ImportAUSampleFile(slot, file, allowNormalization)) ||
      // BRR, with no signature, takes a 9-byte file whose one block ends: the first bytes of an Ogg
      // or ID3-tagged MPEG file among them, whose readers come later.
      done(RefuseStreamFileCutInHeader(slot, file)) || done(ImportBRRSampleFile(*this, slot, file)) ||
      done(ImportPlaceholderSampleFileA(*this, slot, file)) || done(ImportPlaceholderSampleFileC(*this, slot, file)) ||
      done(ImportVorbisSampleFile(*this, slot, file)) || done(ImportMP3SampleFile(*this, slot, file, false)) ||
      done(ImportPlaceholderSampleFileB(*this, slot, file, false));
  if (!handled || done.CutRefused())
    return false;
  m_nSamples = std::max(m_nSamples, slot);
  return true;
}

bool CSoundFile::ImportInstrumentFile(std::uint16_t instrument, zrk::IO::FileReader& file, bool allowNormalization) {
  if (instrument == 0 || instrument > MaxInstruments)
    return false;
  SampleImporterChain done(*this);
  const bool handled = done(ImportITIInstrumentFile(instrument, file)) ||
                       done(ImportXIInstrumentFile(instrument, file)) ||
                       done(ImportPATInstrumentFile(instrument, file)) ||
                       done(ImportPlaceholderInstrumentFile(*this, instrument, file)) ||
                       done(ImportSampleFileAsInstrument(instrument, file, allowNormalization));
  if (!handled || done.CutRefused())
    return false;
  m_nInstruments = std::max(m_nInstruments, instrument);
  return true;
}

bool CSoundFile::ImportSampleFileAsInstrument(std::uint16_t instrument, zrk::IO::FileReader& file,
                                              bool allowNormalization) {
  if (instrument == 0 || instrument > MaxInstruments)
    return false;
  const int found = FindUnusedSample(instrument, 1);
  if (found < 0) {
    AddToLog(LogWarning, zrk::format_message("Instrument {} not imported: no free sample slot", instrument));
    return false;
  }
  const auto sample = static_cast<std::uint16_t>(found);
  InstrumentImport import(*this, instrument);
  auto fresh = std::make_unique<InstrumentRecord>(sample);
  if (!ImportSampleFile(sample, file, allowNormalization, false))
    return false;
  import.Replace(std::move(fresh), sample);
  return import.Keep();
}

std::vector<bool> CSoundFile::SamplesKeptWithout(std::uint16_t instrument, std::uint16_t keep) const {
  std::vector<bool> keepSamples(std::size_t{m_nSamples} + 1, true);
  for (const std::uint16_t sample : m_Instruments[instrument]->CollectSampleIndices()) {
    if (sample <= m_nSamples)
      keepSamples[sample] = false;
  }
  if (keep != 0xFFFF && keep <= m_nSamples)
    keepSamples[keep] = true;
  for (std::uint16_t other = 1; other <= m_nInstruments; other++) {
    if (other != instrument && m_Instruments[other])
      m_Instruments[other]->MarkUsedSamples(keepSamples);
  }
  return keepSamples;
}

bool CSoundFile::ReleaseInstrumentSamples(std::uint16_t instrument, std::uint16_t keep) {
  if (instrument == 0 || instrument > MaxInstruments || !m_Instruments[instrument])
    return false;
  RemoveSamples(SamplesKeptWithout(instrument, keep));
  return true;
}

bool CSoundFile::DeleteInstrument(std::uint16_t instrument, bool keepSamples) {
  if (instrument == 0 || instrument > MaxInstruments || !m_Instruments[instrument])
    return true;
  if (!keepSamples)
    ReleaseInstrumentSamples(instrument, 0xFFFF);
  std::unique_ptr<InstrumentRecord> old = std::move(m_Instruments[instrument]);
  for (ChannelState& channel : m_PlayState.channels) {
    if (channel.instrument == old.get())
      channel.instrument = nullptr;
  }
  return true;
}

ScratchSample CSoundFile::PrepareSampleCopy(const CSoundFile& source, std::uint16_t sourceSlot) {
  const SampleRecord& from = source.m_Samples[sourceSlot];
  ScratchSample copy(from);  // never shares the source's buffer
  SampleRecord& to = copy.record;
  if (from.HasSampleData()) {
    if (to.CloneDataFrom(from))
      to.BuildLoopLookahead(*this, false);
    else
      to.m_length = 0;
    to.m_flags &= static_cast<std::uint16_t>(~SampleFlagOwnFormatOnly);
  }
  if (to.IsOpl() && !OplSupportedByType())
    LogOplNotSupported();
  to.AdaptToType(source.GetType(), GetType());
  return copy;
}

void CSoundFile::PlaceSampleCopy(std::uint16_t target, const CSoundFile& source, std::uint16_t sourceSlot,
                                 ScratchSample& copy) {
  DiscardSampleById(target);
  m_nSamples = std::max(m_nSamples, target);
  m_Samples[target] = copy.record;
  copy.TakeData();
  m_szNames[target] = source.m_szNames[sourceSlot];
}

bool CSoundFile::CopySampleFrom(std::uint16_t target, const CSoundFile& source, std::uint16_t sourceSlot) {
  if (sourceSlot == 0 || sourceSlot > source.m_nSamples || target == 0 || target > MaxSamples)
    return false;
  if (target > GetModSpecifications().samplesMax && target > m_nSamples)
    return false;
  if (this == &source && target == sourceSlot)
    return true;
  ScratchSample copy = PrepareSampleCopy(source, sourceSlot);
  // The chip for an FM sample is the last allocation, so that out of memory leaves the song as it was.
  if (copy.record.IsOpl())
    EnsureOplChip();
  PlaceSampleCopy(target, source, sourceSlot, copy);
  return true;
}

bool CSoundFile::CopyInstrumentFrom(std::uint16_t target, const CSoundFile& source, std::uint16_t sourceInstrument) {
  if (sourceInstrument == 0 || sourceInstrument > source.m_nInstruments || !source.m_Instruments[sourceInstrument] ||
      target == 0 || target >= MaxInstrumentSlots)
    return false;
  if (this == &source && target == sourceInstrument)
    return true;
  auto fresh = std::unique_ptr<InstrumentRecord>(new (std::nothrow) InstrumentRecord());
  if (!fresh)
    return false;

  // Everything that takes memory comes first: the instrument, the copies of the samples it names,
  // what the old instrument's going and the walk below need, and the chip for FM samples. Out of
  // memory leaves the target, and the song without a chip, as they were.
  *fresh = *source.m_Instruments[sourceInstrument];
  // A tuning belongs to the tuning set of the module that holds it.
  if (this != &source)
    fresh->m_tuning = nullptr;
  fresh->AdaptToType(source.GetType(), GetType());
  std::vector<std::pair<std::uint16_t, ScratchSample>> sampleCopies;  // source sample, its copy
  sampleCopies.reserve(std::size(fresh->m_sampleMap));
  for (const std::uint16_t entry : fresh->m_sampleMap) {
    if (entry != 0 && entry <= source.m_nSamples &&
        std::none_of(sampleCopies.begin(), sampleCopies.end(), [&](const auto& pair) { return pair.first == entry; }))
      sampleCopies.emplace_back(entry, PrepareSampleCopy(source, entry));
  }
  std::vector<bool> keptSamples;
  if (m_Instruments[target])
    keptSamples = SamplesKeptWithout(target, 0xFFFF);
  std::vector<std::pair<std::uint16_t, std::uint16_t>> copies;  // source sample, target slot
  copies.reserve(sampleCopies.size());
  std::vector<std::uint32_t> unplaced;  // source samples that found no slot, for the log
  unplaced.reserve(sampleCopies.size());
  if (std::any_of(sampleCopies.begin(), sampleCopies.end(),
                  [](const auto& pair) { return pair.second.record.IsOpl(); }))
    EnsureOplChip();

  m_nInstruments = std::max(m_nInstruments, target);
  RemoveSamples(keptSamples);
  DeleteInstrument(target, true);
  InstrumentRecord& instrument = *(m_Instruments[target] = std::move(fresh));
  std::uint16_t lastFound = 0;
  const std::uint16_t maxSamples = GetModSpecifications().samplesMax;
  // The keys are mapped from a copy: while the walk runs, the instrument maps only the slots it has
  // been given, so that a source sample number still in its map cannot make a taken slot look free.
  std::uint16_t sourceMap[kInstrumentKeys];
  std::copy(std::begin(instrument.m_sampleMap), std::end(instrument.m_sampleMap), sourceMap);
  std::fill(std::begin(instrument.m_sampleMap), std::end(instrument.m_sampleMap), std::uint16_t{0});
  for (std::size_t key = 0; key < std::size(sourceMap); key++) {
    const std::uint16_t entry = sourceMap[key];
    if (entry == 0 || entry > source.m_nSamples)
      continue;
    const auto known =
        std::find_if(copies.begin(), copies.end(), [&](const auto& pair) { return pair.first == entry; });
    if (known != copies.end()) {
      instrument.m_sampleMap[key] = known->second;
      continue;
    }
    const int found = FindUnusedSample(target, static_cast<std::uint16_t>(lastFound + 1));
    if (found < 0 || found > maxSamples) {
      if (std::find(unplaced.begin(), unplaced.end(), entry) == unplaced.end())
        unplaced.push_back(entry);
      continue;
    }
    lastFound = static_cast<std::uint16_t>(found);
    copies.emplace_back(entry, lastFound);
    instrument.m_sampleMap[key] = lastFound;
  }
  for (const auto& [from, to] : copies) {
    const auto prepared = std::find_if(sampleCopies.begin(), sampleCopies.end(),
                                       [from = from](const auto& pair) { return pair.first == from; });
    PlaceSampleCopy(to, source, from, prepared->second);
  }
  std::sort(unplaced.begin(), unplaced.end());
  LogSamplesWithoutSlot(target, unplaced, SamplesOrigin::SourceSong);
  return true;
}

}  // namespace Korvane
