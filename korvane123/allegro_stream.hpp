// The sound-card sink: a queue of 16-bit samples fed into the sound library's audio stream whenever
// the library offers a free buffer. The library calls sit behind `audio_device` so the queueing and
// sample-format rules can be exercised without a sound card; allegro42_device.cpp holds the real one.
#pragma once

#include <memory>
#include <string>

#include "korvane123/audio_streams.hpp"
#include "korvane123/player_settings.hpp"
#include "korvane123/textout.hpp"

namespace korvane123 {

// The few operations of the sound library the sink needs. Failing calls return false (or null);
// error_text() then tells why.
class audio_device {
public:
  virtual ~audio_device() = default;
  // Library start-up with automatic system detection (and whatever keeps its streams running).
  virtual bool init() = 0;
  // Sound set-up with automatic digital driver detection and no MIDI.
  virtual bool install_sound() = 0;
  virtual bool has_digital_driver() = 0;
  virtual int mixer_frequency() = 0;
  // Opens the stream with full volume and centre pan.
  virtual bool play_stream(int frames_per_buffer, int bits, bool stereo, int rate) = 0;
  // A free buffer of frames_per_buffer frames, or null when none is free yet.
  virtual void* get_stream_buffer() = 0;
  virtual void free_stream_buffer() = 0;
  virtual void voice_stop() = 0;
  virtual void voice_start() = 0;
  virtual void rest(int ms) = 0;
  virtual void stop_stream() = 0;
  virtual void remove_sound() = 0;
  virtual void exit() = 0;
  // The library's last error, in the console encoding.
  virtual std::string error_text() = 0;
};

std::unique_ptr<audio_device> make_allegro42_device();

// The sound library the player is built with and its version ("Allegro 4.4.3").
std::string sound_library_text();

// Frames per device buffer: half the buffer length in frames, rounded up to a power of two (at
// least 1, at most 2^20).
int frames_per_device_buffer(int buffer_ms, int samplerate);

class allegro42_stream_raii : public write_buffers_polling_wrapper_int {
public:
  // Resolves the buffer, period and update intervals in the settings. Throws allegro42_exception
  // for library failures and korvane123::exception for unsupported settings.
  allegro42_stream_raii(player_settings& settings, textout& log);
  allegro42_stream_raii(player_settings& settings, textout& log, std::unique_ptr<audio_device> device);
  ~allegro42_stream_raii() override;
  allegro42_stream_raii(const allegro42_stream_raii&) = delete;
  allegro42_stream_raii& operator=(const allegro42_stream_raii&) = delete;

  bool pause_output() override;
  bool resume_output() override;
  bool wait_ms(int ms) override;

  int bits() const { return m_bits; }
  int frames_per_buffer() const { return m_frames_per_buffer; }

protected:
  bool poll_device() override;

private:
  void open(player_settings& settings, textout& log);
  [[noreturn]] void fail_with_device_error();
  // The library's error text, or the failed step when the library gives none.
  zrk::ustring device_error(const char* failed_step);

  std::unique_ptr<audio_device> m_device;
  bool m_stream_open = false;
  int m_bits = 16;
  int m_channels = 2;
  int m_frames_per_buffer = 1024;
};

}  // namespace korvane123
