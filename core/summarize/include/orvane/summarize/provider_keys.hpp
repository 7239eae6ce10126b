// API keys of model providers. A key is read, never written: from the environment
// variable that names it, else from the user's keyring, where the key library keeps it
// under the same name. Keys never reach a file, a log line or a child's environment.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::summarize {

// The cloud summary providers' keys, one table for the settings, the summarizer and the
// dictation polish: each provider's key is kept under `variable` (the polish reads it,
// and the keyring item carries that name). `also_read_as` is the variable the
// summarizer's own engine asks for: asking for it finds the provider's key too, so a key
// saved in Settings reaches both.
struct ProviderKeySlot {
  std::string_view provider;
  std::string_view variable;
  std::string_view also_read_as;  // empty when the engine asks for `variable`
};
std::span<const ProviderKeySlot> provider_key_slots();
// The slot of `provider` (exact, case-sensitive), or null.
const ProviderKeySlot* provider_key_slot(std::string_view provider);

// Keys the desktop program read from its keyring items at start-up, kept in this
// process's memory under their variable's name instead of in the environment, so no
// child inherits them. Any thread may call.
void set_stored_key(std::string_view variable, std::string key);
void clear_stored_key(std::string_view variable);
std::optional<std::string> stored_key(std::string_view variable);

// The variable's value when set and valid UTF-8, else the key kept in memory, else the
// stored key; for a slot's `also_read_as`, then the slot's own key as `variable` gives
// it; none when neither
// (a keyring that is missing, locked, refusing or slower than `keyring_limit` has no key
// to give).
std::optional<std::string> read_key(std::string_view variable,
                                    std::chrono::milliseconds keyring_limit = std::chrono::seconds(10));

enum class KeyProblem { Missing, Corrupt };

// The key ready for a header: surrounding white space (a pasted line end) trimmed;
// Missing when blank, Corrupt when a control character is left inside.
struct CleanKey {
  std::optional<std::string> key;
  std::optional<KeyProblem> problem;
};
CleanKey clean_key(std::optional<std::string> raw);

}  // namespace orvane::summarize
