// The Google client in force and the keyring items behind it, with the cache of each
// item's last outcome and the settings generation that invalidates its failures.
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"

#include <atomic>
#include <cstdlib>
#include <map>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/google_calendar_state.hpp"
#include "orvane/desktop_calendar/tray_calendar.hpp"
#include "orvane/desktop_state/keyring_text.hpp"
#include "orvane/keys/keys.hpp"

#ifndef PELLUM_GOOGLE_BUILT_IN_CLIENT_ID
#define PELLUM_GOOGLE_BUILT_IN_CLIENT_ID ""
#endif
#ifndef PELLUM_GOOGLE_BUILT_IN_CLIENT_SECRET
#define PELLUM_GOOGLE_BUILT_IN_CLIENT_SECRET ""
#endif

namespace orvane::desktop_calendar::google_calendar {
namespace {

using ItemOutcome = std::expected<std::string, CalendarError>;
using CacheKey = std::pair<std::string, std::string>;  // client key, account

struct TokenCache {
  std::mutex mutex;
  std::map<CacheKey, ItemOutcome> entries;
  std::uint64_t purged_at = 0;
};

TokenCache& token_cache() {
  static TokenCache cache;
  return cache;
}

std::atomic<std::uint64_t> generation{0};

const BuiltInClient build_client{PELLUM_GOOGLE_BUILT_IN_CLIENT_ID, PELLUM_GOOGLE_BUILT_IN_CLIENT_SECRET};
const BuiltInClient* client_in_force = &build_client;

// The variable's text, trimmed; empty when unset or not UTF-8.
std::string env_text(std::string_view name, bool trimmed) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !base::text::valid_utf8(value)) return {};
  return std::string(trimmed ? base::text::trim(value) : std::string_view(value));
}

// Under the cache lock: a generation that moved drops the remembered failures.
void purge_failures_locked(TokenCache& cache, std::uint64_t now_at) {
  if (cache.purged_at == now_at) return;
  std::erase_if(cache.entries, [](const auto& entry) { return !entry.second.has_value(); });
  cache.purged_at = now_at;
}

template <class Pred>
void forget_locked(TokenCache& cache, Pred pred) {
  std::erase_if(cache.entries, [&](const auto& entry) { return pred(entry.first.second); });
}

ItemOutcome read_from_keyring(std::string_view account) {
  auto found = keys::read_item(token_service, account);
  if (found && *found) return std::move(**found);
  // The library refuses text that is not UTF-8; what that item held decides the words.
  if (!found && found.error().fault == keys::KeyFault::Corrupt)
    return std::unexpected(
        CalendarError::Fixed{account == client_registration ? invalid_client_credentials : invalid_credentials});
  return std::unexpected(CalendarError::Fixed{main::google_keyring_problem});
}

std::expected<config::Config, CalendarError> load_settings(const desktop_state::Settings& settings,
                                                          std::string_view refusal) {
  auto loaded = settings.load_strict();
  if (!loaded) return std::unexpected(CalendarError::Fixed{refusal});
  return std::move(*loaded);
}

}  // namespace

const json::Record<Tokens>& Tokens::json_record() {
  static const json::Record<Tokens> r{"Tokens",
                                      {
                                          json::required("access_token", &Tokens::access_token),
                                          json::required("refresh_token", &Tokens::refresh_token),
                                          json::required("expires_at", &Tokens::expires_at),
                                          json::optional_defaulted("client_id", &Tokens::client_id),
                                      }};
  return r;
}

std::string_view client_source_name(ClientSource source) {
  switch (source) {
    case ClientSource::Environment:
      return "Environment";
    case ClientSource::Saved:
      return "Saved";
    case ClientSource::Bundled:
      break;
  }
  return "Bundled";
}

const BuiltInClient& built_in_client() { return *client_in_force; }

ScopedBuiltInClient::ScopedBuiltInClient(BuiltInClient client)
    : client_(std::move(client)), previous_(client_in_force) {
  client_in_force = &client_;
}

