// The private-chat readiness probe: a few short runs of the agent's help, version and
// sign-in status, each bounded, before any meeting text is read.
#include "orvane/desktop_recall/recall_probe.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/coach_model.hpp"
#include "orvane/desktop_state/recall_records.hpp"
#include "orvane/storage/bounded_child.hpp"

namespace orvane::desktop_recall::commands {

namespace fs = std::filesystem;
namespace child = storage::bounded_child;
using namespace std::chrono_literals;

namespace {

constexpr auto probe_time_limit = 3s;
// A help text is a few kilobytes; more than this is not a probe answer.
constexpr std::uint64_t probe_output_limit = 1024 * 1024;

constexpr std::string_view claude_bypass = "--dangerously-skip-permissions";
constexpr std::string_view codex_bypass = "--dangerously-bypass-approvals-and-sandbox";

std::string stem_lower(const fs::path& path) { return base::text::ascii_lower(path.stem().string()); }

bool contains_all(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::ranges::all_of(words, [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

bool exited_cleanly(const ProbeOutput& out) { return out.status == 0; }

std::optional<unsigned> unsigned_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty() || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// The major and minor version of the first word that reads as "N.M…".
std::optional<std::pair<unsigned, unsigned>> first_version(std::string_view text) {
  for (std::string_view word : base::text::split_white_space(text)) {
    const auto first_dot = word.find('.');
    if (first_dot == std::string_view::npos) continue;
    const std::string_view rest = word.substr(first_dot + 1);
    const auto major = unsigned_part(word.substr(0, first_dot));
    const auto minor = unsigned_part(rest.substr(0, rest.find('.')));
    if (major && minor) return std::pair{*major, *minor};
  }
  return std::nullopt;
}

std::optional<PrivateChatProfile> probe_claude(const fs::path& program, const fs::path& chat_dir) {
  const char* key = std::getenv("ANTHROPIC_API_KEY");
  if (key != nullptr && !base::text::is_blank(key)) {
    const auto help = run_probe_command(program, {"--help"}, std::nullopt);
    if (help && exited_cleanly(*help) && contains_all(help->stdout_text, {"--bare", "--setting-sources", "--tools"}))
      return PrivateChatProfile{program.string(), {}, PrivateChatMode::claude_bare};
  }
  const auto help = run_probe_command(program, {"--help"}, std::nullopt);
  if (!help || !exited_cleanly(*help)) return std::nullopt;
  const std::string text = base::text::ascii_lower(help->stdout_text + help->stderr_text);
  if (!contains_all(text, {"--safe-mode", "--setting-sources", "--tools", "hooks", "mcp servers", "disabled", "auth"}))
    return std::nullopt;
  if (!claude_logged_in(program, chat_dir)) return std::nullopt;
  return PrivateChatProfile{program.string(), {}, PrivateChatMode::claude_safe_mode};
}

// The folders codex may read: where the command lies, where its link leads, and the
// package folder an npm or cask install keeps its code in.
std::vector<fs::path> codex_read_roots(const fs::path& program) {
  std::vector<fs::path> roots;
  const auto add = [&](const fs::path& dir) {
    if (!dir.empty() && !path_list_contains(roots, dir)) roots.push_back(dir);
  };
  add(program.parent_path());
  std::error_code ec;
  fs::path canonical = fs::canonical(program, ec);
  if (ec) canonical = program;
  add(canonical.parent_path());
  for (fs::path dir = canonical; !dir.empty(); dir = dir.parent_path()) {
    const fs::path parent = dir.parent_path();
    const bool npm_package = dir.filename() == "codex" && parent.filename() == "@openai";
    const bool cask_version = parent.filename() == "codex" && parent.parent_path().filename() == "Caskroom";
    if (npm_package || cask_version) {
      add(dir);
      break;
    }
    if (parent == dir) break;
  }
  return roots;
}

std::optional<PrivateChatProfile> probe_codex(const fs::path& program, const fs::path& chat_dir) {
  const auto version = run_probe_command(program, {"--version"}, std::nullopt);
  if (!version) return std::nullopt;
  if (first_version(version->stdout_text) != std::pair{0u, 149u}) return std::nullopt;
  const auto help = run_probe_command(program, {"exec", "--help"}, std::nullopt);
  if (!help || !exited_cleanly(*help) ||
      !contains_all(help->stdout_text,
                    {"--strict-config", "--ignore-user-config", "--ignore-rules", "--ephemeral", "--json"}))
    return std::nullopt;
  if (!codex_logged_in(program, chat_dir)) return std::nullopt;
  std::vector<fs::path> roots = codex_read_roots(program);
  if (roots.empty()) return std::nullopt;
  return PrivateChatProfile{program.string(), std::move(roots), PrivateChatMode::codex_exec};
}

bool logged_in_line(std::string_view text) {
  for (std::string_view line : base::text::split_lines(text)) {
    const std::string lower = base::text::ascii_lower(base::text::trim_white_space(line));
    if (lower == "logged in" || lower.starts_with("logged in using ")) return true;
  }
  return false;
}

}  // namespace

summarize::ChatIsolation chat_isolation(PrivateChatMode mode) {
  switch (mode) {
    case PrivateChatMode::claude_bare:
      return summarize::ChatIsolation::ClaudeBare;
    case PrivateChatMode::claude_safe_mode:
      return summarize::ChatIsolation::ClaudeSafeMode;
    case PrivateChatMode::codex_exec:
      return summarize::ChatIsolation::Codex;
  }
  return summarize::ChatIsolation::ClaudeSafeMode;
}

bool same_profile(const PrivateChatProfile& a, const PrivateChatProfile& b) {
  return a.mode == b.mode && desktop_state::commands::same_recall_path(a.command_path, b.command_path) &&
         a.read_roots.size() == b.read_roots.size() &&
         std::ranges::equal(a.read_roots, b.read_roots, desktop_state::commands::same_recall_path);
}

std::optional<ProbeOutput> run_probe_command(const fs::path& program, const std::vector<std::string>& arguments,
                                             const std::optional<fs::path>& working_directory) {
  child::BoundedCommand command(program.string());
  command.args(arguments);
  command.working_directory = working_directory;
  auto ran = std::move(command).run(nullptr, child::StdoutPolicy::Capture{probe_output_limit},
                                    {.stderr_tail_bytes = probe_output_limit, .wall_clock = probe_time_limit}, false);
  if (!ran || ran->timed_out) return std::nullopt;
  return ProbeOutput{ran->status, base::text::to_valid_utf8(ran->stdout_bytes),
                     base::text::to_valid_utf8(ran->stderr_bytes)};
}

bool claude_logged_in(const fs::path& program, const std::optional<fs::path>& working_directory) {
  const auto out = run_probe_command(program, {"auth", "status", "--json"}, working_directory);
  if (!out || !exited_cleanly(*out)) return false;
  const auto status = nlohmann::json::parse(out->stdout_text, nullptr, false);
  if (!status.is_object()) return false;
  const auto logged_in = status.find("loggedIn");
  return logged_in != status.end() && logged_in->is_boolean() && logged_in->get<bool>();
}

bool codex_logged_in(const fs::path& program, const std::optional<fs::path>& working_directory) {
  const auto out = run_probe_command(program, {"login", "status"}, working_directory);
  if (!out || !exited_cleanly(*out)) return false;
  return logged_in_line(out->stdout_text) || logged_in_line(out->stderr_text);
}

bool path_list_contains(const std::vector<fs::path>& list, const fs::path& path) {
  return std::ranges::any_of(list,
                             [&](const fs::path& p) { return desktop_state::commands::same_recall_path(p, path); });
}

std::optional<PrivateChatProfile> probe_private_chat_agent(const config::Config& config, const fs::path& chat_dir) {
  const auto found =
      desktop_main::commands::assistant_cli_search_path(base::text::trim_white_space(config.assistant.agent));
  const auto* program = std::get_if<fs::path>(&found);
  if (program == nullptr) return std::nullopt;
  const std::string stem = stem_lower(*program);
  if (stem == "claude") return probe_claude(*program, chat_dir);
  if (stem == "codex") return probe_codex(*program, chat_dir);
  return std::nullopt;
}

std::vector<std::string> assistant_permission_flags(const std::vector<std::string>& arguments,
                                                    std::optional<std::string_view> own_flag) {
  std::vector<std::string> kept;
  for (const std::string& a : arguments) {
    const bool bypass = a == claude_bypass || a == codex_bypass;
    if (!bypass || (own_flag && a == *own_flag)) kept.push_back(a);
  }
  return kept;
}

std::vector<std::string> assistant_permission_args(std::string_view program,
                                                   const std::vector<std::string>& arguments) {
  std::optional<std::string_view> own;
  if (program == "codex") own = codex_bypass;
  if (program == "claude") own = claude_bypass;
  return assistant_permission_flags(arguments, own);
}

}  // namespace orvane::desktop_recall::commands
