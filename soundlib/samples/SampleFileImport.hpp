// What the importers of single sample and instrument files share: the text tags some sample files
// carry, the sample name made from them, and the scratch record into which an importer decodes
// before it replaces a slot. The dispatchers and importers (members of the module object) use them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "soundlib/model/ModInstrument.hpp"
#include "soundlib/model/ModLimits.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "zrk/string/ustring.hpp"

namespace Korvane {

class CSoundFile;

// The text tags of Wave64, CAF and AU files; only the title and the artist name the sample.
struct SampleFileTags {
  zrk::ustring encoder;
  zrk::ustring title;
  zrk::ustring comments;
  zrk::ustring tempo;
  zrk::ustring artist;
  zrk::ustring album;
  zrk::ustring trackNumber;
  zrk::ustring year;
  zrk::ustring url;
  zrk::ustring genre;
};

// The title, or "title (by artist)" when there is an artist.
zrk::ustring ComposeSampleNameFromTags(const SampleFileTags& tags);

// An AU annotation line that opens a tag: "key=value", the key made of letters, digits, '_' and '-'.
bool IsAnnotationKeyLine(std::string_view line);

// The file, instrument and layer headers in front of a GF1 patch's first sample.
inline constexpr std::uint64_t kPatchHeadersSize = 129 + 63 + 47;
// The signature, name and FM registers of the shortest SBI file.
inline constexpr std::uint64_t kSbiMinimumSize = 4 + 44;

// The note index nearest to a GF1 patch frequency (1/1000 Hz), 12 x log2(f / 2044) rounded.
std::int32_t PatchRootFrequencyToNote(std::uint32_t frequency);

// A sample being imported. It starts from the slot's settings without the slot's data, so the old
// sample keeps playing and stays whole until CommitTo; an import that gives up leaves the slot as
// it was. The scratch buffer is freed when the record goes away uncommitted. Every reader that
// replaces a slot's data goes through it: the commit stops the channels playing the old data before
// it is freed.
class ImportedSample {
public:
  ImportedSample(const CSoundFile& sndFile, std::uint16_t slot);
  ~ImportedSample() { sample.ReleaseData(); }
  ImportedSample(const ImportedSample&) = delete;
  ImportedSample& operator=(const ImportedSample&) = delete;

  // The module's 32-byte name field for the slot, as the import leaves it.
  void SetName(std::string_view text);

  // Decodes the file's data into the sample, whose length the reader has set from its header. The
  // length becomes the frames the data held, so that a cut file never claims frames it lacks.
  void Decode(const SampleDataFormat& format, zrk::IO::FileReader& file);

  // For readers that decode by themselves: `frames` of the `declared` ones arrived.
  void KeepDecodedFrames(std::uint32_t declared, std::uint32_t frames);

  // For streams that state no length of their own (Ogg pages without the one that ends the stream,
  // MPEG audio in a WAV data chunk short of its stated size): the file ends inside the data, after
  // the frames the sample holds.
  void MarkCutWithoutCount() { m_cutWithoutCount = true; }
  // For Ogg streams whose pages are whole but lack the one that ends the stream: the file may be cut
  // at a page's end, or its writer left the mark out.
  void MarkWithoutEndPage() { m_withoutEndPage = true; }

  // Makes the FM chip for an FM sample, stops and frees the slot's old sample, moves this one in,
  // builds its loop look-ahead and returns true. A sample whose file held none of the frames it
  // declares is refused: the slot stays as it was, the log says why and the result is false. A
  // shortened one is logged.
  bool CommitTo(CSoundFile& sndFile, std::uint16_t slot);

  SampleRecord sample;
  std::array<char, MaxNameLength> name{};

private:
  std::uint32_t m_declaredFrames = 0;
  std::uint32_t m_decodedFrames = 0;
  bool m_cutWithoutCount = false;
  bool m_withoutEndPage = false;
};

// An instrument import in progress, as every instrument importer runs (a sample file imported as
// an instrument too). The import changes the slots in place, but each sample slot it touches and the
// old instrument stay beside it, buffers and names included, and no playing voice is touched, until
// Keep: after the import's last allocation. An import that answers false or lets std::bad_alloc out
// leaves every instrument, sample, map and count as it was, and the song without an FM chip when it
// had none. Keep stops the voices on what was replaced, FM voices included, then frees it, as
// discarding a sample does.
class InstrumentImport {
public:
  InstrumentImport(CSoundFile& sndFile, std::uint16_t instrument);
  ~InstrumentImport();
  InstrumentImport(const InstrumentImport&) = delete;
  InstrumentImport& operator=(const InstrumentImport&) = delete;

  // The new instrument takes the slot; the old one goes, with the samples only it used but `keep`
  // (0xFFFF keeps none).
  InstrumentRecord& Replace(std::unique_ptr<InstrumentRecord> fresh, std::uint16_t keep = 0xFFFF);
  // Called before a sample slot changes (ImportedSample::CommitTo does): what it holds moves aside.
  void SetAside(std::uint16_t slot);
  // The import stands; returns true. Allocates nothing.
  bool Keep() noexcept;

private:
  struct SavedSample {
    std::uint16_t slot;
    SampleRecord record;
    std::array<char, MaxNameLength> name;
  };
  bool IsSaved(std::uint16_t slot) const;
  void Restore() noexcept;

  CSoundFile& m_sndFile;
  const std::uint16_t m_instrument;
  const std::uint16_t m_samples;
  const std::uint16_t m_instruments;
  const bool m_hadOplChip;
  std::unique_ptr<InstrumentRecord> m_oldInstrument;
  bool m_replaced = false;
  bool m_kept = false;
  std::vector<SavedSample> m_saved;
};

// Offers one file to several importers in turn, as `chain(ImportA(...)) || chain(ImportB(...))`: each
// call tells whether to stop there, because that importer took the file or refused it as cut before
// its sample data. A later importer with a weaker signature (BRR has none but its size) could
// otherwise take the first bytes of such a file for a sample after the log said it was not imported.
class SampleImporterChain {
public:
  explicit SampleImporterChain(CSoundFile& sndFile);
  bool operator()(bool imported);
  // Whether the chain stopped at a file refused as cut.
  bool CutRefused() const { return m_cutRefused; }

private:
  CSoundFile& m_sndFile;
  bool m_cutRefused = false;
};

}  // namespace Korvane
