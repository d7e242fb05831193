// Sample files cut at every byte, for every encoding the importers decode: an import keeps exactly
// the frames its data filled (the whole file's first frames, none silent beyond them), warns with the
// true count when they are fewer than the file describes, says nothing for a whole file, and refuses
// a cut that leaves nothing with the slot as it was. A cut that leaves the format's signature whole
// but ends before the sample data says why it is refused; a shorter one is no file of the format and
// says nothing, through the importer or the dispatcher that tries them all.
#include "support/audio_encoders.hpp"
#include "support/it_writer.hpp"
#include "support/module_loading.hpp"
#include "support/mpeg_file_writer.hpp"
#include "support/sample_file_writer.hpp"
#include "support/support.hpp"
#include "support/temp_dir.hpp"
#include "soundlib/samples/ITCompression.hpp"
#include "soundlib/samples/OggStream.hpp"
#include "soundlib/samples/SampleFileImport.hpp"
#include "soundlib/samples/SampleFormatBRR.hpp"
#include "soundlib/samples/SampleFormatMP3.hpp"
#include "soundlib/samples/SampleFormatVorbis.hpp"
#include "soundlib/Sndfile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Korvane;
using namespace korvane_test;
using zrk::IO::FileReader;

using Importer = bool (*)(CSoundFile&, FileReader&);

bool ImportWav(CSoundFile& sndFile, FileReader& file) { return sndFile.ImportWAVSampleFile(1, file, false, nullptr); }
bool ImportIts(CSoundFile& sndFile, FileReader& file) { return sndFile.ImportITSSampleFile(1, file, true); }
bool ImportMp3(CSoundFile& sndFile, FileReader& file) { return ImportMP3SampleFile(sndFile, 1, file, false); }
bool ImportOgg(CSoundFile& sndFile, FileReader& file) { return ImportVorbisSampleFile(sndFile, 1, file); }
bool ImportAu(CSoundFile& sndFile, FileReader& file) { return sndFile.ImportAUSampleFile(1, file, false); }
bool ImportCaf(CSoundFile& sndFile, FileReader& file) { return sndFile.ImportCAFSampleFile(1, file, false); }
bool ImportW64(CSoundFile& sndFile, FileReader& file) { return sndFile.ImportW64SampleFile(1, file, false); }
// Byte-order detection would judge a cut 16SV file by what is left of it.
bool ImportIff(CSoundFile& sndFile, FileReader& file) { return sndFile.ImportIFFSampleFile(1, file, false); }
bool ImportAiff(CSoundFile& sndFile, FileReader& file) { return sndFile.ImportAIFFSampleFile(1, file, false); }
bool ImportXi(CSoundFile& sndFile, FileReader& file) { return sndFile.ImportXISampleFile(1, file); }
bool ImportIti(CSoundFile& sndFile, FileReader& file) { return sndFile.ImportITISampleFile(1, file); }
bool ImportS3i(CSoundFile& sndFile, FileReader& file) { return sndFile.ImportS3ISampleFile(1, file); }
bool ImportPat(CSoundFile& sndFile, FileReader& file) { return sndFile.ImportPATSampleFile(1, file); }
bool ImportBrr(CSoundFile& sndFile, FileReader& file) { return ImportBRRSampleFile(sndFile, 1, file); }

// For formats without a signature that tells a cut file of theirs from a foreign one.
constexpr std::size_t kNoSignature = std::numeric_limits<std::size_t>::max();

struct CutCase {
  CutCase(Bytes bytes, Importer importer, std::string formatName)
      : file(std::move(bytes)), import(importer), format(std::move(formatName)) {}

  Bytes file;
  Importer import;
  std::string format;                 // as the refusal of a cut file names it
  std::size_t signatureEnd = 0;       // a shorter cut is no file of the format
  std::size_t dataStart = 0;          // where the sample data begins
  std::uint32_t describedFrames = 0;  // what the file says it holds; 0 for streams that say nothing
  // The frames `dataBytes` of data decode to, when the layout tells; otherwise only the whole
  // file's prefix is checked.
  std::function<std::uint32_t(std::size_t dataBytes)> framesIn;
  std::size_t step = 1;  // cut after every `step` bytes
  // A stream that states no length of its own but whose file shows a cut (Ogg pages without the one
  // that ends the stream, MPEG audio in a WAV data chunk short of its size): every cut that imports
  // says the file ends inside its sample data.
  bool cutShownWithoutCount = false;
  // Cuts that end where a frame does, which such a stream cannot tell from its end (MPEG audio
  // without a count).
  std::vector<std::size_t> quietCuts;
  // Why a cut is refused whose data has begun but decodes to nothing (an MPEG file's first frame,
  // which the decoder confirms by the header after it); empty: such a cut is refused without a word.
  std::string refusalInData;

  // Ogg streams: where their pages end, which are cut as well. A cut there leaves whole pages, which
  // show no more than that the stream may be cut, or at the end of a stream of a chained file, a
  // whole file.
  std::set<std::size_t> pageEnds;
  std::set<std::size_t> streamEnds;

  // The cuts to make: after every `step` bytes, and at every page end.
  std::set<std::size_t> Cuts() const {
    std::set<std::size_t> cuts(pageEnds.begin(), pageEnds.lower_bound(file.size()));
    for (std::size_t size = 0; size < file.size(); size += step)
      cuts.insert(size);
    return cuts;
  }
};

// A module whose slot 1 holds a sample for the imports to replace.
LoadedModule ModuleWithSample() {
  ItFileSpec spec;
  ItSampleSpec sample;
  sample.name = "old";
  sample.flags = 0x01;
  sample.length = 64;
  sample.data = Bytes(64, 0x40);
  spec.samples = {sample};
  spec.patterns = {ItPatternSpec{}};
  LoadedModule module = load_module_unkept(build_it(spec));
  EXPECT_TRUE(module.ok);
  return module;
}

std::vector<std::uint8_t> FrameBytes(const SampleRecord& sample, std::uint32_t frames) {
  const auto* data = static_cast<const std::uint8_t*>(sample.m_data);
  return std::vector<std::uint8_t>(data, data + std::size_t{frames} * sample.GetBytesPerFrame());
}

bool Logged(const CapturingLog& log, const std::string& text) {
  return std::any_of(log.messages.begin(), log.messages.end(),
                     [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

// Values that are never 0, so that a frame claimed but not decoded (silent) cannot pass for decoded.
Bytes NonZeroBytes(std::size_t count, std::uint32_t seed) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; i++) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<std::uint8_t>(1 + (seed >> 16) % 255);
  }
  return out;
}

CutCase PcmWav(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits, std::uint32_t frames) {
  // A-law and mu-law store one byte a value; only mu-law has a code for 0.
  const std::uint32_t frameBytes = channels * std::max<std::uint32_t>(bits / 8, 1);
  Bytes data = NonZeroBytes(std::size_t{frames} * frameBytes, frames + bits);
  if (tag == 7)
    std::replace(data.begin(), data.end(), std::uint8_t{0xFF}, std::uint8_t{0x7F});
  if (bits == 8 && tag == 1)  // unsigned: 0x80 is 0
    std::replace(data.begin(), data.end(), std::uint8_t{0x80}, std::uint8_t{0x81});
  if (tag == 3) {
    // Floats of small exponent and a random mantissa, never 0 or out of range.
    for (std::size_t i = bits / 8 - 1; i < data.size(); i += bits / 8)
      data[i] = bits == 32 ? 0x3E : 0x3F;
    if (bits == 64)
      for (std::size_t i = 6; i < data.size(); i += 8)
        data[i] = 0xD0;
  }
  CutCase c(wav_file(wav_format(tag, channels, 8000, static_cast<std::uint16_t>(frameBytes), bits), data), ImportWav,
            "WAV");
  c.signatureEnd = 12;
  c.dataStart = 44;
  c.describedFrames = frames;
  c.framesIn = [frameBytes](std::size_t bytes) { return static_cast<std::uint32_t>(bytes / frameBytes); };
  return c;
}

// IMA ADPCM of four blocks, whose header values are their first frames; with a "fact" chunk whose
// count ends inside a group of 8 values, or without one (every frame of the blocks).
CutCase ImaWav(std::uint16_t channels, bool fact) {
  constexpr std::uint32_t kBlock = 64, kBlocks = 4;
  const std::uint32_t headerBytes = 4 * channels;  // also the bytes of one group of every channel
  const auto framesIn = [=](std::size_t bytes) {
    const std::size_t rest = bytes % kBlock;
    const std::size_t partial = rest >= headerBytes ? (rest - headerBytes) / headerBytes * 8 + 1 : 0;
    return static_cast<std::uint32_t>(bytes / kBlock * ((kBlock - headerBytes) / headerBytes * 8 + 1) + partial);
  };
  const std::uint32_t frames = framesIn(kBlock * kBlocks) - (fact ? 3 : 0);
  Bytes chunks = riff_chunk("fmt ", wav_format(0x11, channels, 8000, kBlock, 4));
  if (fact) {
    Bytes count;
    append32(count, frames);
    append_bytes(chunks, riff_chunk("fact", count));
  }
  append_bytes(chunks, riff_chunk("data", NonZeroBytes(kBlock * kBlocks, channels)));
  CutCase c(form_file("RIFF", "WAVE", chunks), ImportWav, "WAV");
  c.signatureEnd = 12;
  c.dataStart = 12 + 8 + 16 + (fact ? 8 + 4 : 0) + 8;
  c.describedFrames = frames;
  c.framesIn = framesIn;
  return c;
}

