// The OpenAI-compatible summary key's rows: set, clear and status. The key lives in the
// keyring and the in-memory key store only, never in the settings file or the process
// environment (a key the user exported is read, never changed).
#pragma once

#include "orvane/desktop_dispatch/rows.hpp"

namespace orvane::desktop::provider_keys {

// The provider's name in the keyring's refusals.
inline constexpr std::string_view openai_compatible_provider = "OpenAI-compatible";

// cmd_set_openai_compatible_api_key, cmd_clear_openai_compatible_api_key,
// cmd_openai_compatible_secret_status: each answers the key status as a value tree.
void bind_provider_key_rows(desktop_dispatch::Rows& rows);

}  // namespace orvane::desktop::provider_keys
