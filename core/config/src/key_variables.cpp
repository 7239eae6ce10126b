// The providers' key variables and the names the loaded settings add to them.
#include "orvane/config/key_variables.hpp"

#include <algorithm>
#include <mutex>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"

namespace orvane::config {
namespace {

constexpr ProviderKeyVariable own_key_names[] = {
    {"anthropic", "ANTHROPIC_API_KEY"},
    {"openai", "OPENAI_API_KEY"},
    {"openai", "PELLUM_OPENAI_API_KEY"},
    {"mistral", "MISTRAL_API_KEY"},
    {"openai-compatible", "ORVANE_OPENAI_COMPATIBLE_API_KEY"},
    {"openrouter", "PELLUM_OPENROUTER_API_KEY"},
    {"gemini", "GEMINI_API_KEY"},
};

void add_key_name(std::vector<std::string>& names, std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos) return;
  if (std::ranges::find(names, name) == names.end()) names.emplace_back(name);
}

struct KnownKeyNames {
  std::mutex mutex;
  bool loaded = false;
  std::vector<std::string> names;
};

KnownKeyNames& known_key_names() {
  static KnownKeyNames k;
  return k;
}

}  // namespace

std::span<const ProviderKeyVariable> provider_key_variables() { return own_key_names; }

std::vector<std::string> provider_key_variables(const Config& config) {
  std::vector<std::string> names;
  for (const ProviderKeyVariable& own : own_key_names) add_key_name(names, own.variable);
  add_key_name(names, base::text::trim_white_space(config.summarization.openai_compatible_api_key_env));
  add_key_name(names, base::text::trim_white_space(config.voice_live.api_key_env));
  return names;
}

void remember_provider_key_variables(const Config& config) {
  const std::vector<std::string> named = provider_key_variables(config);
  KnownKeyNames& k = known_key_names();
  const std::lock_guard lock(k.mutex);
  k.loaded = true;
  for (const std::string& name : named) add_key_name(k.names, name);
}

std::vector<std::string> known_provider_key_variables() {
  KnownKeyNames& k = known_key_names();
  {
    const std::lock_guard lock(k.mutex);
    if (k.loaded) return k.names;
  }
  // Outside the lock: the load remembers what it read. A file that does not load names
  // nothing more, and is not read again at each start of a child.
  const bool read = Config::load_strict().has_value();
  const std::lock_guard lock(k.mutex);
  if (!read) {
    k.loaded = true;
    for (const ProviderKeyVariable& own : own_key_names) add_key_name(k.names, own.variable);
  }
  return k.names;
}

}  // namespace orvane::config
