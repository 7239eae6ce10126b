// Row tables for the command tree: an accepted row is a command line and the record it
// becomes, as compact JSON; a refused row is a command line and the lines of the error
// it gets.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace orvane::cli_tree::testing {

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

// Defined once, in harness.cpp: the parse result holds every record, and handling it in
// each test file cost seconds of compiling apiece.
void expect_accepted(const std::vector<Accept>& rows);
void expect_refused(const std::vector<Refuse>& rows);

}  // namespace orvane::cli_tree::testing