// IT-compressed data in blocks of 50 values that keep the widest code (9 or 17 bits), so that what a
// cut leaves decodes to a count the bits alone tell. Stereo files hold the left channel's blocks, then
// the right channel's.
CutCase WidestCodeIts(bool is16Bit, bool it215, std::uint32_t channels = 1) {
  constexpr std::uint32_t kFrames = 400, kBlockValues = 50;
  const std::uint32_t width = is16Bit ? 17 : 9;
  const std::uint32_t blockBytes = (kBlockValues * width + 7) / 8;
  const std::uint32_t channelBytes = kFrames / kBlockValues * (2 + blockBytes);
  const auto flags = static_cast<std::uint8_t>(0x09 | (is16Bit ? 0x02 : 0) | (channels == 2 ? 0x04 : 0));
  Bytes file = its_header(kFrames, flags, it215 ? 0x05 : 0x01, "its");
  for (std::uint32_t channel = 0; channel < channels; channel++) {
    for (std::uint32_t block = 0; block < kFrames / kBlockValues; block++) {
      append16(file, static_cast<std::uint16_t>(blockBytes));
      Bytes bits(blockBytes, 0);
      for (std::uint32_t i = 0; i < kBlockValues; i++) {
        const std::uint32_t code = 1 + (block * 7 + i + channel * 3) % 5;  // a small positive delta, the top bit clear
        for (std::uint32_t b = 0; b < width; b++) {
          if (code >> b & 1) {
            const std::uint32_t at = i * width + b;
            bits[at / 8] = static_cast<std::uint8_t>(bits[at / 8] | (1u << (at % 8)));
          }
        }
      }
      append_bytes(file, bits);
    }
  }
  CutCase c(file, ImportIts, "ITS");
  c.signatureEnd = 4;  // "IMPS"
  c.dataStart = 80;
  c.describedFrames = kFrames;
  const auto framesInChannel = [=](std::size_t bytes) {
    const std::size_t perBlock = 2 + blockBytes;
    std::size_t frames = bytes / perBlock * kBlockValues;
    const std::size_t rest = bytes % perBlock;
    if (rest > 2)
      frames += std::min<std::size_t>(kBlockValues, 8 * (rest - 2) / width);
    return static_cast<std::uint32_t>(std::min<std::size_t>(frames, kFrames));
  };
  c.framesIn = [=](std::size_t bytes) {
    // A frame counts once every channel has it.
    std::uint32_t frames = framesInChannel(bytes);
    if (channels == 2)
      frames = std::min(frames, bytes > channelBytes ? framesInChannel(bytes - channelBytes) : 0u);
    return frames;
  };
  return c;
}

// 3,000 values through the compressor, whose widths change along the data; no value is 0. The right
// channel of a stereo file runs against the left one.
CutCase CompressedIts(bool is16Bit, bool it215, std::uint32_t channels = 1) {
  const std::uint32_t kFrames = 3000 / channels;
  std::vector<std::int16_t> values16(kFrames * channels);
  std::vector<std::int8_t> values8(kFrames * channels);
  for (std::uint32_t i = 0; i < kFrames; i++) {
    const int wave = static_cast<int>((i * 7) % 200) - 100;
    const int wobble = static_cast<int>(i % 3);
    const int value = wave >= 0 ? wave + 1 + wobble : wave - wobble;
    for (std::uint32_t channel = 0; channel < channels; channel++) {
      const int signedValue = channel == 0 ? value : -value;
      values8[i * channels + channel] = static_cast<std::int8_t>(signedValue);
      values16[i * channels + channel] = static_cast<std::int16_t>(signedValue * (i % 500 < 250 ? 3 : 250));
    }
  }
  std::vector<std::byte> stream;
  void* data = is16Bit ? static_cast<void*>(values16.data()) : static_cast<void*>(values8.data());
  ITSampleCompressor(ITSampleBuffer{data, kFrames, channels, is16Bit}, it215, &stream);
  const auto flags = static_cast<std::uint8_t>(0x09 | (is16Bit ? 0x02 : 0) | (channels == 2 ? 0x04 : 0));
  Bytes file = its_header(kFrames, flags, it215 ? 0x05 : 0x01, "its");
  for (const std::byte b : stream)
    file.push_back(static_cast<std::uint8_t>(b));
  CutCase c(file, ImportIts, "ITS");
  c.signatureEnd = 4;
  c.dataStart = 80;
  c.describedFrames = kFrames;
  return c;
}

// Uncompressed stereo ITS data: all left values, then all right values.
CutCase SplitStereoIts() {
  constexpr std::uint32_t kFrames = 200;
  CutCase c(its_header(kFrames, 0x01 | 0x02 | 0x04, 0x01, "its"), ImportIts, "ITS");
  append_bytes(c.file, NonZeroBytes(std::size_t{kFrames} * 2 * 2, 5));
  c.signatureEnd = 4;
  c.dataStart = 80;
  c.describedFrames = kFrames;
  c.framesIn = [](std::size_t bytes) {
    return bytes > kFrames * 2 ? static_cast<std::uint32_t>(bytes - kFrames * 2) / 2 : 0u;
  };
  return c;
}

// An AU file of 16-bit PCM (encoding 3) or mu-law (1); its data size is stated or unknown.
CutCase Au(std::uint32_t encoding, std::uint32_t channels, std::uint32_t frames, bool statedSize) {
  const std::uint32_t frameBytes = channels * (encoding == 3 ? 2 : 1);
  Bytes data = NonZeroBytes(std::size_t{frames} * frameBytes, frames + encoding);
  if (encoding == 1)
    std::replace(data.begin(), data.end(), std::uint8_t{0xFF}, std::uint8_t{0x7F});
  const auto dataSize = statedSize ? static_cast<std::uint32_t>(data.size()) : 0xFFFFFFFFu;
  CutCase c(au_file(encoding, 8000, channels, "title=cut", data, dataSize), ImportAu, "AU");
  c.signatureEnd = 4;
  c.dataStart = 24 + 16;
  c.describedFrames = statedSize ? frames : 0;
  c.framesIn = [frameBytes](std::size_t bytes) { return static_cast<std::uint32_t>(bytes / frameBytes); };
  return c;
}

// A CAF file of 16-bit big-endian PCM whose "data" chunk states its size, or -1 for "to the end".
CutCase Caf(std::uint32_t channels, std::uint32_t frames, bool statedSize) {
  const std::uint32_t frameBytes = 2 * channels;
  const Bytes data = NonZeroBytes(std::size_t{frames} * frameBytes, frames + channels);
  CutCase c(caf_file(8000, channels, data, statedSize ? static_cast<std::int64_t>(data.size()) + 4 : -1), ImportCaf,
            "CAF");
  c.signatureEnd = 8;
  c.dataStart = 8 + 12 + 32 + 12 + 4;
  c.describedFrames = statedSize ? frames : 0;
  c.framesIn = [frameBytes](std::size_t bytes) { return static_cast<std::uint32_t>(bytes / frameBytes); };
  return c;
}

// An 8SVX (8-bit) or 16SV (16-bit) file whose "BODY" size gives the length; stereo data holds all
// left values, then all right values.
CutCase Svx(bool is16Bit, std::uint32_t channels, std::uint32_t frames) {
  const std::uint32_t valueBytes = is16Bit ? 2 : 1;
  const std::uint32_t channelBytes = frames * valueBytes;
  Bytes chunks = svx_vhdr(0, 0, 0, 8000, 0x10000);
  Bytes chan;
  append32be(chan, channels == 2 ? 6 : 2);
  append_bytes(chunks, iff_chunk("CHAN", chan));
  append_bytes(chunks, iff_chunk("BODY", NonZeroBytes(std::size_t{channelBytes} * channels, frames + valueBytes)));
  CutCase c(form_file("FORM", is16Bit ? "16SV" : "8SVX", chunks), ImportIff, is16Bit ? "16SV" : "8SVX");
  c.signatureEnd = 12;
  c.dataStart = 12 + 28 + 12 + 8;
  c.describedFrames = frames;
  c.framesIn = [=](std::size_t bytes) {
    if (channels == 1)
      return static_cast<std::uint32_t>(bytes / valueBytes);
    return bytes > channelBytes ? static_cast<std::uint32_t>((bytes - channelBytes) / valueBytes) : 0u;
  };
  return c;
}

