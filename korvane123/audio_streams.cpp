// The discarding, standard-output, raw-file and queueing sinks; see audio_streams.hpp.
#include "korvane123/audio_streams.hpp"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <iostream>

#include "zrk/string/encoding.hpp"

namespace korvane123 {

namespace {

template <typename Sample>
void interleave(std::vector<Sample>& out, const std::vector<Sample*>& buffers, std::size_t frames) {
  out.clear();
  out.reserve(frames * buffers.size());
  for(std::size_t frame = 0; frame < frames; ++frame) {
    for(const Sample* channel : buffers)
      out.push_back(channel[frame]);
  }
}

template <typename Sample>
void write_samples(std::ostream& stream, const std::vector<Sample>& samples) {
  stream.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(Sample)));
}

// Without this a reader that closes the pipe early kills the player with a signal; ignored, the
// write fails and the player can end on its own terms.
void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

} // namespace

void write_buffers_interface::set_metadata(const metadata_map_type&) {}
void write_buffers_interface::update_metadata(const metadata_map_type&) {}
bool write_buffers_interface::pause_output() { return false; }
bool write_buffers_interface::resume_output() { return false; }
bool write_buffers_interface::wait_ms(int) { return false; }
bool write_buffers_interface::discards_audio() const { return false; }

void void_audio_stream::write_float(const std::vector<float*>&, std::size_t) {}
void void_audio_stream::write_int16(const std::vector<std::int16_t*>&, std::size_t) {}
bool void_audio_stream::discards_audio() const { return true; }

stdout_stream_raii::stdout_stream_raii() : stdout_stream_raii(std::cout) {}

stdout_stream_raii::stdout_stream_raii(std::ostream& stream) : m_stream(stream) { ignore_broken_pipe(); }

void stdout_stream_raii::write_float(const std::vector<float*>& buffers, std::size_t frames) {
  interleave(m_interleaved_float, buffers, frames);
  errno = 0;
  write_samples(m_stream, m_interleaved_float);
  check_written();
}

void stdout_stream_raii::write_int16(const std::vector<std::int16_t*>& buffers, std::size_t frames) {
  interleave(m_interleaved_int16, buffers, frames);
  errno = 0;
  write_samples(m_stream, m_interleaved_int16);
  check_written();
}

void stdout_stream_raii::check_written() {
  if(m_stream.good())
    return;
  if(errno == EPIPE)
    throw silent_exit_exception();
  throw exception("error writing audio to the standard output");
}

raw_stream_raii::raw_stream_raii(const player_settings& settings, const std::string& filename)
    : m_settings(settings), m_filename(filename) {
  // Unbuffered: every block goes out in one call, so a full disk shows at the write that hit it.
  m_file.rdbuf()->pubsetbuf(nullptr, 0);
  m_file.open(filename, std::ios::out | std::ios::binary | std::ios::trunc);
  if(!m_file.is_open())
    throw exception("cannot create output file '" + path_to_text(filename) + "'");
}

void raw_stream_raii::write_float(const std::vector<float*>& buffers, std::size_t frames) {
  interleave(m_interleaved_float, buffers, frames);
  write_samples(m_file, m_interleaved_float);
  check_written();
}

void raw_stream_raii::write_int16(const std::vector<std::int16_t*>& buffers, std::size_t frames) {
  interleave(m_interleaved_int16, buffers, frames);
  write_samples(m_file, m_interleaved_int16);
  check_written();
}

void raw_stream_raii::check_written() {
  if(!m_file.good())
    throw exception("cannot write output file '" + path_to_text(m_filename) + "'");
}

file_audio_stream_raii::file_audio_stream_raii(const player_settings& settings, const std::string& filename) {
  if(!settings.force_overwrite) {
    std::ifstream existing(filename, std::ios::in | std::ios::binary);
    if(existing.is_open())
      throw exception("file already exists: '" + path_to_text(filename) + "' (--force replaces it)");
  }
  // "-o song.RAW" names the same type as "song.raw".
  if(zrk::to_lower_ascii(settings.output_type) != "raw")
    throw exception("file format handler '" + path_to_text(settings.output_type) + "' not found");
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

std::int16_t float_to_int16(float value) {
  const double scaled = std::trunc(static_cast<double>(value) * 32768.0);
  if(std::isnan(scaled))
    return 0;
  if(scaled >= 32767.0)
    return 32767;
  if(scaled <= -32768.0)
    return -32768;
  return static_cast<std::int16_t>(scaled);
}

write_buffers_polling_wrapper_int::write_buffers_polling_wrapper_int(int channels) : m_channels(channels) {}

void write_buffers_polling_wrapper_int::write_float(const std::vector<float*>& buffers, std::size_t frames) {
  for(std::size_t frame = 0; frame < frames; ++frame) {
    for(int channel = 0; channel < m_channels; ++channel) {
      const auto index = static_cast<std::size_t>(channel);
      m_queue.push_back(index < buffers.size() ? float_to_int16(buffers[index][frame]) : 0);
    }
    push_frame_done();
  }
}

void write_buffers_polling_wrapper_int::write_int16(const std::vector<std::int16_t*>& buffers, std::size_t frames) {
  for(std::size_t frame = 0; frame < frames; ++frame) {
    for(int channel = 0; channel < m_channels; ++channel) {
      const auto index = static_cast<std::size_t>(channel);
      m_queue.push_back(index < buffers.size() ? buffers[index][frame] : std::int16_t{0});
    }
    push_frame_done();
  }
}

void write_buffers_polling_wrapper_int::push_frame_done() {
  // Before the device is open there is no buffer size to wait for.
  if(m_threshold_frames == 0 || m_channels <= 0)
    return;
  const std::size_t threshold = m_threshold_frames * static_cast<std::size_t>(m_channels);
  while(m_queue.size() >= threshold) {
    while(!poll_device())
      wait_ms(1);
  }
}

std::int16_t write_buffers_polling_wrapper_int::pop_sample() {
  if(m_queue.empty())
    return 0;
  const std::int16_t sample = m_queue.front();
  m_queue.pop_front();
  return sample;
}

} // namespace korvane123
