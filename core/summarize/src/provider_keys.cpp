#include "orvane/summarize/provider_keys.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include "orvane/base/text/utf8.hpp"
#include "orvane/keys/keys.hpp"

namespace orvane::summarize {
namespace {

constexpr ProviderKeySlot slots[] = {
    {"openai", "PELLUM_OPENAI_API_KEY", "OPENAI_API_KEY"},
    {"anthropic", "ANTHROPIC_API_KEY", ""},
    {"openrouter", "PELLUM_OPENROUTER_API_KEY", ""},
};

struct KeptKeys {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> keys;
};

KeptKeys& kept() {
  static KeptKeys keys;
  return keys;
}

std::optional<std::string> read_one(std::string_view variable, std::chrono::milliseconds keyring_limit) {
  const std::string name(variable);
  if (const char* value = std::getenv(name.c_str()); value != nullptr && base::text::valid_utf8(value)) {
    return std::string(value);
  }
  if (auto in_memory = stored_key(variable)) return in_memory;
  auto stored = keys::read_stored_key(variable, keyring_limit);
  if (!stored) return std::nullopt;
  return std::move(*stored);
}

}  // namespace

std::span<const ProviderKeySlot> provider_key_slots() { return slots; }

const ProviderKeySlot* provider_key_slot(std::string_view provider) {
  for (const ProviderKeySlot& slot : slots)
    if (slot.provider == provider) return &slot;
  return nullptr;
}

void set_stored_key(std::string_view variable, std::string key) {
  auto& store = kept();
  const std::lock_guard lock(store.mutex);
  store.keys.insert_or_assign(std::string(variable), std::move(key));
}

void clear_stored_key(std::string_view variable) {
  auto& store = kept();
  const std::lock_guard lock(store.mutex);
  if (const auto at = store.keys.find(variable); at != store.keys.end()) store.keys.erase(at);
}

std::optional<std::string> stored_key(std::string_view variable) {
  auto& store = kept();
  const std::lock_guard lock(store.mutex);
  if (const auto at = store.keys.find(variable); at != store.keys.end()) return at->second;
  return std::nullopt;
}

std::optional<std::string> read_key(std::string_view variable, std::chrono::milliseconds keyring_limit) {
  if (auto found = read_one(variable, keyring_limit)) return found;
  for (const ProviderKeySlot& slot : slots)
    if (!slot.also_read_as.empty() && slot.also_read_as == variable) return read_one(slot.variable, keyring_limit);
  return std::nullopt;
}

CleanKey clean_key(std::optional<std::string> raw) {
  if (!raw) return {std::nullopt, KeyProblem::Missing};
  std::string key(base::text::trim_white_space(base::text::to_valid_utf8(*raw)));
  if (key.empty()) return {std::nullopt, KeyProblem::Missing};
  for (unsigned char c : key) {
    if (c < 32 || c == 127) return {std::nullopt, KeyProblem::Corrupt};
  }
  return {std::move(key), std::nullopt};
}

}  // namespace orvane::summarize