// A MAUD file of 16-bit mono data; its "MHDR" states the frame count.
CutCase Maud(std::uint32_t frames) {
  CutCase c(maud_file(frames, 16, 0, NonZeroBytes(std::size_t{frames} * 2, frames)), ImportIff, "MAUD");
  c.signatureEnd = 12;
  c.dataStart = 12 + 40 + 8;
  c.describedFrames = frames;
  c.framesIn = [](std::size_t bytes) { return static_cast<std::uint32_t>(bytes / 2); };
  return c;
}

// A Wave64 file of PCM data; its data chunk's header states the size.
CutCase W64(std::uint32_t channels, std::uint16_t bits, std::uint32_t frames) {
  const std::uint32_t frameBytes = channels * bits / 8;
  Bytes data = NonZeroBytes(std::size_t{frames} * frameBytes, frames + bits);
  if (bits == 8)  // unsigned: 0x80 is 0
    std::replace(data.begin(), data.end(), std::uint8_t{0x80}, std::uint8_t{0x81});
  CutCase c(
      w64_file(wav_format(1, static_cast<std::uint16_t>(channels), 8000, static_cast<std::uint16_t>(frameBytes), bits),
               data),
      ImportW64, "Wave64");
  c.signatureEnd = 40;
  c.dataStart = 40 + 40 + 24;
  c.describedFrames = frames;
  c.framesIn = [frameBytes](std::size_t bytes) { return static_cast<std::uint32_t>(bytes / frameBytes); };
  return c;
}

// An AIFF file of 16-bit big-endian PCM; its "COMM" chunk states the frame count.
CutCase Aiff(std::uint16_t channels, std::uint32_t frames) {
  const std::uint32_t frameBytes = 2u * channels;
  Bytes chunks = aiff_comm(channels, frames, 16, 8000);
  append_bytes(chunks, aiff_ssnd(NonZeroBytes(std::size_t{frames} * frameBytes, frames + channels)));
  CutCase c(form_file("FORM", "AIFF", chunks), ImportAiff, "AIFF");
  c.signatureEnd = 12;
  c.dataStart = 12 + 8 + 18 + 8 + 8;
  c.describedFrames = frames;
  c.framesIn = [frameBytes](std::size_t bytes) { return static_cast<std::uint32_t>(bytes / frameBytes); };
  return c;
}

// A file of 8-bit mono data, one byte a frame, that states how many frames it holds.
CutCase Mono8Bit(CutCase c, std::size_t signatureEnd, std::size_t dataStart, std::uint32_t frames) {
  c.signatureEnd = signatureEnd;
  c.dataStart = dataStart;
  c.describedFrames = frames;
  c.framesIn = [](std::size_t bytes) { return static_cast<std::uint32_t>(bytes); };
  return c;
}

// Values never 0 for 8-bit signed data.
std::vector<std::int8_t> NonZeroValues(std::size_t count, std::uint32_t seed) {
  const Bytes bytes = NonZeroBytes(count, seed);
  return std::vector<std::int8_t>(bytes.begin(), bytes.end());
}

// An XI file of two samples whose middle C plays the second: the first one's data lies between the
// headers and the data imported.
CutCase Xi() {
  constexpr std::uint32_t kFirst = 50, kFrames = 100;
  const CutCase c(xi_file({XiSample{NonZeroValues(kFirst, 1), "first"}, XiSample{NonZeroValues(kFrames, 2), "second"}},
                          std::vector<std::uint8_t>(96, 1)),
                  ImportXi, "XI");
  return Mono8Bit(c, 21, 298 + 2 * 40 + kFirst, kFrames);
}

// An ITI file of two 8-bit samples whose middle C plays the second, as the XI file above.
CutCase Iti() {
  constexpr std::uint32_t kFirst = 40, kFrames = 100, kHeaders = 554 + 2 * 80;
  Bytes file(554, 0);
  put_text_at(file, 0, "IMPI", 4);
  put16le(file, 28, 0x214);
  file[30] = 2;  // samples
  for (int key = 0; key < 120; key++) {
    file[64 + 2 * key] = static_cast<std::uint8_t>(key);
    file[64 + 2 * key + 1] = key == 60 ? 2 : 1;
  }
  append_bytes(file, its_header(kFirst, 0x01, 0x01, "first", kHeaders));
  append_bytes(file, its_header(kFrames, 0x01, 0x01, "second", kHeaders + kFirst));
  append_bytes(file, NonZeroBytes(kFirst + kFrames, 3));
  return Mono8Bit(CutCase(file, ImportIti, "ITI"), 4, kHeaders + kFirst, kFrames);
}

// ITS and S3I files whose header points to data some bytes after it, so that a cut can fall between.
CutCase ItsDataAfterGap() {
  constexpr std::uint32_t kFrames = 100, kGap = 16;
  Bytes file = its_header(kFrames, 0x01, 0x01, "its", 80 + kGap);
  append_bytes(file, NonZeroBytes(kGap + kFrames, 4));
  return Mono8Bit(CutCase(file, ImportIts, "ITS"), 4, 80 + kGap, kFrames);
}

CutCase S3iDataAfterGap() {
  constexpr std::uint32_t kFrames = 100, kGap = 16;
  Bytes data = NonZeroBytes(kGap + kFrames, 5);
  std::replace(data.begin(), data.end(), std::uint8_t{0x80}, std::uint8_t{0x81});  // unsigned: 0x80 is 0
  Bytes file = s3i_file(1, "s3i", data);
  file[14] = (80 + kGap) / 16;  // the data pointer in paragraphs
  put32le(file, 16, kFrames);
  return Mono8Bit(CutCase(file, ImportS3i, "S3I"), 80, 80 + kGap, kFrames);
}

// A GF1 patch of one 8-bit sample; its data follows the sample's header.
CutCase Pat() {
  constexpr std::uint32_t kFrames = 150;
  PatchSample sample;
  sample.data = NonZeroBytes(kFrames, 6);
  constexpr std::size_t kHeaders = 129 + 63 + 47;
  return Mono8Bit(CutCase(patch_file({sample}), ImportPat, "GF1 patch"), 22, kHeaders + 96, kFrames);
}

// SNES BRR blocks: nothing but their size and flags tells the format, so a cut is no BRR file at all.
CutCase Brr() {
  constexpr std::uint32_t kBlocks = 12;
  Bytes file = NonZeroBytes(kBlocks * 9, 7);
  for (std::uint32_t block = 0; block < kBlocks; block++)
    file[block * 9] = static_cast<std::uint8_t>(0x80 | (block % 4) << 2 | (block + 1 == kBlocks ? 1 : 0));
  file[1] = 0xFF;  // taken for a loop prefix by a cut, it points past the end
  CutCase c(file, ImportBrr, "BRR");
  c.signatureEnd = kNoSignature;
  return c;
}

// The start of an Ogg stream's first page of audio (the header pages have granule position 0).
std::size_t OggAudioStart(const Bytes& file) {
  for (std::size_t at = 0; at + 27 <= file.size();) {
    const std::size_t segments = file[at + 26];
    std::size_t size = 27 + segments;
    for (std::size_t i = 0; i < segments && at + 27 + i < file.size(); i++)
      size += file[at + 27 + i];
    bool audio = false;
    for (std::size_t i = 6; i < 14; i++)
      audio = audio || file[at + i] != 0;
    if (audio)
      return at;
    at += size;
  }
  return file.size();
}

// Where each MPEG frame of a stream of whole frames from `first` on ends, and the values they hold.
struct MpegFrames {
  std::vector<std::size_t> ends;
  std::uint32_t values = 0;
};

MpegFrames WalkMpegFrames(const Bytes& stream, std::size_t first = 0) {
  MpegFrames frames;
  FileReader frameReader(stream);
  for (std::size_t at = first; frameReader.seek(at);) {
    const MPEGFrameInfo frame = ReadMPEGFrameInfo(frameReader);
    if (!frame.valid)
      break;
    frames.values += frame.sampleValues;
    at += frame.frameLength;
    frames.ends.push_back(at);
  }
  return frames;
}

// MPEG audio in a WAV file (format tag 0x55), with a "fact" chunk that counts the frames the stream
// decodes to, or without one.
CutCase MpegWav(const Bytes& stream, bool fact) {
  const std::uint32_t frames = WalkMpegFrames(stream).values;  // mono
  Bytes chunks = riff_chunk("fmt ", wav_format(0x55, 1, 22050, 1, 0));
  if (fact) {
    Bytes count;
    append32(count, frames);
    append_bytes(chunks, riff_chunk("fact", count));
  }
  // Of even length, so that every cut takes some of the data chunk rather than just its pad byte.
  Bytes data = stream;
  if (data.size() % 2)
    data.push_back(0);
  append_bytes(chunks, riff_chunk("data", data));
  CutCase c(form_file("RIFF", "WAVE", chunks), ImportWav, "WAV");
  c.signatureEnd = 12;
  c.dataStart = 12 + 8 + 16 + (fact ? 8 + 4 : 0) + 8;
  c.describedFrames = fact ? frames : 0;
  c.cutShownWithoutCount = !fact;
  c.step = 7;
  return c;
}

