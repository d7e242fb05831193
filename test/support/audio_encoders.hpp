// Compressed audio made at test time with the system's encoders (oggenc for Ogg Vorbis, lame for
// MP3) from a generated tone. Tests skip their cases when an encoder is missing.
#pragma once

#include <cstdint>
#include <vector>

namespace korvane_test {

// A 16-bit PCM WAV file of a 440 Hz tone; the second channel is the first inverted.
std::vector<std::uint8_t> tone_wav(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames);

bool oggenc_available();
bool lame_available();

// The tone encoded; empty when the encoder fails.
std::vector<std::uint8_t> encode_tone_ogg(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames);
// Constant bit rate MP3 without an ID3 tag; `infoFrame` keeps lame's "Info" frame in front.
std::vector<std::uint8_t> encode_tone_mp3(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames,
                                          bool infoFrame = false);

} // namespace korvane_test
