// The texts of a refused summary provider change.
#include "orvane/desktop_main/provider_error.hpp"

#include <fmt/format.h>

#include "orvane/desktop_main/summary_providers.hpp"

namespace orvane::desktop_main::summary_providers {

std::string ProviderError::text() const {
  if (std::holds_alternative<UnknownProvider>(value)) return std::string(unknown_provider);
  if (const auto* e = std::get_if<KeyUnreadable>(&value)) return std::string(key_failure_message(e->failure));
  if (std::holds_alternative<UnusableKey>(value)) return "Paste a valid API key.";
  if (std::holds_alternative<KeyNotSaved>(value)) return "Could not save the provider API key to the system keyring.";
  if (std::holds_alternative<KeyNotRemoved>(value))
    return "Pellum couldn’t remove this key from your system keyring.";
  if (const auto* e = std::get_if<VoiceVariableTaken>(&value))
    return fmt::format(
        "[voice_live] api_key_env must not be {}, which holds the summarization key. Use a different variable name, "
        "or leave it blank for {}.",
        e->name, default_voice_variable);
  if (const auto* e = std::get_if<VoiceVariableUnusable>(&value))
    return fmt::format(
        "[voice_live] api_key_env is not a usable environment variable name: {}. Use letters, digits and "
        "underscores, not starting with a digit.",
        e->name);
  return std::get<Refused>(value).sentence;
}

}  // namespace orvane::desktop_main::summary_providers
