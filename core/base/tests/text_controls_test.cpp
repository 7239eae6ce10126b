// Outside text on a terminal: shown with its controls escaped, and quoted for a shell so
// that the suggested command shows no control and still names the same bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/base/text/controls.hpp"
#include "orvane/base/text/shell.hpp"

namespace orvane::base::text {
namespace {

TEST(TextControls, EscapesWhatATerminalWouldActOn) {
  EXPECT_EQ(escape_controls("plain words, caf\u00e9 \u2014 \u65e5\u672c"), "plain words, caf\u00e9 \u2014 \u65e5\u672c");
  EXPECT_EQ(escape_controls("a\x1b[2Jb\n\t\r\x7f"), "a\\x1B[2Jb\\n\\t\\r\\x7F");
  EXPECT_EQ(escape_controls("\u009b31m"), "\\u{9B}31m");
  EXPECT_EQ(escape_controls("evil\u202Egpj.exe \u2066x\u2069 \u200F"), "evil\\u{202E}gpj.exe \\u{2066}x\\u{2069} \\u{200F}");
  EXPECT_EQ(escape_controls("x\xffy"), "x\\xFFy");
  EXPECT_EQ(escape_controls(escape_controls("a\x1b]0;t\x07")), escape_controls("a\x1b]0;t\x07"));
  EXPECT_EQ(escape_controls_but_lines("one\x1b[2J\n\ttwo\r\n"), "one\\x1B[2J\n\ttwo\\r\n");
}

// Every word comes back from bash as the bytes it was, and the quoted form is one a
// terminal shows as it is.
TEST(TextControls, AShellQuotedWordNamesItsBytesAndShowsNoControl) {
  const std::vector<std::string> words = {
      "/home/ana/meetings/2026-03-16-budget.md",
      "it's here",
      "with \\ backslash and $HOME and `cmd` and \"quotes\"",
      "caf\u00e9 \u65e5\u672c",
      "title\x1b]0;owned\x07.md",
      "line\nbreak\rreturn\ttab",
      "caf\xe9.md",
      "\xff\xfe",
      "evil\u202Egpj.md",
      "c1\u009b31m",
      "both ' and \x1b and \\",
      "\x1b" "a",  // an escape before a hex digit
  };
  const auto dir = std::filesystem::temp_directory_path() / ("controls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream script(dir / "words.sh", std::ios::binary);
    for (const std::string& word : words) {
      const std::string quoted = shell_quote(word);
      EXPECT_EQ(escape_controls(quoted), quoted) << quoted;
      script << "printf '%s\\0' " << quoted << "\n";
    }
  }
  const std::string command = "bash " + (dir / "words.sh").string() + " > " + (dir / "out").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream read(dir / "out", std::ios::binary);
  std::stringstream all;
  all << read.rdbuf();
  std::vector<std::string> back;
  std::string item;
  for (char c : all.str()) {
    if (c == '\0') {
      back.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  std::filesystem::remove_all(dir);
  EXPECT_EQ(back, words);
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote("a\x1b" "b"), "$'a\\x1bb'");
}

}  // namespace
}  // namespace orvane::base::text
