#include "app/policy.hpp"

#include <cstdlib>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::cli_app {

bool restricted_policy_allows(const char* value) {
  if (value == nullptr) return true;
  std::string_view text(value);
  if (!base::text::valid_utf8(text)) return true;
  text = base::text::trim(text);
  if (text.size() != 4) return true;
  constexpr std::string_view deny = "deny";
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != deny[i]) return true;
  }
  return false;
}

bool restricted_policy_allows() { return restricted_policy_allows(std::getenv("ORVANE_CLI_RESTRICTED_POLICY")); }

}  // namespace orvane::cli_app
