// Tests of the file loop: the information of each file in a list and the previous/next-file keys,
// which arrive on standard input as in interactive playback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "korvane123/file_loop.hpp"
#include "player_process.hpp"
#include "support/temp_dir.hpp"

namespace korvane123 {
namespace {

class keeping_log : public textout {
public:
  void flush_text() override { kept += zrk::ustring_bytes(take_text()); }
  void cursor_up(std::size_t) override {}
  std::string kept;
};

// Standard input replaced by a pipe holding the given keys, for the length of a test.
class keys_on_stdin {
public:
  explicit keys_on_stdin(const std::string& keys) : m_saved(::dup(0)) {
    int fds[2] = {-1, -1};
    if (::pipe(fds) == 0) {
      EXPECT_EQ(::write(fds[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
      ::close(fds[1]);
      ::dup2(fds[0], 0);
      ::close(fds[0]);
    }
  }
  ~keys_on_stdin() {
    ::dup2(m_saved, 0);
    ::close(m_saved);
  }
  keys_on_stdin(const keys_on_stdin&) = delete;
  keys_on_stdin& operator=(const keys_on_stdin&) = delete;

private:
  int m_saved;
};

class FileLoop : public testing::Test {
protected:
  void SetUp() override {
    const std::vector<std::uint8_t> mod = korvane_test::short_test_mod();
    for (const char* name : {"a.mod", "b.mod", "c.mod"})
      m_settings.filenames.push_back(m_dir.write(name, std::string(mod.begin(), mod.end())).string());
    m_settings.update_interval_ms = m_settings.period_ms = m_settings.buffer_ms = 50;
    m_settings.end_time = 0.05;
  }

  // How often each file's information was written, in list order.
  std::vector<int> run_with_keys(const std::string& keys) {
    keys_on_stdin input(keys);
    m_settings.mode = player_mode::ui;
    keeping_log log;
    void_audio_stream sink;
    player_random generator;
    run_file_loop(m_settings, player_outputs{log, log}, sink, generator);
    std::vector<int> counts;
    for (const char* name : {"Filename...: a.mod\n", "Filename...: b.mod\n", "Filename...: c.mod\n"}) {
      int count = 0;
      for (auto at = log.kept.find(name); at != std::string::npos; at = log.kept.find(name, at + 1))
        ++count;
      counts.push_back(count);
    }
    return counts;
  }

  korvane_test::temp_dir m_dir;
  player_settings m_settings{terminal_facts{}};
};

TEST_F(FileLoop, InformationNamesTheNeighbours) {
  m_settings.mode = player_mode::info;
  keeping_log log;
  void_audio_stream sink;
  player_random generator;
  run_file_loop(m_settings, player_outputs{log, log}, sink, generator);
  EXPECT_NE(log.kept.find("Playlist...: 1/3\nPrev/Next..: '' / ['a.mod'] / 'b.mod'\n"), std::string::npos) << log.kept;
  EXPECT_NE(log.kept.find("Playlist...: 2/3\nPrev/Next..: 'a.mod' / ['b.mod'] / 'c.mod'\n"), std::string::npos);
  EXPECT_NE(log.kept.find("Playlist...: 3/3\nPrev/Next..: 'b.mod' / ['c.mod'] / ''\n"), std::string::npos);
}

TEST_F(FileLoop, FileKeysMoveThroughTheList) {
  EXPECT_EQ(run_with_keys("n"), (std::vector<int>{2, 1, 1})) << "previous on the first file plays it again";
  EXPECT_EQ(run_with_keys("m"), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(run_with_keys("M"), (std::vector<int>{1, 0, 0})) << "ten forward from the first ends the list";
  // One key per file: a and b are skipped, ten back from c stops at a, and the list plays on.
  EXPECT_EQ(run_with_keys("mmN"), (std::vector<int>{2, 2, 2}));
}

TEST_F(FileLoop, QuitKeyLeavesTheLoop) { EXPECT_THROW(run_with_keys("q"), silent_exit_exception); }

}  // namespace
}  // namespace korvane123
