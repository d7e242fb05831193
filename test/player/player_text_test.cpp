// End-to-end tests of the built korvane123 program with text that carries control characters: a
// downloaded module (or its file name) must not drive the user's terminal. Every text the player
// shows from a file is written with a visible stand-in for each control character, in every mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "player_process.hpp"
#include "support/gdm_writer.hpp"
#include "support/graoumf_writer.hpp"
#include "support/it_writer.hpp"
#include "support/mod_writer.hpp"
#include "support/temp_dir.hpp"
#include "support/xm_writer.hpp"

namespace korvane_test {
namespace {

// "ESC ] 0 ; PWN BEL" sets a terminal's window title; the first control byte varies.
std::string payload(const std::string& control) { return "A" + control + "]0;PWN\aZ"; }
const std::string stand_in = "\xEF\xBF\xBD";  // U+FFFD in the UTF-8 console
const std::string shown = "A" + stand_in + "]0;PWN" + stand_in + "Z";

// Byte offset of the first control character in UTF-8 output (C0 other than the line feed, DEL,
// and C1 as U+0080-U+009F), or npos.
std::size_t first_control(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F)
      return i;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return i;
  }
  return std::string::npos;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++found;
  return found;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::uint8_t> song_properties_with_artist(const std::string& artist) {
  std::vector<std::uint8_t> block = {'S', 'K', 'R', 'Z', 'A', 'U', 'T', 'H'};
  block.push_back(static_cast<std::uint8_t>(artist.size()));
  block.push_back(0);
  block.insert(block.end(), artist.begin(), artist.end());
  return block;
}

// How a format stores a text: an Amiga character set reads DEL and C1 bytes as printable
// characters, a DOS code page reads C1 bytes so, and UTF-8 passes all of them on.
enum class stored_as { amiga, code_page, utf8 };

struct shown_field {
  std::string label;
  stored_as storage;
};

// One file whose stored texts all hold the payload, and the lines that show them.
struct hostile_file {
  const char* name;
  std::function<std::string(const std::string&)> build;
  std::vector<shown_field> fields;
};

// The fields a module can carry, over the formats whose readers hand them on: Amiga and code page
// 437 titles, a tracker name, an artist stored as UTF-8, a song message (its line feeds stay), the
// instrument names that stand in for a missing message, and a load warning that quotes the file.
const std::vector<hostile_file>& hostile_files() {
  static const std::vector<hostile_file> files = {
      {"title.mod",
       [](const std::string& text) {
         ModFileSpec spec;
         spec.title = text;
         return text_of(build_mod(spec));
       },
       {{"Title......: ", stored_as::amiga}}},
      {"names.xm",
       [](const std::string& text) {
         XmFileSpec spec;
         spec.songName = text;
         spec.trackerName = text;
         spec.patterns.resize(1);
         spec.instruments.resize(1);
         spec.instruments[0].name = text;
         return text_of(build_xm(spec));
       },
       {{"Title......: ", stored_as::code_page},
        {"Tracker....: ", stored_as::code_page},
        {"Message....: ", stored_as::code_page}}},
      {"message.it",
       [](const std::string& text) {
         ItFileSpec spec;
         spec.title = text;
         spec.message = "first " + text + "\rsecond";
         spec.trailer = song_properties_with_artist(text);
         return text_of(build_it(spec));
       },
       {{"Title......: ", stored_as::code_page},
        {"Artist.....: ", stored_as::utf8},
        {"Message....: first ", stored_as::code_page}}},
      {"artist.gdm",
       [](const std::string& text) {
         GdmSpec spec;
         spec.artist = text;
         return text_of(build_gdm(spec));
       },
       {{"Artist.....: ", stored_as::code_page}}},
      {"warning.gt2",
       [](const std::string& text) {
         Gt2Spec spec;
         spec.title = text;
         spec.comment = text;
         spec.chunks.push_back(gt2_pats(4));
         spec.chunks.push_back(gt2_song({0}));
         Gt2Sample2Spec external;
         external.storage = 1;
         external.fileName = text;
         external.length = 100;
         spec.chunks.push_back(gt2_sam2(external));
         return text_of(build_gt2(spec));
       },
       {{"Warnings...: warning: Loading external sample 1 ('", stored_as::utf8},
        {"Title......: ", stored_as::code_page},
        {"Message....: ", stored_as::code_page}}},
  };
  return files;
}

// "A" and each piece followed by "x", and that line as shown: a stand-in for each piece.
std::pair<std::string, std::string> stored_and_shown(std::span<const std::string> pieces) {
  std::pair<std::string, std::string> line = {"A", "A"};
  for (const std::string& piece : pieces) {
    line.first += piece + "x";
    line.second += stand_in + "x";
  }
  return line;
}

class PlayerText : public testing::Test {
protected:
  void SetUp() override {
    if (!std::filesystem::exists(player_binary()))
      GTEST_SKIP() << "the korvane123 program is not built";
  }

