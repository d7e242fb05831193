// The corpus check the readers' tests share: each real file of its kind loads as the given type and
// makes a sound.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "support/module_loading.hpp"
#include "support/render_check.hpp"
#include "support/support.hpp"

namespace korvane_test {

inline void expect_corpus_files_load_and_play(std::initializer_list<const char*> extensions, const std::string& type) {
  if (!corpus_available())
    GTEST_SKIP() << "no corpus";
  int files = 0;
  for (const char* extension : extensions) {
    for (const auto& [name, bytes] : corpus_files("music", extension)) {
      SCOPED_TRACE(name);
      const LoadedModule module = load_module(bytes);
      ASSERT_TRUE(module.ok);
      EXPECT_EQ(module.sndFile->m_modFormat.type, type);
      EXPECT_TRUE(renders_sound(*module.sndFile));
      files++;
    }
  }
  EXPECT_GT(files, 0);
}

} // namespace korvane_test
