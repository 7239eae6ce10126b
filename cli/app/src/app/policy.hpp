// The restricted assistant policy: ORVANE_CLI_RESTRICTED_POLICY holding "deny" (any
// ASCII case, surrounding white space ignored) narrows what the program loads, shows
// and changes. Read afresh on every call.
#pragma once

#include <string_view>

namespace orvane::cli_app {

// True when the policy leaves commands their full view.
bool restricted_policy_allows();
bool restricted_policy_allows(const char* value);

}  // namespace orvane::cli_app
