// A program built against an installed copy of the library (through pkg-config alone): it opens a
// small module from memory, renders from it, and catches the library's exception for data that is
// no module. Given a folder, it leaves the module and its frames (without dither) there, for the C
// program to compare with.
#include <libkorvane/libkorvane.hpp>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A four-channel "M.K." module: one sample of a square wave and one note on row 0.
std::vector<std::uint8_t> tiny_module() {
  std::vector<std::uint8_t> file(1084, 0);
  const std::uint16_t words = 256;
  file[20 + 22] = words >> 8;
  file[20 + 23] = words & 0xFF;
  file[20 + 25] = 64;  // volume
  for (int s = 0; s < 31; ++s)
    file[20 + s * 30 + 29] = 1;  // no loop
  file[950] = 1;                 // song length
  file[951] = 127;
  file[1080] = 'M';
  file[1081] = '.';
  file[1082] = 'K';
  file[1083] = '.';
  std::vector<std::uint8_t> pattern(64 * 4 * 4, 0);
  pattern[0] = 0x01;  // period 428 (C-2), sample 1
  pattern[1] = 0xAC;
  pattern[2] = 0x10;
  file.insert(file.end(), pattern.begin(), pattern.end());
  for (int i = 0; i < words * 2; ++i)
    file.push_back((i / 16) % 2 ? 0x40 : 0xC0);
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  std::ostringstream log;
  try {
    const std::vector<std::uint8_t> zeros(64, 0);
    korvane::module junk(zeros, log);
    std::cout << "junk opened\n";
    return 1;
  } catch (const korvane::exception& e) {
    std::cout << "junk refused: " << e.what() << "\n";
  }

  const std::vector<std::uint8_t> file = tiny_module();
  korvane::module mod(file, log);
  std::vector<std::int16_t> buffer(4410 * 2);
  const std::size_t frames = mod.read_interleaved_stereo(44100, 4410, buffer.data());
  std::cout << "library " << korvane::get_string("library_version") << ", type " << mod.get_metadata("type")
            << ", rendered " << frames << " frames\n";
  if (argc > 1) {
    const std::string folder = argv[1];
    std::ofstream(folder + "/tiny.mod", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    korvane::module plain(file, log, {{"dither", "0"}});
    const std::size_t count = plain.read_interleaved_stereo(44100, 4410, buffer.data());
    std::ofstream(folder + "/cpp_frames.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(count * 4));
  }
  return frames <= 4410 && korvane::get_library_version() == 0x00070000 ? 0 : 1;
}
