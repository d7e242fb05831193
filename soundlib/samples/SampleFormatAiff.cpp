// AIFF/AIFF-C and IFF (8SVX, 16SV, MAUD) sample files: big-endian chunked files with loops given by
// markers (AIFF) or by one-shot and repeat parts (8SVX). Called by the sample-file dispatcher and by
// readers that embed such files.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFileImport.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/io_read/chunkreader.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

using zrk::IO::FileReader;
using zrk::IO::magic_be;
using IffChunkList = zrk::IO::ChunkIndex<zrk::IO::ChunkHeaderBE>;

// Reads "FORM", the size it states for the rest of the file and the form type; the chunk list follows.
bool ReadFormHeader(FileReader& file, std::uint32_t& size, std::uint32_t& type) {
  // The reader is moved back to the start, so the header is read from the first byte wherever the
  // caller left it.
  file.seek(0);
  if (!file.read_magic("FORM") || !file.can_read(8))
    return false;
  size = file.read_int_be<std::uint32_t>();
  type = file.read_int_be<std::uint32_t>();
  return true;
}

// Whether a FORM file ends before what its sizes state: the form's own, or its last chunk's.
bool FormFileIsCut(const FileReader& file, std::uint32_t formSize, const IffChunkList& chunks) {
  // The stated size leaves out the 8 bytes of "FORM" and the size field itself, so they are added
  // back before comparing. Widening to 64 bits keeps a stated size near 0xFFFFFFFF from wrapping
  // to a small number.
  return std::uint64_t{formSize} + 8 > file.length() || chunks.ends_inside_last_chunk();
}

// The form type as it is spelled in the file ("8SVX").
std::string FormTypeText(std::uint32_t type) {
  // The type was read big-endian, so its highest byte is the first character in the file.
  return {static_cast<char>(type >> 24), static_cast<char>(type >> 16), static_cast<char>(type >> 8),
          static_cast<char>(type)};
}

// Takes the chunk by value and reads its whole length as one string. A missing chunk gives
// whatever the reader yields for zero bytes.
std::string ReadWholeChunkText(FileReader chunk, zrk::fixed_string_mode mode) {
  const auto view = chunk.view_bytes(chunk.length());
  return zrk::read_fixed_string(mode, reinterpret_cast<const char*>(view.data()), view.size());
}

// The top 32 bits of an 80-bit extended number's mantissa, shifted to an integer and rounded half up.
// Shifts beyond the 32 bits give 0; a shift of exactly 32 leaves only the rounding bit.
std::uint32_t ExtendedToRate(std::uint16_t exponentField, std::uint32_t mantissaHigh) {
  // Only the low byte of the exponent is used. For 44100 Hz the field is 0x400E and the mantissa
  // top is 0xAC440000, so the shift is 30 - 14 = 16. That gives 0xAC44 = 44100, and the round bit
  // (bit 15) is 0. Low bytes above 30 wrap to a shift above 32 and give 0.
  const std::uint32_t shift = (30u - (exponentField & 0xFFu)) & 0xFFu;
  if (shift == 0)
    return mantissaHigh;
  if (shift > 32)
    return 0;
  // The round bit is the highest bit shifted out. It adds one when the dropped part is at least
  // half.
  const std::uint32_t roundBit = (mantissaHigh >> (shift - 1)) & 1u;
  return (shift == 32 ? 0u : (mantissaHigh >> shift)) + roundBit;
}

// The bit count is rounded up to whole bytes: 1 to 8 bits give index 0, 9 to 16 give index 1, and
// so on. A count over 64 falls outside the table and is read as 8 bits.
std::uint8_t StoredBitDepth(std::uint32_t bits) {
  static constexpr std::uint8_t kDepths[8] = {8, 16, 24, 32, 8, 8, 8, 64};
  const std::uint32_t k = bits == 0 ? 0 : (bits - 1) / 8;
  return k < 8 ? kDepths[k] : 8;
}

struct AiffInstrumentLoop {
  std::uint16_t playMode = 0;
  std::uint16_t beginId = 0;
  std::uint16_t endId = 0;
};

