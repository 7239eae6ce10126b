// API keys of model providers. A key is read, never written: from the environment
// variable that names it, else from the user's keyring, where the key library keeps it
// under the same name. Keys never reach a file, a log line or a child's environment.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::summarize {

// Keys the desktop program read from its keyring items at start-up, kept in this
// process's memory under their variable's name instead of in the environment, so no
// child inherits them. Any thread may call.
void set_stored_key(std::string_view variable, std::string key);
void clear_stored_key(std::string_view variable);
std::optional<std::string> stored_key(std::string_view variable);

// The variable's value when set and valid UTF-8, else the key kept in memory, else the
// stored key; none when neither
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
