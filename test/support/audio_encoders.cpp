// Runs the system's audio encoders on a generated tone for the codec and loader tests.
#include "support/audio_encoders.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "soundlib/samples/OggStream.hpp"
#include "soundlib/samples/VorbisSetup.hpp"
#include "support/byte_writer.hpp"
#include "support/temp_dir.hpp"
#include "support/xm_writer.hpp"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

namespace korvane_test {

namespace {

// Writes `wav`, runs `command` with {in} and {out} replaced by the file names, reads the result.
std::vector<std::uint8_t> encode_wav(const std::string& command, const std::vector<std::uint8_t>& wav) {
  static std::atomic<int> counter{0};
  const auto dir = std::filesystem::temp_directory_path() /
                   ("korvane_enc_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "tone.wav").string(), out = (dir / "tone.out").string();
  {
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  }
  std::string line = command;
  line.replace(line.find("{in}"), 4, "'" + in + "'");
  line.replace(line.find("{out}"), 5, "'" + out + "'");
  std::vector<std::uint8_t> encoded;
  if (std::system((line + " >/dev/null 2>&1").c_str()) == 0) {
    std::ifstream file(out, std::ios::binary);
    encoded.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove_all(dir);
  return encoded;
}

std::vector<std::uint8_t> encode_tone(const std::string& command, std::uint32_t rate, std::uint16_t channels,
                                      std::uint32_t frames, double amplitude = 16384.0) {
  return encode_wav(command, tone_wav(rate, channels, frames, amplitude));
}

// The header of a 16-bit PCM WAV file of `frames` frames.
std::vector<std::uint8_t> wav_header(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames) {
  std::vector<std::uint8_t> wav;
  wav.reserve(44 + std::size_t{frames} * channels * 2);
  append_text(wav, "RIFF");
  append32(wav, 36 + frames * channels * 2);
  append_text(wav, "WAVEfmt ");
  append32(wav, 16);
  append16(wav, 1);
  append16(wav, channels);
  append32(wav, rate);
  append32(wav, rate * channels * 2);
  append16(wav, static_cast<std::uint16_t>(channels * 2));
  append16(wav, 16);
  append_text(wav, "data");
  append32(wav, frames * channels * 2);
  return wav;
}

}  // namespace

std::vector<std::uint8_t> tone_wav(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames, double amplitude) {
  std::vector<std::uint8_t> wav = wav_header(rate, channels, frames);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double value = amplitude * std::sin(2.0 * 3.14159265358979 * 440.0 * i / rate);
    for (std::uint16_t c = 0; c < channels; ++c)
      append16(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(c ? -value : value)));
  }
  return wav;
}

bool oggenc_available() { return std::system("command -v oggenc >/dev/null 2>&1") == 0; }

bool oggdec_available() { return std::system("command -v oggdec >/dev/null 2>&1") == 0; }

bool lame_available() { return std::system("command -v lame >/dev/null 2>&1") == 0; }

std::vector<std::uint8_t> encode_tone_ogg(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames, int quality,
                                          std::optional<std::uint32_t> serial) {
  const std::string serialOption = serial ? " -s " + std::to_string(*serial) : "";
  return encode_tone("oggenc -Q -q " + std::to_string(quality) + serialOption + " -o {out} {in}", rate, channels,
                     frames);
}

std::vector<std::uint8_t> encode_noise_ogg(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames,
                                           std::uint32_t serial, int quality) {
  std::vector<std::uint8_t> wav = wav_header(rate, channels, frames);
  std::minstd_rand noise(serial);
  std::uniform_int_distribution<int> value(-12000, 12000);
  for (std::uint32_t i = 0; i < std::uint32_t{channels} * frames; ++i)
    append16(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(value(noise))));
  return encode_wav("oggenc -Q -q " + std::to_string(quality) + " -s " + std::to_string(serial) + " -o {out} {in}",
                    wav);
}

std::vector<std::uint8_t> encode_noise_ogg_of_size(std::uint32_t rate, std::uint16_t channels, std::size_t bytes,
                                                   std::uint32_t serial) {
  // Noise encodes at a near-constant rate, so scaling the frames by how far a stream missed the size
  // lands within a few per cent; the headers' fixed bytes take one more step to settle.
  std::uint64_t frames = rate * 10ull;
  std::vector<std::uint8_t> ogg;
  for (int attempt = 0; attempt < 4; attempt++) {
    ogg = encode_noise_ogg(rate, channels, static_cast<std::uint32_t>(frames), serial);
    if (ogg.empty())
      return ogg;
    const double ratio = static_cast<double>(bytes) / static_cast<double>(ogg.size());
    if (ratio > 0.97 && ratio < 1.03)
      break;
    frames = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(static_cast<double>(frames) * ratio), 1,
                                       0x7FFFFFFFull / 2 / channels);
  }
  return ogg;
}