// The capture pattern of its first page tells an Ogg stream; it ends before its audio when the pages
// after it run out before one marks the end of the stream, and is cut inside its audio when they run
// out later.
void OggStream(CutCase& c) {
  c.signatureEnd = 4;
  c.dataStart = OggAudioStart(c.file);
  c.cutShownWithoutCount = true;
  FileReader pages(c.file);
  while (ReadOggPageAndDiscard(pages))
    c.pageEnds.insert(pages.position());
}

// Streams of the encoder joined end to end, with their serial numbers.
std::optional<CutCase> ChainedOggStreams(std::initializer_list<std::uint32_t> serials) {
  if (!oggenc_available())
    return std::nullopt;
  Bytes chain;
  std::set<std::size_t> streamEnds;
  for (const std::uint32_t serial : serials) {
    append_bytes(chain,
                 encode_tone_ogg(22050, 1, 2000 + 500 * static_cast<std::uint32_t>(streamEnds.size()), 2, serial));
    streamEnds.insert(chain.size());
  }
  CutCase c(chain, ImportOgg, "Ogg Vorbis");
  c.step = 7;
  OggStream(c);
  c.streamEnds = std::move(streamEnds);
  return c;
}

// An ID3v2 tag of `tagBytes` bytes after its 10-byte header, then two MPEG 1 layer III frames of
// 417 bytes (128 kbit/s at 44,100 Hz, mono) that decode to silence.
Bytes Id3TaggedMpeg(std::uint32_t tagBytes) {
  MpegFileShape shape;
  shape.id3Major = 4;
  shape.id3Bytes = tagBytes;
  return mpeg_file(shape).bytes;
}

// libmpg123 confirms the first frame of a stream by the header after it: a file that holds its first
// frame and less than the next header decodes to nothing.
constexpr std::size_t kHeaderBytes = 4;
const char kCutAfterFirstFrame[] = "the MPEG audio file ends after its first frame";

// A stream without a count of its frames: a cut inside a frame shows, one between frames does not.
void MpegStreamWithoutCount(CutCase& c, std::size_t first) {
  c.cutShownWithoutCount = true;
  c.quietCuts = WalkMpegFrames(c.file, first).ends;
}

// Where the magic of a layer III "Info" or "Xing" frame without CRC at `at` ends: behind its header
// and side information.
std::size_t InfoFrameMagicEnd(const Bytes& file, std::size_t at) {
  const bool mpeg1 = (file[at + 1] >> 3 & 3) == 3;
  const bool mono = file[at + 3] >> 6 == 3;
  return at + 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17)) + 4;
}

// A stream behind `prefix` (an ID3v2 tag or nothing) whose first frame is the "Info" frame lame writes:
// its count, with that frame itself (decoded as silence), is what the whole file decodes to. The
// frame's magic tells the format, even where the file ends inside the frame; a cut that leaves less
// than the next header after it holds no audio.
CutCase Mp3WithInfoFrame(const Bytes& prefix, const Bytes& stream) {
  Bytes file = prefix;
  append_bytes(file, stream);
  CutCase c(file, ImportMp3, "MPEG audio");
  const MpegFrames frames = WalkMpegFrames(file, prefix.size());
  c.signatureEnd = prefix.empty() ? InfoFrameMagicEnd(file, 0) : 3;
  c.dataStart = frames.ends.front() + kHeaderBytes - 1;
  c.describedFrames = frames.values;  // mono
  c.step = 7;
  return c;
}

// A stream of one of the system's encoders, cut after every 7th byte; none without the encoder.
std::optional<CutCase> EncodedStream(bool available, const std::function<Bytes()>& encode, Importer import,
                                     const std::string& format) {
  if (!available)
    return std::nullopt;
  CutCase c(encode(), import, format);
  c.step = 7;
  return c;
}

// Every encoding the importers decode, each made when its test runs.
struct Encoding {
  const char* name;
  std::function<std::optional<CutCase>()> make;  // none: the encoder is not installed
};

void PrintTo(const Encoding& encoding, std::ostream* out) { *out << encoding.name; }

const Encoding kEncodings[] = {
    {"WavPcm8BitMono", [] { return PcmWav(1, 1, 8, 150); }},
    {"WavPcm16BitStereo", [] { return PcmWav(1, 2, 16, 100); }},
    {"WavPcm24BitMono", [] { return PcmWav(1, 1, 24, 100); }},
    {"WavPcm32BitStereo", [] { return PcmWav(1, 2, 32, 60); }},
    {"WavFloatMono", [] { return PcmWav(3, 1, 32, 100); }},
    {"WavDoubleStereo", [] { return PcmWav(3, 2, 64, 30); }},
    {"WavALawStereo", [] { return PcmWav(6, 2, 8, 100); }},
    {"WavMuLawMono", [] { return PcmWav(7, 1, 8, 150); }},
    {"WavImaMono", [] { return ImaWav(1, true); }},
    {"WavImaStereo", [] { return ImaWav(2, true); }},
    {"WavImaMonoWithoutFact", [] { return ImaWav(1, false); }},
    {"WavImaStereoWithoutFact", [] { return ImaWav(2, false); }},
    {"ItsWidestCodes8Bit214", [] { return WidestCodeIts(false, false); }},
    {"ItsWidestCodes8Bit215", [] { return WidestCodeIts(false, true); }},
    {"ItsWidestCodes16Bit214", [] { return WidestCodeIts(true, false); }},
    {"ItsWidestCodes16Bit215", [] { return WidestCodeIts(true, true); }},
    {"ItsCompressed8Bit214", [] { return CompressedIts(false, false); }},
    {"ItsCompressed8Bit215", [] { return CompressedIts(false, true); }},
    {"ItsCompressed16Bit214", [] { return CompressedIts(true, false); }},
    {"ItsCompressed16Bit215", [] { return CompressedIts(true, true); }},
    // Stereo: a frame counts once both channels have it.
    {"ItsWidestCodes8BitStereo214", [] { return WidestCodeIts(false, false, 2); }},
    {"ItsWidestCodes8BitStereo215", [] { return WidestCodeIts(false, true, 2); }},
    {"ItsWidestCodes16BitStereo214", [] { return WidestCodeIts(true, false, 2); }},
    {"ItsWidestCodes16BitStereo215", [] { return WidestCodeIts(true, true, 2); }},
    {"ItsCompressed8BitStereo214", [] { return CompressedIts(false, false, 2); }},
    {"ItsCompressed8BitStereo215", [] { return CompressedIts(false, true, 2); }},
    {"ItsCompressed16BitStereo214", [] { return CompressedIts(true, false, 2); }},
    {"ItsCompressed16BitStereo215", [] { return CompressedIts(true, true, 2); }},
    {"ItsPcm16BitStereo", [] { return SplitStereoIts(); }},
    {"AuPcm16Stereo", [] { return Au(3, 2, 100, true); }},
    {"AuMuLawMono", [] { return Au(1, 1, 150, true); }},
    // An unknown size promises nothing: what is there is kept without a word.
    {"AuPcm16StereoSizeUnknown", [] { return Au(3, 2, 100, false); }},
    {"CafStereo", [] { return Caf(2, 100, true); }},
    {"CafMonoSizeUnknown", [] { return Caf(1, 150, false); }},
    {"Svx8BitMono", [] { return Svx(false, 1, 150); }},
    {"Svx8BitStereo", [] { return Svx(false, 2, 100); }},
    {"Svx16BitStereo", [] { return Svx(true, 2, 60); }},
    {"Maud16BitMono", [] { return Maud(100); }},
    {"W64Pcm16Stereo", [] { return W64(2, 16, 100); }},
    {"W64Pcm8Mono", [] { return W64(1, 8, 152); }},
    {"AiffPcm16Stereo", [] { return Aiff(2, 100); }},
    {"XiSecondSample", [] { return Xi(); }},
    {"ItiSecondSample", [] { return Iti(); }},
    {"ItsDataAfterGap", [] { return ItsDataAfterGap(); }},
    {"S3iDataAfterGap", [] { return S3iDataAfterGap(); }},
    {"Gf1Patch", [] { return Pat(); }},
    {"Brr", [] { return Brr(); }},
    // No signature tells a cut MPEG stream from a foreign file, nor one that holds a single frame.
    {"Mp3",
     [] {
       std::optional<CutCase> c = EncodedStream(
           lame_available(), [] { return encode_tone_mp3(22050, 1, 3000); }, ImportMp3, "MPEG");
       if (c) {
         c->signatureEnd = kNoSignature;
         MpegStreamWithoutCount(*c, 0);
       }
       return c;
     }},
    // Its tag's signature tells a cut MPEG file until the first frame after the tag is whole.
    {"Mp3Id3Tagged",
     [] {
       CutCase c(Id3TaggedMpeg(20), ImportMp3, "MPEG audio");
       c.signatureEnd = 3;
       c.dataStart = 10 + 20 + 417;
       c.refusalInData = kCutAfterFirstFrame;
       MpegStreamWithoutCount(c, 10 + 20);
       return std::optional(c);
     }},
    {"Mp3InfoFrame",
     [] {
       return lame_available() ? std::optional(Mp3WithInfoFrame({}, encode_tone_mp3(22050, 1, 3000, true)))
                               : std::nullopt;
     }},
    // A VBR stream led by its "Xing" frame, cut inside that frame as well.
    {"Mp3VbrXingFrame",
     [] {
       return lame_available() ? std::optional(Mp3WithInfoFrame({}, encode_vbr_mp3_with_xing(4, 44100, 1, 3000)))
                               : std::nullopt;
     }},
    {"Mp3Id3v24FooterAndInfoFrame",
     [] {
       return lame_available()
                  ? std::optional(Mp3WithInfoFrame(id3v2_tag(4, 30, true), encode_tone_mp3(22050, 1, 3000, true)))
                  : std::nullopt;
     }},
    {"OggVorbis",
     [] {
       std::optional<CutCase> c = EncodedStream(
           oggenc_available(), [] { return encode_tone_ogg(22050, 1, 3000); }, ImportOgg, "Ogg Vorbis");
       if (c)
         OggStream(*c);
       return c;
     }},
    // Silence over two pages of audio, written by hand, cut as the encoders' streams are.
    {"OggVorbisPages",
     [] {
       VorbisStreamShape shape;
       shape.longBlocks = false;
       shape.silentPackets = 300;
       CutCase c(vorbis_stream(shape).Whole(), ImportOgg, "Ogg Vorbis");
       c.step = 7;
       OggStream(c);
       return std::optional(c);
     }},
    // Cut in a later stream, a chained file still says the file is cut.
    {"OggVorbisChained",
     [] {
       return ChainedOggStreams({1, 2});
     }},
    {"OggVorbisChainedOneSerial",
     [] {
       return ChainedOggStreams({1, 1});
     }},
    {"WavMpeg",
     [] { return lame_available() ? std::optional(MpegWav(encode_tone_mp3(22050, 1, 3000), true)) : std::nullopt; }},
    {"WavMpegWithoutFact",
     [] { return lame_available() ? std::optional(MpegWav(encode_tone_mp3(22050, 1, 3000), false)) : std::nullopt; }},
};

