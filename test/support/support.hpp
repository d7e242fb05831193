// Helpers shared by all test programs.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace korvane_test {

// The read-only folder of real and damaged modules beside the repository.
std::filesystem::path corpus_dir();
bool corpus_available();
// Calls `visit` with the bytes of every regular file in a folder of the corpus, inside a trace that
// names the file; returns how many files it visited.
int for_each_corpus_file(const char* folder, const std::function<void(const std::vector<char>& bytes)>& visit);

} // namespace korvane_test