  // The UTF-8 console, so that the stand-in and any C1 character show as themselves.
  player_run run(const std::vector<std::string>& args, const char* locale = "C.UTF-8") {
    return run_program(player_binary(), args, m_dir.path(), {std::string("LC_ALL=") + locale});
  }

  temp_dir m_dir;
};

// Each stored field with each kind of control byte, in the information of one run over all files.
TEST_F(PlayerText, InformationShowsEveryFieldWithoutControlCharacters) {
  // C0 bytes, DEL, and C1 as the UTF-8 that formats storing UTF-8 hand on (where a format's 8-bit
  // code page reads DEL or that byte pair as printable characters, the line shows them instead).
  for (const std::string control : {"\x1B", "\x08", "\x7F", "\xC2\x9B"}) {
    SCOPED_TRACE(testing::PrintToString(control));
    std::vector<std::string> args = {"--info", "--message"};
    for (const hostile_file& file : hostile_files()) {
      m_dir.write(file.name, file.build(payload(control)));
      args.push_back(file.name);
    }
    const player_run result = run(args);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(first_control(result.out), std::string::npos) << result.out;
    EXPECT_EQ(first_control(result.err), std::string::npos) << result.err;
    std::map<std::string, std::size_t> expected;  // how often each line shows the stand-ins
    for (const hostile_file& file : hostile_files()) {
      for (const auto& [label, storage] : file.fields) {
        const bool read_as_text =
            (control == "\x7F" && storage == stored_as::amiga) || (control == "\xC2\x9B" && storage != stored_as::utf8);
        expected[label] += read_as_text ? 0 : 1;
      }
    }
    for (const auto& [label, times] : expected)
      EXPECT_EQ(count(result.out, label + shown), times) << label << "\n" << result.out;
    // The message keeps its own line breaks.
    EXPECT_NE(result.out.find("\n           : second\n"), std::string::npos) << result.out;
  }
}

// A line feed is a line break only in the song message: in a title it cannot start a line of its own.
TEST_F(PlayerText, LineFeedOutsideTheMessageShowsAsStandIn) {
  ModFileSpec spec;
  spec.title = "A\nWarnings...";
  m_dir.write("t.mod", text_of(build_mod(spec)));
  const player_run result = run({"--info", "t.mod"});
  EXPECT_NE(result.out.find("Title......: A" + stand_in + "Warnings...\n"), std::string::npos) << result.out;
}

// The file name is the user's, but it may come from a download or a playlist as well: the name
// shows with stand-ins too (the file still opens under its own name) in every mode that prints it.
TEST_F(PlayerText, EveryModeShowsFileNamesAndTitlesWithoutControlCharacters) {
  const std::string name = payload("\x1B") + ".mod";
  const std::string name_shown = shown + ".mod";
  const std::vector<std::uint8_t> mod = short_test_mod(payload("\x1B"));
  m_dir.write(name, text_of(mod));
  m_dir.write("t.mod", text_of(mod));
  struct mode_case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const std::vector<mode_case> cases = {
      {{"--probe", "-v", name}, {"Path.......: " + name_shown + "\n", "Filename...: " + name_shown + "\n"}},
      {{"--info", name, "t.mod"},
       {"Prev/Next..: '' / ['" + name_shown + "'] / 't.mod'\n", "Filename...: " + name_shown + "\n",
        "Title......: " + shown + "\n"}},
      {{"--render", "--output-type", "raw", "--end-time", "0.1", name},
       {"Filename...: " + name_shown + "\n", "Title......: " + shown + "\n"}},
      {{"--batch", "--end-time", "0.1", "-o", "out.raw", name},
       {"Filename...: " + name_shown + "\n", "Title......: " + shown + "\n"}},
  };
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const player_run result = run(c.args);
    const std::string all = result.out + result.err;
    EXPECT_EQ(first_control(all), std::string::npos) << all;
    for (const std::string& line : c.lines)
      EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
  }
  // The quoted file name of an error line.
  const player_run missing = run({"--info", "missing" + payload("\x1B")});
  EXPECT_NE(missing.out.find("error playing 'missing" + shown + "': file open error\n"), std::string::npos)
      << missing.out;
}