// The whole file, then every cut of it imported over what the slot holds.
class ImportCuts : public ::testing::TestWithParam<Encoding> {};

TEST_P(ImportCuts, LengthIsWhatTheCutDataDecoded) {
  const std::optional<CutCase> made = GetParam().make();
  if (!made)
    GTEST_SKIP() << "the encoder is not installed";
  const CutCase& c = *made;
  ASSERT_FALSE(c.file.empty());
  keep_as_fuzz_seed(c.file);
  LoadedModule module = ModuleWithSample();
  CSoundFile& sndFile = *module.sndFile;

  // The whole file: every frame it describes, no warning.
  module.log->messages.clear();
  FileReader wholeReader(c.file);
  ASSERT_TRUE(c.import(sndFile, wholeReader));
  const SampleRecord& slot = sndFile.m_Samples[1];
  const std::uint32_t wholeFrames = slot.m_length;
  if (c.describedFrames != 0) {
    ASSERT_EQ(wholeFrames, c.describedFrames);
  }
  const std::vector<std::uint8_t> whole = FrameBytes(slot, wholeFrames);
  EXPECT_TRUE(module.log->messages.empty()) << module.log->messages.front();

  // The first cut that fails tells the fault; the many after it would say it again.
  for (const std::size_t size : c.Cuts()) {
    if (HasFailure())
      break;
    SCOPED_TRACE("cut after " + std::to_string(size) + " bytes");
    const Bytes cut(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(size));
    module.log->messages.clear();
    const SampleRecord before = slot;
    const std::vector<std::uint8_t> beforeData = FrameBytes(slot, slot.m_length);
    FileReader reader(cut);
    const bool imported = c.import(sndFile, reader);

    const std::optional<std::uint32_t> expected =
        (c.framesIn && size >= c.dataStart) ? std::optional(std::min(c.framesIn(size - c.dataStart), wholeFrames))
                                            : std::nullopt;
    const std::vector<std::string> messages = module.log->messages;
    if (!imported) {
      EXPECT_EQ(slot.m_data, before.m_data);
      EXPECT_EQ(slot.m_length, before.m_length);
      EXPECT_EQ(slot.m_flags, before.m_flags);
      EXPECT_EQ(FrameBytes(slot, slot.m_length), beforeData);
      const std::string cutBeforeData = "Sample 1 not imported: the " + c.format + " file ends before its sample data";
      if (size < c.signatureEnd) {
        // No file of the format: another importer may take it.
        EXPECT_TRUE(messages.empty()) << messages.front();
      } else if (size < c.dataStart) {
        EXPECT_EQ(messages.size(), 1u);
        EXPECT_TRUE(Logged(*module.log, cutBeforeData));
      } else if (c.describedFrames != 0) {
        // The data has begun, or its chunk's header is all there is of it.
        if (expected) {
          EXPECT_EQ(*expected, 0u);
        }
        EXPECT_EQ(messages.size(), 1u);
        EXPECT_TRUE(Logged(*module.log, "Sample 1 not imported: the file holds none of the " +
                                            std::to_string(c.describedFrames) + " frames it describes") ||
                    (size == c.dataStart && Logged(*module.log, cutBeforeData)));
      } else if (expected) {
        // A file that states no size promised nothing, so holding nothing is no news.
        EXPECT_EQ(*expected, 0u);
        EXPECT_TRUE(messages.empty()) << messages.front();
      } else if (!c.refusalInData.empty() && size >= c.dataStart) {
        EXPECT_EQ(messages, std::vector<std::string>{"2 Sample 1 not imported: " + c.refusalInData});
      } else {
        // A stream that decoded nothing of what is left.
        EXPECT_LE(messages.size(), 1u);
        EXPECT_TRUE(messages.empty() || Logged(*module.log, cutBeforeData)) << messages.front();
      }
    } else {
      const std::uint32_t frames = slot.m_length;
      ASSERT_LE(frames, wholeFrames);
      ASSERT_NE(slot.m_data, nullptr);
      EXPECT_GT(size, c.dataStart);
      if (expected) {
        EXPECT_EQ(frames, *expected);
      }
      const std::size_t prefixBytes = std::size_t{frames} * slot.GetBytesPerFrame();
      EXPECT_EQ(FrameBytes(slot, frames),
                std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(prefixBytes)));
      std::string warning;
      if (c.describedFrames != 0 && frames < c.describedFrames)
        warning = "Sample 1 is truncated: the file holds " + std::to_string(frames) + " of the " +
                  std::to_string(c.describedFrames) + " frames it describes";
      else if (c.streamEnds.contains(size))
        warning = "";
      else if (c.pageEnds.contains(size))
        warning =
            "Sample 1 may be truncated: the file holds " + std::to_string(frames) + " frames and no end-of-stream page";
      else if (c.cutShownWithoutCount && std::find(c.quietCuts.begin(), c.quietCuts.end(), size) == c.quietCuts.end())
        warning = "Sample 1 is truncated: the file holds " + std::to_string(frames) +
                  " frames and ends inside its sample data";
      EXPECT_EQ(messages.size(), warning.empty() ? 0u : 1u);
      if (!warning.empty()) {
        EXPECT_TRUE(Logged(*module.log, warning)) << (messages.empty() ? "no message" : messages.front());
      }
    }

    // Offered to every importer in turn, the file tells no more: the others say nothing of it, and
    // once recognised, no other takes it (BRR, which has no signature, takes some short cuts).
    module.log->messages.clear();
    FileReader offered(cut);
    const bool dispatched = sndFile.ImportSampleFile(1, offered, false, true);
    if (size >= c.signatureEnd) {
      EXPECT_EQ(dispatched, imported);
    }
    EXPECT_EQ(module.log->messages, messages);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryEncoding, ImportCuts, ::testing::ValuesIn(kEncodings),
                         [](const ::testing::TestParamInfo<Encoding>& info) { return std::string(info.param.name); });

