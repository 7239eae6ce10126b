// The OpenAI-compatible summary key's rows and the voice key's: set, clear and status.
// Keys live in the keyring and the in-memory key store only, never in the settings file
// or the process environment (a key the user exported is read, never changed).
#pragma once

#include <memory>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_accounts::provider_keys {

// cmd_set_openai_compatible_api_key, cmd_clear_openai_compatible_api_key,
// cmd_openai_compatible_secret_status, cmd_set_voice_api_key, cmd_clear_voice_api_key,
// cmd_voice_secret_status: each answers a key status, read from the settings given.
void bind_provider_key_rows(desktop_dispatch::Rows& rows, std::shared_ptr<const desktop_state::Settings> settings);

}  // namespace orvane::desktop_accounts::provider_keys