ScopedBuiltInClient::~ScopedBuiltInClient() { client_in_force = previous_; }

bool valid_client_id(std::string_view client_id) {
  if (client_id.size() > max_client_id_bytes || !client_id.ends_with(client_id_suffix)) return false;
  const std::string_view project = client_id.substr(0, client_id.size() - client_id_suffix.size());
  if (project.empty()) return false;
  for (char c : project) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!word) return false;
  }
  return true;
}

namespace {

// `saved` is asked only when the environment names no client: with one there, the
// settings are not read at all, so a file that does not load is not kept aside and
// logged again at every token read.
template <class SavedId>
std::expected<std::pair<std::string, ClientSource>, CalendarError> choose_client_id(const SavedId& saved) {
  std::pair<std::string, ClientSource> chosen{env_text(client_id_variable, true), ClientSource::Environment};
  if (chosen.first.empty()) chosen = {std::string(base::text::trim(saved())), ClientSource::Saved};
  if (chosen.first.empty())
    chosen = {std::string(base::text::trim(built_in_client().client_id)), ClientSource::Bundled};
  if (chosen.first.empty()) return std::unexpected(CalendarError::Fixed{no_client});
  if (!valid_client_id(chosen.first)) return std::unexpected(CalendarError::Fixed{invalid_client_id});
  return chosen;
}

}  // namespace

std::expected<std::pair<std::string, ClientSource>, CalendarError> resolve_client_id(
    const desktop_state::Settings& settings) {
  return choose_client_id([&] { return settings.load().calendar.google_client_id; });
}

std::expected<std::pair<std::string, ClientSource>, CalendarError> resolve_client_id(
    const config::CalendarConfig& calendar) {
  return choose_client_id([&]() -> const std::string& { return calendar.google_client_id; });
}

std::expected<GoogleOAuthClient, CalendarError> resolve_oauth_client(const desktop_state::Settings& settings) {
  auto id = resolve_client_id(settings);
  if (!id) return std::unexpected(std::move(id.error()));
  GoogleOAuthClient client{std::move(id->first), std::nullopt, id->second};
  switch (client.source) {
    case ClientSource::Environment:
      // Never the built-in secret: it belongs to the built-in identifier alone.
      if (std::string secret = env_text(client_secret_variable, false); !secret.empty())
        client.client_secret = std::move(secret);
      break;
    case ClientSource::Saved: {
      auto secret = read_keychain_item(settings, client_registration);
      if (!secret) return std::unexpected(std::move(secret.error()));
      if (!secret->empty()) client.client_secret = std::move(*secret);
      break;
    }
    case ClientSource::Bundled:
      if (!built_in_client().client_secret.empty()) client.client_secret = built_in_client().client_secret;
      break;
  }
  return client;
}

std::expected<std::string, CalendarError> token_cache_key(const desktop_state::Settings& settings) {
  auto id = resolve_client_id(settings);
  if (!id) return std::unexpected(std::move(id.error()));
  return std::string(client_source_name(id->second)) + ":" + id->first;
}

std::expected<std::string, CalendarError> read_keychain_item(const desktop_state::Settings& settings,
                                                             std::string_view account) {
  auto key = token_cache_key(settings);
  if (!key) return std::unexpected(std::move(key.error()));
  TokenCache& cache = token_cache();
  const std::lock_guard lock(cache.mutex);
  purge_failures_locked(cache, settings_generation());
  CacheKey at{std::move(*key), std::string(account)};
  if (auto found = cache.entries.find(at); found != cache.entries.end()) return found->second;
  ItemOutcome outcome = read_from_keyring(account);
  cache.entries.insert_or_assign(std::move(at), outcome);
  return outcome;
}

std::expected<Tokens, CalendarError> read_tokens(const desktop_state::Settings& settings, std::string_view account_id) {
  auto text = read_keychain_item(settings, account_id);
  if (!text) return std::unexpected(std::move(text.error()));
  auto tokens = json::read<Tokens>(*text);
  if (!tokens) return std::unexpected(CalendarError::Fixed{invalid_credentials});
  return std::move(*tokens);
}

