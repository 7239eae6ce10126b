#include "orvane/pipeline/post_record_hook.hpp"

#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/late_threads.hpp"
#include "orvane/config/config.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/whisper_guard/diag.hpp"

namespace orvane::pipeline {
namespace {

namespace diag = whisper_guard::diag;
constexpr std::string_view diag_target = "orvane_core::pipeline";

// The hook's standard output is nobody's business: read and dropped.
class DiscardSink : public storage::bounded_child::ByteSink {
 public:
  std::expected<void, IoError> write_all(std::string_view) override { return {}; }
  std::expected<void, IoError> flush() override { return {}; }
};

// Hooks still running in this process.
struct Running {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t count = 0;
};
Running& running() {
  static Running r;
  return r;
}

}  // namespace

void post_record_hook_runner(const std::string& command, const std::string& path, const HookLimits& limits) {
  if (base::text::trim_white_space(base::text::to_valid_utf8(command)).empty()) return;
  diag::emit(diag::Level::Info, diag_target, "running post_record hook",
             {{"command", diag::quoted(command)}, {"path", diag::quoted(path)}});
  // The path is never part of the script: it reaches the command as "$1".
  storage::bounded_child::BoundedCommand sh("sh");
  sh.arg("-c").arg(command + " \"$1\"").arg("--").arg(path);
  auto outcome = std::move(sh).run(
      nullptr,
      storage::bounded_child::StdoutPolicy::Stream{std::make_unique<DiscardSink>(), std::numeric_limits<std::uint64_t>::max()},
      {limits.stderr_tail_bytes, limits.wall_clock}, true);
  if (!outcome) {
    diag::emit(diag::Level::Warn, diag_target, "post_record hook spawn failed",
               {{"command", diag::quoted(command)}, {"error", diag::quoted(outcome.error().text())}});
    return;
  }
  if (outcome->status == 0 && !outcome->timed_out) {
    diag::emit(diag::Level::Info, diag_target, "post_record hook completed", {{"command", diag::quoted(command)}});
    return;
  }
  const std::string quoted_command = diag::quoted(command);
  const std::string stderr_text = diag::quoted(base::text::to_valid_utf8(outcome->stderr_bytes));
  if (outcome->timed_out) {
    diag::emit(diag::Level::Warn, diag_target, "post_record hook failed",
               {{"command", quoted_command}, {"timed_out", "true"}, {"stderr", stderr_text}});
  } else if (const std::optional<int> code = outcome->exit_code()) {
    diag::emit(diag::Level::Warn, diag_target, "post_record hook failed",
               {{"command", quoted_command}, {"exit_code", std::to_string(*code)}, {"stderr", stderr_text}});
  } else {
    // Ended by a signal: there is no exit code to report.
    diag::emit(diag::Level::Warn, diag_target, "post_record hook failed",
               {{"command", quoted_command}, {"stderr", stderr_text}});
  }
}

void run_post_record_hook(const config::Config& config, const std::filesystem::path& note) {
  if (!config.hooks.post_record) return;
  std::string command = *config.hooks.post_record;
  std::string path = base::text::to_valid_utf8(note.string());
  Running& r = running();
  {
    std::lock_guard lock(r.mutex);
    ++r.count;
  }
  const auto done = [&r] {
    std::lock_guard lock(r.mutex);
    --r.count;
    r.ended.notify_all();
  };
  try {
    // Nobody but `wait_for_post_record_hooks` waits for it; the program's end gives it
    // the grace of a late thread.
    base::util::late_threads::start([command = std::move(command), path = std::move(path), done] {
      post_record_hook_runner(command, path);
      done();
    });
  } catch (const std::system_error& e) {
    // No thread, no hook: the note is written and the run goes on.
    done();
    diag::emit(diag::Level::Warn, diag_target, "post_record hook spawn failed",
               {{"command", diag::quoted(*config.hooks.post_record)}, {"error", diag::quoted(e.what())}});
  }
}

bool wait_for_post_record_hooks(std::chrono::nanoseconds deadline) {
  Running& r = running();
  std::unique_lock lock(r.mutex);
  return r.ended.wait_for(lock, deadline, [&r] { return r.count == 0; });
}

}  // namespace orvane::pipeline
