// Checks of a PARA person's "summary.md" before a rewrite: whether it is exactly what our
// renderer writes for the items under its own title (so it may be regenerated without
// losing a user's edits), and whether anything stands below its first line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvane::knowledge {

// Titles longer than this are not ours to re-render.
inline constexpr std::size_t para_summary_title_bound = 512;

struct SummaryTitleCheck {
  bool unchanged = false;  // the current text is the rendering, byte for byte
  std::string title;
};

// The title is the first line's rest after "# " (its "\r\n" or "\n" dropped), else
// `default_title`. Nothing when the title passes 512 bytes or the rendering fails.
std::optional<SummaryTitleCheck> rerender_para_summary(std::string_view default_title,
                                                       const std::vector<nlohmann::json>& items,
                                                       std::string_view current);

// Some line after the first holds more than Unicode white space.
bool has_content_after_first_line(std::string_view text);

// The name as text; nothing when it is not UTF-8.
std::optional<std::string> file_name_str(std::string_view name);

}  // namespace orvane::knowledge