std::expected<void, CalendarError> save_tokens(const desktop_state::Settings& settings, std::string_view account_id,
                                               const Tokens& tokens) {
  const auto text = desktop_state::keyring_text(tokens);
  if (!text) return std::unexpected(CalendarError::Fixed{save_failed});
  auto key = token_cache_key(settings);
  if (!key) return std::unexpected(std::move(key.error()));
  TokenCache& cache = token_cache();
  const std::lock_guard lock(cache.mutex);
  ItemOutcome outcome = *text;
  if (auto stored = keys::store_item(token_service, account_id, *text); !stored)
    outcome = std::unexpected(
        CalendarError::Fixed{stored.error().fault == keys::KeyFault::Invalid ? save_failed : keyring_save_refused});
  cache.entries.insert_or_assign(CacheKey{std::move(*key), std::string(account_id)}, outcome);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return {};
}

std::expected<void, CalendarError> delete_tokens(std::string_view account_id) {
  TokenCache& cache = token_cache();
  const std::lock_guard lock(cache.mutex);
  forget_locked(cache, [&](const std::string& account) { return account == account_id; });
  if (!keys::clear_item(token_service, account_id))
    return std::unexpected(CalendarError::Fixed{account_keyring_failed});
  return {};
}

std::expected<void, CalendarError> save_oauth_client(const desktop_state::Settings& settings,
                                                     std::string_view client_id,
                                                     std::optional<std::string_view> client_secret) {
  const std::string trimmed(base::text::trim(client_id));
  if (!valid_client_id(trimmed)) return std::unexpected(CalendarError::Fixed{enter_client_id});
  const std::lock_guard held(settings_lock());
  {
    // A file that does not load strictly is refused: saving over it would replace the
    // user's settings with the defaults.
    auto config = load_settings(settings, settings_save_failed);
    if (!config) return std::unexpected(std::move(config.error()));
    TokenCache& cache = token_cache();
    const std::lock_guard lock(cache.mutex);
    forget_locked(cache, [](const std::string& account) { return account == client_registration; });
    if (trimmed != config->calendar.google_client_id) {
      if (!config->calendar.google_accounts.empty())
        return std::unexpected(CalendarError::Fixed{disconnect_accounts_first});
      // Another client's secret never pairs with this identifier.
      if (!client_secret) (void)keys::clear_item(token_service, client_registration);
    }
    if (client_secret) {
      if (client_secret->empty())
        (void)keys::clear_item(token_service, client_registration);
      else if (!keys::store_item(token_service, client_registration, *client_secret))
        return std::unexpected(CalendarError::Fixed{client_keyring_failed});
    }
    config->calendar.google_client_id = trimmed;
    if (!config->save_to(settings.path()))
      return std::unexpected(CalendarError::Fixed{settings_save_failed});
  }
  bump_settings_generation();
  return {};
}

std::uint64_t settings_generation() { return generation.load(std::memory_order_acquire); }

std::mutex& settings_lock() {
  static std::mutex lock;
  return lock;
}

void bump_settings_generation() {
  const std::uint64_t now_at = generation.fetch_add(1, std::memory_order_acq_rel) + 1;
  {
    TokenCache& cache = token_cache();
    const std::lock_guard lock(cache.mutex);
    purge_failures_locked(cache, now_at);
  }
  // Nothing read under the old settings counts as fresh: the next read asks Google.
  auto locked = lock_feed_state();
  locked.state.attempted_at.reset();
  locked.state.failures = 0;
  locked.state.checked_at.reset();
}

void invalidate_cache() {
  const std::lock_guard settings(settings_lock());
  bump_settings_generation();
}

void drop_cached_failures() {
  TokenCache& cache = token_cache();
  const std::lock_guard lock(cache.mutex);
  std::erase_if(cache.entries, [](const auto& entry) { return !entry.second.has_value(); });
}

}  // namespace orvane::desktop_calendar::google_calendar
