#include "orvane/knowledge/para_summary.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/layout.hpp"

namespace orvane::knowledge {
namespace {

// The next line of `rest` without its "\n" and a "\r" before it; `rest` moves past it.
std::string_view take_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<SummaryTitleCheck> rerender_para_summary(std::string_view default_title,
                                                       const std::vector<nlohmann::json>& items,
                                                       std::string_view current) {
  std::string_view rest = current;
  const std::string_view first = take_line(rest);
  const std::string_view title = first.starts_with("# ") ? first.substr(2) : default_title;
  if (title.size() > para_summary_title_bound) return std::nullopt;
  auto rendered = render_para_summary(title, items);
  if (!rendered) return std::nullopt;
  return SummaryTitleCheck{*rendered == current, std::string(title)};
}

bool has_content_after_first_line(std::string_view text) {
  std::string_view rest = text;
  take_line(rest);
  while (!rest.empty())
    if (!base::text::is_blank(take_line(rest))) return true;
  return false;
}

std::optional<std::string> file_name_str(std::string_view name) {
  if (!base::text::valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

}  // namespace orvane::knowledge
