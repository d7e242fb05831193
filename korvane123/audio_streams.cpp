// The discarding, standard-output, raw-file and queueing sinks; see audio_streams.hpp.
#include "korvane123/audio_streams.hpp"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iostream>
#include <type_traits>

#include "zrk/string/encoding.hpp"

namespace korvane123 {

namespace {

// Without this a reader that closes the pipe early kills the player with a signal; ignored, the
// write fails and the player can end on its own terms.
void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

// Splits interleaved frames into per-channel buffers for a sink that takes planar audio.
template <typename Sample>
std::vector<std::vector<Sample>> deinterleave(const Sample* samples, std::size_t channels, std::size_t frames) {
  // One vector per channel, each sized to frames. The input must hold channels times frames
  // samples, read with a stride of channels.
  std::vector<std::vector<Sample>> planar(channels, std::vector<Sample>(frames));
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (std::size_t channel = 0; channel < channels; ++channel)
      planar[channel][frame] = samples[frame * channels + channel];
  }
  return planar;
}

template <typename Sample>
std::vector<Sample*> pointers_to(std::vector<std::vector<Sample>>& planar) {
  std::vector<Sample*> pointers;
  for (auto& channel : planar)
    pointers.push_back(channel.data());
  return pointers;
}

}  // namespace

template <typename Sample>
void pcm_block_writer::append_planar(const std::vector<Sample*>& buffers, std::size_t frames) {
  const std::size_t start = m_block.size();
  m_block.resize(start + frames * buffers.size() * sizeof(Sample));
  // m_block is char storage, so each sample is copied with memcpy rather than assigned through a
  // typed pointer. The output is interleaved: frame 0 of every channel comes first, then frame 1,
  // and so on.
  auto* out = reinterpret_cast<Sample*>(m_block.data() + start);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (const Sample* channel : buffers)
      std::memcpy(out++, &channel[frame], sizeof(Sample));
  }
}

// The template is defined in this file but used by block_writing_sink in the header, so only these
// two sample types are available to the linker.
template void pcm_block_writer::append_planar(const std::vector<float*>&, std::size_t);
template void pcm_block_writer::append_planar(const std::vector<std::int16_t*>&, std::size_t);

void pcm_block_writer::append(const void* samples, std::size_t bytes) {
  const auto* first = static_cast<const char*>(samples);
  m_block.insert(m_block.end(), first, first + bytes);
}

void pcm_block_writer::write_to(std::ostream& stream) {
  // An empty block causes no write call at all.
  if (m_block.empty())
    return;
  stream.write(m_block.data(), static_cast<std::streamsize>(m_block.size()));
  // The block is cleared whether or not the write succeeded; callers check the stream state
  // afterwards.
  m_block.clear();
}

void write_buffers_interface::write_interleaved_float(const float* samples, std::size_t channels, std::size_t frames) {
  // The default copies the samples into planar buffers and then calls the planar write, so each
  // call costs one extra copy of the audio.
  auto planar = deinterleave(samples, channels, frames);
  write_float(pointers_to(planar), frames);
}

void write_buffers_interface::write_interleaved_int16(const std::int16_t* samples, std::size_t channels,
                                                      std::size_t frames) {
  auto planar = deinterleave(samples, channels, frames);
  write_int16(pointers_to(planar), frames);
}

void write_buffers_interface::flush_output() {}

void write_buffers_interface::set_metadata(const metadata_map_type&) {}
void write_buffers_interface::update_metadata(const metadata_map_type&) {}
// Sinks that are not real-time report false, so callers can tell that pausing or waiting did
// nothing.
bool write_buffers_interface::pause_output() { return false; }
bool write_buffers_interface::resume_output() { return false; }
bool write_buffers_interface::wait_ms(int) { return false; }
bool write_buffers_interface::discards_audio() const { return false; }

