// Builds Galaxy Sound System modules for loader tests: the RIFF form in its old ("AMFF") and new
// ("AM  ") layouts from a few lines of song data, and the compressed "MUSE" container around one.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/byte_writer.hpp"

namespace korvane_test {

struct GalaxySample {
  std::string name = "sample";
  std::uint16_t pan = 0;     // old layout: a byte 0..64; new layout: 0..32767
  std::uint16_t volume = 0;  // likewise
  std::uint32_t flags = 0;   // 0x04 16-bit, 0x08 loop, 0x10 ping-pong, 0x20 panning
  std::uint32_t loopStart = 0;
  std::uint32_t loopEnd = 0;
  std::uint32_t sampleRate = 8363;
  std::vector<std::uint8_t> data;  // signed PCM as stored; the length is taken from it
};

// Header bytes written over the defaults: (offset in the instrument header, bytes).
using HeaderPatch = std::pair<std::size_t, std::vector<std::uint8_t>>;

struct GalaxyInstrument {
  std::uint8_t index = 0;  // instrument number - 1
  std::string name = "instrument";
  std::vector<GalaxySample> samples;
  std::vector<HeaderPatch> patches;
};

struct GalaxyPattern {
  std::uint8_t number = 0;
  std::uint8_t rows = 64;
  std::vector<std::uint8_t> packed;  // flag bytes and their data, each row ended by 0
};

struct GalaxySong {
  bool newLayout = true;
  std::string title = "galaxy";
  std::uint8_t flags = 0;
  std::uint8_t channels = 2;
  std::uint8_t speed = 6;
  std::uint8_t tempo = 125;
  std::uint8_t globalVolume = 64;
  std::vector<std::uint8_t> panning;  // one byte per channel; empty = centre (32 or 64) for each
  std::vector<std::uint8_t> orders;   // written as "ORDR" when not empty
  std::vector<GalaxyPattern> patterns;
  std::vector<GalaxyInstrument> instruments;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> extraChunks;  // appended last
};

inline void append_riff_chunk(std::vector<std::uint8_t>& out, const std::string& id,
                              const std::vector<std::uint8_t>& data, bool pad) {
  append_text(out, id);
  append32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (pad && data.size() % 2 != 0)
    out.push_back(0);
}

// One packed cell: the flag byte for `channel` and the fields given (effect as parameter, command).
struct GalaxyCell {
  std::uint8_t channel = 0;
  int command = -1, param = 0;
  int instrument = -1, note = 0;
  int volume = -1;
};

inline void append_galaxy_cell(std::vector<std::uint8_t>& packed, const GalaxyCell& cell) {
  std::uint8_t flags = cell.channel & 0x1F;
  if (cell.command >= 0)
    flags |= 0x80;
  if (cell.instrument >= 0)
    flags |= 0x40;
  if (cell.volume >= 0)
    flags |= 0x20;
  packed.push_back(flags);
  if (cell.command >= 0) {
    packed.push_back(static_cast<std::uint8_t>(cell.param));
    packed.push_back(static_cast<std::uint8_t>(cell.command));
  }
  if (cell.instrument >= 0) {
    packed.push_back(static_cast<std::uint8_t>(cell.instrument));
    packed.push_back(static_cast<std::uint8_t>(cell.note));
  }
  if (cell.volume >= 0)
    packed.push_back(static_cast<std::uint8_t>(cell.volume));
}

namespace detail {

inline std::uint32_t galaxy_frames(const GalaxySample& sample) {
  return static_cast<std::uint32_t>(sample.data.size() / ((sample.flags & 0x04) ? 2 : 1));
}

inline void apply_patches(std::vector<std::uint8_t>& header, const std::vector<HeaderPatch>& patches) {
  for (const auto& [at, bytes] : patches)
    std::copy(bytes.begin(), bytes.end(), header.begin() + static_cast<std::ptrdiff_t>(at));
}

inline std::vector<std::uint8_t> amff_instrument(const GalaxyInstrument& ins) {
  std::vector<std::uint8_t> out(225, 0);
  out[1] = ins.index;
  put_text_at(out, 2, ins.name, 28);
  out[30] = static_cast<std::uint8_t>(ins.samples.size());
  apply_patches(out, ins.patches);
  for (const GalaxySample& smp : ins.samples) {
    std::vector<std::uint8_t> header(64, 0);
    put_text_at(header, 0, "SAMP", 4);
    put_text_at(header, 8, smp.name, 28);
    header[36] = static_cast<std::uint8_t>(smp.pan);
    header[37] = static_cast<std::uint8_t>(smp.volume);
    put16le(header, 38, static_cast<std::uint16_t>(smp.flags));
    put32le(header, 40, galaxy_frames(smp));
    put32le(header, 44, smp.loopStart);
    put32le(header, 48, smp.loopEnd);
    put32le(header, 52, smp.sampleRate);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), smp.data.begin(), smp.data.end());
  }
  return out;
}

