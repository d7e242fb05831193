// The three paths that decode an Ogg Vorbis stream into a sample: the sample-file import, an XM's
// Ogg-packed sample and an MO3's Vorbis sample; for the codec tests that hold them to oggdec.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvane_test {

enum class VorbisPath : std::uint8_t { Import, XM, MO3 };
inline constexpr VorbisPath AllVorbisPaths[] = {VorbisPath::Import, VorbisPath::XM, VorbisPath::MO3};
const char* vorbis_path_name(VorbisPath path);

// What one path made of a stream: the sample's values, interleaved, and the log.
struct DecodedSample {
  std::vector<std::int16_t> values;
  std::vector<std::string> messages;
};

// The stream as a 16-bit sample of `channels` channels through `path`; the modules state `frames`
// frames.
DecodedSample decode_vorbis_through(VorbisPath path, const std::vector<std::uint8_t>& ogg, std::uint32_t frames,
                                    std::uint16_t channels = 1);

// The same count of values, each within one step of the reference's.
testing::AssertionResult within_one_step(const std::vector<std::int16_t>& reference,
                                         const std::vector<std::int16_t>& values);

}  // namespace korvane_test
