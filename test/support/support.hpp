// Helpers shared by all test programs.
#pragma once

#include <cstdint>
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

// With KORVANE_FUZZ_SEED_DIR set, writes the bytes of a fixture the tests load into that folder (one
// file per distinct content), so that scripts/fuzz.sh starts the fuzzer from every reader's fixtures.
// Does nothing otherwise.
void keep_as_fuzz_seed(const std::vector<std::uint8_t>& bytes);

// A number from the environment, for the seeded random tables that scripts/fuzz.sh runs over many
// seeds; `fallback` when the variable is unset or empty.
std::uint64_t env_setting(const char* name, std::uint64_t fallback);

// Calls `run` for each seed of a seeded random table: PREFIX_SEEDS seeds (default `count`) from
// PREFIX_FIRST_SEED (default `first`). scripts/fuzz.sh passes the end of its time as
// KORVANE_SEEDS_UNTIL (seconds since the epoch): no seed starts after it, so that a group ends close
// to the time asked however long a seed takes. Prints how many seeds ran, for the script to add up.
void for_each_seed(const char* prefix, std::uint64_t first, std::uint64_t count,
                   const std::function<void(std::uint64_t seed)>& run);

}  // namespace korvane_test
