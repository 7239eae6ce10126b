#include "provider_keys.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include "orvane/base/text/utf8.hpp"

namespace orvane::summarize {
namespace {

struct KeyStore {
  std::mutex lock;
  std::map<std::string, std::string, std::less<>> keys;
};

KeyStore& store() {
  static KeyStore instance;
  return instance;
}

}  // namespace

void set_stored_key(std::string_view variable, std::optional<std::string> key) {
  KeyStore& s = store();
  const std::lock_guard guard(s.lock);
  if (key) {
    s.keys[std::string(variable)] = std::move(*key);
  } else if (const auto found = s.keys.find(variable); found != s.keys.end()) {
    s.keys.erase(found);
  }
}

std::optional<std::string> read_key(std::string_view variable) {
  const std::string name(variable);
  if (const char* value = std::getenv(name.c_str()); value != nullptr && base::text::valid_utf8(value)) {
    return std::string(value);
  }
  KeyStore& s = store();
  const std::lock_guard guard(s.lock);
  if (const auto found = s.keys.find(variable); found != s.keys.end()) return found->second;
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
