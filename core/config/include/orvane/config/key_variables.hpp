// The environment variables that hold model providers' API keys, as the settings declare
// them: each provider's own names, and the names the settings let the user give a key
// ([summarization] openai_compatible_api_key_env, [voice_live] api_key_env). They are
// read, never written back, and no child process gets one: storage's one starter of
// children leaves every name known here out of the environment it hands on.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::config {

struct Config;

struct ProviderKeyVariable {
  std::string_view provider;
  std::string_view variable;
};

// Every provider's own key variables, whatever the settings say.
std::span<const ProviderKeyVariable> provider_key_variables();

// Those, then the variables `config` names for a key (white space trimmed; a blank name
// or one holding "=" names none), each once.
std::vector<std::string> provider_key_variables(const Config& config);

// The names of every settings record this process has loaded, provider's own names
// first; when it has loaded none yet, those of the settings file as it is now (its
// strict load, which keeps them too). Any thread may call.
std::vector<std::string> known_provider_key_variables();

// Adds the names `config` gives to those known; each successful load calls it.
void remember_provider_key_variables(const Config& config);

}  // namespace orvane::config
