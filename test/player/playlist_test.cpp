// Tests of playlist reading (plain and extended M3U, PLS) and its place on the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvane123/command_line.hpp"
#include "korvane123/playlist.hpp"
#include "support/temp_dir.hpp"

namespace korvane123 {
namespace {

// A fresh settings object starts with no files, so the result holds only what read_playlist
// appended from this one playlist; the dummy log takes any messages and discards them.
std::vector<std::string> read_list(const std::filesystem::path& playlist) {
  player_settings settings(terminal_facts{});
  textout_dummy log;
  read_playlist(settings, playlist.string(), log);
  return settings.filenames;
}

// Only a forward slash ends the folder part: the result keeps everything up to and including the
// last slash, and a name with no slash gives an empty folder.
TEST(Playlist, DirectoryOfThePlaylist) {
  EXPECT_EQ(playlist_directory("lists/a.m3u"), "lists/");
  EXPECT_EQ(playlist_directory("/music/lists/a.pls"), "/music/lists/");
  EXPECT_EQ(playlist_directory("a.m3u"), "");
  EXPECT_EQ(playlist_directory("lists\\a.m3u"), "");  // a backslash is part of the name here
}

// Each row is written to lists/a.m3u in a fresh temporary folder, so a relative entry such as
// "b.mod" is expected as that folder's path plus "/lists/b.mod". Entries outside the relative
// column are compared exactly as they stand.
TEST(Playlist, EntriesByKind) {
  struct case_row {
    const char* what;
    std::string content;
    std::vector<std::string> relative;  // entries that get the playlist's folder in front
    std::vector<std::string> as_is;     // entries taken as they stand, listed after the others
  };
  // In the PLS row, "File2" has no "=" and yields nothing, while "File3=a=b.mod" keeps everything
  // after the first "=". The Title, NumberOfEntries and Version lines add no entries.
  const std::vector<case_row> cases = {
      {"extended M3U skips comments", "#EXTM3U\n#EXTINF:1,x\nb.mod\n", {"b.mod"}, {}},
      {"plain M3U keeps every line", "#EXTINF:1,x\nb.mod", {"#EXTINF:1,x", "b.mod"}, {}},
      {"header only counts on the first line", "b.mod\n#EXTM3U\n", {"b.mod", "#EXTM3U"}, {}},
      {"CR LF and empty lines", "#EXTM3U\r\n\r\nb.mod\r\nc d.mod \r\n", {"b.mod", "c d.mod "}, {}},
      {"absolute entry unchanged", "#EXTM3U\n/music/b.mod\n", {}, {"/music/b.mod"}},
      {"backslash is no separator", "sub\\b.mod\nC:\\x.mod\n", {"sub\\b.mod", "C:\\x.mod"}, {}},
      {"PLS entries",
       "[playlist]\nNumberOfEntries=2\nFile1=song.mod\nTitle1=Song\nFile2\nFile3=a=b.mod\nVersion=2\n",
       {},
       {"song.mod", "a=b.mod"}},
      {"byte-order mark hides the header", "\xEF\xBB\xBF[playlist]\nFile1=song.mod\n", {}, {}},
      {"entries that are not UTF-8 keep their bytes", "caf\xE9.mod\n[playlist]\n", {"caf\xE9.mod", "[playlist]"}, {}},
      {"PLS entries that are not UTF-8 too", "[playlist]\nFile1=caf\xE9.mod\n", {}, {"caf\xE9.mod"}},
  };
  for (const case_row& row : cases) {
    korvane_test::temp_dir dir;
    const auto playlist = dir.write("lists/a.m3u", row.content);
    const std::vector<std::string> entries = read_list(playlist);
    std::vector<std::string> expected;
    for (const std::string& entry : row.relative)
      expected.push_back((dir / "lists").string() + "/" + entry);
    expected.insert(expected.end(), row.as_is.begin(), row.as_is.end());
    // The mark's bytes come before "[playlist]", so the first line is not a PLS header and the
    // file reads as plain M3U with two relative entries. Only the second entry is compared,
    // because the first still holds the mark's bytes.
    if (std::string(row.what) == "byte-order mark hides the header") {
      ASSERT_EQ(entries.size(), 2u) << row.what;  // the mark's line and the PLS line are plain entries
      EXPECT_EQ(entries[1], (dir / "lists").string() + "/File1=song.mod");
      continue;
    }
    EXPECT_EQ(entries, expected) << row.what;
  }
}

// The message quotes the path and then adds the system's reason. The settings list must stay empty
// after the throw, so a failed read adds no entries.
TEST(Playlist, UnreadablePlaylistIsACommandLineErrorNamingIt) {
  korvane_test::temp_dir dir;
  const std::string missing = (dir / "missing.m3u").string();
  const std::pair<std::string, std::string> cases[] = {
      {missing, "cannot read playlist '" + missing + "': No such file or directory"},
      {dir.path().string(), "cannot read playlist '" + dir.path().string() + "': Is a directory"},
  };
  // Both a missing file and a directory must throw args_error_exception; reaching ADD_FAILURE
  // means no exception was thrown.
  for (const auto& [path, message] : cases) {
    player_settings settings(terminal_facts{});
    textout_dummy log;
    try {
      read_playlist(settings, path, log);
      ADD_FAILURE() << "no error for " << path;
    } catch (const args_error_exception& e) {
      EXPECT_EQ(zrk::ustring_bytes(e.message()), message);
    }
    EXPECT_TRUE(settings.filenames.empty());
  }
}

// The playlist's entries are spliced in at the position of --playlist, between a.mod and d.mod.
// Being PLS entries, b.mod and c.mod stay unchanged, with no folder in front.
TEST(Playlist, EntriesGoWhereTheOptionStands) {
  korvane_test::temp_dir dir;
  const auto playlist = dir.write("p.pls", "[playlist]\nFile1=b.mod\nFile2=c.mod\n");
  textout_dummy log;
  const std::vector<zrk::ustring> args = {"korvane123", "a.mod", "--playlist",
                                          zrk::string_to_ustring(playlist.string()), "d.mod"};
  const player_settings settings = parse_command_line(args, log, player_settings(terminal_facts{}));
  EXPECT_EQ(settings.filenames, (std::vector<std::string>{"a.mod", "b.mod", "c.mod", "d.mod"}));
}

}  // namespace
}  // namespace korvane123
