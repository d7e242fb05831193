// MPEG audio files assembled by hand around layer III frames of silence: ID3v2 tags of each version
// (with the footer ID3v2.4 allows), the "Xing" or "Info" frame encoders put first to count the frames
// and bytes after it, and frames of MPEG 1, 2 and 2.5. Tests of the MPEG import cut them anywhere.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/sample_file_writer.hpp"

namespace korvane_test {

// An ID3v2 tag: its 10-byte header, `bodyBytes` bytes of text, and with `footer` the 10-byte copy of
// the header ("3DI") that flag 0x10 announces.
inline Bytes id3v2_tag(std::uint8_t major, std::uint32_t bodyBytes, bool footer) {
  const auto head = [&](const char* magic) {
    Bytes out(magic, magic + 3);
    append_bytes(out, {major, 0, static_cast<std::uint8_t>(footer ? 0x10 : 0)});
    for (int shift = 21; shift >= 0; shift -= 7)
      out.push_back(static_cast<std::uint8_t>(bodyBytes >> shift & 0x7F));
    return out;
  };
  Bytes tag = head("ID3");
  tag.resize(tag.size() + bodyBytes, 'x');
  if (footer)
    append_bytes(tag, head("3DI"));
  return tag;
}

// The header of a layer III frame without CRC or padding.
struct MpegFrameShape {
  std::uint8_t version = 3;       // the header's version bits: 3 MPEG 1, 2 MPEG 2, 0 MPEG 2.5
  std::uint8_t bitRateIndex = 9;  // 128 kbit/s in MPEG 1, 64 in MPEG 2 and 2.5
  std::uint8_t rateIndex = 0;     // 44,100 Hz in MPEG 1, 22,050 in MPEG 2, 11,025 in MPEG 2.5
  bool stereo = false;

  bool Mpeg1() const { return version == 3; }
  std::uint32_t FrameBytes() const {
    static constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};
    static constexpr std::uint32_t kBitRates[2][15] = {
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    const std::uint32_t rate = kRates[rateIndex] >> (Mpeg1() ? 0 : version == 2 ? 1 : 2);
    return (Mpeg1() ? 144 : 72) * kBitRates[Mpeg1() ? 0 : 1][bitRateIndex] * 1000 / rate;
  }
  std::uint32_t FramesOfAudio() const { return Mpeg1() ? 1152 : 576; }
  std::uint32_t SideInfoBytes() const { return Mpeg1() ? (stereo ? 32 : 17) : (stereo ? 17 : 9); }
  Bytes Header() const {
    return {0xFF, static_cast<std::uint8_t>(0xE0 | version << 3 | 1 << 1 | 1),
            static_cast<std::uint8_t>(bitRateIndex << 4 | rateIndex << 2),
            static_cast<std::uint8_t>(stereo ? 0 : 0xC0)};
  }
};

// A frame whose side information and main data are all zero: silence.
inline Bytes silent_layer3_frame(const MpegFrameShape& shape) {
  Bytes frame = shape.Header();
  frame.resize(shape.FrameBytes(), 0);
  return frame;
}

struct MpegFileShape {
  MpegFrameShape frame;
  std::uint32_t frames = 2;   // of audio, after the "Xing" or "Info" frame
  std::uint8_t id3Major = 0;  // 0: no ID3v2 tag in front
  std::uint32_t id3Bytes = 20;
  bool id3Footer = false;
  // Its fields must fit the frame: 16 bytes after the side information and the header.
  bool infoFrame = false;
  bool xing = false;  // "Xing", as VBR streams name it, rather than "Info"
  // The fields the "Xing" or "Info" frame holds: the frames after it, and the bytes from it to the end.
  bool countsFrames = true;
  bool countsBytes = true;
};

struct MpegFile {
  Bytes bytes;
  std::vector<std::size_t> frameEnds;  // the "Xing" or "Info" frame's first
};

inline MpegFile mpeg_file(const MpegFileShape& shape) {
  MpegFile file;
  if (shape.id3Major != 0)
    file.bytes = id3v2_tag(shape.id3Major, shape.id3Bytes, shape.id3Footer);
  const std::uint32_t frameBytes = shape.frame.FrameBytes();
  if (shape.infoFrame) {
    Bytes info = silent_layer3_frame(shape.frame);
    const std::string magic = shape.xing ? "Xing" : "Info";
    Bytes fields(magic.begin(), magic.end());
    append32be(fields, (shape.countsFrames ? 1u : 0u) | (shape.countsBytes ? 2u : 0u));
    if (shape.countsFrames)
      append32be(fields, shape.frames);
    if (shape.countsBytes)
      append32be(fields, (shape.frames + 1) * frameBytes);
    std::copy(fields.begin(), fields.end(), info.begin() + 4 + shape.frame.SideInfoBytes());
    append_bytes(file.bytes, info);
    file.frameEnds.push_back(file.bytes.size());
  }
  for (std::uint32_t i = 0; i < shape.frames; i++) {
    append_bytes(file.bytes, silent_layer3_frame(shape.frame));
    file.frameEnds.push_back(file.bytes.size());
  }
  return file;
}

}  // namespace korvane_test
