// Helpers shared by all test programs.
#pragma once

#include <filesystem>

namespace korvane_test {

// The read-only folder of real and damaged modules beside the repository.
std::filesystem::path corpus_dir();
bool corpus_available();

} // namespace korvane_test
