// Google tokens in the keyring, behind a per-account cache of the last read.
#include "orvane/desktop/google_calendar_tokens.hpp"

#include <map>
#include <mutex>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop/tray_calendar.hpp"
#include "orvane/keys/keys.hpp"
#include "keyring_text.hpp"

namespace orvane::desktop::google_calendar {
namespace {

using Outcome = std::expected<std::optional<Tokens>, std::string>;

struct Cache {
  std::mutex mutex;
  std::map<std::string, Outcome, std::less<>> reads;
};

Cache& cache() {
  static Cache c;
  return c;
}

void remember(std::string_view account_id, Outcome outcome) {
  Cache& c = cache();
  const std::lock_guard lock(c.mutex);
  c.reads.insert_or_assign(std::string(account_id), std::move(outcome));
}

Outcome read_from_keyring(std::string_view account_id) {
  auto found = keys::read_item(token_service, account_id);
  if (!found) {
    if (found.error().fault == keys::KeyFault::Corrupt) return std::unexpected(std::string(invalid_credentials));
    return std::unexpected(std::string(main::google_keyring_problem));
  }
  if (!*found) return std::optional<Tokens>();
  auto tokens = json::read<Tokens>(**found);
  if (!tokens) return std::unexpected(std::string(invalid_credentials));
  return std::optional<Tokens>(std::move(*tokens));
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

std::expected<void, std::string> store_tokens(std::string_view account_id, const Tokens& tokens) {
  const auto text = keyring_text(tokens);
  if (!text) return std::unexpected(std::string(save_failed));
  auto stored = keys::store_item(token_service, account_id, *text);
  if (!stored) {
    if (stored.error().fault == keys::KeyFault::Invalid) return std::unexpected(std::string(save_failed));
    return std::unexpected(std::string(keyring_save_refused));
  }
  remember(account_id, std::optional<Tokens>(tokens));
  return {};
}

std::expected<std::optional<Tokens>, std::string> load_tokens(std::string_view account_id) {
  {
    Cache& c = cache();
    const std::lock_guard lock(c.mutex);
    if (auto at = c.reads.find(account_id); at != c.reads.end()) return at->second;
  }
  Outcome outcome = read_from_keyring(account_id);
  remember(account_id, outcome);
  return outcome;
}

std::expected<void, std::string> delete_tokens(std::string_view account_id) {
  {
    Cache& c = cache();
    const std::lock_guard lock(c.mutex);
    if (auto at = c.reads.find(account_id); at != c.reads.end()) c.reads.erase(at);
  }
  if (auto cleared = keys::clear_item(token_service, account_id); !cleared)
    return std::unexpected(std::string(main::google_keyring_problem));
  return {};
}

void invalidate_token_cache() {
  Cache& c = cache();
  const std::lock_guard lock(c.mutex);
  c.reads.clear();
}

}  // namespace orvane::desktop::google_calendar