// An MPEG file of silent frames in a random shape: MPEG 1, 2 or 2.5, mono or stereo, with or without
// an ID3v2 tag of each version (ID3v2.4 with or without its footer), and with or without a "Xing" or
// "Info" frame that counts the frames, the bytes, both or neither. Whole, it holds two frames at least.
MpegFileShape RandomMpegShape(std::mt19937_64& rng) {
  const auto pick = [&rng](std::uint32_t choices) { return static_cast<std::uint32_t>(rng() % choices); };
  MpegFileShape shape;
  constexpr std::uint8_t kVersions[] = {3, 2, 0};
  shape.frame.version = kVersions[pick(3)];
  shape.frame.rateIndex = static_cast<std::uint8_t>(pick(3));
  shape.frame.bitRateIndex = static_cast<std::uint8_t>(5 + pick(10));  // room for the "Info" frame's fields
  shape.frame.stereo = pick(2) == 0;
  shape.id3Major = static_cast<std::uint8_t>(pick(4) == 0 ? 0 : 2 + pick(3));
  shape.id3Bytes = pick(300);
  shape.id3Footer = shape.id3Major == 4 && pick(2) == 0;
  shape.infoFrame = pick(2) == 0;
  shape.xing = pick(2) == 0;
  shape.countsFrames = pick(2) == 0;
  shape.countsBytes = pick(2) == 0;
  shape.frames = (shape.infoFrame ? 1 : 2) + pick(5);
  return shape;
}

// What an import of the first `size` bytes of the file into sample slot `slot` gives: the frames it
// keeps (0: refused, the slot as it was) and the log.
struct MpegCutOutcome {
  std::uint32_t frames = 0;
  std::vector<std::string> log;
};

MpegCutOutcome ExpectedOfMpegCut(const MpegFileShape& shape, const MpegFile& file, std::size_t size,
                                 std::uint16_t slot) {
  const std::string sample = "2 Sample " + std::to_string(slot);
  const std::string cutBeforeData = sample + " not imported: the MPEG audio file ends before its sample data";
  const bool tagged = shape.id3Major != 0;
  const std::vector<std::size_t>& ends = file.frameEnds;
  if (size < ends.front() + kHeaderBytes) {
    // Nothing decodes. The tag tells the format from its signature on, the "Info" frame from its magic
    // on.
    const std::size_t infoStart = ends.front() - shape.frame.FrameBytes();
    if (shape.infoFrame && size >= infoStart + 4 + shape.frame.SideInfoBytes() + 4)
      return {0, {cutBeforeData}};
    if (size >= ends.front() && tagged)
      return {0, {sample + " not imported: " + kCutAfterFirstFrame}};
    return {0, tagged && size >= 3 ? std::vector{cutBeforeData} : std::vector<std::string>{}};
  }
  const std::uint32_t each = shape.frame.FramesOfAudio();
  const auto frames =
      static_cast<std::uint32_t>(std::upper_bound(ends.begin(), ends.end(), size) - ends.begin()) * each;
  const std::uint32_t described = (shape.frames + 1) * each;  // the "Info" frame decodes as silence
  const std::string truncated = sample + " is truncated: the file holds " + std::to_string(frames);
  if (shape.infoFrame && shape.countsFrames && frames < described)
    return {frames, {truncated + " of the " + std::to_string(described) + " frames it describes"}};
  // A stated byte count shows a cut between frames too.
  const bool betweenFrames = std::binary_search(ends.begin(), ends.end(), size);
  if (size < file.bytes.size() && (!betweenFrames || (shape.infoFrame && shape.countsBytes)))
    return {frames, {truncated + " frames and ends inside its sample data"}};
  return {frames, {}};
}

// Random MPEG files cut at random points and around the end of each frame, through every call that
// imports an MPEG file: each cut keeps the frames it holds whole and says it is cut, or says why it is
// refused, once; a whole file imports every frame quietly. CI runs the fixed seeds;
// KORVANE_MPEG_CUT_SEEDS and KORVANE_MPEG_CUT_FIRST_SEED run others.
TEST(MpegCuts, EveryCutOfRandomShapesSaysSo) {
  LoadedModule module = ModuleWithSample();
  CSoundFile& sndFile = *module.sndFile;
  struct Call {
    const char* name;
    std::uint16_t slot;  // the instrument import wraps the sample into the first free slot
    std::function<bool(FileReader&)> import;
  };
  const Call calls[] = {
      {"MPEG importer", 1, [&](FileReader& file) { return ImportMP3SampleFile(sndFile, 1, file, false); }},
      {"sample file", 1, [&](FileReader& file) { return sndFile.ImportSampleFile(1, file, false, true); }},
      {"instrument file", 2, [&](FileReader& file) { return sndFile.ImportInstrumentFile(1, file, false); }},
  };
  for_each_seed("KORVANE_MPEG_CUT", 1, 40, [&](std::uint64_t seed) {
    if (::testing::Test::HasFailure())
      return;
    std::mt19937_64 rng(seed);
    const MpegFileShape shape = RandomMpegShape(rng);
    const MpegFile file = mpeg_file(shape);
    std::vector<std::size_t> sizes = {file.bytes.size()};
    for (const std::size_t end : file.frameEnds)
      for (const std::size_t offset : {1, 2, 3, 4, 5})
        sizes.push_back(end + offset - 2);
    for (int i = 0; i < 8; i++)
      sizes.push_back(rng() % file.bytes.size());
    for (const std::size_t size : sizes) {
      if (size > file.bytes.size())
        continue;
      const Bytes cut(file.bytes.begin(), file.bytes.begin() + static_cast<std::ptrdiff_t>(size));
      for (const Call& call : calls) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + call.name + ", cut after " + std::to_string(size) +
                     " of " + std::to_string(file.bytes.size()) + " bytes");
        const MpegCutOutcome expected = ExpectedOfMpegCut(shape, file, size, call.slot);
        const SampleRecord before = sndFile.m_Samples[call.slot];
        module.log->messages.clear();
        FileReader reader(cut);
        ASSERT_EQ(call.import(reader), expected.frames != 0);
        EXPECT_EQ(module.log->messages, expected.log);
        const SampleRecord& slot = sndFile.m_Samples[call.slot];
        if (expected.frames != 0) {
          EXPECT_EQ(slot.m_length, expected.frames);
        } else {
          EXPECT_EQ(slot.m_data, before.m_data);
          EXPECT_EQ(slot.m_length, before.m_length);
        }
      }
    }
  });
}

// The first page of an Ogg stream of another codec: its first packet does not start the way a Vorbis
// identification header does. (Pages after it that carry Vorbis header packets would make it a Vorbis
// stream whose identification header is damaged.)
Bytes OtherOggCodec() {
  Bytes file = vorbis_stream(VorbisStreamShape{}).headers;
  file.resize(27 + file[26] + file[27]);
  file[27 + file[26]] = 'O';
  OggPageInfo info;
  FileReader page(file);
  Bytes data;
  EXPECT_FALSE(ReadOggPage(page, info, &data));  // the checksum no longer fits the data
  info.header =
      OggPageHeader::FromBytes(std::span<const std::uint8_t, OggPageHeaderSize>(file.data(), OggPageHeaderSize));
  std::copy_n(file.begin() + OggPageHeaderSize, info.header.segmentCount, info.segmentTable.begin());
  EXPECT_TRUE(UpdateOggPageChecksum(info, std::span(file).subspan(info.GetHeaderSize(), info.GetDataSize())));
  const auto header = info.header.ToBytes();
  std::copy(header.begin(), header.end(), file.begin());
  return file;
}

// Files whose signature is whole but which end inside their fixed header, cut at every byte: the
// reader that knows the signature refuses each with the cut message, so that no reader after it
// takes the bytes for a file of its own; a shorter cut says nothing, and so does a file cut where its
// bytes show it to be of another kind. Whole, an Ogg file of another codec is refused as holding no
// Vorbis stream.
TEST(CutSampleFiles, SignedHeadersCutAtEveryByteSaySo) {
  VorbisStreamShape silence;
  silence.silentPackets = 4;
  const VorbisStream vorbis = vorbis_stream(silence);
  const Bytes otherCodec = OtherOggCodec();
  struct HeaderCase {
    const char* name;
    Bytes file;
    Importer import;
    const char* format;
    std::size_t signatureEnd;
    std::size_t headerEnd;  // cut at every byte before it
    std::size_t quietFrom;  // the cut message stops where the bytes show another kind of file
    bool wholeImports;
    std::vector<std::string> wholeMessages;
  };
  const std::size_t otherCodecData = 27 + std::size_t{otherCodec[26]};
  const HeaderCase cases[] = {
      {"Ogg Vorbis",
       vorbis.Whole(),
       ImportOgg,
       "Ogg Vorbis",
       4,
       vorbis.headers.size(),
       vorbis.headers.size(),
       true,
       {}},
      // Once the first packet shows, the pages are no Vorbis stream.
      {"Ogg of another codec",
       otherCodec,
       ImportOgg,
       "Ogg Vorbis",
       4,
       otherCodecData + 8,
       otherCodecData + 1,
       false,
       {"2 Sample 1 not imported: the Ogg file holds no Vorbis stream"}},
      {"ID3-tagged MPEG", Id3TaggedMpeg(20), ImportMp3, "MPEG audio", 3, 10 + 20 + 417, 10 + 20 + 417, true, {}},
      {"ID3-tagged MPEG, empty tag", Id3TaggedMpeg(0), ImportMp3, "MPEG audio", 3, 10 + 417, 10 + 417, true, {}},
  };
  LoadedModule module = ModuleWithSample();
  CSoundFile& sndFile = *module.sndFile;
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    module.log->messages.clear();
    FileReader whole(c.file);
    EXPECT_EQ(c.import(sndFile, whole), c.wholeImports);
    EXPECT_EQ(module.log->messages, c.wholeMessages);
    const std::string refusal =
        std::string("Sample 1 not imported: the ") + c.format + " file ends before its sample data";
    for (std::size_t size = 0; size < c.headerEnd; size++) {
      SCOPED_TRACE("cut after " + std::to_string(size) + " bytes");
      module.log->messages.clear();
      const void* before = sndFile.m_Samples[1].m_data;
      const Bytes cut(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(size));
      FileReader reader(cut);
      ASSERT_FALSE(c.import(sndFile, reader));
      EXPECT_EQ(sndFile.m_Samples[1].m_data, before);
      if (size >= c.signatureEnd && size < c.quietFrom) {
        EXPECT_EQ(module.log->messages, std::vector<std::string>{"2 " + refusal});
      } else {
        EXPECT_EQ(module.log->messages, std::vector<std::string>{});
      }
    }
  }
}