void void_audio_stream::write_float(const std::vector<float*>&, std::size_t) {}
void void_audio_stream::write_int16(const std::vector<std::int16_t*>&, std::size_t) {}
void void_audio_stream::write_interleaved_float(const float*, std::size_t, std::size_t) {}
void void_audio_stream::write_interleaved_int16(const std::int16_t*, std::size_t, std::size_t) {}
bool void_audio_stream::discards_audio() const { return true; }

stdout_stream_raii::stdout_stream_raii() : stdout_stream_raii(std::cout) {}

// SIG_IGN is installed for the whole process as soon as the sink is constructed.
stdout_stream_raii::stdout_stream_raii(std::ostream& stream) : m_stream(stream) { ignore_broken_pipe(); }

// Audio still held back when the sink goes away is written; an error can no longer be reported.
stdout_stream_raii::~stdout_stream_raii() { m_block.write_to(m_stream); }

void stdout_stream_raii::flush_output() {
  // errno is cleared first so that a leftover EPIPE from an earlier call cannot be mistaken for a
  // failure of this write.
  errno = 0;
  m_block.write_to(m_stream);
  if (m_stream.good())
    return;
  // A reader that closed the pipe ends the player through silent_exit_exception rather than
  // reporting an error.
  if (errno == EPIPE)
    throw silent_exit_exception();
  throw exception("error writing audio to the standard output");
}

raw_stream_raii::raw_stream_raii(const player_settings& settings, const std::string& filename)
    : m_settings(settings), m_filename(filename) {
  // Unbuffered: every block goes out in one call, so a full disk shows at the block that hit it.
  m_file.rdbuf()->pubsetbuf(nullptr, 0);
  // trunc empties any existing file. Whether an existing file may be replaced is decided by
  // file_audio_stream_raii before this constructor runs.
  m_file.open(filename, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!m_file.is_open())
    throw exception("cannot create output file '" + path_to_text(filename) + "'");
}

raw_stream_raii::~raw_stream_raii() { m_block.write_to(m_file); }

void raw_stream_raii::flush_output() {
  m_block.write_to(m_file);
  if (!m_file.good())
    throw exception("cannot write output file '" + path_to_text(m_filename) + "'");
}

file_audio_stream_raii::file_audio_stream_raii(const player_settings& settings, const std::string& filename) {
  // A file counts as existing here when it can be opened for reading.
  if (!settings.force_overwrite) {
    std::ifstream existing(filename, std::ios::in | std::ios::binary);
    if (existing.is_open())
      throw exception("file already exists: '" + path_to_text(filename) + "' (--force replaces it)");
  }
  // "-o song.RAW" names the same type as "song.raw".
  if (zrk::to_lower_ascii(settings.output_type) != "raw")
    throw exception("file format handler '" + path_to_text(settings.output_type) + "' not found");
  // The file is created only after both checks pass, so a rejected output type leaves the
  // filesystem untouched.
  m_writer = std::make_unique<raw_stream_raii>(settings, filename);
}

void file_audio_stream_raii::set_metadata(const metadata_map_type& metadata) { m_writer->set_metadata(metadata); }
void file_audio_stream_raii::update_metadata(const metadata_map_type& metadata) { m_writer->update_metadata(metadata); }

void file_audio_stream_raii::write_float(const std::vector<float*>& buffers, std::size_t frames) {
  m_writer->write_float(buffers, frames);
}

void file_audio_stream_raii::write_int16(const std::vector<std::int16_t*>& buffers, std::size_t frames) {
  m_writer->write_int16(buffers, frames);
}

void file_audio_stream_raii::write_interleaved_float(const float* samples, std::size_t channels, std::size_t frames) {
  m_writer->write_interleaved_float(samples, channels, frames);
}

void file_audio_stream_raii::write_interleaved_int16(const std::int16_t* samples, std::size_t channels,
                                                     std::size_t frames) {
  m_writer->write_interleaved_int16(samples, channels, frames);
}

void file_audio_stream_raii::flush_output() { m_writer->flush_output(); }

