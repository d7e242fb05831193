// The sound-card device of the Allegro sink. This is the only file that includes allegro.h: its
// macros (TRUE, MIN, PI, key names, ...) must not leak into the rest of the player.
#include "korvane123/allegro_stream.hpp"

#include <cstdlib>

#include <allegro.h>

namespace korvane123 {

namespace {

class allegro42_device final : public audio_device {
public:
  bool init() override {
    if (allegro_init() != 0) {
      // On Unix the library reaches the sound card only through its X11 system driver and gives no
      // reason when there is no display to open.
      const char* display = std::getenv("DISPLAY");
      if (allegro_error[0] == '\0' && (display == nullptr || display[0] == '\0'))
        m_saved_error = "cannot initialise the sound system without an X display (DISPLAY is not set)";
      return false;
    }
    // On Unix the sound drivers are pumped by the library's timer thread; without it the stream
    // never asks for data.
    if (install_timer() != 0) {
      m_saved_error = allegro_error;
      allegro_exit();
      return false;
    }
    return true;
  }

  bool install_sound() override { return ::install_sound(DIGI_AUTODETECT, MIDI_NONE, nullptr) == 0; }
  bool has_digital_driver() override { return digi_card != DIGI_NONE; }
  int mixer_frequency() override { return get_mixer_frequency(); }

  bool play_stream(int frames_per_buffer, int bits, bool stereo, int rate) override {
    m_stream = play_audio_stream(frames_per_buffer, bits, stereo ? TRUE : FALSE, rate, 255, 128);
    return m_stream != nullptr;
  }

  void* get_stream_buffer() override { return m_stream ? get_audio_stream_buffer(m_stream) : nullptr; }

  void free_stream_buffer() override {
    if (m_stream)
      free_audio_stream_buffer(m_stream);
  }

  void voice_stop() override {
    if (m_stream)
      ::voice_stop(m_stream->voice);
  }

  void voice_start() override {
    if (m_stream)
      ::voice_start(m_stream->voice);
  }

  void rest(int ms) override { ::rest(static_cast<unsigned int>(ms < 0 ? 0 : ms)); }

  void stop_stream() override {
    if (m_stream)
      stop_audio_stream(m_stream);
    m_stream = nullptr;
  }

  void remove_sound() override { ::remove_sound(); }
  void exit() override { allegro_exit(); }

  std::string error_text() override {
    if (!m_saved_error.empty())
      return m_saved_error;
    return allegro_error;
  }

private:
  AUDIOSTREAM* m_stream = nullptr;
  std::string m_saved_error;
};

}  // namespace

std::unique_ptr<audio_device> make_allegro42_device() { return std::make_unique<allegro42_device>(); }

std::string sound_library_text() { return "Allegro " ALLEGRO_VERSION_STR; }

}  // namespace korvane123