// An encoder's stream of many pages (6 s at 48 kHz), cut at 44 points of its audio: every cut that imports keeps
// the whole stream's first frames, as the reference decoder decodes them, and says the file ends
// inside its data.
TEST(CutSampleFiles, OggEncoderStreamCutAnywhereSaysSo) {
  if (!oggenc_available() || !oggdec_available())
    GTEST_SKIP() << "oggenc or oggdec is not installed";
  const Bytes file = encode_tone_ogg(48000, 1, 288000, 6);
  ASSERT_FALSE(file.empty());
  const std::vector<std::int16_t> reference = reference_decode_ogg(file);
  LoadedModule module = ModuleWithSample();
  CSoundFile& sndFile = *module.sndFile;
  FileReader wholeReader(file);
  ASSERT_TRUE(ImportVorbisSampleFile(sndFile, 1, wholeReader));
  const SampleRecord& slot = sndFile.m_Samples[1];
  // Within one step of the tool, which rounds halves to even.
  const auto withinOneStep = [](std::int16_t a, std::int16_t b) { return std::abs(a - b) <= 1; };
  ASSERT_EQ(slot.m_length, reference.size());
  ASSERT_TRUE(std::equal(reference.begin(), reference.end(), slot.Frames<std::int16_t>(), withinOneStep));
  const std::vector<std::int16_t> whole(slot.Frames<std::int16_t>(), slot.Frames<std::int16_t>() + slot.m_length);
  EXPECT_EQ(module.log->messages, std::vector<std::string>{});

  constexpr std::size_t kCuts = 44;
  std::size_t imports = 0;
  const std::size_t audio = OggAudioStart(file);
  for (std::size_t k = 1; k <= kCuts; k++) {
    const std::size_t size = audio + (file.size() - audio) * k / (kCuts + 1);
    SCOPED_TRACE("cut after " + std::to_string(size) + " bytes");
    module.log->messages.clear();
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
    FileReader reader(cut);
    if (!ImportVorbisSampleFile(sndFile, 1, reader)) {
      // Cut inside the first page of audio.
      EXPECT_EQ(module.log->messages, std::vector<std::string>{"2 Sample 1 not imported: the Ogg Vorbis file ends "
                                                               "before its sample data"});
      EXPECT_EQ(slot.m_length, whole.size());
      continue;
    }
    imports++;
    const std::uint32_t frames = slot.m_length;
    ASSERT_GT(frames, 0u);
    ASSERT_LT(frames, reference.size());
    EXPECT_TRUE(std::equal(slot.Frames<std::int16_t>(), slot.Frames<std::int16_t>() + frames, whole.begin()));
    EXPECT_EQ(module.log->messages,
              std::vector<std::string>{"2 Sample 1 is truncated: the file holds " + std::to_string(frames) +
                                       " frames and ends inside its sample data"});
  }
  EXPECT_GT(imports, kCuts / 2);
}

// Chains of hand-written streams of random lengths, their serial numbers new or repeated, cut at
// random points: the whole chain imports without a word, as the reference decoder's tool decodes it;
// a cut keeps the whole chain's first frames and says what the file shows: nothing at the end of a
// stream, that it may be cut at the end of a page, that it is cut inside one. More seeds through
// KORVANE_OGG_CHAIN_SEEDS and KORVANE_OGG_CHAIN_FIRST_SEED.
TEST(CutSampleFiles, RandomChainsCutAtRandomSaySo) {
  LoadedModule module = ModuleWithSample();
  CSoundFile& sndFile = *module.sndFile;
  const SampleRecord& slot = sndFile.m_Samples[1];
  for_each_seed("KORVANE_OGG_CHAIN", 1, 12, [&](std::uint64_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    const auto pick = [&random](std::uint64_t low, std::uint64_t high) {
      return static_cast<std::size_t>(std::uniform_int_distribution<std::uint64_t>(low, high)(random));
    };
    Bytes chain;
    std::set<std::size_t> pageEnds, streamEnds;
    std::uint32_t serial = 1;
    for (std::size_t streams = pick(1, 3); streams > 0; streams--) {
      VorbisStreamShape shape;
      shape.longBlocks = false;
      shape.silentPackets = static_cast<std::uint32_t>(pick(300, 900));  // two pages of audio or more
      shape.noisePackets = static_cast<std::uint32_t>(pick(0, 3));
      shape.serial = pick(0, 1) ? ++serial : serial;
      const Bytes stream = vorbis_stream(shape).Whole();
      FileReader pages(stream);
      while (ReadOggPageAndDiscard(pages))
        pageEnds.insert(chain.size() + pages.position());
      append_bytes(chain, stream);
      streamEnds.insert(chain.size());
    }
    keep_as_fuzz_seed(chain);

    module.log->messages.clear();
    FileReader wholeReader(chain);
    ASSERT_TRUE(ImportOgg(sndFile, wholeReader));
    EXPECT_EQ(module.log->messages, std::vector<std::string>{});
    const std::vector<std::uint8_t> whole = FrameBytes(slot, slot.m_length);
    if (oggdec_available()) {
      const std::vector<std::int16_t> reference = reference_decode_ogg(chain);
      ASSERT_EQ(reference.size(), slot.m_length);
      for (std::size_t i = 0; i < reference.size(); i++)
        ASSERT_LE(std::abs(reference[i] - slot.Frames<std::int16_t>()[i]), 1) << "frame " << i;
    }

    const std::size_t firstAudioEnd = *pageEnds.upper_bound(OggAudioStart(chain));
    for (int cuts = 0; cuts < 25 && !HasFailure(); cuts++) {
      // Every fourth cut at the end of a page.
      std::size_t size = pick(firstAudioEnd, chain.size() - 1);
      if (cuts % 4 == 0)
        size = *std::prev(pageEnds.upper_bound(size));
      SCOPED_TRACE("cut after " + std::to_string(size) + " bytes");
      const Bytes cut(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(size));
      module.log->messages.clear();
      FileReader reader(cut);
      ASSERT_TRUE(ImportOgg(sndFile, reader));
      const std::uint32_t frames = slot.m_length;
      ASSERT_LE(std::size_t{frames} * 2, whole.size());
      EXPECT_EQ(FrameBytes(slot, frames),
                std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(frames) * 2));
      std::vector<std::string> expected;
      if (pageEnds.contains(size) && !streamEnds.contains(size))
        expected = {"2 Sample 1 may be truncated: the file holds " + std::to_string(frames) +
                    " frames and no end-of-stream page"};
      else if (!pageEnds.contains(size))
        expected = {"2 Sample 1 is truncated: the file holds " + std::to_string(frames) +
                    " frames and ends inside its sample data"};
      EXPECT_EQ(module.log->messages, expected);
    }
  });
}

// Where the WAV file's "data" chunk begins.
std::size_t DataChunkAt(const Bytes& wav) {
  const char id[] = {'d', 'a', 't', 'a'};
  return static_cast<std::size_t>(std::search(wav.begin(), wav.end(), std::begin(id), std::end(id)) - wav.begin());
}

