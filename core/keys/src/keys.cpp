#include "orvane/keys/keys.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>

#include "orvane/base/error.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/platform/secret_service.hpp"

namespace orvane::keys {
namespace {

namespace secret = platform::secret_service;

std::atomic<secret::SecretStore*> override_store{nullptr};

// Written once at start-up before any other thread reads it.
std::string prefix_cell;
std::atomic<bool> prefix_set{false};

secret::SecretStore& store() {
  if (secret::SecretStore* chosen = override_store.load()) return *chosen;
  return secret::system_secret_store();
}

// A variable's item under the build's prefix: the released program and `pellum` (no
// prefix) share their items, and a development build keeps its own.
struct VariableRef {
  std::string value;
  secret::SecretRef ref() const { return {schema_name, variable_attribute, value}; }
};
VariableRef ref_of(std::string_view variable) { return {std::string(service_prefix()) + std::string(variable)}; }

KeyError error_of(const secret::SecretError& error) {
  switch (error.fault) {
    case secret::SecretFault::Denied: return {KeyFault::Denied, error.detail};
    case secret::SecretFault::Corrupt: return {KeyFault::Corrupt, error.detail};
    case secret::SecretFault::Unavailable: break;
  }
  return {KeyFault::Unavailable, error.detail};
}

std::expected<void, KeyError> check_name(std::string_view variable) {
  if (valid_variable_name(variable)) return {};
  return std::unexpected(KeyError{KeyFault::Invalid, "not a key variable name"});
}

std::expected<std::string, KeyError> checked_item(std::string_view service, std::string_view account) {
  auto value = item_value(service, account);
  if (!value) return std::unexpected(KeyError{KeyFault::Invalid, "not a keyring item name"});
  return std::move(*value);
}

}  // namespace

std::string_view KeyError::code() const {
  switch (fault) {
    case KeyFault::Denied: return "summary.key_denied";
    case KeyFault::Corrupt: return "summary.key_corrupt";
    case KeyFault::Invalid: return "summary.key_missing";
    case KeyFault::Unavailable: break;
  }
  return "summary.key_unavailable";
}

std::string KeyError::message(std::optional<std::string_view> provider) const {
  if (fault == KeyFault::Invalid) return "Paste an API key first.";
  return UserError::make(code(), provider, detail).message;
}

bool valid_variable_name(std::string_view variable) {
  if (variable.empty() || variable.size() > 128) return false;
  if (variable.front() >= '0' && variable.front() <= '9') return false;
  for (const char c : variable) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::optional<std::string_view> usable_key(std::string_view key) {
  // A key goes into HTTP headers: text without control characters, or nothing.
  if (!base::text::valid_utf8(key)) return std::nullopt;
  const std::string_view trimmed = base::text::trim_white_space(key);
  if (trimmed.empty() || trimmed.size() > max_key_bytes || !control_free(trimmed)) return std::nullopt;
  return trimmed;
}

bool control_free(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == 127) return false;
    // U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return false;
  }
  return true;
}

std::expected<std::optional<std::string>, KeyError> read_stored_key(std::string_view variable,
                                                                    std::chrono::milliseconds limit) {
  if (auto named = check_name(variable); !named) return std::unexpected(std::move(named.error()));
  auto found = store().lookup(ref_of(variable).ref(), limit);
  if (!found) {
    // The detail is the service's own words, never the key.
    spdlog::debug("stored key {} unreadable: {}", variable, found.error().detail);
    return std::unexpected(error_of(found.error()));
  }
  return std::move(*found);
}

std::expected<void, KeyError> store_key(std::string_view variable, std::string_view key) {
  if (auto named = check_name(variable); !named) return std::unexpected(std::move(named.error()));
  const auto usable = usable_key(key);
  if (!usable) return std::unexpected(KeyError{KeyFault::Invalid, "the key is blank, too long or not text"});
  const std::string label = "Pellum key " + std::string(variable);
  if (auto stored = store().store(ref_of(variable).ref(), label, *usable); !stored)
    return std::unexpected(error_of(stored.error()));
  return {};
}

std::expected<void, KeyError> clear_key(std::string_view variable) {
  if (auto named = check_name(variable); !named) return std::unexpected(std::move(named.error()));
  if (auto cleared = store().clear(ref_of(variable).ref()); !cleared) return std::unexpected(error_of(cleared.error()));
  return {};
}

void set_service_prefix(std::string prefix) {
  prefix_cell = std::move(prefix);
  prefix_set.store(true, std::memory_order_release);
}

std::string_view service_prefix() {
  if (!prefix_set.load(std::memory_order_acquire)) return {};
  return prefix_cell;
}

std::string scoped_service(std::string_view service) {
  std::string out(service_prefix());
  out += service;
  return out;
}

std::optional<std::string> item_value(std::string_view service, std::string_view account) {
  if (service.empty() || account.empty() || service.find('#') != std::string_view::npos) return std::nullopt;
  if (!base::text::valid_utf8(service) || !base::text::valid_utf8(account)) return std::nullopt;
  return scoped_service(service) + "#" + std::string(account);
}

std::expected<std::optional<std::string>, KeyError> read_item(std::string_view service, std::string_view account,
                                                              std::chrono::milliseconds limit) {
  auto value = checked_item(service, account);
  if (!value) return std::unexpected(std::move(value.error()));
  auto found = store().lookup({item_schema, item_attribute, *value}, limit);
  if (!found) {
    spdlog::debug("keyring item {} unreadable: {}", *value, found.error().detail);
    return std::unexpected(error_of(found.error()));
  }
  return std::move(*found);
}

std::expected<void, KeyError> store_item(std::string_view service, std::string_view account, std::string_view value) {
  auto name = checked_item(service, account);
  if (!name) return std::unexpected(std::move(name.error()));
  if (value.empty() || !base::text::valid_utf8(value))
    return std::unexpected(KeyError{KeyFault::Invalid, "the value is empty or not text"});
  const std::string label = fmt::format("{} ({})", scoped_service(service), account);
  if (auto stored = store().store({item_schema, item_attribute, *name}, label, value); !stored)
    return std::unexpected(error_of(stored.error()));
  return {};
}

std::expected<void, KeyError> clear_item(std::string_view service, std::string_view account) {
  auto name = checked_item(service, account);
  if (!name) return std::unexpected(std::move(name.error()));
  if (auto cleared = store().clear({item_schema, item_attribute, *name}); !cleared)
    return std::unexpected(error_of(cleared.error()));
  return {};
}

std::string_view fault_word(KeyFault fault) {
  switch (fault) {
    case KeyFault::Denied: return "denied";
    case KeyFault::Corrupt: return "corrupt";
    case KeyFault::Invalid: return "invalid";
    case KeyFault::Unavailable: break;
  }
  return "unavailable";
}

ScopedSecretStore::ScopedSecretStore(platform::secret_service::SecretStore& store)
    : previous_(override_store.exchange(&store)) {}

ScopedSecretStore::~ScopedSecretStore() { override_store.store(previous_); }

}  // namespace orvane::keys
