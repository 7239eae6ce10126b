#include "orvane/copilot_coach/local_model_server.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/http/client.hpp"
#include "orvane/http/url.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/storage/process.hpp"

extern char** environ;

namespace orvane::copilot_coach::local_model {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr std::string_view default_base = "http://127.0.0.1:11434";
constexpr milliseconds relist_every{500};
constexpr milliseconds relist_for{5000};
constexpr milliseconds tags_time_limit{2000};
constexpr std::size_t error_body_limit = 10 * 1024 * 1024;
constexpr std::size_t pull_body_limit = 256 * 1024 * 1024;

// The tag without one trailing ":latest", for the case-blind comparison.
std::string_view without_latest(std::string_view tag) {
  constexpr std::string_view latest = ":latest";
  if (tag.ends_with(latest)) tag.remove_suffix(latest.size());
  return tag;
}

// `systemctl --user <args>`: whether it ran and exited 0.
bool user_systemctl(std::vector<std::string> args) {
  storage::bounded_child::BoundedCommand command("systemctl");
  command.arg("--user");
  command.args(args);
  auto ran = std::move(command).run(nullptr, storage::bounded_child::StdoutPolicy::Capture{64 * 1024},
                                    {.stderr_tail_bytes = 4096, .wall_clock = std::chrono::seconds(30)}, false);
  return ran && !ran->timed_out && ran->exit_code() == 0;
}

std::vector<std::string> own_environment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  return env;
}

}  // namespace

std::string PullError::text() const {
  constexpr std::string_view again = "run `pellum coach setup` again";
  if (const auto* e = std::get_if<RequestFailed>(&value))
    return fmt::format("Coach could not download {}. Check your internet connection, then {}", e->tag, again);
  if (const auto* e = std::get_if<InvalidFrame>(&value))
    return fmt::format("Coach received an invalid response while downloading {}", e->tag);
  if (const auto* e = std::get_if<Refused>(&value))
    return fmt::format("Coach could not download {}: {}", e->tag, e->reason);
  if (std::holds_alternative<Interrupted>(value))
    return fmt::format("Coach's download was interrupted. Check your internet connection, then {}", again);
  if (const auto* e = std::get_if<Unfinished>(&value))
    return fmt::format("Coach's download ended before {} was ready. Run `pellum coach setup` again", e->tag);
  if (const auto* e = std::get_if<Unresponsive>(&value))
    return fmt::format("Coach downloaded {}, but its private AI stopped responding. Open Ollama, then {}", e->tag, again);
  return fmt::format("Coach could not find {} after downloading it. Open Ollama, then {}", std::get<Missing>(value).tag,
                     again);
}

SetupClock SetupClock::real() {
  return {[] { return std::chrono::steady_clock::now(); }, [](milliseconds wait) { std::this_thread::sleep_for(wait); }};
}

std::string ollama_base_url() {
  const char* host = std::getenv("OLLAMA_HOST");
  return ollama_base_url(host != nullptr ? std::string_view(host) : std::string_view());
}

