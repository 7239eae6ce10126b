// The cloud session's keyring item: read, written and removed through the key library.
#include "orvane/desktop_accounts/cloud_account.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/cloud/sync_settings.hpp"
#include "orvane/desktop_accounts/cloud_account_state.hpp"
#include "orvane/desktop_state/keyring_text.hpp"
#include "orvane/keys/keys.hpp"

namespace orvane::desktop_accounts::cloud_account {
namespace {

using cloud::cloud_auth::Session;

constexpr std::string_view log_step = "cloud.keychain";

UserError logged(std::string_view code, std::string detail) {
  UserError error = UserError::make(code, cloud_provider_name, detail);
  error.log(std::string(log_step));
  return error;
}

UserError keyring_refusal(std::string_view step, const keys::KeyError& error) {
  return logged("cloud.keychain_denied", fmt::format("keychain {} {}", step, keys::fault_word(error.fault)));
}

}  // namespace

LoadedSession load_session() {
  auto found = keys::read_item(session_service, session_account);
  if (!found) {
    // A value that is not text reads as no session, as a damaged one does.
    if (found.error().fault == keys::KeyFault::Corrupt) return {};
    return {std::nullopt, keyring_refusal("read", found.error())};
  }
  if (!*found) return {};
  auto session = json::read<Session>(**found);
  if (!session) {
    // The reader's text may quote the value, so only the fact is logged.
    spdlog::info("the stored cloud session is unusable; signed out");
    return {};
  }
  return {std::move(*session), std::nullopt};
}

std::optional<std::string> session_text(const Session& session) { return desktop_state::keyring_text(session); }

std::expected<void, UserError> store_session(const Session& session) {
  const auto text = session_text(session);
  if (!text) return std::unexpected(logged("cloud.sign_in_failed", "encode"));
  if (auto stored = keys::store_item(session_service, session_account, *text); !stored)
    return std::unexpected(keyring_refusal("write", stored.error()));
  return {};
}

std::expected<void, UserError> delete_session() {
  if (auto cleared = keys::clear_item(session_service, session_account); !cleared)
    return std::unexpected(keyring_refusal("delete", cleared.error()));
  return {};
}

void load_stored_session(CloudAccountState& state, bool force) {
  if (attempt_of(state.phase) != nullptr) return;
  if (!std::holds_alternative<phase::NotLoaded>(state.phase) && !force) return;
  LoadedSession loaded = load_session();
  const Session* held = state.session();
  if (held != nullptr && loaded.session && *loaded.session == *held) {
    state.error.reset();
    return;
  }
  if (loaded.session)
    state.replace_phase(phase::SignedIn{std::move(*loaded.session)});
  else
    state.replace_phase(phase::SignedOut{});
  state.error = std::move(loaded.error);
}

void forget_stored_session() {
  // Logged where it is made; signing out here goes on regardless.
  (void)delete_session();
  auto saved = cloud::cloud_sync::change_settings(cloud_folder(), [](auto& settings) {
    settings.enabled = false;
    settings.ai_notes = false;
  });
  if (!saved)
    spdlog::warn("cloud settings not saved after sign-out: {}", saved.error().text());
}

}  // namespace orvane::desktop_accounts::cloud_account
