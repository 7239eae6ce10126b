// The signed-in hosted-service session in the user's keyring: one item, service
// "Pellum Cloud Session" (behind the build's prefix) and account "session", holding the
// core sign-in's `Session` as compact JSON. No keyring, or a locked one, is a refusal
// with a keyring remedy; the session never goes to a file, a log line, a reply or an
// error's detail.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/cloud/cloud_auth.hpp"

namespace orvane::desktop_accounts::cloud_account {

inline constexpr std::string_view session_service = "Pellum Cloud Session";
inline constexpr std::string_view session_account = "session";
inline constexpr std::string_view cloud_provider_name = "Pellum Cloud";

// What reading the item found: a session, or signed out; `error` when the keyring
// refused (the account state carries it, logged under "cloud.keychain").
struct LoadedSession {
  std::optional<cloud::cloud_auth::Session> session;
  std::optional<UserError> error;
};

// A missing item, or a value that does not read as `Session` (in the text's rules:
// keys in text order, a repeated key, anything after the object) is signed out,
// without an error.
LoadedSession load_session();

// Compact JSON in table order; none when a text of the session is not UTF-8 (it would
// not read back as it was).
std::optional<std::string> session_text(const cloud::cloud_auth::Session& session);

// "cloud.sign_in_failed" (detail "encode") when it cannot be written as it is,
// "cloud.keychain_denied" (detail "keychain write <fault>") when the keyring refuses.
std::expected<void, UserError> store_session(const cloud::cloud_auth::Session& session);

// At sign-out; a keyring that refuses is "cloud.keychain_denied" ("keychain delete <fault>").
std::expected<void, UserError> delete_session();

struct CloudAccountState;

// Reads the item into the record (the caller holds the account lock) when no sign-in
// attempt is in progress and either nothing was read since start-up or `force` is
// set. The very session already held changes nothing but clears `error`.
void load_stored_session(CloudAccountState& state, bool force);

// Deletes the item (a refusal is only logged) and turns sync and AI notes off in the
// cloud settings; the other choices stay.
void forget_stored_session();

}  // namespace orvane::desktop_accounts::cloud_account
