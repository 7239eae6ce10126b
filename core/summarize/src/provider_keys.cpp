#include "orvane/summarize/provider_keys.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include "orvane/base/text/utf8.hpp"
#include "orvane/keys/keys.hpp"

namespace orvane::summarize {
namespace {

struct KeptKeys {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> keys;
};

KeptKeys& kept() {
  static KeptKeys keys;
  return keys;
}

}  // namespace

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
  const std::string name(variable);
  if (const char* value = std::getenv(name.c_str()); value != nullptr && base::text::valid_utf8(value)) {
    return std::string(value);
  }
  if (auto in_memory = stored_key(variable)) return in_memory;
  auto stored = keys::read_stored_key(variable, keyring_limit);
  if (!stored) return std::nullopt;
  return std::move(*stored);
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
