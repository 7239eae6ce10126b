// Golden files: the help of every command and sub-command (hidden ones included), and
// one full error output per kind of message, compared byte for byte. Run the tests with
// PELLUM_REWRITE_GOLDEN=1 to write them afresh, then review the difference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "harness.hpp"
#include "orvane/cli_tree/parse.hpp"

namespace orvane::cli_tree {
namespace {

namespace fs = std::filesystem;

const fs::path golden_dir = fs::path(PELLUM_SOURCE_DIR) / "cli/tree/tests/golden";

bool rewriting() { return std::getenv("PELLUM_REWRITE_GOLDEN") != nullptr; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Compares `text` with the golden file `name` of `folder`, or rewrites it.
void expect_golden(const fs::path& folder, const std::string& name, const std::string& text) {
  const fs::path path = folder / name;
  if (rewriting()) {
    fs::create_directories(folder);
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << path << " is missing; run with PELLUM_REWRITE_GOLDEN=1";
  EXPECT_EQ(read_file(path), text) << path;
}

// Golden files that no test writes any more are stale.
void expect_no_strays(const fs::path& folder, const std::set<std::string>& names) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (names.contains(name)) continue;
    if (rewriting())
      fs::remove(entry.path());
    else
      ADD_FAILURE() << "stray golden file " << entry.path();
  }
}

void walk(const cli_tree::Command& command, testing::Words chain, std::vector<testing::Words>& out) {
  out.push_back(chain);
  for (const cli_tree::Command& sub : command.subcommands) {
    testing::Words next = chain;
    next.emplace_back(sub.name);
    walk(sub, next, out);
  }
}

TEST(Golden, HelpOfEveryCommand) {
  static const cli_tree::Tree tree = cli_tree::Tree::declared();
  std::vector<testing::Words> chains;
  walk(tree.root(), {}, chains);
  std::set<std::string> names;
  for (const testing::Words& chain : chains) {
    std::string stem = "pellum";
    for (const std::string& name : chain) stem += "." + name;
    for (const std::string flag : {"-h", "--help"}) {
      testing::Words words = chain;
      words.push_back(flag);
      const auto result = cli_tree::parse(testing::line(words));
      ASSERT_FALSE(result.has_value()) << testing::joined(words);
      EXPECT_EQ(result.error().stream, cli_tree::Stream::Out);
      EXPECT_EQ(result.error().status, 0);
      const std::string name = stem + (flag == "-h" ? ".h.txt" : ".help.txt");
      names.insert(name);
      expect_golden(golden_dir / "help", name, result.error().text);
    }
  }
  expect_no_strays(golden_dir / "help", names);
}

struct ErrorCase {
  std::string name;
  testing::Words words;
};

TEST(Golden, OneErrorOutputPerKind) {
  const ErrorCase cases[] = {
      {"unexpected-argument", {"record", "--nosuch"}},
      {"unexpected-surplus-value", {"note", "one", "two"}},
      {"unrecognized-subcommand", {"recrod"}},
      {"missing-required", {"recover-stem"}},
      {"requires-subcommand", {"sensitive", "-v"}},
      {"help-for-missing-subcommand", {"sensitive"}},
      {"value-required", {"record", "--title"}},
      {"invalid-value-reason", {"recover-stem", "in.wav", "--output-dir", "out", "--chunk-secs=-1"}},
      {"invalid-value-possible", {"record", "--mode", "Meeting"}},
      {"unexpected-value-for-flag", {"record", "--call=yes"}},
      {"used-multiple-times", {"record", "--call", "--call"}},
      {"conflict", {"search", "q", "--sync", "--no-sync"}},
      {"invalid-utf8", {"note", "\xff"}},
  };
  std::set<std::string> names;
  for (const ErrorCase& c : cases) {
    const auto result = cli_tree::parse(testing::line(c.words));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().stream, cli_tree::Stream::Err) << c.name;
    EXPECT_EQ(result.error().status, 2) << c.name;
    names.insert(c.name + ".txt");
    expect_golden(golden_dir / "errors", c.name + ".txt", result.error().text);
  }
  expect_no_strays(golden_dir / "errors", names);
}

}  // namespace
}  // namespace orvane::cli_tree