void ReadAiffLoops(const IffChunkList& chunks, SampleRecord& sample) {
  if (!chunks.chunk_exists("MARK"))
    return;
  // The INST chunk needs 20 bytes: 8 for note, velocity and gain fields, then 6 for each of the
  // two loops.
  FileReader inst = chunks.get_chunk("INST");
  if (!inst.can_read(20))
    return;
  inst.skip(8);  // notes, velocities and gain
  AiffInstrumentLoop sustain, release;
  for (AiffInstrumentLoop* loop : {&sustain, &release}) {
    loop->playMode = inst.read_int_be<std::uint16_t>();
    loop->beginId = inst.read_int_be<std::uint16_t>();
    loop->endId = inst.read_int_be<std::uint16_t>();
  }
  // A play mode of 0 leaves the flags as they were. Mode 2 makes the loop ping-pong, and any other
  // non-zero mode makes it forward.
  if (sustain.playMode != 0) {
    sample.m_flags |= SampleFlagSustainLoop;
    if (sustain.playMode == 2)
      sample.m_flags |= SampleFlagPingPongSustain;
    else
      sample.m_flags &= ~SampleFlagPingPongSustain;
  }
  if (release.playMode != 0) {
    sample.m_flags |= SampleFlagLoop;
    if (release.playMode == 2)
      sample.m_flags |= SampleFlagPingPongLoop;
    else
      sample.m_flags &= ~SampleFlagPingPongLoop;
  }

  FileReader mark = chunks.get_chunk("MARK");
  const std::uint16_t count = mark.read_int_be<std::uint16_t>();
  // Each marker takes at least 7 bytes (id 2, position 4, name length 1). A count larger than the
  // chunk holds stops at the chunk's end.
  for (std::uint32_t i = 0; i < count && mark.can_read(7); i++) {
    const std::uint16_t id = mark.read_int_be<std::uint16_t>();
    const std::uint32_t position = mark.read_int_be<std::uint32_t>();
    const std::uint8_t nameLength = mark.read_int_be<std::uint8_t>();
    // Length byte and text together take an even number of bytes.
    mark.skip((nameLength % 2 == 0) ? nameLength + 1u : nameLength);
    // One marker can set several loop points when the loops share ids.
    if (id == sustain.beginId)
      sample.m_sustainStart = position;
    if (id == sustain.endId)
      sample.m_sustainEnd = position;
    if (id == release.beginId)
      sample.m_loopStart = position;
    if (id == release.endId)
      sample.m_loopEnd = position;
  }
  // Runs after Decode, so the loop points are held to the frames that actually arrived.
  sample.ClampLoopPoints();
}

// Some 16SV files were written little-endian. The byte order whose values change less from one
// value to the next (relative to its own peak) is taken as the true one.
void FixIffByteOrder(SampleRecord& sample) {
  // Without 16-bit data there is nothing to swap; a failed decode leaves no buffer.
  if (!(sample.m_flags & SampleFlag16Bit) || sample.m_data == nullptr)
    return;
  auto* values = sample.Frames<std::int16_t>();
  const std::uint32_t channels = sample.GetChannelCount();
  const std::uint64_t count = std::uint64_t{sample.m_length} * channels;
  auto swapped = [](std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((u >> 8) | (u << 8)));
  };
  int minPlain = 0, maxPlain = 0, minSwapped = 0, maxSwapped = 0;
  for (std::uint64_t i = 0; i < count; i++) {
    minPlain = std::min<int>(minPlain, values[i]);
    maxPlain = std::max<int>(maxPlain, values[i]);
    minSwapped = std::min<int>(minSwapped, swapped(values[i]));
    maxSwapped = std::max<int>(maxSwapped, swapped(values[i]));
  }
  // Each peak is at least 1, so the divisions below never divide by zero.
  const double peakPlain = std::max(minPlain < -1 ? -minPlain : 1, maxPlain);
  const double peakSwapped = std::max(minSwapped < -1 ? -minSwapped : 1, maxSwapped);
  double sumPlain = 0, sumSwapped = 0;
  for (std::uint32_t c = 0; c < channels; c++) {
    double previousPlain = 0, previousSwapped = 0;
    // Stepping by the channel count compares each value with the previous value of its own
    // channel.
    for (std::uint64_t i = c; i < count; i += channels) {
      const double plain = values[i], other = swapped(values[i]);
      sumPlain += ((plain - previousPlain) / peakPlain) * ((plain - previousPlain) / peakPlain);
      sumSwapped += ((other - previousSwapped) / peakSwapped) * ((other - previousSwapped) / peakSwapped);
      previousPlain = plain;
      previousSwapped = other;
    }
  }
  // A smaller sum of squared steps means a smoother signal, and that reading is kept. For example,
  // a quiet sample written little-endian holds 256 where 1 was meant; the swapped reading then
  // changes far less.
  if (sumPlain > sumSwapped) {
    for (std::uint64_t i = 0; i < count; i++)
      values[i] = swapped(values[i]);
  }
}

}  // namespace

