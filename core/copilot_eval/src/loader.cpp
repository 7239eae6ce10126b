#include "orvane/copilot_eval/loader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "orvane/base/io_error.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"

namespace orvane::copilot_eval {

namespace {

using base::text::is_blank;

std::expected<void, EvalError> invalid(const EvalFixture& f, std::string message) {
  return std::unexpected(EvalError::invalid_fixture(f.id, std::move(message)));
}

std::expected<void, EvalError> validate_utterances(const EvalFixture& f) {
  std::set<std::uint64_t> seen;
  for (const FixtureUtterance& u : f.transcript) {
    if (!seen.insert(u.utterance_sequence).second)
      return invalid(f, fmt::format("duplicate utterance_sequence {}", u.utterance_sequence));
    if (u.duration_ms == 0 || is_blank(u.final_text))
      return invalid(f, fmt::format("utterance {} needs non-empty text and duration", u.utterance_sequence));
    const std::uint64_t end = u.duration_ms > UINT64_MAX - u.offset_ms ? UINT64_MAX : u.offset_ms + u.duration_ms;
    std::uint64_t after = u.offset_ms;
    for (const FixturePartial& p : u.partials) {
      if (p.at_ms <= after || p.at_ms >= end || is_blank(p.text))
        return invalid(
            f, fmt::format("utterance {} partial times must increase inside the utterance", u.utterance_sequence));
      after = p.at_ms;
    }
  }
  return {};
}

}  // namespace

std::expected<void, EvalError> validate_fixture(const EvalFixture& f) {
  if (f.schema_version != suite_version)
    return invalid(f,
                   fmt::format("schema_version {} does not match suite version {}", f.schema_version, suite_version));
  if (is_blank(f.id) || is_blank(f.goal)) return invalid(f, "id and goal must be non-empty");
  if (f.transcript.empty()) return invalid(f, "transcript must contain at least one final");
  if (auto ok = validate_utterances(f); !ok) return ok;
  for (const OpportunityLabel& o : f.labels.opportunities)
    if (is_blank(o.id) || o.end_ms < o.start_ms || o.match_any.empty())
      return invalid(f, fmt::format("opportunity '{}' needs an ordered range and match_any terms", o.id));
  for (const NoOpportunityRange& r : f.labels.no_opportunity_ranges)
    if (is_blank(r.id) || r.end_ms < r.start_ms)
      return invalid(f, fmt::format("no-opportunity range '{}' is invalid", r.id));
  for (const MockRule& rule : f.mock_script)
    if (rule.first_token_ms && rule.completion_ms < *rule.first_token_ms)
      return invalid(f, "mock completion_ms must be at or after first_token_ms");
  std::uint64_t previous = 1;
  for (const FixtureFeedback& fb : f.feedback) {
    if (fb.after_nudge < previous) return invalid(f, "feedback after_nudge values must be non-zero and ordered");
    previous = fb.after_nudge;
  }
  for (const std::uint64_t seq : f.labels.topic_shift_utterances)
    if (std::none_of(f.transcript.begin(), f.transcript.end(),
                     [seq](const FixtureUtterance& u) { return u.utterance_sequence == seq; }))
      return invalid(f, fmt::format("topic-shift utterance {} is absent from transcript", seq));
  return {};
}

std::expected<EvalFixture, EvalError> parse_fixture(const std::filesystem::path& name, std::string_view text) {
  auto fixture = read_fixture(text);
  if (!fixture) return std::unexpected(EvalError::parse_fixture(name, fixture.error().text()));
  if (auto ok = validate_fixture(*fixture); !ok) return std::unexpected(std::move(ok.error()));
  return std::move(*fixture);
}

std::expected<std::vector<EvalFixture>, EvalError> load_fixtures_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(EvalError::read_fixture(dir, IoError::from_error_code(ec).text()));
  std::vector<std::filesystem::path> paths;
  // An entry that cannot be listed is skipped; a failing step ends the listing with
  // what it has found.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".json") paths.push_back(it->path());
  // path's operator< compares component by component, names byte by byte.
  std::sort(paths.begin(), paths.end());
  if (paths.empty()) return std::unexpected(EvalError::empty_fixture_directory(dir));
  std::vector<EvalFixture> fixtures;
  fixtures.reserve(paths.size());
  for (const auto& path : paths) {
    auto text = base::util::read_file(path);
    if (!text) return std::unexpected(EvalError::read_fixture(path, text.error().text()));
    if (!base::text::valid_utf8(*text))
      return std::unexpected(EvalError::read_fixture(path, "stream did not contain valid UTF-8"));
    auto fixture = parse_fixture(path, *text);
    if (!fixture) return std::unexpected(std::move(fixture.error()));
    fixtures.push_back(std::move(*fixture));
  }
  return fixtures;
}

std::expected<std::vector<EvalFixture>, EvalError> load_builtin_fixtures() {
  std::vector<EvalFixture> fixtures;
  for (const BuiltinFixture& builtin : builtin_fixtures()) {
    auto fixture = parse_fixture(std::filesystem::path(builtin.path), builtin.text);
    if (!fixture) return std::unexpected(std::move(fixture.error()));
    fixtures.push_back(std::move(*fixture));
  }
  return fixtures;
}

}  // namespace orvane::copilot_eval
