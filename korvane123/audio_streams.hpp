// The player's audio sinks: the interface the playback loop and the key handler write to, and the
// sinks that discard audio, write raw PCM to the standard output or to a file, and queue samples in
// front of a polled device (the base of the Allegro sink in allegro_stream.hpp). The main flow
// chooses one per run, or one per file in render mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <fstream>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvane123/player_settings.hpp"
#include "zrk/string/ustring.hpp"

namespace korvane123 {

using metadata_map_type = std::map<zrk::ustring, zrk::ustring>;

// Audio arrives planar (one buffer per output channel, `frames` samples each) or interleaved
// (`channels` samples per frame).
class write_buffers_interface {
public:
  virtual ~write_buffers_interface() = default;
  virtual void set_metadata(const metadata_map_type& metadata);
  virtual void update_metadata(const metadata_map_type& metadata);
  virtual void write_float(const std::vector<float*>& buffers, std::size_t frames) = 0;
  virtual void write_int16(const std::vector<std::int16_t*>& buffers, std::size_t frames) = 0;
  // The default splits the frames into one buffer per channel for the planar writes; the sinks
  // that store interleaved samples take them as they come.
  virtual void write_interleaved_float(const float* samples, std::size_t channels, std::size_t frames);
  virtual void write_interleaved_int16(const std::int16_t* samples, std::size_t channels, std::size_t frames);
  // Hands on what a sink still holds back; the playback loop calls it when a module ends.
  virtual void flush_output();
  // Only a real-time device can pause and wait; the others answer false.
  virtual bool pause_output();
  virtual bool resume_output();
  virtual bool wait_ms(int ms);
  virtual bool discards_audio() const;
};

class void_audio_stream : public write_buffers_interface {
public:
  void write_float(const std::vector<float*>& buffers, std::size_t frames) override;
  void write_int16(const std::vector<std::int16_t*>& buffers, std::size_t frames) override;
  void write_interleaved_float(const float* samples, std::size_t channels, std::size_t frames) override;
  void write_interleaved_int16(const std::int16_t* samples, std::size_t channels, std::size_t frames) override;
  bool discards_audio() const override;
};

// Collects interleaved samples and hands them to a stream in blocks of at least `block_bytes`:
// one system call per block instead of one per read keeps the kernel's share of a render small.
class pcm_block_writer {
public:
  static constexpr std::size_t block_bytes = 64 * 1024;

  template <typename Sample>
  void append_planar(const std::vector<Sample*>& buffers, std::size_t frames);
  void append(const void* samples, std::size_t bytes);
  bool full() const { return m_block.size() >= block_bytes; }
  // Writes what has been collected (nothing when empty) and forgets it.
  void write_to(std::ostream& stream);

private:
  std::vector<char> m_block;
};

// A sink that collects every write, planar or interleaved, as interleaved PCM in blocks and hands a
// full block to the derived sink's flush_output.
template <typename Base>
class block_writing_sink : public Base {
public:
  void write_float(const std::vector<float*>& buffers, std::size_t frames) override {
    m_block.append_planar(buffers, frames);
    flush_full_block();
  }
  void write_int16(const std::vector<std::int16_t*>& buffers, std::size_t frames) override {
    m_block.append_planar(buffers, frames);
    flush_full_block();
  }
  void write_interleaved_float(const float* samples, std::size_t channels, std::size_t frames) override {
    m_block.append(samples, channels * frames * sizeof(float));
    flush_full_block();
  }
  void write_interleaved_int16(const std::int16_t* samples, std::size_t channels, std::size_t frames) override {
    m_block.append(samples, channels * frames * sizeof(std::int16_t));
    flush_full_block();
  }

protected:
  void flush_full_block() {
    if (m_block.full())
      this->flush_output();
  }

  pcm_block_writer m_block;
};

// Interleaved native-endian PCM, no header, written in blocks. Broken pipes (a reader such as `head`
// that has seen enough) end the player quietly instead of killing it with a signal.
class stdout_stream_raii : public block_writing_sink<write_buffers_interface> {
public:
  stdout_stream_raii();
  explicit stdout_stream_raii(std::ostream& stream);
  ~stdout_stream_raii() override;
  void flush_output() override;

private:
  std::ostream& m_stream;
};

class file_audio_stream_base : public write_buffers_interface {};

// Interleaved native-endian PCM into one file, written in blocks. A file that cannot be created or
// written is an error naming it, never a silently empty output.
class raw_stream_raii : public block_writing_sink<file_audio_stream_base> {
public:
  raw_stream_raii(const player_settings& settings, const std::string& filename);
  ~raw_stream_raii() override;
  void flush_output() override;

private:
  player_settings m_settings;
  std::string m_filename;
  std::ofstream m_file;
};

// The file writer chosen by the output type ("raw" is the only one); refuses to replace an existing
// file unless forced.
class file_audio_stream_raii : public file_audio_stream_base {
public:
  file_audio_stream_raii(const player_settings& settings, const std::string& filename);
  void set_metadata(const metadata_map_type& metadata) override;
  void update_metadata(const metadata_map_type& metadata) override;
  void write_float(const std::vector<float*>& buffers, std::size_t frames) override;
  void write_int16(const std::vector<std::int16_t*>& buffers, std::size_t frames) override;
  void write_interleaved_float(const float* samples, std::size_t channels, std::size_t frames) override;
  void write_interleaved_int16(const std::int16_t* samples, std::size_t channels, std::size_t frames) override;
  void flush_output() override;

private:
  std::unique_ptr<file_audio_stream_base> m_writer;
};

// A queue of interleaved 16-bit samples in front of a device that is polled for free buffers: a
// write returns once less than one device buffer is left queued.
class write_buffers_polling_wrapper_int : public write_buffers_interface {
public:
  void write_float(const std::vector<float*>& buffers, std::size_t frames) override;
  void write_int16(const std::vector<std::int16_t*>& buffers, std::size_t frames) override;
  void write_interleaved_float(const float* samples, std::size_t channels, std::size_t frames) override;
  void write_interleaved_int16(const std::int16_t* samples, std::size_t channels, std::size_t frames) override;

protected:
  explicit write_buffers_polling_wrapper_int(int channels);
  // Hands one buffer to the device when it has a free one; false when it has none.
  virtual bool poll_device() = 0;
  void set_queue_threshold(std::size_t frames) { m_threshold_frames = frames; }
  int queue_channels() const { return m_channels; }
  // The oldest queued sample, or silence when the queue has run dry.
  std::int16_t pop_sample();

private:
  void push_frame_done();
  template <typename Sample>
  void push_interleaved(const Sample* samples, std::size_t channels, std::size_t frames);

  int m_channels;
  std::size_t m_threshold_frames = 0;
  std::deque<std::int16_t> m_queue;
};

// Float to 16 bits as the device sink does it: times 32768, truncated toward zero, clamped.
std::int16_t float_to_int16(float value);

}  // namespace korvane123