std::vector<std::uint8_t> ogg_with_false_page_starts(const std::vector<std::uint8_t>& stream, std::size_t junkBytes) {
  // The header pages run up to the page that ends the third packet; a lacing value under 255 ends one.
  zrk::IO::FileReader pages(stream);
  Korvane::OggPageInfo page;
  int packets = 0;
  while (packets < 3 && Korvane::ReadOggPage(pages, page)) {
    for (std::uint8_t s = 0; s < page.header.segmentCount; s++)
      packets += page.segmentTable[s] < 255 ? 1 : 0;
  }
  const auto headersEnd = stream.begin() + static_cast<std::ptrdiff_t>(pages.position());
  std::vector<std::uint8_t> out(stream.begin(), headersEnd);
  constexpr std::size_t falseStartPeriod = 32;
  for (std::size_t i = 0; i < junkBytes; i++) {
    const std::size_t at = i % falseStartPeriod;
    out.push_back(at < 4 ? static_cast<std::uint8_t>("OggS"[at]) : std::uint8_t{0xFF});
  }
  out.insert(out.end(), headersEnd, stream.end());
  return out;
}

std::vector<std::uint8_t> encode_silence_ogg(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames) {
  return encode_tone("oggenc -Q -q -1 -o {out} {in}", rate, channels, frames, 0.0);
}

namespace {

// Runs a reference decoder's tool on `encoded` as `command` with {in} and {out} replaced by the file
// names, and reads the 16-bit little-endian values it wrote; empty when the tool fails, unless
// `keepOnFailure` (the values it wrote before it stopped).
std::vector<std::int16_t> reference_decode(const std::string& command, const std::vector<std::uint8_t>& encoded,
                                           bool keepOnFailure = false) {
  const temp_dir dir;
  const auto in = dir.write("in", std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
  const auto out = dir / "out.raw";
  std::string line = command;
  line.replace(line.find("{in}"), 4, "'" + in.string() + "'");
  line.replace(line.find("{out}"), 5, "'" + out.string() + "'");
  if (std::system((line + " 2>/dev/null").c_str()) != 0 && !keepOnFailure)
    return {};
  std::ifstream file(out, std::ios::binary | std::ios::ate);
  std::vector<char> bytes(static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0)));
  file.seekg(0);
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::vector<std::int16_t> values(bytes.size() / 2);
  for (std::size_t i = 0; i < values.size(); i++)
    values[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                          (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
  return values;
}

}  // namespace

std::vector<std::int16_t> reference_decode_ogg(const std::vector<std::uint8_t>& ogg) {
  // Through a pipe: given a file it can seek in, the tool's library starts a chained file at its
  // second stream and leaves the first out. A link whose headers do not decode stops the tool with a
  // failure, after the values of the links before it.
  return reference_decode("cat {in} | oggdec -Q -R -b 16 -e 0 -s 1 -o {out} - >/dev/null", ogg, true);
}

std::size_t reference_ogg_warnings(const std::vector<std::uint8_t>& ogg) {
  const temp_dir dir;
  const auto in = dir.write("in", std::string_view(reinterpret_cast<const char*>(ogg.data()), ogg.size()));
  const auto out = dir / "warnings.txt";
  const std::string line = "cat '" + in.string() + "' | oggdec -R -o /dev/null - 2>'" + out.string() + "' >/dev/null";
  [[maybe_unused]] const int status = std::system(line.c_str());
  std::ifstream file(out);
  std::size_t warnings = 0;
  for (std::string text; std::getline(file, text);)
    warnings += text.find("hole in data") != std::string::npos || text.find("rror") != std::string::npos ? 1 : 0;
  return warnings;
}

bool mpg123_available() { return std::system("command -v mpg123 >/dev/null 2>&1") == 0; }

std::vector<std::int16_t> reference_decode_mp3(const std::vector<std::uint8_t>& mp3) {
  return reference_decode("mpg123 -q --no-gapless --no-infoframe -e s16 -s {in} >{out}", mp3);
}

std::vector<std::uint8_t> encode_tone_mp3(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames,
                                          bool infoFrame) {
  const std::string tag = infoFrame ? "" : " -t";
  return encode_tone("lame --quiet --cbr -b 64" + tag + " {in} {out}", rate, channels, frames);
}

std::vector<std::uint8_t> encode_mp3(const std::string& options, std::uint32_t rate, std::uint16_t channels,
                                     std::uint32_t frames, double amplitude) {
  return encode_tone("lame --quiet -t " + options + " {in} {out}", rate, channels, frames, amplitude);
}

std::vector<std::uint8_t> encode_hits_mp3(const std::string& options, std::uint32_t rate, std::uint16_t channels,
                                          std::uint32_t frames) {
  std::vector<std::uint8_t> wav = wav_header(rate, channels, frames);
  std::minstd_rand noise(1);
  const std::uint32_t hit = rate * 3 / 20, period = rate / 2;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const std::uint32_t at = i % period;
    double value = 0.0;
    if (at < hit)
      value = 12000.0 * std::exp(-static_cast<double>(at) / (rate * 0.03)) *
              (std::sin(2.0 * 3.14159265358979 * 80.0 * at / rate) + 0.3 * (noise() / 2147483646.0 - 0.5));
    for (std::uint16_t c = 0; c < channels; ++c)
      append16(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(c ? -value : value)));
  }
  return encode_wav("lame --quiet -t " + options + " {in} {out}", wav);
}

std::vector<std::uint8_t> encode_vbr_mp3_with_xing(int quality, std::uint32_t rate, std::uint16_t channels,
                                                   std::uint32_t frames) {
  return encode_tone("lame --quiet -V " + std::to_string(quality) + " {in} {out}", rate, channels, frames);
}

}  // namespace korvane_test