inline std::vector<std::uint8_t> am_instrument(const GalaxyInstrument& ins) {
  std::vector<std::uint8_t> header(326, 0);
  header[5] = ins.index;
  put_text_at(header, 6, ins.name, 32);
  put16le(header, 324, static_cast<std::uint16_t>(ins.samples.size()));
  apply_patches(header, ins.patches);

  std::vector<std::uint8_t> samples;
  for (const GalaxySample& smp : ins.samples) {
    std::vector<std::uint8_t> samp(60, 0);
    put32le(samp, 0, 56);  // the data right after this header
    put_text_at(samp, 4, smp.name, 32);
    put16le(samp, 36, smp.pan);
    put16le(samp, 38, smp.volume);
    put32le(samp, 40, smp.flags);
    put32le(samp, 44, galaxy_frames(smp));
    put32le(samp, 48, smp.loopStart);
    put32le(samp, 52, smp.loopEnd);
    put32le(samp, 56, smp.sampleRate);
    samp.insert(samp.end(), smp.data.begin(), smp.data.end());
    std::vector<std::uint8_t> form;
    append_text(form, "AS  ");
    append_riff_chunk(form, "SAMP", samp, true);
    append_riff_chunk(samples, "RIFF", form, true);
  }

  std::vector<std::uint8_t> out;
  append_text(out, "AI  ");
  append_text(out, "INST");
  append32(out, static_cast<std::uint32_t>(header.size() + samples.size()));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

}  // namespace detail

