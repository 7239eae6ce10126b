// Gathering the fixtures of a run: every "*.json" of a folder in path order, or the
// nine built into the program; each read and then checked for what reading cannot
// see (versions, blank names, times in order, references that exist).
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "orvane/copilot_eval/error.hpp"
#include "orvane/copilot_eval/fixture.hpp"

namespace orvane::copilot_eval {

// The fixture format this build replays.
inline constexpr std::uint32_t suite_version = 1;

struct BuiltinFixture {
  std::string_view path;  // the file name: "long_monologue.json"
  std::string_view text;
};

// The built-in suite, in its fixed order (embedded at build time).
std::span<const BuiltinFixture> builtin_fixtures();

std::expected<void, EvalError> validate_fixture(const EvalFixture& fixture);
// `name` is the file path or the built-in file name, shown by a reading failure.
std::expected<EvalFixture, EvalError> parse_fixture(const std::filesystem::path& name, std::string_view text);
// The first file that cannot be read or is invalid ends loading.
std::expected<std::vector<EvalFixture>, EvalError> load_fixtures_dir(const std::filesystem::path& dir);
// The built-in suite parsed in order; the first failure ends loading.
std::expected<std::vector<EvalFixture>, EvalError> load_builtin_fixtures();

}  // namespace orvane::copilot_eval
