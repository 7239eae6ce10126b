// The cloud summary providers' keys over the key library, the in-memory key store and
// one failure cache.
#include "orvane/desktop_main/summary_providers.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "orvane/base/path_variables.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/keys/keys.hpp"

namespace orvane::desktop_main::summary_providers {
namespace {

struct FailureCache {
  std::mutex mutex;
  std::map<std::string, KeyFailure, std::less<>> failures;
};

FailureCache& cache() {
  static FailureCache failures;
  return failures;
}

// The launch environment's value when it is text and not blank, exactly as set.
std::optional<std::string> launch_value(std::string_view variable) {
  auto value = base::named_variable(variable);
  if (!value || base::text::trim_white_space(*value).empty()) return std::nullopt;
  return value;
}

std::optional<std::string> key_at_hand(const summarize::ProviderKeySlot& slot) {
  if (auto value = launch_value(slot.variable)) return value;
  auto kept = summarize::stored_key(slot.variable);
  if (kept && !base::text::trim_white_space(*kept).empty()) return kept;
  return std::nullopt;
}

KeyFailure failure_of(keys::KeyFault fault) {
  switch (fault) {
    case keys::KeyFault::Denied: return KeyFailure::Denied;
    case keys::KeyFault::Corrupt: return KeyFailure::Corrupt;
    case keys::KeyFault::Unavailable:
    case keys::KeyFault::Invalid: break;
  }
  return KeyFailure::Unavailable;
}

// The item's text as a key: a trailing line end is not part of it; nothing left is no
// key; a control character left inside (a NUL, a tab) cannot go into a header.
std::expected<std::string, KeyFailure> stored_text(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return std::unexpected(KeyFailure::Missing);
  if (!base::text::valid_utf8(text) || !keys::control_free(text)) return std::unexpected(KeyFailure::Corrupt);
  return text;
}

std::expected<std::string, KeyFailure> read_item(const summarize::ProviderKeySlot& slot) {
  auto found = keys::read_stored_key(slot.variable);
  if (!found) return std::unexpected(failure_of(found.error().fault));
  if (!*found) return std::unexpected(KeyFailure::Missing);
  return stored_text(std::move(**found));
}

}  // namespace

std::string_view key_failure_message(KeyFailure failure) {
  switch (failure) {
    case KeyFailure::Missing: return "No saved key was found in the system keyring.";
    case KeyFailure::Denied: return "Pellum wasn’t allowed to read this key from the system keyring.";
    case KeyFailure::Corrupt: return "Pellum couldn’t read the saved key’s data. Replace the saved key.";
    case KeyFailure::Unavailable: break;
  }
  return "The system keyring is unavailable right now. Try again.";
}

std::string_view key_failure_code(KeyFailure failure) {
  switch (failure) {
    case KeyFailure::Missing: return "summary.key_missing";
    case KeyFailure::Denied: return "summary.key_denied";
    case KeyFailure::Corrupt: return "summary.key_corrupt";
    case KeyFailure::Unavailable: break;
  }
  return "summary.key_unavailable";
}

std::expected<summarize::ProviderKeySlot, ProviderError> provider_key_slot(std::string_view provider) {
  const summarize::ProviderKeySlot* slot = summarize::provider_key_slot(provider);
  if (slot == nullptr) return std::unexpected(ProviderError::UnknownProvider{});
  return *slot;
}

ProviderKeyLookup resolve_provider_key(std::string_view provider) {
  using Kind = ProviderKeyLookup::Kind;
  const summarize::ProviderKeySlot* slot = summarize::provider_key_slot(provider);
  if (slot == nullptr) return {Kind::Failed, {}, KeyFailure::Unavailable};
  if (auto key = key_at_hand(*slot)) return {Kind::Found, std::move(*key), {}};
  {
    auto& failures = cache();
    const std::lock_guard lock(failures.mutex);
    if (const auto at = failures.failures.find(provider); at != failures.failures.end())
      return {Kind::Failed, {}, at->second};
  }
  // No lock is held while the keyring answers.
  auto read = read_item(*slot);
  if (read) {
    summarize::set_stored_key(slot->variable, *read);
    return {Kind::Found, std::move(*read), {}};
  }
  if (read.error() == KeyFailure::Missing) return {Kind::NotConfigured, {}, {}};
  auto& failures = cache();
  const std::lock_guard lock(failures.mutex);
  failures.failures.insert_or_assign(std::string(provider), read.error());
  return {Kind::Failed, {}, read.error()};
}

std::expected<std::optional<std::string>, ProviderError> provider_api_key(std::string_view provider) {
  if (summarize::provider_key_slot(provider) == nullptr) return std::unexpected(ProviderError::UnknownProvider{});
  ProviderKeyLookup found = resolve_provider_key(provider);
  switch (found.kind) {
    case ProviderKeyLookup::Kind::Found: return std::optional<std::string>(std::move(found.key));
    case ProviderKeyLookup::Kind::NotConfigured: return std::optional<std::string>();
    case ProviderKeyLookup::Kind::Failed: break;
  }
  return std::unexpected(ProviderError::KeyUnreadable{found.failure});
}

std::optional<KeyFailure> cached_key_failure(std::string_view provider) {
  const summarize::ProviderKeySlot* slot = summarize::provider_key_slot(provider);
  if (slot == nullptr || key_at_hand(*slot)) return std::nullopt;
  auto& failures = cache();
  const std::lock_guard lock(failures.mutex);
  if (const auto at = failures.failures.find(provider); at != failures.failures.end()) return at->second;
  return std::nullopt;
}

void forget_key_failure(std::string_view provider) {
  auto& failures = cache();
  const std::lock_guard lock(failures.mutex);
  if (const auto at = failures.failures.find(provider); at != failures.failures.end()) failures.failures.erase(at);
}

std::expected<void, ProviderError> save_provider_key(std::string_view provider, std::string_view key) {
  auto slot = provider_key_slot(provider);
  if (!slot) return std::unexpected(std::move(slot.error()));
  const auto usable = keys::usable_key(key);
  if (!usable) return std::unexpected(ProviderError::UnusableKey{});
  if (!keys::store_key(slot->variable, *usable))
    return std::unexpected(ProviderError::KeyNotSaved{});
  summarize::set_stored_key(slot->variable, std::string(*usable));
  forget_key_failure(provider);
  return {};
}

std::expected<void, ProviderError> delete_provider_key(std::string_view provider) {
  auto slot = provider_key_slot(provider);
  if (!slot) return std::unexpected(std::move(slot.error()));
  if (!keys::clear_key(slot->variable))
    return std::unexpected(ProviderError::KeyNotRemoved{});
  summarize::clear_stored_key(slot->variable);
  forget_key_failure(provider);
  return {};
}

ProviderKeyMaps provider_key_maps() {
  ProviderKeyMaps maps;
  for (const std::string_view provider : {"openai", "openrouter", "anthropic"}) {
    const std::string name(provider);
    auto key = provider_api_key(provider);
    if (key) {
      maps.key_set[name] = key->has_value();
      continue;
    }
    maps.key_set[name] = false;
    maps.key_error[name] = key.error().text();
    const auto failure = cached_key_failure(provider);
    maps.key_error_code[name] = failure ? key_failure_code(*failure) : "summary.key_unavailable";
  }
  return maps;
}

std::expected<std::string, ProviderError> validate_key_env_var(const config::Config& config) {
  const std::string name(base::text::trim_white_space(config.voice_live.api_key_env));
  if (name.empty()) return std::string(default_voice_variable);
  const std::string_view compatible = base::text::trim_white_space(config.summarization.openai_compatible_api_key_env);
  bool summary_key = name == "ORVANE_OPENAI_COMPATIBLE_API_KEY" || name == compatible;
  for (const summarize::ProviderKeySlot& slot : summarize::provider_key_slots())
    summary_key = summary_key || name == slot.variable || name == slot.also_read_as;
  if (summary_key)
    return std::unexpected(ProviderError::VoiceVariableTaken{name});
  const bool usable = !(name.front() >= '0' && name.front() <= '9') &&
                      std::all_of(name.begin(), name.end(), [](char c) {
                        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                      });
  if (!usable)
    return std::unexpected(ProviderError::VoiceVariableUnusable{name});
  return name;
}

}  // namespace orvane::desktop_main::summary_providers