inline std::vector<std::uint8_t> build_galaxy_riff(const GalaxySong& song) {
  const bool pad = song.newLayout;
  std::vector<std::uint8_t> body;
  append_text(body, song.newLayout ? "AM  " : "AMFF");

  std::vector<std::uint8_t> main(73, 0);
  put_text_at(main, 0, song.title, 64);
  main[64] = song.flags;
  main[65] = song.channels;
  main[66] = song.speed;
  main[67] = song.tempo;
  main[72] = song.globalVolume;
  if (song.panning.empty())
    main.insert(main.end(), song.channels, song.newLayout ? 64 : 32);
  else
    main.insert(main.end(), song.panning.begin(), song.panning.end());
  append_riff_chunk(body, song.newLayout ? "INIT" : "MAIN", main, pad);

  if (!song.orders.empty()) {
    std::vector<std::uint8_t> ordr{static_cast<std::uint8_t>(song.orders.size() - 1)};
    ordr.insert(ordr.end(), song.orders.begin(), song.orders.end());
    append_riff_chunk(body, "ORDR", ordr, pad);
  }
  for (const GalaxyPattern& pat : song.patterns) {
    std::vector<std::uint8_t> patt{pat.number};
    append32(patt, static_cast<std::uint32_t>(pat.packed.size() + 1));
    patt.push_back(static_cast<std::uint8_t>(pat.rows - 1));
    patt.insert(patt.end(), pat.packed.begin(), pat.packed.end());
    append_riff_chunk(body, "PATT", patt, pad);
  }
  for (const GalaxyInstrument& ins : song.instruments) {
    if (song.newLayout)
      append_riff_chunk(body, "RIFF", detail::am_instrument(ins), true);
    else
      append_riff_chunk(body, "INST", detail::amff_instrument(ins), false);
  }
  for (const auto& [id, data] : song.extraChunks)
    append_riff_chunk(body, id, data, pad);

  std::vector<std::uint8_t> out;
  append_text(out, "RIFF");
  append32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

namespace detail {

// The container header in front of a zlib stream that unpacks to `unpackedLength` bytes.
inline std::vector<std::uint8_t> galaxy_muse_around(const std::vector<std::uint8_t>& packed,
                                                    std::uint64_t unpackedLength) {
  std::vector<std::uint8_t> out;
  append_text(out, "MUSE");
  append32(out, 0xAFBEADDE);
  append32(out, static_cast<std::uint32_t>(packed.size() + 24));
  append32(out, static_cast<std::uint32_t>(crc32(0L, packed.data(), static_cast<uInt>(packed.size()))));
  append32(out, static_cast<std::uint32_t>(packed.size()));
  append32(out, static_cast<std::uint32_t>(unpackedLength));
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

}  // namespace detail

// The "MUSE" container around `unpacked`, compressed at `level` (0 stores it in one block).
inline std::vector<std::uint8_t> build_galaxy_muse(const std::vector<std::uint8_t>& unpacked, int level = 9) {
  uLongf packedSize = compressBound(static_cast<uLong>(unpacked.size()));
  std::vector<std::uint8_t> packed(packedSize);
  compress2(packed.data(), &packedSize, unpacked.data(), static_cast<uLong>(unpacked.size()), level);
  packed.resize(packedSize);
  return detail::galaxy_muse_around(packed, unpacked.size());
}

// The "MUSE" container around `head` followed by `repeats` copies of `unit`, made without the
// unpacked bytes: each piece is deflated after a full flush, which forgets what came before, so every
// copy of the unit deflates to the same bytes and the stream repeats them.
inline std::vector<std::uint8_t> build_galaxy_muse_repeating(const std::vector<std::uint8_t>& head,
                                                             const std::vector<std::uint8_t>& unit,
                                                             std::size_t repeats) {
  z_stream stream{};
  deflateInit(&stream, 9);
  const auto deflatePiece = [&stream](const std::vector<std::uint8_t>& input, int flush) {
    std::vector<std::uint8_t> piece(deflateBound(&stream, static_cast<uLong>(input.size())) + 64);
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = piece.data();
    stream.avail_out = static_cast<uInt>(piece.size());
    deflate(&stream, flush);
    piece.resize(piece.size() - stream.avail_out);
    return piece;
  };
  std::vector<std::uint8_t> packed = deflatePiece(head, Z_FULL_FLUSH);
  const std::vector<std::uint8_t> firstUnit = deflatePiece(unit, Z_FULL_FLUSH);
  const std::vector<std::uint8_t> laterUnit = deflatePiece(unit, Z_FULL_FLUSH);
  std::vector<std::uint8_t> tail = deflatePiece({}, Z_FINISH);
  deflateEnd(&stream);
  tail.resize(tail.size() - 4);  // the checksum of what was deflated here, not of the whole

  uLong adler = adler32(1L, head.data(), static_cast<uInt>(head.size()));
  const uLong unitAdler = adler32(1L, unit.data(), static_cast<uInt>(unit.size()));
  for (std::size_t i = 0; i < repeats; i++) {
    const std::vector<std::uint8_t>& piece = i == 0 ? firstUnit : laterUnit;
    packed.insert(packed.end(), piece.begin(), piece.end());
    adler = adler32_combine(adler, unitAdler, static_cast<z_off_t>(unit.size()));
  }
  packed.insert(packed.end(), tail.begin(), tail.end());
  for (int shift = 24; shift >= 0; shift -= 8)
    packed.push_back(static_cast<std::uint8_t>(adler >> shift));  // big-endian
  return detail::galaxy_muse_around(packed, head.size() + repeats * unit.size());
}

}  // namespace korvane_test
