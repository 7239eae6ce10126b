// Agent command lines and the two runners, over bounded children.
#include "orvane/summarize/agent_runner.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cstring>
#include <cstdlib>
#include <mutex>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "private_tmp.hpp"

namespace orvane::summarize {
namespace {

using storage::bounded_child::BoundedCommand;

constexpr std::array<std::pair<std::string_view, AgentKind>, 6> kinds = {{
    {"claude", AgentKind::Claude},
    {"codex", AgentKind::Codex},
    {"gemini", AgentKind::Gemini},
    {"opencode", AgentKind::Opencode},
    {"pi", AgentKind::Pi},
    {"agent", AgentKind::Agent},
}};

bool executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string shown(const std::filesystem::path& path) { return base::text::to_valid_utf8(path.native()); }

// The user's home, or none: a guessed one (the temporary folder) could hold a program
// any local user planted.
std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::filesystem::path(home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
    return std::filesystem::path(entry->pw_dir);
  return std::nullopt;
}

// The file stem of the last path component, when it is UTF-8 text.
std::optional<std::string> file_stem(std::string_view command) {
  const std::filesystem::path name = std::filesystem::path(std::string(command)).filename();
  const std::string stem = name.stem().string();
  if (stem.empty() || stem == "." || stem == ".." || !base::text::valid_utf8(stem)) return std::nullopt;
  return stem;
}

std::string agent_name(std::string_view agent) { return file_stem(agent).value_or(std::string(agent)); }

// What a run leaves behind (its prompt file and its working folder), removed on every
// way out of the run.
struct RunLeftovers {
  std::optional<std::filesystem::path> prompt_file;
  std::optional<std::filesystem::path> workdir;
  ~RunLeftovers() {
    std::error_code ec;
    if (prompt_file) std::filesystem::remove(*prompt_file, ec);
    if (workdir) std::filesystem::remove_all(*workdir, ec);
  }
};

std::expected<std::filesystem::path, std::string> fresh_workdir() {
  auto dir = private_tmp_dir();
  if (!dir) return std::unexpected(dir.error());
  for (int attempt = 0; attempt < 8; ++attempt) {
    const auto nanos = std::chrono::system_clock::now().time_since_epoch().count();
    const std::filesystem::path path = *dir / fmt::format("orvane-workdir-{}-{}-{}", ::getpid(), nanos, attempt);
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  }
  return std::unexpected(std::string("failed to allocate a working folder for the agent"));
}

std::optional<std::string> detect_in(const std::filesystem::path& candidate) {
  if (!candidate.is_absolute() || !executable_file(candidate)) return std::nullopt;
  BoundedCommand command(candidate.string());
  command.arg("--version");
  auto run = std::move(command).run(nullptr, storage::bounded_child::StdoutPolicy::Capture{1 << 16},
                                    {0, std::chrono::seconds(5)}, true);
  if (!run || run->timed_out) return std::nullopt;
  return candidate.string();
}

}  // namespace

std::expected<storage::bounded_child::BoundedOutput, storage::bounded_child::ChildError> run_agent_invocation(AgentInvocation invocation,
                                                                                          const AgentLimits& limits) {
  RunLeftovers leftovers;
  leftovers.prompt_file = invocation.prompt_file;
  auto workdir = fresh_workdir();
  if (!workdir) return std::unexpected(storage::bounded_child::ChildError(IoError(IoErrorKind::Other, workdir.error())));
  leftovers.workdir = *workdir;
  BoundedCommand command(invocation.program);
  command.args(invocation.args);
  command.working_directory = *workdir;
  std::unique_ptr<storage::bounded_child::ByteSource> input;
  if (invocation.stdin_text) input = std::make_unique<storage::bounded_child::StringSource>(std::move(*invocation.stdin_text));
  return std::move(command).run(std::move(input), storage::bounded_child::StdoutPolicy::Capture{limits.stdout_bytes},
                                {limits.stderr_bytes, limits.wall_clock}, limits.tolerate_unread_input);
}

AgentKind agent_kind(std::string_view command) {
  const std::optional<std::string> stem = file_stem(command);
  for (const auto& [name, kind] : kinds) {
    if (command == name || (stem && base::text::equals_ignore_ascii_case(*stem, name))) return kind;
  }
  return AgentKind::Other;
}

std::expected<std::filesystem::path, AgentError> write_prompt_file(std::string_view label, std::string_view prompt) {
  auto file = write_private_temp(label, ".md", prompt);
  if (!file) return std::unexpected(AgentError::PromptFile{std::move(file.error())});
  return std::move(*file);
}

std::expected<AgentInvocation, AgentError> build_agent_invocation(std::string_view agent, std::string_view prompt,
                                                                  std::span<const std::filesystem::path> screenshots,
                                                                  bool lean) {
  AgentInvocation out{std::string(agent), {}, std::nullopt, std::nullopt};
  std::vector<std::filesystem::path> existing;
  for (const auto& shot : screenshots)
    if (base::util::exists_following(shot)) existing.push_back(shot);
  const AgentKind kind = agent_kind(agent);
  const auto stdin_prompt = [&] { out.stdin_text = std::string(prompt); };
  switch (kind) {
    case AgentKind::Claude:
      if (lean) {
        if (!existing.empty()) return std::unexpected(AgentError::LeanWithScreens{});
        out.args = {"-p", "--strict-mcp-config", "--mcp-config", R"({"mcpServers":{}})", "--tools", "",
                    "--output-format", "text", "-"};
      } else {
        out.args = {"-p", "-"};
        if (!existing.empty()) {
          out.args.insert(out.args.end(), {"--allowedTools", "Read", "--add-dir", shown(existing.front().parent_path())});
        }
      }
      stdin_prompt();
      break;
    case AgentKind::Codex:
      out.args = {"exec", "-", "-s", "read-only", "--skip-git-repo-check"};
      for (std::size_t i = 0; i < existing.size() && i < 8; ++i) out.args.insert(out.args.end(), {"--image", shown(existing[i])});
      stdin_prompt();
      break;
    case AgentKind::Gemini:
      out.args = {"-p", "-", "--skip-trust"};
      stdin_prompt();
      break;
    case AgentKind::Opencode:
    case AgentKind::Pi: {
      auto file = write_prompt_file(kind == AgentKind::Pi ? "pi" : "opencode", prompt);
      if (!file) return std::unexpected(file.error());
      out.prompt_file = *file;
      if (kind == AgentKind::Opencode) {
        out.args = {"run", "Follow the attached file exactly and return only the requested output.", "--file",
                    shown(*file)};
      } else {
        out.args = {"--no-session", "--no-tools",         "--no-extensions", "--no-skills",
                    "--no-prompt-templates", "--no-context-files", "-p", "@" + shown(*file)};
      }
      break;
    }
    case AgentKind::Agent:
      out.args = {"-p", "--mode", "ask", "--output-format", "text", "--trust", std::string(prompt)};
      break;
    case AgentKind::Other: stdin_prompt(); break;
  }
  return out;
}

std::string resolve_agent_command(std::string_view command) {
  if (command.starts_with('/')) return std::string(command);
  const std::string name(command);
  if (name.empty() || name.find('/') != std::string::npos) return name;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // Relative entries (the current folder among them) are never searched.
      if (entry.starts_with('/')) {
        const std::filesystem::path candidate = std::filesystem::path(std::string(entry)) / name;
        if (executable_file(candidate)) return shown(candidate);
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  std::vector<std::filesystem::path> folders;
  if (const std::optional<std::filesystem::path> home = home_dir()) {
    for (const char* sub : {".cargo/bin", ".local/bin", ".opencode/bin", ".npm-global/bin"}) folders.push_back(*home / sub);
  }
  for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) folders.emplace_back(folder);
  for (const auto& folder : folders) {
    if (executable_file(folder / name)) return shown(folder / name);
  }
  return name;
}

std::optional<std::string> detect_agent_cli_uncached() {
  for (const char* candidate : {"claude", "codex", "gemini", "opencode", "agent"}) {
    if (std::optional<std::string> found = detect_in(resolve_agent_command(candidate))) return found;
  }
  return std::nullopt;
}

std::optional<std::string> detect_agent_cli() {
  static std::once_flag once;
  static std::optional<std::string> found;
  std::call_once(once, [] { found = detect_agent_cli_uncached(); });
  return found;
}

std::expected<std::string, AgentError> summarize_with_agent(AgentJob& job, std::string_view prompt,
                                                            std::span<const std::filesystem::path> screenshots) {
  if (job.runs_started >= agent_runs_per_job) return std::unexpected(AgentError::CallBudgetExhausted{});
  const auto elapsed = std::chrono::steady_clock::now() - job.started;
  const auto left = job.budget - elapsed;
  if (left <= std::chrono::steady_clock::duration::zero()) return std::unexpected(AgentError::JobTimedOut{});
  ++job.runs_started;
  auto invocation = build_agent_invocation(job.agent, prompt, screenshots, false);
  if (!invocation) return std::unexpected(invocation.error());

  auto run = run_agent_invocation(std::move(*invocation), {agent_output_budget, 65'536, left, false});
  if (!run) {
    const storage::bounded_child::ChildError& error = run.error();
    if (error.spawn_failure()) return std::unexpected(AgentError::NotStarted{job.agent, error.cause()});
    if (error.text().find("stdout resource budget exceeded") != std::string::npos)
      return std::unexpected(AgentError::OutputOverBudget{});
    if (error.kind() == IoErrorKind::BrokenPipe || error.kind() == IoErrorKind::WriteZero)
      return std::unexpected(AgentError::InputRefused{});
    return std::unexpected(AgentError::Child{error});
  }
  if (run->timed_out)
    return std::unexpected(
        AgentError::TimedOut{job.agent, std::chrono::duration_cast<std::chrono::seconds>(left).count()});
  if (run->status != 0)
    return std::unexpected(AgentError::Exited{job.agent, base::text::to_valid_utf8(run->stderr_bytes)});
  std::string output = base::text::to_valid_utf8(run->stdout_bytes);
  if (base::text::is_blank(output)) return std::unexpected(AgentError::EmptyOutput{job.agent});
  spdlog::info("agent summarization complete agent={} response_len={}", job.agent, output.size());
  if (std::chrono::steady_clock::now() - job.started > job.budget) return std::unexpected(AgentError::JobTimedOut{});
  if (output.size() > agent_output_budget) return std::unexpected(AgentError::OutputOverBudget{});
  return output;
}

std::expected<std::string, AgentError> run_agent_prompt(std::string_view prompt, std::string_view agent) {
  auto invocation = build_agent_invocation(agent, prompt, {}, false);
  if (!invocation) return std::unexpected(std::move(invocation.error()));
  auto run = run_agent_invocation(std::move(*invocation), {16'384, 4'096, std::chrono::seconds(120), false});
  if (!run) return std::unexpected(AgentError::Child{std::move(run.error())});
  const std::string name = agent_name(agent);
  if (run->timed_out) return std::unexpected(AgentError::TimedOut{name, 120});
  if (run->status != 0) return std::unexpected(AgentError::Exited{name, std::nullopt});
  std::string output(base::text::trim_white_space(base::text::to_valid_utf8(run->stdout_bytes)));
  if (output.empty()) return std::unexpected(AgentError::EmptyOutput{name});
  return output;
}

}  // namespace orvane::summarize
