// Webhook ids and signing secrets: one 0600 file per webhook in the automations
// directory, or an environment variable the webhook names. A secret file is created
// whole or not at all and never replaced once it holds a secret, so a crash or a
// second caller can never leave a webhook with an empty or a changed secret.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "orvane/base/util/files.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/config/live_sections.hpp"
#include "orvane/events_automations/automation_error.hpp"

namespace orvane::events_automations {

// A secret file larger than this is refused rather than read.
inline constexpr std::size_t secret_read_cap = 4096;

// `automations` in the data directory.
std::filesystem::path automations_dir();

// 1 to 64 bytes of ASCII letters, digits, "_" and "-".
bool valid_webhook_id(std::string_view id);

// `<dir>/<id>.secret`, or "invalid webhook id {}".
std::expected<std::filesystem::path, AutomationError> secret_path(const std::filesystem::path& dir,
                                                                  std::string_view id);

// The environment variable's value unchanged when `secret_env` is set, else the
// trimmed secret file. Errors are the sentences shown to the user.
std::expected<std::string, AutomationError> secret_for(const std::filesystem::path& dir,
                                                       const config::WebhookConfig& webhook);

// The webhook's secret, made ("pwk_" and 64 hex digits) when it has none yet.
std::expected<std::string, AutomationError> ensure_secret(const std::filesystem::path& dir, std::string_view id);

// A secret made for a webhook not saved yet: its file stays locked while `held` lives,
// so `sweep_secrets` passes it over until the webhook is saved. A secret that was
// there already comes with nothing held.
struct SecretClaim {
  std::string secret;
  base::util::UniqueFd held;
};
std::expected<SecretClaim, AutomationError> claim_secret(const std::filesystem::path& dir, std::string_view id);

// Removes what a writer that died left in `dir`: a staging sibling (".tmp" and six
// letters or digits) and a secret file of no webhook `configured_ids` names (asked once
// the unclaimed ones are held; none keeps every secret). A file a live writer holds is
// passed over.
void sweep_secrets(const std::filesystem::path& dir,
                   const std::function<std::optional<std::set<std::string>>()>& configured_ids);

// Deletes the secret file; an invalid id or a missing file is not an error.
void remove_secret(const std::filesystem::path& dir, std::string_view id);

// "wh_" and 8 hex digits, unlike every configured id; "no randomness available".
std::expected<std::string, AutomationError> new_webhook_id(std::span<const config::WebhookConfig> webhooks);

// Creates `dir` with its parents and makes it 0700; "cannot create {}: {}".
std::expected<void, AutomationError> ensure_private_dir(const std::filesystem::path& dir);

// The points a test may hook: "secret.staged", once the sibling is made and locked;
// "secret.before_publish", once a new secret is written to its sibling and before it is
// moved to its name, where a second writer can win; "secret.published", once it is at
// its name. Writers of webhooks reach "webhook.before_save" once the secret is there
// (or, removing one, just before the settings are saved without it), "webhook.saved"
// once the settings name a new webhook and "webhook.removed" once they no longer name a
// removed one, whose secret is still there.
struct SecretSeamTag;
using SecretSeam = base::util::Seam<SecretSeamTag>;

// Lowercase hexadecimal, two digits a byte.
std::string hex_lower(std::span<const std::byte> bytes);

}  // namespace orvane::events_automations