bool CSoundFile::ImportAIFFSampleFile(std::uint16_t slot, zrk::IO::FileReader& file, bool allowNormalization) {
  // Slot 0 is not a sample slot; slots run from 1 to MaxSamples.
  if (slot == 0 || slot > MaxSamples)
    return false;
  std::uint32_t formSize = 0, type = 0;
  if (!ReadFormHeader(file, formSize, type) || (type != magic_be("AIFF") && type != magic_be("AIFC")))
    return false;
  const auto chunks = zrk::IO::ChunkCursor::read_chunks<zrk::IO::ChunkHeaderBE>(file, 2);
  // A cut file lacks the chunks it needs; when it lacks its sound data too, it ended before it.
  FileReader sound = chunks.get_chunk("SSND");
  // Only a missing sound chunk in a file shorter than its sizes counts as cut before data. A file
  // missing chunks while whole is just not imported, and no cut is reported.
  const bool cutBeforeData = !sound.can_read(8) && FormFileIsCut(file, formSize, chunks);
  const auto refuse = [&] { return cutBeforeData ? RefuseSampleFileCutBeforeData(slot, FormTypeText(type)) : false; };

  FileReader common = chunks.get_chunk("COMM");
  // 18 bytes: channels 2, frames 4, sample size 2, and the 10-byte extended rate. Of the rate,
  // only the top 32 mantissa bits are used, and skip(4) drops the rest.
  if (!common.can_read(18))
    return refuse();
  const std::uint16_t channels = common.read_int_be<std::uint16_t>();
  const std::uint32_t frames = common.read_int_be<std::uint32_t>();
  const std::uint16_t sampleSize = common.read_int_be<std::uint16_t>();
  const std::uint16_t exponent = common.read_int_be<std::uint16_t>();
  const std::uint32_t mantissaHigh = common.read_int_be<std::uint32_t>();
  common.skip(4);
  // Unsupported headers answer plain false rather than refuse(): the file was readable, just not
  // usable.
  if (frames == 0 || (channels != 1 && channels != 2) || sampleSize == 0 || sampleSize > 64)
    return false;

  std::uint32_t compression = magic_be("NONE");
  if (type == magic_be("AIFC")) {
    // Only AIFC carries a compression type, after the 18 bytes. Plain AIFF keeps "NONE":
    // big-endian signed PCM.
    if (!common.can_read(4))
      return refuse();
    compression = common.read_int_be<std::uint32_t>();
  }
  // "sowt" ("twos" reversed) is the little-endian form; "twos" itself is big-endian.
  const SampleByteOrder order =
      compression == magic_be("sowt") ? SampleByteOrder::LittleEndian : SampleByteOrder::BigEndian;

  if (!sound.can_read(8))
    return refuse();
  // The SSND offset is the count of bytes between this 8-byte header and the first frame. The
  // following block size is skipped.
  const std::uint32_t offset = sound.read_int_be<std::uint32_t>();
  sound.skip(4);

  SampleDataFormat format(StoredBitDepth(sampleSize),
                          channels == 2 ? SampleChannelLayout::StereoInterleaved : SampleChannelLayout::Mono, order,
                          SampleEncoding::SignedPcm);
  if (compression == magic_be("fl32") || compression == magic_be("FL32") || compression == magic_be("fl64") ||
      compression == magic_be("FL64")) {
    format.encoding = SampleEncoding::FloatPcm;
  } else if (compression == magic_be("alaw") || compression == magic_be("ALAW")) {
    // The G.711 encodings are given as 16 bits, the size they decode to, whatever the stored byte
    // size.
    format.bitDepth = 16;
    format.encoding = SampleEncoding::ALaw;
  } else if (compression == magic_be("ulaw") || compression == magic_be("ULAW")) {
    format.bitDepth = 16;
    format.encoding = SampleEncoding::MuLaw;
  } else if (compression == magic_be("raw ")) {
    format.encoding = SampleEncoding::UnsignedPcm;
  }
  if (allowNormalization)
    format = format.WithPeakNormalization();
  // An offset past the chunk's end is ignored, and the data is read from just after the header.
  if (sound.can_read(offset))
    sound.skip(offset);

  // From here the slot stays unchanged until CommitTo; every early exit above leaves it untouched.
  ImportedSample imported(*this, slot);
  SampleRecord& sample = imported.sample;
  sample.ResetForType(ModTypeNone);
  sample.m_length = frames;
  sample.m_c5Rate = ExtendedToRate(exponent, mantissaHigh);
  // Decode may shorten the length to the frames present, so loops are read afterwards and clamped
  // against it.
  imported.Decode(format, sound);
  ReadAiffLoops(chunks, sample);
  imported.SetName(ReadWholeChunkText(chunks.get_chunk("NAME"), zrk::fixed_string_mode::space_padded));
  sample.AdaptToType(ModTypeIt, GetType());
  // CommitTo refuses a sample whose file held none of its declared frames, and then the result is
  // false.
  return imported.CommitTo(*this, slot);
}

