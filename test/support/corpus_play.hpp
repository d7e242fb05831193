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
  EXPECT_GT(detail::play_corpus_files(extensions, &type), 0);
}

}  // namespace korvane_test
