// API keys of model providers. A key is read, never written: from the environment
// variable that names it, else from the process's in-memory key store, which the
// desktop fills from the secret store at start-up (and tests fill directly). Keys
// never reach a file, a log line or a child's environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::summarize {

// Sets (or with none, clears) the key the store holds for a variable name.
void set_stored_key(std::string_view variable, std::optional<std::string> key);

// The variable's value when set and valid UTF-8, else the stored key; none when neither.
std::optional<std::string> read_key(std::string_view variable);

enum class KeyProblem { Missing, Corrupt };

// The key ready for a header: surrounding white space (a pasted line end) trimmed;
// Missing when blank, Corrupt when a control character is left inside.
struct CleanKey {
  std::optional<std::string> key;
  std::optional<KeyProblem> problem;
};
CleanKey clean_key(std::optional<std::string> raw);

}  // namespace orvane::summarize