// The marks that reorder or hide text: a right-to-left override can show a file's extension
// reversed, an isolate can reorder the rest of the line, a separator breaks it. Each shows as a
// stand-in wherever a text from a file does: a load warning that quotes a GT2's external sample
// name (the information in --info, the error stream of --batch), an IT artist stored as UTF-8, and a
// missing file named by a playlist.
TEST_F(PlayerText, MarksThatReorderOrHideTextShowAsStandIns) {
  const std::string marks[] = {"\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9",
                               "\xE2\x80\x8F", "\xD8\x9C",     "\xE2\x80\x8B", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  const auto [text, text_shown] = stored_and_shown(marks);
  const hostile_file& gt2 = hostile_files()[4];
  const hostile_file& it = hostile_files()[2];
  m_dir.write(gt2.name, gt2.build(text));
  m_dir.write(it.name, it.build(text));
  m_dir.write("list.m3u", "#EXTM3U\nmissing" + text + ".mod\n");
  const std::string warning = "Warnings...: warning: Loading external sample 1 ('" + text_shown + "') failed";

  struct path_case {
    std::vector<std::string> args;
    bool on_error_stream;
    std::string line;
  };
  const path_case cases[] = {
      {{"--info", gt2.name}, false, warning},
      {{"--batch", "--stdout", "--end-time", "0.1", gt2.name}, true, warning},
      {{"--info", it.name}, false, "Artist.....: " + text_shown + "\n"},
      {{"--info", "--playlist", "list.m3u"}, false, "error playing 'missing" + text_shown + ".mod': file open error\n"},
  };
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const player_run result = run(c.args);
    const std::string& shown_text = c.on_error_stream ? result.err : result.out;
    EXPECT_NE(shown_text.find(c.line), std::string::npos) << c.line << "\n" << shown_text;
    for (const std::string& mark : marks) {
      EXPECT_EQ(result.err.find(mark), std::string::npos) << result.err;
      if (!c.on_error_stream) {  // else the standard output carries the audio
        EXPECT_EQ(result.out.find(mark), std::string::npos) << result.out;
      }
    }
  }
}

