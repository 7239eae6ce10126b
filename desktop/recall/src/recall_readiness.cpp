// Recall's two ways to answer and the preparation of the terminal's assistant. The
// reachability test connects only to loopback addresses the URL check already found,
// so no second lookup can send it elsewhere, and each attempt waits at most 300 ms.
#include "orvane/desktop_recall/recall_readiness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <variant>

#include <fmt/format.h>

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/assistant_workspace.hpp"
#include "orvane/desktop_main/coach_model.hpp"
#include "orvane/jobs/new_note.hpp"

namespace orvane::desktop_recall::commands {

using desktop_state::pty::SessionTable;

namespace {

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string stem_text(std::string_view program) {
  const std::string stem = fs::path(program).stem().string();
  return stem.empty() || !base::text::valid_utf8(stem) ? std::string(program) : stem;
}

// One non-blocking connect, answered within 300 ms.
bool connects(const sockaddr* address, socklen_t size) {
  base::util::UniqueFd socket_fd(::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket_fd.get() < 0) return false;
  if (::connect(socket_fd.get(), address, size) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{socket_fd.get(), POLLOUT, 0};
  int ready;
  while ((ready = ::poll(&p, 1, 300)) < 0 && errno == EINTR) {
  }
  if (ready <= 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(socket_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool connects_to(const std::string& address, std::uint16_t port) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1)
    return connects(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  if (::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1)
    return connects(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
  return false;
}

RecallChatReadiness with_provider(RecallChatReadiness r, std::string provider, std::string message, bool native) {
  r.provider = std::move(provider);
  r.message = std::move(message);
  r.native_available = native;
  return r;
}

}  // namespace

const json::Record<RecallChatReadiness>& RecallChatReadiness::json_record() {
  using R = RecallChatReadiness;
  static const json::Record<R> r{"RecallChatReadiness",
                                 {json::required("nativeAvailable", &R::native_available),
                                  json::required("terminalAvailable", &R::terminal_available),
                                  json::required("terminalAuthenticated", &R::terminal_authenticated),
                                  json::required("recommendedMode", &R::recommended_mode),
                                  json::required("provider", &R::provider),
                                  json::required("assistantName", &R::assistant_name),
                                  json::required("message", &R::message)}};
  return r;
}

RecallChatReadiness readiness_failed() {
  RecallChatReadiness r;
  r.message = "Pellum could not verify an isolated provider. No meeting context was read.";
  return r;
}

std::string assistant_display_name(std::string_view agent) {
  const std::string name = lower_ascii(std::string(base::text::trim_white_space(stem_text(agent))));
  if (name.empty()) return "Your assistant";
  if (name == "pi") return "Pi";
  if (name == "codex") return "Codex";
  if (name == "agent") return "Cursor Agent";
  if (name == "claude") return "Claude";
  if (name == "gemini") return "Gemini";
  if (name == "opencode") return "OpenCode";
  std::string shown;
  std::string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    piece[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(piece[0])));
    if (!shown.empty()) shown += ' ';
    shown += piece;
    piece.clear();
  };
  for (const char c : name) {
    if (c == '-' || c == '_')
      flush();
    else
      piece += c;
  }
  flush();
  return shown;
}

bool program_is_claude(std::string_view program) { return lower_ascii(fs::path(program).stem().string()) == "claude"; }
bool program_is_codex(std::string_view program) { return lower_ascii(fs::path(program).stem().string()) == "codex"; }

bool is_loopback_address(std::string_view address) {
  const std::string text(address);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool local_endpoint_reachable(const CheckedEndpoint& endpoint) {
  const std::vector<std::string> candidates =
      endpoint.addresses.empty() ? std::vector<std::string>{endpoint.host} : endpoint.addresses;
  for (const auto& address : candidates)
    if (is_loopback_address(address) && connects_to(address, endpoint.port)) return true;
  return false;
}

RecallChatReadiness assess_recall_readiness(const RecallReadinessServices& services) {
  const auto loaded = services.settings->load_strict();
  if (!loaded) {
    RecallChatReadiness r;
    r.message = "Pellum could not verify its provider configuration. No meeting context was read.";
    return r;
  }
  const config::Config& config = *loaded;
  RecallChatReadiness r;
  r.assistant_name = assistant_display_name(config.assistant.agent);

  const std::string& engine = config.summarization.engine;
  auto local = [&](const auto& check, std::string_view url, std::string provider, std::string reachable_message,
                   std::string unreachable_message) {
    const auto endpoint = check ? check(url) : std::nullopt;
    if (endpoint && local_endpoint_reachable(*endpoint))
      r = with_provider(std::move(r), std::move(provider), std::move(reachable_message), true);
    else
      r = with_provider(std::move(r), "local-unavailable", std::move(unreachable_message), false);
  };
  if (engine == "ollama") {
    local(services.check_ollama_url, config.summarization.ollama_url, "ollama",
          "Using your local Ollama model in private Chat.",
          "Your local Ollama model is not reachable. Pellum opened your assistant in Terminal without reading the "
          "meeting.");
  } else if (engine == "openai-compatible" || engine == "openai_compatible") {
    local(services.check_openai_compatible_url, config.summarization.openai_compatible_base_url,
          "openai-compatible", "Using your configured local model in private Chat.",
          "Your configured local model is not reachable. Pellum opened your assistant in Terminal without reading "
          "the meeting.");
  } else {
    const auto mode = services.private_chat_mode ? services.private_chat_mode(config) : std::nullopt;
    if (mode == "claude_bare")
      r = with_provider(std::move(r), "claude-api-key",
                        "Using Claude in private Chat. The configured API key will be verified when you send a "
                        "question.",
                        true);
    else if (mode == "claude_safe_mode")
      r = with_provider(std::move(r), "claude-subscription", "Using your Claude subscription in private Chat.", true);
    else if (mode == "codex_exec")
      r = with_provider(std::move(r), "codex-subscription", "Using your Codex subscription in private Chat.", true);
    else {
      std::string message = fmt::format(
          "{} is available in Terminal. Private Chat is not available for this assistant yet.", r.assistant_name);
      r = with_provider(std::move(r), "terminal-only", std::move(message), false);
    }
  }

  const auto found =
      desktop_main::commands::assistant_cli_search_path(base::text::trim_white_space(config.assistant.agent));
  if (const auto* program = std::get_if<fs::path>(&found)) {
    r.terminal_available = true;
    const std::string text = program->string();
    if (program_is_claude(text))
      r.terminal_authenticated = services.claude_logged_in && services.claude_logged_in(*program, std::nullopt);
    else if (program_is_codex(text))
      r.terminal_authenticated = services.codex_logged_in && services.codex_logged_in(*program, std::nullopt);
    else
      r.terminal_authenticated = true;
  }
  r.recommended_mode = r.native_available ? "native" : "terminal";
  return r;
}

std::expected<void, RecallError> prepare_recall_terminal_meeting(
    const RecallReadinessServices& services, const desktop_state::Shared<SessionTable>& sessions,
    const std::optional<std::string>& meeting_path) {
  struct Running {
    std::string program;
    fs::path cwd;
  };
  const auto running = sessions->with([](const SessionTable& table) -> std::optional<Running> {
    if (!desktop_state::pty::assistant_session_id(table)) return std::nullopt;
    return Running{desktop_state::pty::session_program(table, desktop_state::pty::assistant_id).value_or(""),
                   desktop_state::pty::session_cwd(table, desktop_state::pty::assistant_id).value_or(fs::path())};
  });
  if (!running) return std::unexpected(RecallError::NoAssistant{});
  if (program_is_claude(running->program) &&
      !(services.claude_logged_in && services.claude_logged_in(running->program, running->cwd)))
    return std::unexpected(RecallError::SignInNeeded{});
  const auto config = services.settings->load_strict();
  if (!config) return std::unexpected(RecallError::SettingsUnreadable{config.error()});
  const fs::path workspace = desktop_main::assistant::workspace_dir();
  if (!meeting_path) {
    if (auto cleared = desktop_main::assistant::clear_current_meeting(workspace); !cleared)
      return std::unexpected(RecallError::Workspace{cleared.error().text()});
    if (auto written = desktop_main::assistant::write_assistant_context(workspace, *config); !written)
      return std::unexpected(RecallError::Workspace{written.error().text()});
    return {};
  }
  if (auto valid = jobs::new_note::validate_meeting_path(*meeting_path, config->output_dir); !valid)
    return std::unexpected(RecallError::MeetingRefused{valid.error()});
  if (auto cleared = desktop_main::assistant::clear_assistant_context(workspace); !cleared)
    return std::unexpected(RecallError::Workspace{cleared.error().text()});
  if (auto written = desktop_main::assistant::write_meeting_context(workspace, *meeting_path, *config); !written)
    return std::unexpected(RecallError::Workspace{written.error().text()});
  return {};
}

namespace {

// `work` on the blocking pool (or here without one); `failed` when it throws.
template <class F, class R>
auto on_blocking_pool(const RecallReadinessServices& services, F work, R failed) -> decltype(work()) {
  try {
    desktop_dispatch::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
    return pool == nullptr ? work() : pool->blocking(std::move(work)).get();
  } catch (...) {
    return failed;
  }
}

}  // namespace

void bind_recall_readiness_rows(desktop_dispatch::Rows& rows, const RecallReadinessServices& services,
                                const desktop_state::Shared<SessionTable>& sessions) {
  namespace dd = desktop_dispatch;
  rows.bind("cmd_recall_chat_readiness", dd::command([services] {
              return on_blocking_pool(services, [services] { return assess_recall_readiness(services); },
                                      readiness_failed());
            }));
  rows.bind("cmd_prepare_recall_terminal_meeting",
            dd::command(dd::optional_key<std::string>("meetingPath"),
                        [services, sessions](const std::optional<std::string>& meeting) {
                          using Prepared = std::expected<void, RecallError>;
                          return on_blocking_pool(
                              services,
                              [services, sessions, meeting] {
                                return prepare_recall_terminal_meeting(services, sessions, meeting);
                              },
                              Prepared(std::unexpected(RecallError::VerificationStopped{})));
                        }));
}

}  // namespace orvane::desktop_recall::commands
