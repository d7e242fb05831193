// Entry of the player's test program. Besides running the tests it doubles as the small helper
// program that the sound-card test starts under a virtual display: "--allegro-helper" opens the
// real sound-card sink and plays a second of a tone through it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "korvane123/allegro_stream.hpp"
#include "zrk/console/console_encoding.hpp"

namespace {

int play_tone_through_sound_card() {
  try {
    korvane123::player_settings settings{korvane123::terminal_facts{}};
    korvane123::textout_ostream log(std::cerr);
    korvane123::allegro42_stream_raii sink(settings, log);
    constexpr std::size_t frames = 1024;
    std::vector<std::int16_t> left(frames), right(frames);
    std::vector<std::int16_t*> buffers{left.data(), right.data()};
    std::size_t position = 0;
    for (int block = 0; block < 44; ++block) {
      for (std::size_t i = 0; i < frames; ++i, ++position) {
        const double phase = 2.0 * 3.141592653589793 * 440.0 * static_cast<double>(position) / 44100.0;
        left[i] = right[i] = static_cast<std::int16_t>(std::lround(12000.0 * std::sin(phase)));
      }
      sink.write_int16(buffers, frames);
    }
    // Let the device play what it holds before the stream is stopped.
    sink.wait_ms(200);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "error: " << zrk::get_exception_text(e) << std::endl;
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--allegro-helper")
    return play_tone_through_sound_card();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