bool CSoundFile::ImportIFFSampleFile(std::uint16_t slot, zrk::IO::FileReader& file, bool detectByteOrder) {
  if (slot == 0 || slot > MaxSamples)
    return false;
  std::uint32_t formSize = 0, type = 0;
  if (!ReadFormHeader(file, formSize, type) ||
      (type != magic_be("8SVX") && type != magic_be("16SV") && type != magic_be("MAUD")))
    return false;
  const auto chunks = zrk::IO::ChunkCursor::read_chunks<zrk::IO::ChunkHeaderBE>(file, 2);
  // A cut file lacks the chunks it needs; when it lacks its sample data too, it ended before it.
  const bool isMaud = type == magic_be("MAUD");
  FileReader data = chunks.get_chunk(isMaud ? "MDAT" : "BODY");
  // For 8SVX and 16SV the check is on BODY, for MAUD on MDAT. A missing VHDR or MHDR in a file
  // whose data chunk survived answers plain false.
  const bool cutBeforeData = !data.is_valid() && FormFileIsCut(file, formSize, chunks);
  const auto refuse = [&] { return cutBeforeData ? RefuseSampleFileCutBeforeData(slot, FormTypeText(type)) : false; };

  SampleDataFormat format(8, SampleChannelLayout::Mono, SampleByteOrder::BigEndian, SampleEncoding::SignedPcm);
  std::uint32_t length = 0, loopStart = 0, loopLength = 0, rate = 0, volumeField = 0;
  if (isMaud) {
    FileReader header = chunks.get_chunk("MHDR");
    // The header must be exactly 32 bytes; any other size is refused, or reported as cut when the
    // data is missing too.
    if (header.length() != 32 || !data.is_valid())
      return refuse();
    const std::uint32_t frames = header.read_int_be<std::uint32_t>();
    const std::uint16_t bits = header.read_int_be<std::uint16_t>();
    header.skip(2);
    const std::uint32_t clock = header.read_int_be<std::uint32_t>();
    const std::uint16_t divisor = header.read_int_be<std::uint16_t>();
    const std::uint16_t channelInfo = header.read_int_be<std::uint16_t>();
    const std::uint16_t channels = header.read_int_be<std::uint16_t>();
    const std::uint16_t compression = header.read_int_be<std::uint16_t>();
    // The channel count must be one more than the channel-info field. The divisor is checked first
    // because the rate divides by it.
    if (divisor == 0 || channels != channelInfo + 1u)
      return false;
    if (channels == 2)
      format.layout = SampleChannelLayout::StereoInterleaved;
    if (bits == 8 && compression == 0) {
      format.encoding = SampleEncoding::UnsignedPcm;
    } else if (bits == 8 && (compression == 2 || compression == 3)) {
      format.bitDepth = 16;
      format.encoding = compression == 2 ? SampleEncoding::ALaw : SampleEncoding::MuLaw;
    } else if (bits == 16 && compression == 0) {
      format.bitDepth = 16;
    } else {
      return false;
    }
    // For example, a clock of 44100 with divisor 2 gives 22050 Hz.
    rate = clock / divisor;
    length = frames;
  } else {
    FileReader header = chunks.get_chunk("VHDR");
    if (!data.is_valid() || !header.can_read(20))
      return refuse();
    const std::uint32_t oneShot = header.read_int_be<std::uint32_t>();
    const std::uint32_t repeat = header.read_int_be<std::uint32_t>();
    const std::uint32_t highCycle = header.read_int_be<std::uint32_t>();
    rate = header.read_int_be<std::uint16_t>();
    header.skip(2);  // octaves and compression: the data is read as plain PCM
    volumeField = header.read_int_be<std::uint32_t>();
    FileReader channelChunk = chunks.get_chunk("CHAN");
    const bool stereo = channelChunk.read_int_be<std::uint32_t>() == 6;
    std::uint32_t frameBytes = 1;
    if (type == magic_be("16SV")) {
      format.bitDepth = 16;
      frameBytes = 2;
    }
    if (stereo) {
      format.layout = SampleChannelLayout::StereoSplit;
      frameBytes *= 2;
    }
    // VHDR gives one-shot and repeat sizes in bytes, so they are divided by the bytes per frame: 2
    // for 16SV, and twice that for stereo.
    loopStart = oneShot / frameBytes;
    // The high-cycle size replaces the repeat size when it is at least 33 and divides the repeat
    // exactly. For example, a repeat of 256 with a high cycle of 64 gives a loop of 64 bytes.
    const bool cycleFits = highCycle >= 33 && highCycle < repeat && repeat % highCycle == 0;
    loopLength = (cycleFits ? highCycle : repeat) / frameBytes;
    // The size the "BODY" header states, which a cut file holds only in part.
    length = chunks.get_header("BODY")->length() / frameBytes;
  }

  ImportedSample imported(*this, slot);
  SampleRecord& sample = imported.sample;
  sample.ResetForType(ModTypeNone);
  sample.m_length = length;
  sample.m_loopStart = loopStart;
  // The end is capped at 0xFFFFFFFF so a huge repeat cannot wrap below the start.
  sample.m_loopEnd =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{loopStart} + loopLength, 0xFFFFFFFFu));
  // A loop must be longer than 4 frames and end within the declared length. A start of 100 with a
  // length of 4 gives no loop.
  if (std::uint64_t{sample.m_loopStart} + 4 < sample.m_loopEnd && sample.m_loopEnd <= length)
    sample.m_flags |= SampleFlagLoop;
  // A rate of 0 or 1 is taken as missing and replaced by 22050.
  sample.m_c5Rate = rate <= 1 ? 22050 : rate;
  // The volume field is read as 16.16 fixed point, so bits 8 to 23 give 256 for 1.0 (0x10000) and
  // 128 for 0x8000. Out-of-range values, and MAUD files, which leave the field 0, get 256.
  const std::uint32_t volume = (volumeField >> 8) & 0xFFFF;
  sample.m_volume = static_cast<std::uint16_t>(volume >= 1 && volume <= 256 ? volume : 256);
  sample.AdaptToType(ModTypeIt, GetType());
  imported.SetName(ReadWholeChunkText(chunks.get_chunk("NAME"), zrk::fixed_string_mode::null_padded));
  imported.Decode(format, data);
  // The swap test needs the decoded values, so it runs after Decode and before the commit.
  if (type == magic_be("16SV") && detectByteOrder)
    FixIffByteOrder(sample);
  return imported.CommitTo(*this, slot);
}

}  // namespace Korvane
