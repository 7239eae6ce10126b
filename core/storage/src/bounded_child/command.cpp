// The command builder and its preparation: environment, our own executable search,
// and argv and envp checked for bytes C cannot carry.
#include <unistd.h>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include <cstdlib>
#include <filesystem>
#include <map>

#include "bounded_child/prepare.hpp"

extern char** environ;

namespace orvane::storage::bounded_child {

namespace {

using Environment = std::map<std::string, std::string>;

// Used when neither the child's environment nor the platform names a search path.
constexpr std::string_view fallback_search_path = "/bin:/usr/bin";

std::unexpected<IoError> nul_in(std::string_view what) {
  return std::unexpected(
      IoError(IoErrorKind::InvalidInput, fmt::format("child {} contains an interior NUL byte", what)));
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The parent's environment now, with the command's entries on top. A worker snapshot
// finds its libraries where its program does: its run path, resolved where it was
// bound from, leads the library path.
Environment assemble_environment(const BoundedCommand& command) {
  Environment env;
  if (!command.environment_cleared())
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const auto eq = text.find('=');
      if (eq != std::string_view::npos) env.emplace(text.substr(0, eq), text.substr(eq + 1));
    }
  for (const auto& [name, value] : command.environment()) env.insert_or_assign(name, value);
  if (const auto& worker = command.bound_worker(); worker && !worker->library_path().empty()) {
    auto& path = env["LD_LIBRARY_PATH"];
    path = path.empty() ? worker->library_path() : worker->library_path() + ":" + path;
  }
  return env;
}

// The child's PATH; the parent's own only when it was inherited into the child's.
std::string search_path(const Environment& env) {
  if (auto it = env.find("PATH"); it != env.end()) return it->second;
  std::string standard(::confstr(_CS_PATH, nullptr, 0), '\0');
  if (!standard.empty() && ::confstr(_CS_PATH, standard.data(), standard.size()) == standard.size()) {
    standard.pop_back();  // the terminating NUL confstr counts
    if (!standard.empty()) return standard;
  }
  return std::string(fallback_search_path);
}

std::string join(std::string dir, std::string_view name) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir += name;
  return dir;
}

std::expected<std::string, IoError> working_directory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return cwd.native();
}

std::expected<std::vector<std::string>, IoError> candidates_for(const std::string& program,
                                                                const std::string& path_value) {
  std::vector<std::string> out;
  if (program.find('/') != std::string::npos) {
    if (program.starts_with('/')) {
      out.push_back(program);
    } else {
      auto cwd = working_directory();
      if (!cwd) return std::unexpected(cwd.error());
      out.push_back(join(*cwd, program));
    }
  } else {
    std::string_view rest = path_value;
    for (;;) {
      const auto colon = rest.find(':');
      const std::string entry(rest.substr(0, colon));
      if (entry.starts_with('/')) {
        out.push_back(join(entry, program));
      } else {
        // A relative or empty entry is taken from the current directory, as a shell does.
        auto cwd = working_directory();
        if (!cwd) return std::unexpected(cwd.error());
        out.push_back(join(entry.empty() ? *cwd : join(*cwd, entry), program));
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const auto& c : out)
    if (has_nul(c)) return nul_in("executable path");
  return out;
}

std::expected<std::vector<std::string>, IoError> argv_for(const BoundedCommand& command) {
  if (has_nul(command.program())) return nul_in("argv[0]");
  std::vector<std::string> argv{command.program()};
  for (const auto& a : command.arguments()) {
    if (has_nul(a)) return nul_in("argument");
    argv.push_back(a);
  }
  return argv;
}

// In byte order of the names, as the map keeps them.
std::expected<std::vector<std::string>, IoError> envp_for(const Environment& env) {
  std::vector<std::string> envp;
  for (const auto& [name, value] : env) {
    if (name.find('=') != std::string::npos)
      return std::unexpected(IoError(IoErrorKind::InvalidInput, "child environment key contains '='"));
    std::string entry = name + "=" + value;
    if (has_nul(entry)) return nul_in("environment entry");
    envp.push_back(std::move(entry));
  }
  return envp;
}

}  // namespace

std::expected<std::vector<std::string>, IoError> executable_candidates(const std::string& program) {
  Environment env;
  if (const char* path = std::getenv("PATH"); path != nullptr) env.emplace("PATH", path);
  return candidates_for(program, search_path(env));
}

std::expected<BoundedCommand, IoError> BoundedCommand::for_bound_worker(const BoundWorkerExecutable& snapshot) {
  if (auto r = snapshot.verify(); !r) return std::unexpected(r.error());
  BoundedCommand command(snapshot.path().native());
  command.bound_worker_ = snapshot;
  return command;
}

BoundedCommand& BoundedCommand::arg(std::string argument) {
  arguments_.push_back(std::move(argument));
  return *this;
}

BoundedCommand& BoundedCommand::args(std::span<const std::string> arguments) {
  arguments_.insert(arguments_.end(), arguments.begin(), arguments.end());
  return *this;
}

BoundedCommand& BoundedCommand::env(std::string name, std::string value) {
  environment_.insert_or_assign(std::move(name), std::move(value));
  return *this;
}

BoundedCommand& BoundedCommand::env_clear() {
  environment_.clear();
  environment_cleared_ = true;
  return *this;
}

std::expected<storage::process::SpawnPlan, IoError> prepare(const BoundedCommand& command) {
  const Environment env = assemble_environment(command);
  auto candidates = candidates_for(command.program(), search_path(env));
  if (!candidates) return std::unexpected(candidates.error());
  auto argv = argv_for(command);
  if (!argv) return std::unexpected(argv.error());
  auto envp = envp_for(env);
  if (!envp) return std::unexpected(envp.error());
  if (const auto& worker = command.bound_worker())
    if (auto r = worker->verify(); !r) return std::unexpected(r.error());
  std::string working_directory;
  if (command.working_directory) {
    working_directory = command.working_directory->native();
    if (!command.working_directory->is_absolute() || has_nul(working_directory))
      return std::unexpected(IoError(IoErrorKind::InvalidInput, "child working directory must be an absolute path"));
  }
  return storage::process::SpawnPlan{std::move(*candidates), std::move(*argv), std::move(*envp),
                            command.close_inherited_descriptors, std::move(working_directory),
                            command.own_session, command.provider_keys};
}

}  // namespace orvane::storage::bounded_child