// Whether the bytes are well-formed UTF-8: shortest forms of Unicode scalar values only.
bool is_valid_utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80                    ? 1
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || i + length > text.size())
      return false;
    std::uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      value = (value << 6) | (next & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// Bytes shaped like UTF-8 that spell no character (UTF-16 surrogates, values above U+10FFFF, overlong
// forms) show as one stand-in each, so what the player prints stays valid UTF-8 for the terminal and
// for a program that reads it. The file name holds such bytes as well, and the file opens by them.
TEST_F(PlayerText, BytesThatSpellNoCharacterShowAsStandIns) {
  const std::string invalid[] = {"\xED\xA0\x80",     "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
                                 "\xF7\xBF\xBF\xBF", "\xC0\xAF",     "\xE0\x80\xAF",     "\xF0\x80\x80\xAF"};
  const auto [text, text_shown] = stored_and_shown(invalid);
  const hostile_file& gt2 = hostile_files()[4];
  const hostile_file& it = hostile_files()[2];
  const std::string gt2_name = "s\xED\xA0\x80.gt2";
  m_dir.write(gt2_name, gt2.build(text));
  m_dir.write(it.name, it.build(text));
  const std::string warning = "Warnings...: warning: Loading external sample 1 ('" + text_shown + "') failed";

  struct path_case {
    std::vector<std::string> args;
    bool on_error_stream;
    std::vector<std::string> lines;
  };
  const path_case cases[] = {
      {{"--info", "--message", gt2_name, it.name},
       false,
       {"Filename...: s" + stand_in + ".gt2\n", warning, "Artist.....: " + text_shown + "\n"}},
      {{"--batch", "--stdout", "--message", "--end-time", "0.1", gt2_name}, true, {warning}},
  };
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const player_run result = run(c.args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string& shown_text = c.on_error_stream ? result.err : result.out;
    for (const std::string& line : c.lines)
      EXPECT_NE(shown_text.find(line), std::string::npos) << line << "\n" << shown_text;
    EXPECT_TRUE(is_valid_utf8(result.err)) << result.err;
    if (!c.on_error_stream) {  // else the standard output carries the audio
      EXPECT_TRUE(is_valid_utf8(result.out)) << result.out;
    }
  }
}

// What the command line gives is as untrusted as a file: a name a shell glob expands can begin with
// "--" and carry an escape sequence, and a script may pass an option value it was handed. Every
// message and line that quotes such a text shows stand-ins: the unknown option (typed, or a file
// name taken for one), a refused driver, a ctl value or key the library refuses, a malformed ctl,
// the verbose settings, and a playlist, an output type and an output file that cannot be used.
TEST_F(PlayerText, CommandLineTextShowsStandIns) {
  // ESC and BEL of a window-title sequence, C1 CSI as UTF-8 (some terminals act on it) and a
  // right-to-left override (it reorders what follows it).
  const std::string text =
      "A\x1B]0;PWN\a\xC2\x9B"
      "2J\xE2\x80\xAEZ";
  const std::string text_shown = "A" + stand_in + "]0;PWN" + stand_in + stand_in + "2J" + stand_in + "Z";
  m_dir.write("t.mod", text_of(short_test_mod()));
  m_dir.write("--" + text + ".mod", text_of(short_test_mod()));

  struct argument_case {
    const char* path;
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const argument_case cases[] = {
      {"unknown option", {"--" + text, "t.mod"}, {"error: unknown option '--" + text_shown + "'\n"}},
      {"file name taken for an option",
       {"--info", "t.mod", "--" + text + ".mod"},
       {"error: unknown option '--" + text_shown + ".mod'\n"}},
      {"driver", {"--batch", "--driver", text, "t.mod"}, {"error: audio driver '" + text_shown + "' not found\n"}},
      {"ctl value",
       {"--info", "--ctl", "play.at_end=" + text, "t.mod"},
       {"error playing 't.mod': unknown song end action:" + text_shown + "\n"}},
      {"ctl key",
       {"--info", "--ctl", text + "!=1", "t.mod"},
       {"error playing 't.mod': unknown ctl: " + text_shown + " := 1\n"}},
      {"malformed ctl",
       {"--ctl", text, "t.mod"},
       {"error: malformed --ctl '" + text_shown + "': expected key=value\n"}},
      {"verbose settings",
       {"--info", "-v", "--device", text, "--ctl", text + "?=" + text, "t.mod"},
       {"Device: " + text_shown + "\n", "Ctls: " + text_shown + "?=" + text_shown + "\n"}},
      {"playlist",
       {"--info", "--playlist", text + ".m3u"},
       {"error: cannot read playlist '" + text_shown + ".m3u': No such file or directory\n"}},
      {"output type",
       {"--render", "--output-type", text, "t.mod"},
       {"error: file format handler '" + text_shown + "' not found\n"}},
      {"output file",
       {"--batch", "-o", "missing/" + text + ".raw", "t.mod"},
       {"error: cannot create output file 'missing/" + text_shown + ".raw'\n"}},
  };
  for (const argument_case& c : cases) {
    SCOPED_TRACE(c.path);
    const player_run result = run(c.args);
    const std::string all = result.out + result.err;
    EXPECT_EQ(first_control(all), std::string::npos) << all;
    EXPECT_EQ(all.find("\xE2\x80\xAE"), std::string::npos) << all;
    for (const std::string& line : c.lines)
      EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
  }
}

// A console in a DOS code page shows the stand-in as "?", the character such consoles have for it.
TEST_F(PlayerText, CodePageConsoleShowsQuestionMarks) {
  m_dir.write("t.mod", text_of(short_test_mod(payload("\x1B"))));
  const player_run result = run({"--info", "t.mod"}, "C");
  EXPECT_NE(result.out.find("Title......: A?]0;PWN?Z\n"), std::string::npos) << result.out;
  EXPECT_EQ(first_control(result.out), std::string::npos) << result.out;
}

}  // namespace
}  // namespace korvane_test
