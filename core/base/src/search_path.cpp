// Programs found as a shell finds them, and the files a user's command names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <string>
#include <system_error>

#include "orvane/base/expand_home.hpp"
#include "orvane/base/path_variables.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/programs.hpp"

namespace orvane::base::programs {

namespace fs = std::filesystem;

namespace {

bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

// One word of a command as the shell would pass it, and whether it is the first of a
// command (the program), or a word the shell fills in itself.
struct Word {
  std::string text;
  bool program = false;
  bool shells_own = false;  // holds what only the shell knows: a command's output, ...
  bool home = false;        // began with an unquoted "~/" or was "~"
  bool quoted = false;      // held quotes or escapes: a shell it is handed to reads it again
};

// What a backslash escapes between double quotes.
bool escaped_in_quotes(char c) { return std::string_view("$`\"\\\n").find(c) != std::string_view::npos; }

bool ends_command(char c) { return c == ';' || c == '|' || c == '&' || c == '(' || c == ')' || c == '\n'; }
bool breaks_word(char c) { return c == ' ' || c == '\t' || c == '<' || c == '>' || ends_command(c); }

bool name_char(char c, bool first) {
  return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (!first && c >= '0' && c <= '9');
}

// A variable as the command's child is given it: this process's environment, which the
// child inherits (the home as home_dir() gives it). Unset, it is empty, as in sh.
std::optional<std::string> variable(std::string_view name) {
  if (name == "HOME") return home_dir().native();
  return named_variable(name);
}

// The variable at `at` ("$NAME", "${NAME}", "${NAME:-word}" or "${NAME-word}") added to
// the word; a command's output, a parameter of the script or any other form is what
// only the shell knows. The index of its last character.
std::size_t expand(std::string_view command, std::size_t at, Word& word) {
  const bool braced = at + 1 < command.size() && command[at + 1] == '{';
  const std::size_t begin = at + (braced ? 2 : 1);
  std::size_t end = begin;
  while (end < command.size() && name_char(command[end], end == begin)) ++end;
  const std::string_view name = command.substr(begin, end - begin);
  if (name.empty()) {
    word.shells_own = true;
    return at;
  }
  if (!braced) {
    word.text += variable(name).value_or("");
    return end - 1;
  }
  const auto close = command.find('}', end);
  if (close == std::string_view::npos) {
    word.shells_own = true;
    return at;
  }
  const std::string_view rest = command.substr(end, close - end);
  const std::optional<std::string> set = variable(name);
  std::string value = set.value_or("");
  if (rest.starts_with(":-")) {
    if (value.empty()) value = rest.substr(2);
  } else if (rest.starts_with("-")) {
    if (!set) value = rest.substr(1);
  } else if (!rest.empty()) {
    word.shells_own = true;
    return at;
  }
  word.text += value;
  return close;
}

// An assignment before the program (`LANG=C notify`) is not the program.
bool assignment(const std::string& word) {
  const auto equals = word.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  for (std::size_t i = 0; i < equals; ++i)
    if (!name_char(word[i], i == 0)) return false;
  return true;
}

// A lenient reading of the shell's words: quotes, backslashes, variables and the home
// as sh takes them, operators ending words and commands. An unclosed quote runs to the
// end.
std::vector<Word> words_of(std::string_view command) {
  std::vector<Word> words;
  Word word;
  bool in_word = false;
  bool next_is_program = true;
  const auto finish = [&] {
    if (!in_word) return;
    const bool assigns = next_is_program && assignment(word.text);
    word.program = next_is_program && !assigns;
    if (!assigns) next_is_program = false;
    words.push_back(std::move(word));
    word = {};
    in_word = false;
  };
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '\\') {
      if (i + 1 < command.size()) word.text += command[++i];
      word.quoted = in_word = true;
    } else if (c == '\'') {
      const auto close = command.find('\'', i + 1);
      word.text += command.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
      i = close == std::string_view::npos ? command.size() : close;
      word.quoted = in_word = true;
    } else if (c == '"') {
      for (++i; i < command.size() && command[i] != '"'; ++i) {
        if (command[i] == '\\' && i + 1 < command.size() && escaped_in_quotes(command[i + 1]))
          word.text += command[++i];
        else if (command[i] == '$')
          i = expand(command, i, word);
        else if (command[i] == '`')
          word.shells_own = true;
        else
          word.text += command[i];
      }
      word.quoted = in_word = true;
    } else if (breaks_word(c)) {
      finish();
      if (ends_command(c)) next_is_program = true;
    } else if (c == '$') {
      i = expand(command, i, word);
      in_word = true;
    } else {
      if (c == '`') word.shells_own = true;
      if (c == '~' && !in_word && (i + 1 == command.size() || command[i + 1] == '/' || breaks_word(command[i + 1])))
        word.home = true;
      word.text += c;
      in_word = true;
    }
  }
  finish();
  return words;
}

// How deep a command handed to another shell (`sh -c '…'`, a quoted word) is read again.
constexpr int nested_commands = 3;

// The files `command` names, gathered into `files`. A relative path is taken from each
// of `folders` (where the command may run) and from every folder a `cd` of it goes to.
void gather(std::string_view command, std::vector<fs::path> folders, int depth, std::vector<fs::path>& files) {
  bool changes_folder = false;
  for (const Word& word : words_of(command)) {
    const bool cd_target = std::exchange(changes_folder, word.program && word.text == "cd");
    if (word.shells_own || word.text.empty() || has_nul(word.text)) continue;
    const fs::path named = word.home ? expand_home(fs::path(word.text)) : fs::path(word.text);
    if (cd_target) {
      const std::size_t known = folders.size();
      for (std::size_t i = 0; i < known; ++i) folders.push_back((folders[i] / named).lexically_normal());
      continue;
    }
    // A word another shell reads again may name files its own way: "~/…", "$VAR/…",
    // or a whole command of its own.
    if (word.quoted && depth > 0) gather(word.text, folders, depth - 1, files);
    if (named.is_absolute() || word.text.find('/') != std::string::npos) {
      for (const fs::path& folder : folders) files.push_back((folder / named).lexically_normal());
    } else if (word.program) {
      if (auto found = on_search_path(word.text)) files.push_back(std::move(*found));
    }
    // An option's or an assignment's value ("--config=…", "FILE=…").
    if (const auto equals = word.text.find('='); equals != std::string::npos && !word.home) {
      const fs::path value = word.text.substr(equals + 1);
      if (value.native().find('/') != std::string::npos)
        for (const fs::path& folder : folders) files.push_back((folder / value).lexically_normal());
    }
  }
}

}  // namespace

std::optional<fs::path> on_search_path(std::string_view name) {
  const char* value = std::getenv("PATH");
  if (value == nullptr) return std::nullopt;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  std::string_view entries = value;
  for (;;) {
    const auto colon = entries.find(':');
    const fs::path entry(entries.substr(0, colon));
    if (entry.is_absolute() || !cwd.empty()) {
      const fs::path candidate = (entry.is_absolute() ? entry : cwd / entry) / name;
      struct stat st{};
      if (!has_nul(candidate) && ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    entries.remove_prefix(colon + 1);
  }
}

std::vector<fs::path> files_named_by(std::string_view command) {
  std::vector<fs::path> files;
  std::error_code ec;
  // The folder the command's child starts in is the running program's, or its home for a
  // program started from the desktop.
  std::vector<fs::path> folders{home_dir()};
  if (fs::path cwd = fs::current_path(ec); !ec) folders.insert(folders.begin(), std::move(cwd));
  gather(command, std::move(folders), nested_commands, files);
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

}  // namespace orvane::base::programs
