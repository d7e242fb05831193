// Conversion of the S3M sample header to and from the module model's samples.
#include "soundlib/samples/S3MTools.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "soundlib/samples/ITTools.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {
// The OPL registers start at byte 16 of the header (one type byte, 12 name bytes, 3 pointer
// bytes), so they overlay length and the two loop fields.
constexpr std::size_t kOplRegisterOffset = 16;
}

// ADPCM is chosen only for an 8-bit mono sample with pack 4; with the stereo or 16-bit flag set,
// the same pack value falls back to plain PCM in the given signedness.
SampleDataFormat S3MSampleDiskHeader::GetDataFormat(bool signedSamples) const {
  if (pack == kPackAdpcm && !(flags & (FlagStereo | Flag16Bit)))
    return SampleDataFormat(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian, SampleEncoding::Adpcm4Bit);
  return SampleDataFormat(
      (flags & Flag16Bit) ? 16 : 8, (flags & FlagStereo) ? SampleChannelLayout::StereoSplit : SampleChannelLayout::Mono,
      SampleByteOrder::LittleEndian, signedSamples ? SampleEncoding::SignedPcm : SampleEncoding::UnsignedPcm);
}

std::uint32_t S3MSampleDiskHeader::GetDataOffset() const {
  // Example: pointer bytes 0x01, 0x20, 0x00 give 0x010020 paragraphs, so the data starts at byte
  // 0x100200.
  const std::uint32_t paragraphs =
      (std::uint32_t{dataPointer[0]} << 16) | std::uint32_t{dataPointer[1]} | (std::uint32_t{dataPointer[2]} << 8);
  return paragraphs * 16;
}

OplPatch S3MSampleDiskHeader::GetOplRegisters() const {
  OplPatch patch;
  std::memcpy(patch.data(), reinterpret_cast<const unsigned char*>(this) + kOplRegisterOffset, patch.size());
  return patch;
}

void S3MSampleDiskHeader::SetOplRegisters(const OplPatch& patch) {
  std::memcpy(reinterpret_cast<unsigned char*>(this) + kOplRegisterOffset, patch.data(), patch.size());
}

void S3MSampleDiskHeader::ToSample(SampleRecord& sample, bool limitRate) const {
  // Resetting first means any field this header does not set keeps the S3M default instead of a
  // value left from an earlier use of the record.
  sample.ResetForType(ModTypeS3m);
  CopyFixedNameField(sample.m_fileName, zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, fileName));

  if (sampleType == TypePcm) {
    sample.m_length = length;
    // With length 0 the limit wraps to "no limit"; the empty loop is then dropped below.
    sample.m_loopStart = std::min<std::uint32_t>(loopStart, sample.m_length - 1);
    sample.m_loopEnd = std::min<std::uint32_t>(loopEnd, sample.m_length);
    if (flags & FlagLoop)
      sample.m_flags |= SampleFlagLoop;
    else
      sample.m_flags &= ~SampleFlagLoop;
  } else if (sampleType == TypeOpl) {
    sample.SetOplInstrument(true, GetOplRegisters());
  }
  if (sampleType == TypeNone || sampleType == TypePcm) {
    // A loop shorter than two frames, or one starting at or after its end, is dropped; this clears
    // every flag, not just the loop flag.
    if (sample.m_loopEnd < 2 || sample.m_loopStart >= sample.m_loopEnd) {
      sample.m_loopStart = sample.m_loopEnd = 0;
      sample.m_flags = 0;
    }
  }

  // Example: a stored volume of 70 is capped at 64 and becomes 256.
  sample.m_volume = static_cast<std::uint16_t>(std::min<std::uint8_t>(defaultVolume, 64) * 4);

  std::uint32_t rate = c5Speed;
  if (limitRate) {
    // Scream Tracker keeps only a 16-bit rate; an FM instrument's field simply wraps.
    rate = sample.IsOpl() ? (rate & 0xFFFF) : std::min<std::uint32_t>(rate, 0xFFFF);
  }
  // Applied after the limit, so an FM rate of 65536 wraps to 0 and ends up as 8363, while 500
  // becomes 1024.
  if (rate == 0)
    rate = 8363;
  else if (rate < 1024)
    rate = 1024;
  sample.m_c5Rate = rate;
}

std::uint32_t S3MSampleDiskHeader::FromSample(const SampleRecord& sample) {
  // Zeroing the whole header first leaves the name, reserved fields and data pointer at 0, and
  // keeps type, flags and lengths at 0 unless set below.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  zrk::write_fixed_string(zrk::fixed_string_mode::null_padded, fileName, zrk::string_from_fixed22(sample.m_fileName));
  SetMagic(magic, "SCRS");
  std::uint32_t written = 0;
  if (sample.IsOpl()) {
    SetMagic(magic, "SCRI");
    sampleType = TypeOpl;
    SetOplRegisters(sample.GetOplPatch());
  } else if (sample.HasSampleData()) {
    sampleType = TypePcm;
    length = written = sample.m_length;
    loopStart = sample.m_loopStart;
    loopEnd = sample.m_loopEnd;
    if (sample.m_flags & SampleFlagLoop)
      flags |= FlagLoop;
    if (sample.m_flags & SampleFlag16Bit)
      flags |= Flag16Bit;
    if (sample.m_flags & SampleFlagStereo)
      flags |= FlagStereo;
  }
  // Volumes 256 to 259 divide to 64 as well, so the stored value never exceeds 64.
  defaultVolume = static_cast<std::uint8_t>(sample.m_volume > 259 ? 64 : sample.m_volume / 4);
  // A zero rate is replaced by one computed from the transpose and finetune.
  c5Speed = sample.m_c5Rate ? sample.m_c5Rate : TransposeToRate(sample.m_transpose, sample.m_finetune);
  return written;
}

}  // namespace Korvane
