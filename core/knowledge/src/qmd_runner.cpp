#include "orvane/knowledge/qmd_runner.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/storage/bounded_child.hpp"

namespace orvane::knowledge {

namespace bc = storage::bounded_child;

namespace {

QmdRunError limit_error(QmdRunError::Kind kind) { return QmdRunError{kind, IoErrorKind::Other, {}}; }

}  // namespace

std::string QmdRunError::text() const {
  switch (kind) {
    case Kind::deadline: return "QMD command exceeded the registry operation deadline";
    case Kind::stdout_budget: return fmt::format("QMD command {} resource budget exceeded", "stdout");
    case Kind::stderr_budget: return fmt::format("QMD command {} resource budget exceeded", "stderr");
    case Kind::execution: break;
  }
  return detail;
}

std::expected<QmdOutput, QmdRunError> SystemQmdRunner::run_until(std::span<const std::string> arguments,
                                                                 QmdDeadline deadline) const {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return std::unexpected(limit_error(QmdRunError::Kind::deadline));
  bc::BoundedCommand command(program);
  command.args(arguments);
  command.working_directory = "/";
  // One byte more than the budget is kept, so a tail that long proves the budget broken.
  bc::ChildLimits limits{qmd_stderr_budget + 1, std::chrono::duration_cast<std::chrono::nanoseconds>(left)};
  auto ran = std::move(command).run(nullptr, bc::StdoutPolicy::Capture{qmd_stdout_budget}, limits, false);
  if (!ran) {
    const std::string text = ran.error().text();
    if (text.find("stdout resource budget exceeded") != std::string::npos)
      return std::unexpected(limit_error(QmdRunError::Kind::stdout_budget));
    return std::unexpected(QmdRunError{QmdRunError::Kind::execution, ran.error().kind(), text});
  }
  if (ran->timed_out) return std::unexpected(limit_error(QmdRunError::Kind::deadline));
  if (ran->stderr_bytes.size() > qmd_stderr_budget) return std::unexpected(limit_error(QmdRunError::Kind::stderr_budget));
  return QmdOutput{base::text::to_valid_utf8(ran->stdout_bytes), ran->status == 0};
}

std::expected<QmdOutput, KnowledgeError> run_qmd_registry_command(QmdRegistryBudget& budget,
                                                                  std::vector<std::string> arguments) {
  if (std::chrono::steady_clock::now() >= budget.deadline)
    return knowledge_error(limit_error(QmdRunError::Kind::deadline).text());
  if (budget.commands >= qmd_command_budget) return knowledge_error("QMD registry command budget exceeded");
  ++budget.commands;
  auto ran = budget.runner.run_until(arguments, budget.deadline);
  if (!ran) return knowledge_error(ran.error().text());
  if (ran->success) budget.registry_reached = true;
  return std::move(*ran);
}

namespace {

std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trim(std::string_view s) { return base::text::trim(s); }

// "Collections (N):", N decimal with an optional '+'.
std::optional<std::uint64_t> header_count(std::string_view t) {
  constexpr std::string_view head = "Collections (", tail = "):";
  if (!t.starts_with(head) || !t.ends_with(tail) || t.size() <= head.size() + tail.size()) return std::nullopt;
  std::string_view digits = t.substr(head.size(), t.size() - head.size() - tail.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::uint64_t{~0ull};  // too large: over budget
  return n;
}

bool is_detail(std::string_view t) {
  static constexpr std::string_view keys[] = {"Pattern:", "Ignore:", "Files:", "Updated:", "Index:", "Description:"};
  return t == "[excluded]" || std::any_of(std::begin(keys), std::end(keys), [&](auto k) { return t.starts_with(k); });
}

}  // namespace

std::expected<std::vector<std::string>, KnowledgeError> parse_qmd_collection_list(std::string_view output) {
  const auto malformed = [] { return knowledge_error("QMD registry list output was malformed"); };
  const auto over = [] { return knowledge_error("QMD registry collection budget exceeded"); };
  constexpr std::string_view hint = "Run 'qmd collection add .' to create one.";
  std::optional<std::uint64_t> count;
  bool not_found = false, hint_seen = false;
  std::vector<std::string> names;
  for (std::string_view line : output_lines(output)) {
    const std::string_view t = trim(line);
    if (t.empty()) continue;
    if (auto n = header_count(t)) {
      if (count) return malformed();
      if (*n > qmd_collection_budget) return over();
      count = *n;
    } else if (line == "No collections" || line == "No collections found." ||
               line == "No collections found. Run 'qmd collection add .' to create one.") {
      if (count) return malformed();
      count = 0;
      not_found = line != "No collections";
      hint_seen = line.size() > std::string_view("No collections found.").size();
    } else if (line == hint) {
      if (!not_found || hint_seen) return malformed();
      hint_seen = true;
    } else if (!is_space(line.front()) && t.find(" (qmd://") != std::string_view::npos) {
      const auto at = t.find(" (qmd://");
      const std::string_view name = trim(t.substr(0, at));
      if (!count || not_found || name.empty() || t.find(')', at + 8) == std::string_view::npos) return malformed();
      if (names.size() >= qmd_collection_budget) return over();
      names.emplace_back(name);
    } else if (is_space(line.front()) && is_detail(t)) {
      if (!count || *count == 0) return malformed();
    } else {
      return malformed();
    }
  }
  if (!count || names.size() != *count || hint_seen != not_found) return malformed();
  return names;
}

std::optional<std::string> parse_qmd_collection_path(std::string_view output) {
  std::optional<std::string> path;
  int found = 0;
  for (std::string_view line : output_lines(output)) {
    std::string_view t = line;
    while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
    if (!t.starts_with("Path:")) continue;
    ++found;
    path = std::string(trim(t.substr(5)));
  }
  if (found != 1 || path->empty() || path->front() != '/') return std::nullopt;
  return path;
}

}  // namespace orvane::knowledge
