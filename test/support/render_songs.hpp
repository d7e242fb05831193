// Small whole songs in MOD, S3M, XM and IT built in code, for the output checksum test and the
// rendering benchmark: looping, one-shot and ping-pong samples (8 and 16 bit) played at speeds that
// reach every sinc table, with slides, vibrato, arpeggio, panning and global volume changes.
// They stay clear of surround, breaks to a later row, note delays and instrument-only rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane_test {

enum class RenderSongFormat { Mod, S3m, Xm, It };

// The song plays its two patterns `passes` times over (one order each), then ends.
std::vector<std::uint8_t> build_render_song(RenderSongFormat format, int passes = 1);

// "mod", "s3m", "xm" or "it": the file extension of the format.
std::string render_song_extension(RenderSongFormat format);

}  // namespace korvane_test
