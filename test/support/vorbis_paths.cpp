// Decodes an Ogg Vorbis stream through each path that takes one into a sample.
#include "support/vorbis_paths.hpp"

#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/samples/SampleFormatVorbis.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/audio_encoders.hpp"
#include "support/module_loading.hpp"

#include <cstdlib>

namespace korvane_test {

// Any value other than Import or XM is labelled "MO3".
const char* vorbis_path_name(VorbisPath path) {
  return path == VorbisPath::Import ? "import" : path == VorbisPath::XM ? "XM" : "MO3";
}

// Each branch leaves the decoded stream in sample slot 1 of loaded.sndFile. The Import branch
// keeps the default LoadedModule and only attaches its log before importing, while XM and MO3
// replace it with a module loaded from bytes built around the stream.
DecodedSample decode_vorbis_through(VorbisPath path, const std::vector<std::uint8_t>& ogg, std::uint32_t frames,
                                    std::uint16_t channels) {
  const bool stereo = channels == 2;
  LoadedModule loaded;
  if (path == VorbisPath::Import) {
    loaded.sndFile->SetCustomLog(loaded.log.get());
    zrk::IO::FileReader file(ogg);
    Korvane::ImportVorbisSampleFile(*loaded.sndFile, 1, file);
  } else if (path == VorbisPath::XM) {
    // The XM length field counts bytes: frames × 2 bytes × channels, so 1000 stereo frames state
    // 4000. 0x30 joins the 16-bit (0x10) and stereo (0x20) bits that XmSampleSpec lists.
    loaded = load_module_unkept(xm_with_ogg_sample(ogg, frames * 2 * channels, stereo ? 0x30 : 0x10));
    // EXPECT_TRUE does not stop the test, so a failed load still goes on to read slot 1.
    EXPECT_TRUE(loaded.ok);
  } else {
    Mo3SampleSpec sample;
    sample.flags = stereo ? 0x3401 : 0x3001;  // Vorbis, 16-bit, stereo or mono
    // Unlike the XM field, this length counts frames.
    sample.length = frames;
    sample.data = ogg;
    loaded = load_module_unkept(mo3_with_samples({sample}));
    EXPECT_TRUE(loaded.ok);
  }
  DecodedSample decoded;
  const Korvane::SampleRecord& sample = loaded.sndFile->m_Samples[1];
  // With no sample data, values stays empty, and within_one_step then fails on the count against a
  // non-empty reference.
  if (sample.HasSampleData())
    decoded.values.assign(sample.Frames<std::int16_t>(),
                          sample.Frames<std::int16_t>() + std::size_t{sample.m_length} * channels);
  decoded.messages = loaded.log->messages;
  return decoded;
}

testing::AssertionResult within_one_step(const std::vector<std::int16_t>& reference,
                                         const std::vector<std::int16_t>& values) {
  if (reference.size() != values.size())
    return testing::AssertionFailure() << values.size() << " values for the reference's " << reference.size();
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The difference is taken in int, so 32767 against -32768 gives 65535 instead of wrapping.
    // Only the first value that differs is reported.
    if (std::abs(int{reference[i]} - int{values[i]}) > 1)
      return testing::AssertionFailure() << "value " << i << ": " << values[i] << " for " << reference[i];
  }
  return testing::AssertionSuccess();
}

}  // namespace korvane_test
