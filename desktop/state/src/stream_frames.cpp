// A provider's error as a stream frame.
#include "orvane/desktop_state/stream_frames.hpp"

#include "orvane/base/json/record.hpp"
#include "orvane/base/text/ascii.hpp"

namespace orvane::desktop_state::commands {

bool error_payload(std::string_view line) {
  constexpr std::string_view prefix = "data:";
  line = base::text::trim(line);
  if (line.size() <= 4 || !line.starts_with(prefix)) return false;
  const std::string_view rest = base::text::trim(line.substr(prefix.size()));
  if (rest.empty() || rest == "[DONE]") return false;
  const auto value = json::parse_value(rest);
  if (!value || !value->is_object()) return false;
  const auto error = value->find("error");
  return error != value->end() && !error->is_null();
}

}  // namespace orvane::desktop_state::commands
