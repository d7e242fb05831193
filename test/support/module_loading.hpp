// Loading a module from bytes through the load path, with its log captured, and reading the
// corpus files of one kind: what the loader tests share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "soundlib/Sndfile.hpp"
#include "support/support.hpp"

namespace korvane_test {

// Keeps each message as "<level> <text>".
struct CapturingLog : Korvane::ILog {
  void AddToLog(Korvane::LogLevel level, const zrk::ustring& text) override {
    messages.push_back(std::to_string(level) + " " + zrk::ustring_bytes(text));
  }
  std::vector<std::string> messages;
};

struct LoadedModule {
  std::unique_ptr<Korvane::CSoundFile> sndFile = std::make_unique<Korvane::CSoundFile>();
  std::unique_ptr<CapturingLog> log = std::make_unique<CapturingLog>();
  bool ok = false;
};

// Without keeping the bytes as a fuzzing seed: for the many cut copies of one fixture.
inline LoadedModule load_module_unkept(const std::vector<std::uint8_t>& bytes,
                                       Korvane::LoadFlags flags = Korvane::LoadCompletely) {
  LoadedModule result;
  result.sndFile->SetCustomLog(result.log.get());
  result.ok = result.sndFile->OpenFromReader(zrk::IO::FileReader(bytes), flags);
  return result;
}

inline LoadedModule load_module(const std::vector<std::uint8_t>& bytes,
                                Korvane::LoadFlags flags = Korvane::LoadCompletely) {
  keep_as_fuzz_seed(bytes);
  return load_module_unkept(bytes, flags);
}

// Reads the bytes with one reader directly (`&CSoundFile::ImportWAV`, ...), for the readers that
// loading a file never picks.
inline LoadedModule import_with(bool (Korvane::CSoundFile::*reader)(zrk::IO::FileReader&, Korvane::LoadFlags),
                                const std::vector<std::uint8_t>& bytes,
                                Korvane::LoadFlags flags = Korvane::LoadCompletely) {
  keep_as_fuzz_seed(bytes);
  LoadedModule result;
  result.sndFile->SetCustomLog(result.log.get());
  zrk::IO::FileReader file(bytes);
  result.ok = ((*result.sndFile).*reader)(file, flags);
  return result;
}

// Loads copies of a file cut after every `step` bytes: each must load or be refused cleanly, and a
// refused one leaves the module empty (the sanitizers watch the reads).
inline void expect_cut_copies_load_cleanly(const std::vector<std::uint8_t>& bytes, std::size_t step) {
  for (std::size_t size = 0; size < bytes.size(); size += step) {
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    const LoadedModule module = load_module_unkept(cut);
    EXPECT_EQ(module.ok, module.sndFile->GetType() != Korvane::ModTypeNone) << "cut after " << size << " bytes";
  }
}

// Name and bytes of every file in a corpus folder whose name ends in `extension`.
inline std::vector<std::pair<std::string, std::vector<std::uint8_t>>> corpus_files(const char* folder,
                                                                                   const std::string& extension) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  for (const auto& entry : std::filesystem::directory_iterator(corpus_dir() / folder)) {
    if (!entry.is_regular_file() || entry.path().extension() != extension)
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace_back(entry.path().filename().string(), std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                                                                   std::istreambuf_iterator<char>()));
  }
  return files;
}

}  // namespace korvane_test
