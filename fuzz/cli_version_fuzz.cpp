// The command-line program's version read from what its `--version` printed (a program
// on the user's PATH, maybe not ours). Properties: no crash; the version is the first
// blank-separated word that, its leading "v"s dropped, is three runs of digits joined by
// dots, and none when no word is; the version read from its own printed form, "v" or
// not, is itself; and two versions read compare as semantic versions do, the same
// exactly when their texts are (the report's "in sync" compares the texts).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_assets/app_context.hpp"
#include "orvane/desktop_setup/cli_version.hpp"

namespace {

namespace cs = orvane::desktop_setup::cli_setup;
namespace da = orvane::desktop_assets;

void check(bool holds) {
  if (!holds) std::abort();
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !blank(text[i])) continue;
    if (i > start) words.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return words;
}

bool version_word(std::string_view word) {
  std::size_t parts = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = word.find('.', start);
    const std::string_view part = word.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    ++parts;
    if (dot == std::string_view::npos) return parts == 3;
    start = dot + 1;
  }
}

std::optional<std::string> expected_version(std::string_view text) {
  for (std::string_view word : words_of(text)) {
    while (word.starts_with('v')) word.remove_prefix(1);
    if (version_word(word)) return std::string(word);
  }
  return std::nullopt;
}

void check_pair(const std::string& a, const std::string& b) {
  const auto x = da::parse_semver(a), y = da::parse_semver(b);
  if (!x || !y) return;
  const auto ab = da::semver_order(*x, *y), ba = da::semver_order(*y, *x);
  check(!(ab < 0 && ba < 0) && !(ab > 0 && ba > 0));
  check((ab == 0) == (ba == 0) && (ab == 0) == (cs::strip_v(a) == cs::strip_v(b)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> read;
  for (const std::string& text : {std::string(output), orvane::base::text::to_valid_utf8(output)}) {
    const auto version = cs::parse_version(text);
    check(version == expected_version(text));
    if (!version) continue;
    for (const std::string& printed : {*version, "pellum v" + *version + "\n", "vv" + *version + " (" + *version + ")"})
      check(cs::parse_version(printed) == version);
    read.push_back(*version);
  }
  // A second version to compare with: the one the output's second half holds.
  if (const auto later = cs::parse_version(output.substr(size / 2))) read.push_back(*later);
  for (const std::string& a : read)
    for (const std::string& b : read) check_pair(a, b);
  for (const std::string& a : read)
    for (const char* known : {"0.30.6", "1.0.0", "v0.30.6"}) check_pair(a, cs::strip_v(known));
  return 0;
}