std::int16_t float_to_int16(float value) {
  // Scaling and truncation happen in double before clamping: 0.5 gives 16384, 1.0 gives 32768 and
  // is clamped to 32767, -1.0 gives -32768, infinities are clamped, and NaN becomes silence.
  const double scaled = std::trunc(static_cast<double>(value) * 32768.0);
  if (std::isnan(scaled))
    return 0;
  if (scaled >= 32767.0)
    return 32767;
  if (scaled <= -32768.0)
    return -32768;
  return static_cast<std::int16_t>(scaled);
}

write_buffers_polling_wrapper_int::write_buffers_polling_wrapper_int(int channels) : m_channels(channels) {}

void write_buffers_polling_wrapper_int::write_float(const std::vector<float*>& buffers, std::size_t frames) {
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (int channel = 0; channel < m_channels; ++channel) {
      const auto index = static_cast<std::size_t>(channel);
      // Output channels with no matching input buffer are filled with silence, and input buffers
      // beyond m_channels are ignored. For example, mono input into a stereo queue gives the left
      // channel plus a silent right one.
      m_queue.push_back(index < buffers.size() ? float_to_int16(buffers[index][frame]) : 0);
    }
    // The threshold is checked after every frame, so the queue never grows more than one frame
    // past one device buffer.
    push_frame_done();
  }
}

void write_buffers_polling_wrapper_int::write_int16(const std::vector<std::int16_t*>& buffers, std::size_t frames) {
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (int channel = 0; channel < m_channels; ++channel) {
      const auto index = static_cast<std::size_t>(channel);
      m_queue.push_back(index < buffers.size() ? buffers[index][frame] : std::int16_t{0});
    }
    push_frame_done();
  }
}

template <typename Sample>
void write_buffers_polling_wrapper_int::push_interleaved(const Sample* samples, std::size_t channels,
                                                         std::size_t frames) {
  for (std::size_t frame = 0; frame < frames; ++frame) {
    // Input frames are stepped by the caller's channel count, while m_channels decides how many
    // samples are queued per frame.
    const Sample* in = samples + frame * channels;
    for (int channel = 0; channel < m_channels; ++channel) {
      const auto index = static_cast<std::size_t>(channel);
      if constexpr (std::is_same_v<Sample, float>)
        m_queue.push_back(index < channels ? float_to_int16(in[index]) : 0);
      else
        m_queue.push_back(index < channels ? in[index] : std::int16_t{0});
    }
    push_frame_done();
  }
}

void write_buffers_polling_wrapper_int::write_interleaved_float(const float* samples, std::size_t channels,
                                                                std::size_t frames) {
  push_interleaved(samples, channels, frames);
}

void write_buffers_polling_wrapper_int::write_interleaved_int16(const std::int16_t* samples, std::size_t channels,
                                                                std::size_t frames) {
  push_interleaved(samples, channels, frames);
}

void write_buffers_polling_wrapper_int::push_frame_done() {
  // Before the device is open there is no buffer size to wait for.
  if (m_threshold_frames == 0 || m_channels <= 0)
    return;
  // The threshold is counted in samples: 1024 frames in stereo means 2048 queued samples.
  const std::size_t threshold = m_threshold_frames * static_cast<std::size_t>(m_channels);
  // Each successful poll_device removes one buffer's worth of samples. Between failed polls,
  // wait_ms(1) lets the device free a buffer; that only actually waits when the derived sink
  // overrides wait_ms, as the Allegro sink does.
  while (m_queue.size() >= threshold) {
    while (!poll_device())
      wait_ms(1);
  }
}

std::int16_t write_buffers_polling_wrapper_int::pop_sample() {
  // An empty queue yields silence, so a device buffer can always be filled completely.
  if (m_queue.empty())
    return 0;
  const std::int16_t sample = m_queue.front();
  m_queue.pop_front();
  return sample;
}

}  // namespace korvane123
