// The RIFF/WAVE container: the "fmt " record, the sample data, the length in frames, the code page
// of the text chunks, and the metadata chunks (loops, root note, cue points, extra sample settings,
// INFO texts) with their transfer into a sample record. The WAV sample-file importer and the reader
// that plays a WAV file as a module use it.
#pragma once

#include <cstdint>
#include <vector>

#include "soundlib/model/DiskFields.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "zrk/io_read/chunkreader.hpp"
#include "zrk/io_read/filereader.hpp"
#include "zrk/string/charset.hpp"

namespace Korvane {

// The 16 bytes every "fmt " chunk starts with.
struct RiffFormatRecord {
  enum Tag : std::uint16_t {
    Pcm = 1,
    IeeeFloat = 3,
    ALaw = 6,
    MuLaw = 7,
    ImaAdpcm = 0x11,
    MpegLayer3 = 0x55,
    Extensible = 0xFFFE,
  };

  uint16le formatTag;
  uint16le channels;
  uint32le sampleRate;
  uint32le byteRate;
  uint16le blockAlign;
  uint16le bitsPerSample;
};
static_assert(sizeof(RiffFormatRecord) == 16);

// What follows the 16 bytes for the extensible tag.
struct RiffFormatExtension {
  uint16le size;
  uint16le validBits;
  uint32le channelMask;
  uint32le subFormat;  // first field of the sub-format GUID; its low 16 bits are the real tag
  std::uint8_t subFormatRest[12];
};
static_assert(sizeof(RiffFormatExtension) == 24);

// One loop of the "smpl" chunk.
struct RiffLoopRecord {
  uint32le identifier;
  uint32le type;  // 0 forward, 1 alternating
  uint32le start;
  uint32le end;  // the last frame of the loop
  uint32le fraction;
  uint32le playCount;

  // Applies the loop to the points and flags; WAV loop ends are inclusive except in files of the
  // one tracker that wrote them exclusive.
  void ApplyTo(std::uint32_t& loopStart, std::uint32_t& loopEnd, std::uint32_t sampleLength, std::uint16_t& flags,
               std::uint16_t enableFlag, std::uint16_t pingPongFlag, bool writtenByTrellic) const;
};
static_assert(sizeof(RiffLoopRecord) == 24);

class RiffWaveParser {
public:
  using ChunkList = zrk::IO::RiffChunkList;

  explicit RiffWaveParser(const zrk::IO::FileReader& file);

  bool IsValid() const { return m_data.is_valid(); }
  // Whether the file is a RIFF/WAVE file that ends before its sample data: its sizes state more bytes
  // than it has, and no data chunk holds any.
  bool EndsBeforeSampleData() const { return m_endsBeforeData; }
  std::uint32_t GetSampleFormatTag() const;
  std::uint16_t GetFormatTag() const { return m_format.formatTag; }
  std::uint16_t GetChannels() const { return m_format.channels; }
  std::uint32_t GetSampleRate() const { return m_format.sampleRate; }
  std::uint16_t GetBlockAlign() const { return m_format.blockAlign; }
  std::uint16_t GetBitsPerSample() const { return m_format.bitsPerSample; }
  std::uint32_t GetSampleLength() const { return m_sampleLength; }
  // The length the file describes: as GetSampleLength, but from the size the data chunk's header
  // gives where the file ends inside the chunk.
  std::uint32_t GetDeclaredSampleLength() const { return m_declaredSampleLength; }
  // Whether the data chunk's header states more bytes than the file holds of it.
  bool IsDataCut() const { return m_dataCut; }
  // The first count of the "fact" chunk (frames, for encodings not counted in bytes); 0 without one.
  std::uint32_t GetFactFrames() const { return m_factFrames; }
  std::uint16_t GetCodePage() const { return m_codePage; }
  bool IsListWrapped() const { return m_listWrapped; }
  bool HasInt16InFloat() const { return m_int16InFloat; }
  const zrk::IO::FileReader& GetDataReader() const { return m_data; }
  const zrk::IO::FileReader& GetWsmpReader() const { return m_wsmp; }
  const ChunkList& GetInfoChunks() const { return m_info; }

  // Loops, root note, cue points, default volume and pan, vibrato and the name (into the 32-byte
  // field, in the target encoding). Gives the same result however often it is called.
  void ApplySampleSettings(SampleRecord& sample, CharEncoding target, char (&nameField)[32]) const;

  static std::uint16_t GetCodePage(const ChunkList& chunks);

private:
  void LocateMetadataChunks(const ChunkList& chunks);
  std::uint32_t FramesInDataBytes(std::uint32_t dataBytes) const;

  zrk::IO::FileReader m_file;
  zrk::IO::FileReader m_data, m_smpl, m_inst, m_xtra, m_wsmp, m_cue;
  ChunkList m_info;
  std::uint32_t m_sampleLength = 0;
  std::uint32_t m_declaredSampleLength = 0;
  std::uint32_t m_factFrames = 0;
  RiffFormatRecord m_format{};
  std::uint16_t m_subFormat = 0;
  std::uint16_t m_codePage = 28591;
  bool m_listWrapped = false;
  bool m_int16InFloat = false;
  bool m_endsBeforeData = false;
  bool m_dataCut = false;
};

}  // namespace Korvane
