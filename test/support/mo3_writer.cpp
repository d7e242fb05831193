// Writes MO3 files from a Mo3FileSpec.
#include "support/mo3_writer.hpp"

#include <algorithm>
#include <limits>

#include "support/byte_writer.hpp"
#include "support/container_writers.hpp"

namespace korvane_test {

namespace {

// Appends the text and then a zero byte, so an empty string gives one byte.
void append_cstring(std::vector<std::uint8_t>& out, const std::string& text) {
  append_text(out, text);
  out.push_back(0);
}

// Always appends 106 bytes: 2 flag bytes, 4 point bytes and 25 nodes of 4 bytes. Node i is (i *
// 10, 64 - i), so 3 nodes give (0,64), (10,63), (20,62) and zeros after. A count above 25 is
// stored but only 25 nodes are written.
void append_envelope(std::vector<std::uint8_t>& out, std::uint8_t nodes) {
  out.push_back(nodes != 0 ? 0x01 : 0x00);  // enabled
  out.push_back(nodes);
  out.insert(out.end(), 4, 0);  // sustain and loop points
  for (int i = 0; i < 25; i++) {
    append16(out, static_cast<std::uint16_t>(i < nodes ? i * 10 : 0));
    append16(out, static_cast<std::uint16_t>(i < nodes ? 64 - i : 0));
  }
}

// The fields add up to exactly 826 bytes, so the final resize only pins that size.
void append_instrument(std::vector<std::uint8_t>& out, const Mo3InstrumentSpec& ins) {
  const std::size_t start = out.size();
  append32(out, 0);  // flags
  // The map has 120 (key, sample) pairs, each mapping a key to itself with the one sample.
  for (std::uint16_t key = 0; key < 120; key++) {
    append16(out, key);
    append16(out, ins.sample);
  }
  append_envelope(out, ins.volumeEnvelopeNodes);
  append_envelope(out, 0);
  append_envelope(out, 0);
  out.insert(out.end(), ins.vibrato, ins.vibrato + 4);
  append16(out, 256);  // fade-out
  out.push_back(ins.midiChannel);
  out.push_back(0);             // bank
  out.push_back(0);             // program
  out.push_back(0);             // pitch wheel depth
  out.push_back(128);           // global volume
  append16(out, 300);           // no default pan
  out.insert(out.end(), 5, 0);  // new-note action .. duplicate check action
  append16(out, 0);
  append16(out, 0);
  out.push_back(0);
  out.push_back(0);
  out.resize(start + 826, 0);
}

// Gives compressedSize whenever it is nonzero or the top four flag bits are zero. For unpacked
// samples that is 0 unless set. With flags 0x1000, a size of 0 and 100 data bytes, the result is
// 100.
std::int32_t stored_size(const Mo3SampleSpec& sample) {
  if (sample.compressedSize != 0 || (sample.flags & 0xF000) == 0)
    return sample.compressedSize;
  return static_cast<std::int32_t>(sample.data.size());
}

// The fields add up to exactly 41 bytes.
void append_sample(std::vector<std::uint8_t>& out, const Mo3SampleSpec& sample) {
  const std::size_t start = out.size();
  append32(out, sample.frequency);
  out.push_back(0);  // transpose
  out.push_back(sample.volume);
  append16(out, 300);  // no default pan
  append32(out, sample.length);
  append32(out, sample.loopStart);
  append32(out, sample.loopEnd);
  append16(out, sample.flags);
  out.insert(out.end(), 4, 0);  // vibrato
  out.push_back(64);            // global volume
  append32(out, 0);
  append32(out, 0);
  append32(out, static_cast<std::uint32_t>(stored_size(sample)));
  append16(out, sample.encoderDelay);
  out.resize(start + 41, 0);
}

}  // namespace

// Title and message come first, so the 422-byte header starts wherever their terminators end.
// After it come the orders, a track number per pattern and channel, pattern row counts, tracks,
// instruments, samples and raw chunks.
std::vector<std::uint8_t> build_mo3_music(const Mo3FileSpec& spec) {
  std::vector<std::uint8_t> music;
  append_cstring(music, spec.title);
  append_cstring(music, spec.message);

  const std::size_t header = music.size();
  music.resize(header + 422, 0);
  music[header] = static_cast<std::uint8_t>(spec.channels);
  put16le(music, header + 1, static_cast<std::uint16_t>(spec.orders.size()));
  put16le(music, header + 5, static_cast<std::uint16_t>(spec.patterns.size()));
  put16le(music, header + 7, static_cast<std::uint16_t>(spec.tracks.size()));
  put16le(music, header + 9, static_cast<std::uint16_t>(spec.instruments.size()));
  put16le(music, header + 11, static_cast<std::uint16_t>(spec.samples.size()));
  music[header + 13] = spec.speed;
  music[header + 14] = spec.tempo;
  put32le(music, header + 15, spec.flags);
  music[header + 19] = spec.globalVolume;
  music[header + 20] = 128;
  music[header + 21] = static_cast<std::uint8_t>(spec.sampleVolume);
  std::fill_n(music.begin() + static_cast<std::ptrdiff_t>(header + 22), 64, 64);
  std::fill_n(music.begin() + static_cast<std::ptrdiff_t>(header + 86), 64, 128);

  music.insert(music.end(), spec.orders.begin(), spec.orders.end());
  for (const Mo3Pattern& pattern : spec.patterns) {
    for (int chn = 0; chn < spec.channels; chn++)
      append16(music, chn < static_cast<int>(pattern.tracks.size()) ? pattern.tracks[chn] : 0xFFFF);
  }
  for (const Mo3Pattern& pattern : spec.patterns)
    append16(music, pattern.rows);
  for (const std::vector<Mo3Cell>& track : spec.tracks) {
    std::vector<std::uint8_t> data;
    for (const Mo3Cell& cell : track) {
      // The rows go in the high nibble and the command count in the low one, so both must stay
      // below 16. One row with command (0x01, 0x06) gives 11 01 06 00, length 4.
      data.push_back(static_cast<std::uint8_t>((cell.rows << 4) | cell.commands.size()));
      for (const auto& [command, value] : cell.commands) {
        data.push_back(command);
        data.push_back(value);
      }
    }
    data.push_back(0);
    append32(music, static_cast<std::uint32_t>(data.size()));
    music.insert(music.end(), data.begin(), data.end());
  }
  for (const Mo3InstrumentSpec& ins : spec.instruments) {
    append_cstring(music, ins.name);
    // From version 5 on, each name is followed by a second, empty string: a single zero byte.
    if (spec.version >= 5)
      append_cstring(music, "");
    append_instrument(music, ins);
  }
  for (const Mo3SampleSpec& sample : spec.samples) {
    append_cstring(music, sample.name);
    if (spec.version >= 5)
      append_cstring(music, "");
    append_sample(music, sample);
    if (spec.version >= 5 && (sample.flags & 0xF000) == 0x7000)
      append16(music, static_cast<std::uint16_t>(sample.sharedHeader));
  }
  music.insert(music.end(), spec.chunks.begin(), spec.chunks.end());
  return music;
}

// The first byte goes out raw, then a zero control byte before each run of up to eight bytes. Ten
// music bytes b0..b9 become b0, 0, b1..b8, 0, b9: 12 bytes.
std::vector<std::uint8_t> pack_mo3_literals(const std::vector<std::uint8_t>& music) {
  std::vector<std::uint8_t> packed;
  if (music.empty())
    return packed;
  packed.push_back(music[0]);
  int bitsUsed = 8;
  for (std::size_t i = 1; i < music.size(); i++) {
    // A control byte comes where the unpacker needs its first bit; its 0 bits select literals.
    if (bitsUsed == 8) {
      packed.push_back(0);
      bitsUsed = 0;
    }
    bitsUsed++;
    packed.push_back(music[i]);
  }
  return packed;
}

// The output is "MO3", the version, the unpacked size, the packed size (version 5 on only), the
// packed music, then every sample's data in order. Data is appended whatever the stored sizes say.
std::vector<std::uint8_t> build_mo3(const Mo3FileSpec& spec) {
  const std::vector<std::uint8_t> music = build_mo3_music(spec);
  const std::vector<std::uint8_t> packed = pack_mo3_literals(music);
  std::vector<std::uint8_t> out;
  append_text(out, "MO3");
  out.push_back(spec.version);
  append32(out, static_cast<std::uint32_t>(music.size()));
  if (spec.version >= 5)
    append32(out, static_cast<std::uint32_t>(packed.size()));
  out.insert(out.end(), packed.begin(), packed.end());
  for (const Mo3SampleSpec& sample : spec.samples)
    out.insert(out.end(), sample.data.begin(), sample.data.end());
  return out;
}

// Codes all frames of channel 0, then channel 1, and so on. A trailing partial frame is dropped.
// The bit width and predictor state carry over from one channel to the next.
std::vector<std::uint8_t> encode_mo3_delta(const std::vector<std::int16_t>& values, std::uint8_t channels,
                                           bool sixteenBit, bool prediction) {
  const std::uint32_t mask = sixteenBit ? 0xFFFF : 0xFF;
  const std::int32_t low = sixteenBit ? -32768 : -128, high = sixteenBit ? 32767 : 127;
  MsbBitWriter bits;
  // dh is how many low bits of each code are written plainly. It adapts after every value.
  std::uint32_t dh = sixteenBit ? 8 : 4;
  std::int32_t previous = 0, predicted = 0;
  const std::size_t frames = values.size() / channels;
  for (std::uint8_t chn = 0; chn < channels; chn++) {
    for (std::size_t i = 0; i < frames; i++) {
      const std::int32_t sample = values[i * channels + chn];
      const std::uint32_t delta = static_cast<std::uint32_t>(sample - (prediction ? predicted : previous)) & mask;
      const bool negative = (delta & (sixteenBit ? 0x8000u : 0x80u)) != 0;
      // Odd codes carry a positive delta, even ones the complement of a negative one.
      const std::uint32_t code = (negative ? ((~delta & mask) << 1) : ((delta << 1) | 1)) & mask;
      // The bits above dh are written most significant first, each followed by a 1 if more follow
      // and a 0 after the last. A zero prefix still writes one digit. Code 7 with dh 4 gives 0,0
      // and then 0111.
      std::uint32_t prefix = code >> dh;
      std::vector<int> digits;
      do {
        digits.insert(digits.begin(), static_cast<int>(prefix & 1));
        prefix >>= 1;
      } while (prefix != 0);
      // For 16-bit values with dh below 5, the digits go in pairs, with a leading 0 added to an
      // odd count and one continue bit per pair.
      if (sixteenBit && dh < 5) {
        if (digits.size() % 2 != 0)
          digits.insert(digits.begin(), 0);
        for (std::size_t d = 0; d < digits.size(); d += 2) {
          bits.put(static_cast<std::uint32_t>(digits[d]), 1);
          bits.put(static_cast<std::uint32_t>(digits[d + 1]), 1);
          bits.put(d + 2 < digits.size() ? 1 : 0, 1);
        }
      } else {
        for (std::size_t d = 0; d < digits.size(); d++) {
          bits.put(static_cast<std::uint32_t>(digits[d]), 1);
          bits.put(d + 1 < digits.size() ? 1 : 0, 1);
        }
      }
      bits.put(code & ((1u << dh) - 1), static_cast<int>(dh));
      // cl becomes the highest set bit of codes of 4 and up, otherwise 1. Code 7 gives cl 2, and
      // dh goes from 4 to (4 + 2) >> 1 = 3.
      std::uint32_t cl = 1;
      if (code >= 4) {
        cl = sixteenBit ? 15 : 7;
        while (((1u << cl) & code) == 0 && cl > 1)
          cl--;
      }
      dh = (dh + cl) >> 1;
      if (prediction) {
        const std::int32_t signedDelta = negative
                                             ? static_cast<std::int32_t>(delta) - static_cast<std::int32_t>(mask) - 1
                                             : static_cast<std::int32_t>(delta);
        // The masked delta is turned back into a signed one (0xFF becomes -1). From previous 0,
        // sample 3 and delta 3, the next prediction is 6 + 1 - 0 = 7, clamped to the sample range.
        predicted = std::clamp(2 * sample + (signedDelta >> 1) - previous, low, high);
      }
      previous = sample;
    }
  }
  return bits.bytes();
}

}  // namespace korvane_test