namespace korvane_test {

namespace {

// Vorbis packs its fields from the least significant bit of each byte up.
class VorbisBits {
public:
  void Put(std::uint32_t value, unsigned bits) {
    for (unsigned i = 0; i < bits; i++) {
      if (m_used == 0)
        m_bytes.push_back(0);
      if ((value >> i) & 1)
        m_bytes.back() = static_cast<std::uint8_t>(m_bytes.back() | (1u << m_used));
      m_used = (m_used + 1) % 8;
    }
  }
  // Values and their widths, in order.
  void PutFields(std::initializer_list<std::pair<std::uint32_t, unsigned>> fields) {
    for (const auto& [value, bits] : fields)
      Put(value, bits);
  }
  void PutText(const std::string& text) {
    for (const char c : text)
      Put(static_cast<std::uint8_t>(c), 8);
  }
  std::vector<std::uint8_t> Take() { return std::move(m_bytes); }

private:
  std::vector<std::uint8_t> m_bytes;
  unsigned m_used = 0;
};

// A codebook of `2^lengthBits` entries, all `lengthBits` long, stored in the ordered form (one run),
// without its lookup type.
void PutOrderedCodewords(VorbisBits& bits, unsigned lengthBits, std::uint16_t dimensions) {
  bits.Put(0x564342, 24);
  bits.Put(dimensions, 16);
  bits.Put(1u << lengthBits, 24);              // entries
  bits.Put(1, 1);                              // ordered
  bits.Put(lengthBits - 1, 5);                 // first length
  bits.Put(1u << lengthBits, lengthBits + 1);  // entries of that length
}

void PutOrderedCodebook(VorbisBits& bits, unsigned lengthBits) {
  PutOrderedCodewords(bits, lengthBits, 1);
  bits.Put(0, 4);  // no lookup table
}

// A value table of lookup type 1 or 2 with values of one bit, all 0, from 0.0 in steps of 0.0; at
// most `most` values are written.
void PutLookup(VorbisBits& bits, std::uint8_t type, std::uint64_t entries, std::uint32_t dimensions,
               std::uint64_t most) {
  bits.PutFields({{type, 4}, {0, 32}, {0, 32}, {0, 4}, {0, 1}});
  const std::uint64_t values =
      type == 1 ? Korvane::VorbisLatticeSide(static_cast<std::uint32_t>(entries), dimensions) : entries * dimensions;
  for (std::uint64_t i = 0; i < std::min(values, most); i++)
    bits.Put(0, 1);
}

// The shape's codebook with a value table, written up to 2^20 values.
void PutLookupCodebook(VorbisBits& bits, const VorbisStreamShape& shape) {
  PutOrderedCodewords(bits, shape.lookupLengthBits, shape.lookupDimensions);
  PutLookup(bits, shape.lookupType, std::uint64_t{1} << shape.lookupLengthBits, shape.lookupDimensions, 1u << 20);
}

// A sparse codebook of one dimension: the first `used` of `entries` present, `lengthBits` long.
void PutSparseCodebook(VorbisBits& bits, std::uint32_t entries, std::uint32_t used, unsigned lengthBits,
                       std::uint16_t dimensions = 1) {
  bits.PutFields({{0x564342, 24}, {dimensions, 16}, {entries, 24}, {0, 1}, {1, 1}});
  for (std::uint32_t entry = 0; entry < entries; entry++) {
    bits.Put(entry < used ? 1 : 0, 1);
    if (entry < used)
      bits.Put(lengthBits - 1, 5);
  }
}

// The codebook a hazard adds after the others, numbered `first`; returns it when the floor or the
// residue's stage uses it (else -1), and makes it the residue's classification codebook when the
// hazard says so.
int PutHazardCodebooks(VorbisBits& bits, VorbisSetupHazard hazard, std::uint32_t first, std::uint32_t& classBook) {
  switch (hazard) {
  case VorbisSetupHazard::None: return -1;
  case VorbisSetupHazard::HugeSparseValueTable:
    // The header ends with the table's first fields: no decoder can read 2^31 values from it.
    PutSparseCodebook(bits, 49981, 1, 1, 42966);
    bits.PutFields({{2, 4}, {0, 32}, {0, 32}, {0, 4}, {0, 1}});
    return -1;
  case VorbisSetupHazard::ResidueType2:
    // Two entries in two dimensions, a lattice of one value.
    PutOrderedCodewords(bits, 1, 2);
    PutLookup(bits, 1, 2, 2, 1);
    return static_cast<int>(first);
  case VorbisSetupHazard::EmptyBookInResidue:
  case VorbisSetupHazard::EmptyClassBook:
    bits.PutFields({{0x564342, 24}, {0, 16}, {0, 24}, {1, 1}, {0, 5}});
    PutLookup(bits, 2, 0, 0, 0);
    if (hazard == VorbisSetupHazard::EmptyClassBook) {
      classBook = first;
      return -1;
    }
    return static_cast<int>(first);
  case VorbisSetupHazard::LatticeWithoutDimensions:
    PutOrderedCodewords(bits, 1, 0);
    PutLookup(bits, 1, 2, 0, 0);
    return -1;
  case VorbisSetupHazard::StageBookWithoutDimensions:
    PutOrderedCodewords(bits, 1, 0);
    PutLookup(bits, 2, 2, 0, 0);
    return static_cast<int>(first);
  case VorbisSetupHazard::SparseFloorBookWithoutEntries:
  case VorbisSetupHazard::SparseResidueBookWithoutEntries:
    PutSparseCodebook(bits, 4, 0, 1);
    PutLookup(bits, 1, 4, 1, 4);
    return static_cast<int>(first);
  }
  return -1;
}

std::vector<std::uint8_t> SetupPacket(const VorbisStreamShape& shape) {
  const bool sparse = shape.sparseLengthBits != 0;
  const std::uint32_t hazardBooks = shape.hazard == VorbisSetupHazard::None ? 0 : 1;
  const std::uint32_t floor0Books = shape.floor0Order != 0 ? 1 : 0;
  const std::uint32_t residueBooks =
      (shape.stageBookDimensions != 0 ? 1 : 0) + (shape.classBookDimensions != 0 ? 1 : 0);
  VorbisBits bits;
  bits.Put(5, 8);
  bits.PutText("vorbis");
  bits.Put(shape.bigCodebooks + (shape.lookupType != 0 ? 1 : 0) + (sparse ? 1 : 0) + hazardBooks + floor0Books +
               residueBooks,
           8);  // count - 1
  PutOrderedCodebook(bits, 1);
  for (std::uint32_t i = 0; i < shape.bigCodebooks; i++)
    PutOrderedCodebook(bits, shape.bigCodebookBits);
  std::uint32_t books = 1 + shape.bigCodebooks;
  std::uint32_t classBook = 0;
  if (shape.lookupType != 0) {
    PutLookupCodebook(bits, shape);
    classBook = books++;
  }
  if (sparse) {
    // Codewords of one length for the entries present, a complete code when they are a power of two.
    const unsigned length = std::max(1u, static_cast<unsigned>(std::bit_width(shape.sparseUsed - 1u)));
    PutSparseCodebook(bits, 1u << shape.sparseLengthBits, shape.sparseUsed, length);
    bits.Put(0, 4);
    books++;
  }
  const int hazardBook = PutHazardCodebooks(bits, shape.hazard, books, classBook);
  const bool floorHazard = shape.hazard == VorbisSetupHazard::SparseFloorBookWithoutEntries;
  int stageBook = floorHazard ? -1 : hazardBook;
  const std::uint32_t floor0Book = books + hazardBooks;
  if (shape.floor0Order != 0) {
    PutOrderedCodewords(bits, 1, shape.floor0Order);
    PutLookup(bits, 1, 2, shape.floor0Order, 1);
  }
  books += hazardBooks + floor0Books;
  if (shape.stageBookDimensions != 0) {
    PutOrderedCodewords(bits, 1, shape.stageBookDimensions);
    PutLookup(bits, 1, 2, shape.stageBookDimensions, 2);
    stageBook = static_cast<int>(books++);
  }
  if (shape.classBookDimensions != 0) {
    PutOrderedCodewords(bits, shape.classBookBits, shape.classBookDimensions);
    bits.Put(0, 4);
    classBook = books++;
  }

  bits.PutFields({{0, 6}, {0, 16}});  // one time-domain transform
  // One floor: of type 0 when asked, else of type 1 (multiplier 1, range bits 4) without partitions,
  // or with one whose class of one dimension reads its post with the hazard's codebook.
  bits.Put(0, 6);
  if (shape.floor0Order != 0)  // 44.1 kHz, a Bark map of 65,535, one amplitude bit, one codebook
    bits.PutFields(
        {{0, 16}, {shape.floor0Order, 8}, {44100, 16}, {65535, 16}, {1, 6}, {255, 8}, {0, 4}, {floor0Book, 8}});
  else if (floorHazard)
    bits.PutFields({{1, 16},
                    {1, 5},
                    {0, 4},
                    {0, 3},
                    {0, 2},
                    {static_cast<std::uint32_t>(hazardBook) + 1, 8},
                    {0, 2},
                    {4, 4},
                    {8, 4}});
  else
    bits.PutFields({{1, 16}, {0, 5}, {0, 2}, {4, 4}});
  // Residues of the shape's partitions, every classification with the shape's stages, each stage
  // with the stage codebook when there is one.
  const std::uint32_t residueType = shape.hazard == VorbisSetupHazard::ResidueType2 ? 2u : shape.residueType;
  const std::uint32_t cascade = stageBook < 0 ? 0u : shape.residueStages != 0 ? shape.residueStages : 1u;
  bits.Put(shape.residues - 1u, 6);
  for (std::uint8_t r = 0; r < shape.residues; r++) {
    bits.PutFields({{residueType, 16},
                    {shape.residueBegin, 24},
                    {shape.residueEnd, 24},
                    {shape.residuePartitionSize - 1u, 24},
                    {shape.residuePartitions - 1u, 6},
                    {classBook, 8}});
    for (std::uint8_t p = 0; p < shape.residuePartitions; p++) {
      bits.PutFields({{cascade & 7, 3}, {cascade > 7 ? 1u : 0u, 1}});
      if (cascade > 7)
        bits.Put(cascade >> 3, 5);
    }
    for (std::uint32_t b = 0; b < shape.residuePartitions * static_cast<std::uint32_t>(std::popcount(cascade)); b++)
      bits.Put(static_cast<std::uint32_t>(stageBook), 8);
  }
  // One mapping: its coupling steps and submaps, every submap with floor 0.
  bits.PutFields({{0, 6}, {0, 16}, {shape.submaps > 1 ? 1u : 0u, 1}});
  if (shape.submaps > 1)
    bits.Put(shape.submaps - 1u, 4);
  bits.Put(shape.couplingSteps != 0 ? 1 : 0, 1);
  if (shape.couplingSteps != 0) {
    bits.Put(shape.couplingSteps - 1u, 8);
    const unsigned channelBits = static_cast<unsigned>(std::bit_width(shape.channels - 1u));
    for (std::uint16_t step = 0; step < shape.couplingSteps; step++)
      bits.PutFields({{0, channelBits}, {1, channelBits}});
  }
  bits.Put(0, 2);
  if (shape.submaps > 1) {
    for (std::uint8_t c = 0; c < shape.channels; c++)
      bits.Put(c % shape.submaps, 4);
  }
  for (std::uint8_t submap = 0; submap < shape.submaps; submap++)
    bits.PutFields({{0, 8}, {0, 8}, {submap % shape.residues, 8}});
  // One mode (block flag, window and transform 0, mapping 0), then the framing bit.
  bits.PutFields({{0, 6}, {shape.longBlocks ? 1u : 0u, 1}, {0, 16}, {0, 16}, {0, 8}, {1, 1}});
  return bits.Take();
}

std::uint32_t OggChecksum(const std::vector<std::uint8_t>& page) {
  std::uint32_t crc = 0;
  for (const std::uint8_t byte : page) {
    crc ^= std::uint32_t{byte} << 24;
    for (int bit = 0; bit < 8; bit++)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// One page holding whole packets (of at most 255 lacing values in all).
std::vector<std::uint8_t> OggPage(const std::vector<std::vector<std::uint8_t>>& packets, std::uint8_t type,
                                  std::uint64_t granule, std::uint32_t serial, std::uint32_t sequence) {
  std::vector<std::uint8_t> lacing, body;
  for (const auto& packet : packets) {
    std::size_t left = packet.size();
    for (; left >= 255; left -= 255)
      lacing.push_back(255);
    lacing.push_back(static_cast<std::uint8_t>(left));
    body.insert(body.end(), packet.begin(), packet.end());
  }
  std::vector<std::uint8_t> page;
  append_text(page, "OggS");
  page.push_back(0);
  page.push_back(type);
  append32(page, static_cast<std::uint32_t>(granule));
  append32(page, static_cast<std::uint32_t>(granule >> 32));
  append32(page, serial);
  append32(page, sequence);
  append32(page, 0);
  page.push_back(static_cast<std::uint8_t>(lacing.size()));
  page.insert(page.end(), lacing.begin(), lacing.end());
  page.insert(page.end(), body.begin(), body.end());
  put32le(page, 22, OggChecksum(page));
  return page;
}

}  // namespace

std::vector<std::uint8_t> VorbisStream::Whole() const {
  std::vector<std::uint8_t> whole = headers;
  whole.insert(whole.end(), audio.begin(), audio.end());
  return whole;
}

VorbisStream vorbis_stream(const VorbisStreamShape& shape) {
  std::vector<std::uint8_t> identification{1};
  append_text(identification, "vorbis");
  append32(identification, 0);
  identification.push_back(shape.channels);
  append32(identification, shape.rate);
  append32(identification, 0);
  append32(identification, 0);
  append32(identification, 0);
  identification.push_back(static_cast<std::uint8_t>(shape.shortBlockExponent | (shape.longBlockExponent << 4)));
  identification.push_back(1);
  std::vector<std::uint8_t> comment{3};
  append_text(comment, "vorbis");
  append32(comment, 0);
  append32(comment, 0);
  comment.push_back(1);

  VorbisStream stream;
  std::uint32_t sequence = 0;
  stream.headers = OggPage({identification}, 2, 0, shape.serial, sequence++);
  const auto setup = OggPage({comment, SetupPacket(shape)}, 0, 0, shape.serial, sequence++);
  stream.headers.insert(stream.headers.end(), setup.begin(), setup.end());
  const std::uint64_t frames =
      std::uint64_t{1} << (shape.longBlocks ? shape.longBlockExponent : shape.shortBlockExponent) >> 1;
  // Silent packets first, then noise; the first bit of every packet says audio. A floor of type 0
  // reads the bits after the window flags: amplitude 1, codebook 0, and one codeword for every
  // coefficient.
  const std::uint8_t silent = shape.floor0Order != 0 ? 0x0E : 0x00;
  std::vector<std::vector<std::uint8_t>> packets(shape.silentPackets, std::vector<std::uint8_t>{silent});
  std::uint32_t seed = 0x4B56;
  for (std::uint32_t i = 0; i < shape.noisePackets; i++) {
    std::vector<std::uint8_t> packet(16);
    for (std::uint8_t& byte : packet)
      byte = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    packet[0] &= 0xFE;
    packets.push_back(std::move(packet));
  }
  // After the packet type and the window flags of long blocks, each channel's floor says it is in
  // use: a floor of type 1 with its two posts (8 bits each), one of type 0 with an amplitude of 1,
  // codebook 0 and one codeword.
  const unsigned floorBits = shape.floor0Order != 0 ? 3 : 17;
  for (std::uint32_t i = 0; i < shape.residuePackets; i++) {
    std::vector<std::uint8_t> packet(std::max<std::uint32_t>(shape.residuePacketBytes, 1));
    for (unsigned c = 0; c < shape.channels; c++) {
      const unsigned bit = (shape.longBlocks ? 3 : 1) + c * floorBits;
      if (bit / 8 < packet.size())
        packet[bit / 8] = static_cast<std::uint8_t>(packet[bit / 8] | (1u << (bit % 8)));
    }
    packets.push_back(std::move(packet));
  }
  std::uint64_t granule = 0;
  // As many whole packets to a page as its 255 lacing values hold.
  for (std::size_t first = 0, count = 0; first < packets.size(); first += count) {
    std::size_t lacing = 0;
    for (count = 0; first + count < packets.size(); count++) {
      lacing += packets[first + count].size() / 255 + 1;
      if (lacing > 255 && count > 0)
        break;
    }
    granule += count * frames;
    const bool last = first + count == packets.size();
    const auto page =
        OggPage(std::vector<std::vector<std::uint8_t>>(packets.begin() + static_cast<std::ptrdiff_t>(first),
                                                       packets.begin() + static_cast<std::ptrdiff_t>(first + count)),
                last ? 4 : 0, granule, shape.serial, sequence++);
    stream.audio.insert(stream.audio.end(), page.begin(), page.end());
  }
  return stream;
}

VorbisStreamShape random_vorbis_shape(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const auto pick = [&](std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
  };
  const auto chance = [&](std::uint64_t percent) { return pick(0, 99) < percent; };
  VorbisStreamShape shape;
  shape.channels = static_cast<std::uint8_t>(pick(1, 2));
  shape.shortBlockExponent = static_cast<std::uint8_t>(pick(6, 13));
  shape.longBlockExponent = static_cast<std::uint8_t>(pick(shape.shortBlockExponent, 13));
  shape.longBlocks = chance(70);
  if (chance(25))
    shape.floor0Order = static_cast<std::uint8_t>(pick(1, 255));
  if (shape.channels == 2 && chance(40))
    shape.couplingSteps = static_cast<std::uint16_t>(chance(50) ? 256 : pick(1, 256));
  shape.residues = static_cast<std::uint8_t>(pick(1, 4));
  shape.submaps = static_cast<std::uint8_t>(chance(30) ? pick(1, 16) : 1);
  shape.residueType = static_cast<std::uint8_t>(pick(0, 2));
  const bool dear = chance(50);
  shape.residueBegin = static_cast<std::uint32_t>(chance(80) ? 0 : pick(0, 9000));
  shape.residueEnd = static_cast<std::uint32_t>(dear || chance(30) ? 0xFFFFFF : pick(0, 9000));
  shape.residuePartitionSize = static_cast<std::uint32_t>(dear ? 1 : chance(50) ? pick(1, 64) : pick(1, 9000));
  shape.residueStages = static_cast<std::uint8_t>(dear ? 0xFF : pick(0, 255));
  // One classification for codewords of up to 8,192 partitions, or up to 8 in up to 3 dimensions in
  // a codebook just large enough (or, at times, one entry short: a set-up the decoder refuses).
  if (chance(50)) {
    shape.classBookDimensions = static_cast<std::uint16_t>(pick(1, 8192));
  } else {
    shape.residuePartitions = static_cast<std::uint8_t>(pick(1, 8));
    shape.classBookDimensions = static_cast<std::uint16_t>(pick(1, 3));
    std::uint32_t values = 1;
    for (std::uint16_t d = 0; d < shape.classBookDimensions; d++)
      values *= shape.residuePartitions;
    const int bits = std::max(1, static_cast<int>(std::bit_width(values - 1u))) - (chance(10) ? 1 : 0);
    shape.classBookBits = static_cast<std::uint8_t>(std::max(bits, 1));
  }
  switch (pick(0, 5)) {
  case 0: shape.hazard = VorbisSetupHazard::EmptyBookInResidue; break;
  case 1: shape.hazard = VorbisSetupHazard::StageBookWithoutDimensions; break;
  case 2: shape.hazard = VorbisSetupHazard::LatticeWithoutDimensions; break;
  case 3: shape.stageBookDimensions = static_cast<std::uint16_t>(pick(1, 8)); break;
  case 4: shape.stageBookDimensions = static_cast<std::uint16_t>(pick(1, 65535)); break;
  default:
    shape.stageBookDimensions = static_cast<std::uint16_t>(std::min<std::uint32_t>(shape.residuePartitionSize, 65535));
    break;
  }
  shape.silentPackets = static_cast<std::uint32_t>(pick(0, 6));
  shape.noisePackets = static_cast<std::uint32_t>(pick(0, 6));
  shape.residuePackets = static_cast<std::uint32_t>(pick(1, 8));
  shape.residuePacketBytes = static_cast<std::uint32_t>(pick(1, 64));
  return shape;
}

std::vector<std::uint8_t> xm_with_ogg_sample(const std::vector<std::uint8_t>& stream, std::uint32_t byteLength,
                                             std::uint8_t flags) {
  XmSampleSpec sample;
  sample.flags = flags;
  append32(sample.data, byteLength);
  sample.data.insert(sample.data.end(), stream.begin(), stream.end());
  sample.lengthBytes = static_cast<std::uint32_t>(sample.data.size());
  XmInstrumentSpec instrument;
  instrument.samples = {sample};
  XmFileSpec spec;
  spec.patterns.resize(1);
  spec.instruments = {instrument};
  return build_xm(spec);
}

std::vector<std::uint8_t> mo3_with_samples(std::vector<Mo3SampleSpec> samples) {
  Mo3FileSpec spec;
  spec.patterns = {{64, {0, 1, 1, 1}}};
  spec.tracks = {{{1, {{1, 60}, {2, 0}}}, {63, {}}}, {{64, {}}}};
  spec.instruments = {{"ins", 0}};
  spec.samples = std::move(samples);
  return build_mo3(spec);
}

namespace {

// Appends a page read by ReadOggPage, with its checksum made right for the header as it now stands.
void AppendOggPage(std::vector<std::uint8_t>& out, Korvane::OggPageInfo& page, const std::vector<std::uint8_t>& data) {
  Korvane::UpdateOggPageChecksum(page, data);
  const auto header = page.header.ToBytes();
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), page.segmentTable.begin(), page.segmentTable.begin() + page.header.segmentCount);
  out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

std::vector<std::uint8_t> ogg_chain_of_copies(const std::vector<std::uint8_t>& link, std::size_t links,
                                              std::uint32_t firstSerial) {
  std::vector<std::uint8_t> chain;
  chain.reserve(link.size() * links);
  Korvane::OggPageInfo page;
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i < links; i++) {
    zrk::IO::FileReader pages(link);
    while (Korvane::ReadOggPage(pages, page, &data)) {
      page.header.streamSerial = firstSerial + static_cast<std::uint32_t>(i);
      AppendOggPage(chain, page, data);
    }
  }
  return chain;
}

std::vector<std::uint8_t> ogg_with_empty_pages(const std::vector<std::uint8_t>& stream, std::size_t emptyBytes) {
  std::vector<std::uint8_t> out;
  out.reserve(stream.size() + emptyBytes);
  zrk::IO::FileReader pages(stream);
  Korvane::OggPageInfo page;
  std::vector<std::uint8_t> data;
  int packets = 0;  // header packets ended so far; a lacing value under 255 ends one
  bool inserted = false;
  const auto count = static_cast<std::uint32_t>(emptyBytes / Korvane::OggPageHeaderSize);
  while (Korvane::ReadOggPage(pages, page, &data)) {
    if (inserted)
      page.header.pageSequence += count;
    AppendOggPage(out, page, data);
    const bool audio = packets >= 3;
    for (std::uint8_t s = 0; s < page.header.segmentCount; s++)
      packets += page.segmentTable[s] < 255 ? 1 : 0;
    if (!audio || inserted)
      continue;
    Korvane::OggPageInfo empty;
    empty.header = page.header;
    empty.header.headerType = 0;
    empty.header.granulePosition = ~std::uint64_t{0};
    empty.header.segmentCount = 0;
    for (std::uint32_t i = 0; i < count; i++) {
      empty.header.pageSequence++;
      AppendOggPage(out, empty, {});
    }
    inserted = true;
  }
  return out;
}

std::vector<std::uint8_t> ogg_repaged(const std::vector<std::uint8_t>& stream, std::size_t pageBytes) {
  // The packets, put together from the lacing values of every page, and the stream's last position.
  std::vector<std::vector<std::uint8_t>> packets(1);
  std::vector<std::uint8_t> headerPages;
  zrk::IO::FileReader pages(stream);
  Korvane::OggPageInfo page;
  std::vector<std::uint8_t> data;
  std::uint64_t lastPosition = 0;
  std::uint32_t serial = 0;
  while (Korvane::ReadOggPage(pages, page, &data)) {
    if (packets.size() <= 3)
      AppendOggPage(headerPages, page, data);
    std::size_t at = 0;
    for (std::uint8_t s = 0; s < page.header.segmentCount; s++) {
      const std::uint8_t value = page.segmentTable[s];
      packets.back().insert(packets.back().end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                            data.begin() + static_cast<std::ptrdiff_t>(at + value));
      at += value;
      if (value < 255)
        packets.emplace_back();
    }
    lastPosition = page.header.granulePosition;
    serial = page.header.streamSerial;
  }
  packets.pop_back();  // begun by the last lacing value, empty
  if (packets.size() < 4)
    return {};
  // Each audio packet's position: the first completes no frame, each later one a quarter of its block
  // and of the block before; the last is trimmed to where the stream ends.
  vorbis_info info;
  vorbis_comment comment;
  vorbis_info_init(&info);
  vorbis_comment_init(&comment);
  std::vector<std::int64_t> positions;
  long before = 0;
  for (std::size_t i = 0; i < packets.size(); i++) {
    ogg_packet packet{packets[i].data(),          static_cast<long>(packets[i].size()), i == 0 ? 1 : 0, 0, -1,
                      static_cast<ogg_int64_t>(i)};
    if (i < 3) {
      vorbis_synthesis_headerin(&info, &comment, &packet);
      continue;
    }
    const long block = vorbis_packet_blocksize(&info, &packet);
    positions.push_back(positions.empty() ? 0 : positions.back() + before / 4 + block / 4);
    before = block;
  }
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  positions.back() = static_cast<std::int64_t>(lastPosition);
  // The header pages as they were, then the audio.
  std::vector<std::uint8_t> out = headerPages;
  std::uint32_t sequence = 2;
  std::vector<std::vector<std::uint8_t>> onPage;
  std::size_t bytes = 0;
  const auto flush = [&](std::size_t last, std::uint8_t type) {
    const std::vector<std::uint8_t> written =
        OggPage(onPage, type, static_cast<std::uint64_t>(positions[last - 3]), serial, sequence++);
    out.insert(out.end(), written.begin(), written.end());
    onPage.clear();
    bytes = 0;
  };
  for (std::size_t i = 3; i + 1 < packets.size(); i++) {
    if (!onPage.empty() && (bytes + packets[i].size() > pageBytes || onPage.size() >= 200))
      flush(i - 1, 0);
    onPage.push_back(packets[i]);
    bytes += packets[i].size();
  }
  if (!onPage.empty())
    flush(packets.size() - 2, 0);
  onPage.push_back(packets.back());
  flush(packets.size() - 1, Korvane::OggLastPageFlag);
  return out;
}

std::vector<OggPageCopy> ogg_pages_of(const std::vector<std::uint8_t>& ogg) {
  std::vector<OggPageCopy> pages;
  zrk::IO::FileReader reader(ogg);
  OggPageCopy page;
  while (Korvane::ReadOggPage(reader, page.info, &page.data))
    pages.push_back(page);
  return pages;
}

void append_ogg_page(std::vector<std::uint8_t>& out, OggPageCopy page) { AppendOggPage(out, page.info, page.data); }

OggStreamPages ogg_stream_pages(const std::vector<std::uint8_t>& stream) {
  OggStreamPages pages;
  int packets = 0;  // header packets ended so far; a lacing value under 255 ends one
  for (OggPageCopy& page : ogg_pages_of(stream)) {
    const bool audio = packets >= 3;
    for (std::uint8_t s = 0; s < page.info.header.segmentCount; s++)
      packets += page.info.segmentTable[s] < 255 ? 1 : 0;
    (audio ? pages.audio : pages.headers).push_back(std::move(page));
  }
  return pages;
}

std::vector<std::uint8_t> ogg_grouped_header_pages(const OggStreamPages& stream, const OggStreamPages& other) {
  std::vector<std::uint8_t> out;
  for (const std::vector<OggPageCopy>* pages : {&stream.headers, &other.headers}) {
    if (!pages->empty())
      append_ogg_page(out, pages->front());
  }
  for (const std::vector<OggPageCopy>* pages : {&stream.headers, &other.headers}) {
    for (std::size_t i = 1; i < pages->size(); i++)
      append_ogg_page(out, (*pages)[i]);
  }
  return out;
}

std::vector<std::uint8_t> ogg_flagged_pairs_falling(const std::vector<std::uint8_t>& stream,
                                                    const std::vector<std::uint8_t>& other) {
  OggStreamPages own = ogg_stream_pages(stream);
  OggStreamPages grouped = ogg_stream_pages(other);
  if (own.headers.empty() || own.audio.empty())
    return {};
  const std::uint32_t serial = own.headers[0].info.header.streamSerial;
  for (std::vector<OggPageCopy>* pages : {&grouped.headers, &grouped.audio}) {
    for (OggPageCopy& page : *pages)
      page.info.header.streamSerial = serial + 1;
  }
  std::vector<std::uint8_t> out = ogg_grouped_header_pages(own, grouped);
  out.reserve(stream.size() + other.size());
  const auto append = [&](const std::vector<OggPageCopy>& pages, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < std::min(to, pages.size()); i++)
      append_ogg_page(out, pages[i]);
  };
  const std::size_t pairs = own.audio.size() / 2;
  const std::uint32_t first = own.audio[0].info.header.pageSequence;
  for (std::size_t pair = 0; pair < pairs; pair++) {
    for (std::size_t half = 0; half < 2; half++) {
      Korvane::OggPageHeader& header = own.audio[pair * 2 + half].info.header;
      header.pageSequence = first + static_cast<std::uint32_t>(pairs - 1 - pair + half);
      header.headerType = half == 0 ? Korvane::OggLastPageFlag : 0;
    }
    append(own.audio, pair * 2, pair * 2 + 2);
    append(grouped.audio, pair, pair + 1);
  }
  append(grouped.audio, pairs, grouped.audio.size());
  return out;
}

std::vector<std::uint8_t> ogg_after_junk(const std::vector<std::uint8_t>& stream, std::size_t junkBytes, OggJunk junk) {
  // Of no stream, ogg_with_false_page_starts writes the false starts alone.
  std::vector<std::uint8_t> out = junk == OggJunk::FalseStarts ? ogg_with_false_page_starts({}, junkBytes)
                                                               : std::vector<std::uint8_t>(junkBytes, 0);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

}  // namespace korvane_test
