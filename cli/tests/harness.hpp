// Row tables for the command tree: an accepted row is a command line and the record it
// becomes, as compact JSON; a refused row is a command line and the lines of the error
// it gets.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "cli_json.hpp"
#include "tree/parse.hpp"

namespace orvane::cli::testing {

using Words = std::vector<std::string>;

inline Words line(const Words& words) {
  Words args{"pellum"};
  args.insert(args.end(), words.begin(), words.end());
  return args;
}

inline std::string joined(const Words& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

struct Accept {
  Words words;
  std::string command;  // the expected `command` of the record, as sparse JSON
  bool full = false;    // compare every field, defaults included
};

struct Refuse {
  Words words;
  std::string error;       // the first line, after "error: "
  std::string detail = {};  // a line under it (without its indent), if any
  std::string tip = {};     // the tip (without "tip: "), if any
};

inline void expect_accepted(const std::vector<Accept>& rows) {
  for (const Accept& row : rows) {
    SCOPED_TRACE(joined(row.words));
    const auto cli = tree::parse(line(row.words));
    ASSERT_TRUE(cli.has_value()) << cli.error().text;
    EXPECT_EQ(to_json(*cli, !row.full)["command"].dump(), nlohmann::ordered_json::parse(row.command).dump());
  }
}

inline void expect_refused(const std::vector<Refuse>& rows) {
  for (const Refuse& row : rows) {
    SCOPED_TRACE(joined(row.words));
    const auto cli = tree::parse(line(row.words));
    ASSERT_FALSE(cli.has_value()) << to_json(*cli).dump();
    const tree::Exit& exit = cli.error();
    EXPECT_EQ(exit.stream, tree::Stream::Err);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.text.substr(0, exit.text.find('\n')), "error: " + row.error) << exit.text;
    if (!row.detail.empty()) {
      EXPECT_NE(exit.text.find("\n  " + row.detail + "\n"), std::string::npos) << exit.text;
    }
    if (!row.tip.empty()) {
      EXPECT_NE(exit.text.find("\n  tip: " + row.tip + "\n"), std::string::npos) << exit.text;
    } else {
      EXPECT_EQ(exit.text.find("tip:"), std::string::npos) << exit.text;
    }
  }
}

}  // namespace orvane::cli::testing
