// Files of compressed sample data inside modules that declare the most data from the fewest bytes.
#include "support/amplification_cases.hpp"

#include "support/audio_encoders.hpp"
#include "support/byte_writer.hpp"
#include "support/mpeg_frames.hpp"
#include "support/sample_file_writer.hpp"
#include "support/symmod_writer.hpp"

namespace korvane_test {

namespace {

constexpr std::uint16_t Mo3Vorbis16Bit = 0x3001;
constexpr std::uint16_t Mo3SharedVorbis16Bit = 0x7001;
constexpr std::uint32_t SilentPacketsIn64KB = 120 * 255;  // 120 pages of 537 bytes: files under 64 KB

// Both block sizes at the longest, so that every packet of one byte gives 4,096 frames.
VorbisStreamShape SilentLongPackets(std::uint8_t channels) {
  VorbisStreamShape shape;
  shape.channels = channels;
  shape.shortBlockExponent = 13;
  shape.longBlockExponent = 13;
  shape.silentPackets = SilentPacketsIn64KB;
  return shape;
}

// 255 ordered codebooks of 65,536 entries, the most a codebook may have, 12 bytes each: the decoder
// builds about 900 KB of tables for each.
VorbisStreamShape HugeCodebooks() {
  VorbisStreamShape shape;
  shape.bigCodebooks = 255;
  shape.bigCodebookBits = 16;
  shape.silentPackets = 4;
  return shape;
}

Mo3SampleSpec Mo3Vorbis(const std::vector<std::uint8_t>& data) {
  Mo3SampleSpec sample;
  sample.flags = Mo3Vorbis16Bit;
  sample.length = 0x0FFFFFFF;
  sample.data = data;
  return sample;
}

// The first sample holds a whole stream; every further one holds one byte of audio and the first
// one's headers.
std::vector<std::uint8_t> Mo3SharingOneHeader(const VorbisStream& stream, std::uint16_t samples) {
  std::vector<Mo3SampleSpec> specs{Mo3Vorbis(stream.Whole())};
  for (std::uint16_t slot = 2; slot <= samples; slot++) {
    Mo3SampleSpec shared = Mo3Vorbis({0});
    shared.flags = Mo3SharedVorbis16Bit;
    shared.encoderDelay = static_cast<std::uint16_t>(stream.headers.size());
    shared.sharedHeader = static_cast<std::int16_t>(1 - slot);
    specs.push_back(shared);
  }
  return mo3_with_samples(std::move(specs));
}

// Free-format layer II frames of 5 bytes, the most audio per byte MPEG holds (1,152 stereo frames
// each), under 64 KB, in a sample whose record claims 2^28 frames.
std::vector<std::uint8_t> Mo3DenseMpeg() {
  Mo3SampleSpec sample;
  sample.flags = 0x1401;  // MPEG, 16-bit stereo
  sample.length = 0x0FFFFFFF;
  sample.data = silent_free_format_mpeg(MpegLayer::II, true, 5, 12000);
  return mo3_with_samples({sample});
}

// The same frames as an MP3 in WAV file (format tag 0x55), as SymMOD embeds sample files.
std::vector<std::uint8_t> SymModWithDenseMpegWav() {
  SymFileSpec spec;
  spec.samples = {wav_file(wav_format(0x55, 2, 44100, 1, 0), silent_free_format_mpeg(MpegLayer::II, true, 5, 12000))};
  return build_symmod(spec);
}

// An IMA ADPCM WAV of one 256-byte block whose "fact" chunk claims 2^28 - 1 frames, as SymMOD
// embeds sample files.
std::vector<std::uint8_t> SymModWithAdpcmWav() {
  Bytes fact;
  append32(fact, 0x0FFFFFFF);
  SymFileSpec spec;
  spec.samples = {wav_file(wav_format(0x11, 2, 22050, 256, 4), Bytes(256, 0x77), riff_chunk("fact", fact))};
  return build_symmod(spec);
}

}  // namespace

std::vector<AmplificationCase> sample_amplification_cases() {
  const std::vector<std::uint8_t> silentPackets = vorbis_stream(SilentLongPackets(1)).Whole();
  const std::vector<std::uint8_t> sixteenChannels = vorbis_stream(SilentLongPackets(16)).Whole();
  const VorbisStream codebooks = vorbis_stream(HugeCodebooks());
  return {
      {"XM Ogg sample of one-byte packets in blocks of 8192", xm_with_ogg_sample(silentPackets, 0x7FFFFFFF, 0x10)},
      {"MO3 Vorbis sample of one-byte packets in blocks of 8192", mo3_with_samples({Mo3Vorbis(silentPackets)})},
      {"XM Ogg sample of 255 codebooks of 64K entries", xm_with_ogg_sample(codebooks.Whole(), 0x7FFFFFFF, 0x10)},
      {"MO3 four Vorbis samples of 255 codebooks of 64K entries",
       mo3_with_samples({Mo3Vorbis(codebooks.Whole()), Mo3Vorbis(codebooks.Whole()), Mo3Vorbis(codebooks.Whole()),
                         Mo3Vorbis(codebooks.Whole())})},
      {"XM Ogg stream of 16 channels in a mono sample", xm_with_ogg_sample(sixteenChannels, 0x7FFFFFFF, 0x10)},
      {"MO3 Vorbis stream of 16 channels in a mono sample", mo3_with_samples({Mo3Vorbis(sixteenChannels)})},
      {"MO3 1200 samples sharing one Vorbis header of huge codebooks", Mo3SharingOneHeader(codebooks, 1200)},
      {"MO3 MPEG sample of free-format frames of 5 bytes", Mo3DenseMpeg()},
      {"SymMOD MP3 in WAV sample of free-format frames of 5 bytes", SymModWithDenseMpegWav()},
      {"SymMOD IMA ADPCM WAV whose fact chunk claims 2^28 frames", SymModWithAdpcmWav()},
  };
}

}  // namespace korvane_test