// A WAV written to a pipe cannot go back to fill in its sizes: 0xFFFFFFFF, or sox's 0x7FFFF000 (with
// a "fact" count made from it), mean the data runs to the end of the file, and every frame there
// imports without a word; a size that is no such placeholder and exceeds the file is a cut.
TEST(PipedWav, PlaceholderSizesRunToTheEndOfTheFile) {
  const Bytes pcm = NonZeroBytes(2 * 500, 9);  // 500 16-bit mono frames
  const auto withSizes = [](Bytes file, std::uint32_t riffSize, std::uint32_t dataSize) {
    put32le(file, 4, riffSize);
    put32le(file, DataChunkAt(file) + 4, dataSize);
    return file;
  };
  const Bytes pcmWav = wav_file(wav_format(1, 1, 8000, 2, 16), pcm);
  // Four IMA ADPCM blocks of 256 bytes, 505 frames each.
  Bytes imaChunks = riff_chunk("fmt ", wav_format(0x11, 1, 8000, 256, 4));
  Bytes factCount;
  append32(factCount, 0xFC7FE070);  // what sox counts in 0x7FFFF000 bytes of such blocks
  append_bytes(imaChunks, riff_chunk("fact", factCount));
  append_bytes(imaChunks, riff_chunk("data", NonZeroBytes(4 * 256, 10)));
  const Bytes imaWav = form_file("RIFF", "WAVE", imaChunks);

  struct PipeCase {
    const char* name;
    Bytes file;
    std::uint32_t frames;
    std::string warning;
  };
  const std::vector<PipeCase> cases = {
      {"0xFFFFFFFF", withSizes(pcmWav, 0xFFFFFFFF, 0xFFFFFFFF), 500, ""},
      {"0x7FFFF000", withSizes(pcmWav, 0x7FFFF024, 0x7FFFF000), 500, ""},
      {"IMA ADPCM, 0x7FFFF000", withSizes(imaWav, 0x7FFFF034, 0x7FFFF000), 4 * 505, ""},
      {"a stated size", withSizes(pcmWav, 36 + 4000, 4000), 500,
       "2 Sample 1 is truncated: the file holds 500 of the 2000 frames it describes"},
      {"a size one byte past sox's", withSizes(pcmWav, 0x7FFFF025, 0x7FFFF001), 500,
       "2 Sample 1 is truncated: the file holds 500 of the 1073739776 frames it describes"},
  };
  LoadedModule module = ModuleWithSample();
  CSoundFile& sndFile = *module.sndFile;
  for (const PipeCase& c : cases) {
    SCOPED_TRACE(c.name);
    module.log->messages.clear();
    FileReader reader(c.file);
    ASSERT_TRUE(sndFile.ImportWAVSampleFile(1, reader, false, nullptr));
    EXPECT_EQ(sndFile.m_Samples[1].m_length, c.frames);
    EXPECT_EQ(module.log->messages, c.warning.empty() ? std::vector<std::string>{} : std::vector{c.warning});
  }
}

// What sox writes to a pipe imports as sox reads it back.
TEST(PipedWav, SoxPipeOutputImportsAsSoxDecodesIt) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "sox is not installed";
  const temp_dir dir;
  for (const std::string encoding : {"-b 16 -c 2", "-b 8 -c 1", "-e ima-adpcm -c 1"}) {
    SCOPED_TRACE(encoding);
    const std::string out = (dir / "pipe.wav").string();
    const std::string raw = (dir / "pipe.raw").string();
    ASSERT_EQ(std::system(("sox -V1 -n -r 11025 " + encoding + " -t wav - synth 0.5 sine 440 | cat > " + out).c_str()),
              0);
    ASSERT_EQ(std::system(("sox -V1 " + out + " -t raw -e signed -b 16 -L " + raw).c_str()), 0);
    const std::string wavText = read_file_bytes(out), rawText = read_file_bytes(raw);
    const Bytes wav(wavText.begin(), wavText.end());
    const std::size_t data = DataChunkAt(wav);
    ASSERT_LT(data + 8, wav.size());
    ASSERT_EQ(
        wav[data + 4] | wav[data + 5] << 8 | wav[data + 6] << 16 | static_cast<std::uint32_t>(wav[data + 7]) << 24,
        0x7FFFF000u)
        << "sox wrote another placeholder";
    LoadedModule module = ModuleWithSample();
    CSoundFile& sndFile = *module.sndFile;
    FileReader reader(wav);
    ASSERT_TRUE(sndFile.ImportWAVSampleFile(1, reader, false, nullptr));
    EXPECT_EQ(module.log->messages, std::vector<std::string>{});
    const SampleRecord& sample = sndFile.m_Samples[1];
    const std::size_t values = std::size_t{sample.m_length} * ((sample.m_flags & SampleFlagStereo) ? 2 : 1);
    ASSERT_EQ(values * 2, rawText.size());
    for (std::size_t i = 0; i < values; i++) {
      const auto expected = static_cast<std::int16_t>(static_cast<std::uint8_t>(rawText[2 * i]) |
                                                      static_cast<std::uint8_t>(rawText[2 * i + 1]) << 8);
      const int value =
          (sample.m_flags & SampleFlag16Bit) ? sample.Frames<std::int16_t>()[i] : sample.Frames<std::int8_t>()[i] * 256;
      ASSERT_EQ(value, expected) << "value " << i;
    }
  }
}

}  // namespace

namespace {

// A file whose signature is whole but which ends before its sample data is refused as cut, by the
// reader that knows the signature, whichever import call it comes through: none of them takes its
// first bytes for a file of another format (BRR, with no signature, would take some).
class SignedFormatCuts : public ::testing::TestWithParam<Encoding> {};

TEST_P(SignedFormatCuts, EndingBeforeTheDataIsRefusedAsCutByEveryImport) {
  const std::optional<CutCase> made = GetParam().make();
  if (!made)
    GTEST_SKIP() << "the encoder is not installed";
  const CutCase& c = *made;
  if (c.signatureEnd == kNoSignature)
    GTEST_SKIP() << "no signature tells a cut file of this format";
  LoadedModule module = ModuleWithSample();
  CSoundFile& sndFile = *module.sndFile;
  // Past its fixed header an instrument file is read as an instrument, with what samples it holds
  // (its reader says what is missing). Left out of the sample-file dispatcher, an instrument format is
  // still told by its fixed header; past it, the file is refused without a word, as any file of a
  // format not asked for.
  const std::map<std::string, std::size_t> instrumentHeaders = {{"XI", 298}, {"ITI", 554}, {"GF1 patch", 239}};
  const auto instrumentHeader = instrumentHeaders.find(c.format);
  enum class Past { Refused, Silent, AsInstrument };  // what a cut past an instrument header gives
  struct Call {
    const char* name;
    std::function<bool(FileReader&)> import;
    Past pastInstrumentHeader;
  };
  const Call calls[] = {
      {"sample file", [&](FileReader& file) { return sndFile.ImportSampleFile(1, file, false, true); }, Past::Refused},
      {"sample file without instrument formats",
       [&](FileReader& file) { return sndFile.ImportSampleFile(1, file, false, false); }, Past::Silent},
      {"instrument file", [&](FileReader& file) { return sndFile.ImportInstrumentFile(1, file, false); },
       Past::AsInstrument},
  };
  const std::string cutMessage = "the " + c.format + " file ends before its sample data";
  for (std::size_t size = c.signatureEnd; size < c.dataStart && size < c.file.size() && !HasFailure(); size++) {
    const Bytes cut(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(size));
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(call.name) + ", cut after " + std::to_string(size) + " bytes");
      module.log->messages.clear();
      FileReader reader(cut);
      const bool imported = call.import(reader);
      if (instrumentHeader != instrumentHeaders.end() && size >= instrumentHeader->second &&
          call.pastInstrumentHeader != Past::Refused) {
        if (call.pastInstrumentHeader == Past::Silent) {
          EXPECT_FALSE(imported);
          EXPECT_TRUE(module.log->messages.empty()) << module.log->messages.front();
        } else {
          EXPECT_FALSE(module.log->messages.empty());
        }
        continue;
      }
      EXPECT_FALSE(imported);
      ASSERT_EQ(module.log->messages.size(), 1u);
      EXPECT_NE(module.log->messages[0].find(cutMessage), std::string::npos) << module.log->messages[0];
    }
  }
}

// An SBI file holds FM registers only, so it has no place in the table of encodings.
TEST(SignedFormatCuts, SbiEndingInsideItsRegistersIsRefusedAsCut) {
  const Bytes whole = sbi_file("organ");
  LoadedModule module = ModuleWithSample();
  const std::vector<std::string> cutMessage = {"2 Sample 1 not imported: the SBI file ends before its sample data"};
  for (std::size_t size = 4; size < kSbiMinimumSize; size++) {
    SCOPED_TRACE("cut after " + std::to_string(size) + " bytes");
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    module.log->messages.clear();
    FileReader reader(cut);
    EXPECT_FALSE(module.sndFile->ImportSBISampleFile(1, reader));
    EXPECT_EQ(module.log->messages, cutMessage);
    module.log->messages.clear();
    FileReader offered(cut);
    EXPECT_FALSE(module.sndFile->ImportSampleFile(1, offered, false, true));
    EXPECT_EQ(module.log->messages, cutMessage);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryEncoding, SignedFormatCuts, ::testing::ValuesIn(kEncodings),
                         [](const ::testing::TestParamInfo<Encoding>& info) { return std::string(info.param.name); });

}  // namespace
