/*
 * Builds GDM bytes from a 157-byte header and then appends orders, sample headers, sample data,
 * patterns and an optional message. Just before each section is appended, its start offset is
 * written into the header from the current output size. gdm_channel produces the packed channel
 * entries that pattern streams in the spec are made from.
 */
#include "support/gdm_writer.hpp"

#include <algorithm>

#include "support/byte_writer.hpp"

namespace korvane_test {

std::vector<std::uint8_t> gdm_channel(std::uint8_t channel, std::uint8_t noteByte, std::uint8_t instrument,
                                      const std::vector<std::pair<std::uint8_t, std::uint8_t>>& effects) {
  // An instrument alone also counts as a note, so the note and instrument bytes are both written.
  const bool hasNote = noteByte != 0 || instrument != 0;
  std::vector<std::uint8_t> out{
      static_cast<std::uint8_t>(channel | (hasNote ? 0x20 : 0) | (effects.empty() ? 0 : 0x40))};
  if (hasNote) {
    out.push_back(noteByte);
    out.push_back(instrument);
  }
  for (std::size_t i = 0; i < effects.size(); i++) {
    // Bit 0x20 on an effect byte marks that another effect follows, so the last one lacks it.
    out.push_back(static_cast<std::uint8_t>(effects[i].first | (i + 1 < effects.size() ? 0x20 : 0)));
    out.push_back(effects[i].second);
  }
  return out;
}

std::vector<std::uint8_t> build_gdm(const GdmSpec& spec) {
  std::vector<std::uint8_t> out(157, 0);
  put_text_at(out, 0, "GDM\xFE", 4);
  put_text_at(out, 4, spec.title, 32);
  put_text_at(out, 36, spec.artist, 32);
  out[68] = 13;
  out[69] = 10;
  out[70] = 26;
  put_text_at(out, 71, "GMFS", 4);
  out[75] = 1;
  out[79] = 2;
  out[80] = 6;
  // Unused panning entries stay 255, and entries past 32 are dropped.
  std::fill_n(out.begin() + 81, 32, 255);
  std::copy(spec.panning.begin(),
            spec.panning.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(spec.panning.size(), 32)),
            out.begin() + 81);
  out[113] = spec.masterVolume;
  out[114] = spec.speed;
  out[115] = spec.tempo;
  put16le(out, 116, spec.sourceFormat);

  put32le(out, 118, static_cast<std::uint32_t>(out.size()));
  // Orders, samples and patterns store their counts minus one, here and at 136 and 127.
  out[122] = static_cast<std::uint8_t>(spec.orders.size() - 1);
  out.insert(out.end(), spec.orders.begin(), spec.orders.end());

  put32le(out, 128, static_cast<std::uint32_t>(out.size()));
  out[136] = static_cast<std::uint8_t>(spec.samples.size() - 1);
  for (const GdmSampleSpec& sample : spec.samples) {
    std::vector<std::uint8_t> header(62, 0);
    put_text_at(header, 0, sample.name, 32);
    put32le(header, 45, static_cast<std::uint32_t>(sample.data.size()));
    put32le(header, 49, sample.loopStart);
    put32le(header, 53, sample.loopEnd);
    header[57] = sample.flags;
    put16le(header, 58, sample.rate);
    header[60] = sample.volume;
    header[61] = sample.pan;
    out.insert(out.end(), header.begin(), header.end());
  }
  put32le(out, 132, static_cast<std::uint32_t>(out.size()));
  for (const GdmSampleSpec& sample : spec.samples)
    out.insert(out.end(), sample.data.begin(), sample.data.end());

  put32le(out, 123, static_cast<std::uint32_t>(out.size()));
  out[127] = static_cast<std::uint8_t>(spec.patterns.size() - 1);
  for (const std::vector<std::uint8_t>& rows : spec.patterns) {
    std::vector<std::uint8_t> data = rows;
    data.insert(data.end(), 64, 0);  // empty rows for whatever the given ones leave out
    // The length counts its own two bytes: 10 given bytes plus 64 padding give 76.
    append16(out, static_cast<std::uint16_t>(data.size() + 2));
    out.insert(out.end(), data.begin(), data.end());
  }

  // Without a message, the message offset and length stay zero.
  if (!spec.message.empty()) {
    put32le(out, 137, static_cast<std::uint32_t>(out.size()));
    put32le(out, 141, static_cast<std::uint32_t>(spec.message.size()));
    append_text(out, spec.message);
  }
  return out;
}

}  // namespace korvane_test
