// Corpus checks shared by the loader tests of the rarer formats: every corpus file with one
// extension loads as the expected module type and makes a sound.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/module_loading.hpp"
#include "support/render_check.hpp"

namespace korvane_test {

// Returns the number of files checked; the caller skips its test when that is 0.
inline int expect_corpus_files_play(const std::string& extension, Korvane::ModuleType type) {
  int files = 0;
  for (const auto& [name, bytes] : corpus_files("music", extension)) {
    SCOPED_TRACE(name);
    const LoadedModule loaded = load_module(bytes);
    EXPECT_TRUE(loaded.ok);
    if (!loaded.ok)
      continue;
    EXPECT_EQ(loaded.sndFile->GetType(), type);
    EXPECT_TRUE(renders_sound(*loaded.sndFile));
    files++;
  }
  return files;
}

}  // namespace korvane_test