std::string ollama_base_url(std::string_view address) {
  std::string base(default_base);
  if (base::text::valid_utf8(address)) {
    const std::string_view trimmed = base::text::trim_white_space(address);
    if (!trimmed.empty()) base = std::string(trimmed);
  }
  // The server reads "host:port" as plain http; so does its address here.
  if (base.find("://") == std::string::npos) base = "http://" + base;
  // "/" is one byte that never occurs inside a multi-byte character.
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

bool ollama_is_local(std::string_view base) { return http::loopback_url(base); }

bool ollama_tag_installed(const std::vector<std::string>& installed, std::string_view tag) {
  const std::string_view wanted = base::text::trim_raw(tag);
  return std::any_of(installed.begin(), installed.end(), [&](const std::string& entry) {
    const std::string_view have = base::text::trim_raw(entry);
    return have == wanted || base::text::equals_ignore_ascii_case(without_latest(have), without_latest(wanted));
  });
}

std::expected<void, PullError> pull_coach_model(
    std::string_view base, std::string_view tag, std::vector<std::string>& installed, const SetupClock& clock,
    const std::function<void(const summarize::ollama::OllamaPullFrame&)>& on_frame) {
  if (ollama_tag_installed(installed, tag)) return {};
  const nlohmann::ordered_json body = {{"name", std::string(tag)}, {"stream", true}};
  bool succeeded = false;
  std::optional<PullError> failure;
  http::LineStream stream;
  stream.on_line = [&](std::string_view line) {
    if (base::text::trim_raw(line).empty()) return true;
    auto frame = json::read<summarize::ollama::OllamaPullFrame>(line);
    if (!frame) {
      spdlog::debug("Coach received invalid Ollama download progress (error: {}, line: {})", frame.error().text(), line);
      failure = PullError::InvalidFrame{std::string(tag)};
      return false;
    }
    if (frame->error && !base::text::trim_raw(*frame->error).empty()) {
      spdlog::debug("Ollama rejected the Coach model download (error: {})", *frame->error);
      failure = PullError::Refused{std::string(tag), *frame->error};
      return false;
    }
    if (on_frame) on_frame(*frame);
    if (frame->status.size() == 7 && base::text::equals_ignore_ascii_case(frame->status, "success")) succeeded = true;
    return true;
  };
  // No time limit (0 is none to libcurl): a model of many gigabytes takes its time. The
  // frames of even the largest download stay far below the byte cap, which bounds an
  // error answer read whole.
  const http::Limits limits{milliseconds(0), pull_body_limit};
  auto answer = http::post_lines(fmt::format("{}/api/pull", base), {{"Content-Type", "application/json"}}, body.dump(),
                                 limits, stream);
  if (!answer) {
    spdlog::debug("Coach model download request failed (error: {})", answer.error().text());
    return std::unexpected(PullError::RequestFailed{std::string(tag)});
  }
  if (answer->status >= 400) {
    const std::string text = answer->body_failure ? std::string() : answer->body.substr(0, error_body_limit);
    spdlog::debug("Coach model download failed (status: {}, body: {})", answer->status, text);
    return std::unexpected(PullError::RequestFailed{std::string(tag)});
  }
  if (failure) return std::unexpected(std::move(*failure));
  if (answer->body_failure) {
    spdlog::debug("Coach model download stream ended unexpectedly (error: {})", answer->body_failure->text());
    return std::unexpected(PullError::Interrupted{});
  }
  if (!succeeded) return std::unexpected(PullError::Unfinished{std::string(tag)});

  const auto deadline = clock.now() + relist_for;
  for (;;) {
    if (auto listed = summarize::ollama::list_tags(base, tags_time_limit)) {
      installed = std::move(*listed);
      break;
    }
    if (clock.now() >= deadline) return std::unexpected(PullError::Unresponsive{std::string(tag)});
    clock.sleep(relist_every);
  }
  if (ollama_tag_installed(installed, tag)) return {};
  return std::unexpected(PullError::Missing{std::string(tag)});
}

std::optional<fs::path> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    const fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / program;
    std::error_code ec;
    if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, ec))
      return fs::absolute(candidate, ec);
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

std::expected<void, IoError> start_local_model_server(const std::optional<fs::path>& ollama, bool use_service_manager) {
  if (use_service_manager && user_systemctl({"cat", "ollama.service"})) {
    if (user_systemctl({"start", "ollama.service"})) return {};
    spdlog::warn("systemd could not start Ollama; trying ollama serve directly");
  }
  if (!ollama) return std::unexpected(IoError::from_errno(ENOENT));
  // The server outlives the set-up: started twice removed, it is never a child of ours
  // left unreaped.
  return storage::process::spawn_detached({ollama->string(), "serve"}, own_environment());
}

}  // namespace orvane::copilot_coach::local_model
