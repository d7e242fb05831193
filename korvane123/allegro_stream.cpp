// The queueing sound-card sink over `audio_device`; see allegro_stream.hpp.
#include "korvane123/allegro_stream.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

namespace korvane123 {

namespace {

// Upper bound for the power-of-two rounding in frames_per_device_buffer: 2^20 frames, so a huge
// buffer_ms cannot keep doubling past what fits in an int.
constexpr std::int64_t max_frames_per_buffer = std::int64_t{1} << 20;

// The device speaks unsigned offset binary.
std::uint16_t to_unsigned16(std::int16_t sample) {
  // Flipping the top bit turns two's complement into offset binary: -32768 (0x8000) becomes
  // 0x0000, 0 becomes 0x8000 and 32767 becomes 0xFFFF.
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(sample) ^ 0x8000u);
}

}  // namespace

int frames_per_device_buffer(int buffer_ms, int samplerate) {
  // Half the buffer length in frames, computed in 64 bits so buffer_ms times samplerate cannot
  // overflow; for example 46 ms at 44100 Hz gives 2028600 / 2000 = 1014, which the loop rounds up
  // to 1024.
  const std::int64_t wanted = static_cast<std::int64_t>(buffer_ms) * samplerate / 2000;
  std::int64_t frames = 1;
  // A wanted value of zero or below leaves frames at 1.
  while (frames < wanted && frames < max_frames_per_buffer)
    frames *= 2;
  return static_cast<int>(frames);
}

allegro42_stream_raii::allegro42_stream_raii(player_settings& settings, textout& log)
    : allegro42_stream_raii(settings, log, make_allegro42_device()) {}

allegro42_stream_raii::allegro42_stream_raii(player_settings& settings, textout& log,
                                             std::unique_ptr<audio_device> device)
    : write_buffers_polling_wrapper_int(settings.channels), m_device(std::move(device)) {
  if (!m_device->init())
    throw allegro42_exception(device_error("cannot initialise the sound system"));
  // The error text is captured before exit() is called, so it describes the failed driver
  // installation.
  if (!m_device->install_sound()) {
    const zrk::ustring error = device_error("cannot install a sound driver");
    m_device->exit();
    throw allegro42_exception(error);
  }
  // The destructor does not run when the constructor throws, so a failure in open() must undo
  // install_sound and init here, in reverse order, before rethrowing.
  try {
    open(settings, log);
  } catch (...) {
    m_device->remove_sound();
    m_device->exit();
    throw;
  }
}

void allegro42_stream_raii::open(player_settings& settings, textout& log) {
  if (!m_device->has_digital_driver())
    throw exception("no audio device found");
  m_bits = 16;
  m_channels = settings.channels;
  m_frames_per_buffer = 1024;
  if (settings.use_float)
    throw exception("floating point is unsupported");
  if (m_channels != 1 && m_channels != 2)
    throw exception("only mono or stereo supported");
  // The default buffer and period are 2048 and 512 frames; without a rate they mean nothing.
  if (settings.samplerate <= 0)
    throw exception("invalid sample rate");
  const int rate = settings.samplerate;
  // The negative values are markers for defaults given in frames: -1 means 2048 frames and -2
  // means 1024 frames, converted to milliseconds. At 44100 Hz these give 46 ms and 23 ms; the
  // period markers give 11 ms and 5 ms.
  if (settings.buffer_ms == -1)
    settings.buffer_ms = 2048000 / rate;
  else if (settings.buffer_ms == -2)
    settings.buffer_ms = 1024000 / rate;
  if (settings.period_ms == -1)
    settings.period_ms = 512000 / rate;
  else if (settings.period_ms == -2)
    settings.period_ms = 256000 / rate;
  resolve_interval_defaults(settings);

  m_frames_per_buffer = frames_per_device_buffer(settings.buffer_ms, rate);
  // The queue threshold is one device buffer, so each write blocks until less than one buffer's
  // worth of frames is left queued.
  set_queue_threshold(static_cast<std::size_t>(m_frames_per_buffer));

  if (settings.verbose) {
    log << "Allegro-4.2:" << lf;
    log << " allegro samplerate: " << m_device->mixer_frequency() << lf;
    log << " latency: " << settings.buffer_ms << lf;
    log << " period: " << settings.period_ms << lf;
    log << " frames per buffer: " << m_frames_per_buffer << lf;
    log << " ui redraw: " << settings.update_interval_ms << lf;
  }

  const bool stereo = m_channels > 1;
  // A 16-bit stream is tried first. m_bits is set to 8 before the second attempt so that
  // poll_device converts samples to the width the stream was actually opened with. If both
  // attempts fail, the exception is unwound by the constructor's catch.
  if (!m_device->play_stream(m_frames_per_buffer, 16, stereo, rate)) {
    m_bits = 8;
    if (!m_device->play_stream(m_frames_per_buffer, 8, stereo, rate))
      fail_with_device_error();
  }
  // The flag is set only after a stream exists, so the destructor stops a stream only when one was
  // opened.
  m_stream_open = true;
}

void allegro42_stream_raii::fail_with_device_error() {
  throw allegro42_exception(device_error("cannot open the audio stream"));
}

zrk::ustring allegro42_stream_raii::device_error(const char* failed_step) {
  // The library leaves its error text empty for some failures (no display for its system driver,
  // for one); the step that failed is then the best explanation there is.
  const std::string text = m_device->error_text();
  return text.empty() ? zrk::ustring(failed_step) : path_to_text(text);
}

allegro42_stream_raii::~allegro42_stream_raii() {
  if (m_stream_open)
    m_device->stop_stream();
  m_device->remove_sound();
  m_device->exit();
}

bool allegro42_stream_raii::poll_device() {
  void* buffer = m_device->get_stream_buffer();
  if (!buffer)
    return false;
  // Every buffer is filled completely. When the queue runs short, pop_sample supplies 0, which
  // becomes the offset-binary midpoint 0x8000.
  const std::size_t samples = static_cast<std::size_t>(m_frames_per_buffer) * static_cast<std::size_t>(m_channels);
  if (m_bits == 16) {
    auto* out = static_cast<std::uint16_t*>(buffer);
    for (std::size_t i = 0; i < samples; ++i)
      out[i] = to_unsigned16(pop_sample());
  } else {
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < samples; ++i)
      out[i] = static_cast<std::uint8_t>(to_unsigned16(pop_sample()) >> 8);
  }
  m_device->free_stream_buffer();
  return true;
}

bool allegro42_stream_raii::pause_output() {
  m_device->voice_stop();
  return true;
}

bool allegro42_stream_raii::resume_output() {
  m_device->voice_start();
  return true;
}

bool allegro42_stream_raii::wait_ms(int ms) {
  m_device->rest(ms);
  return true;
}

}  // namespace korvane123
