// BoundedCommand::run: preparation, the start, the supervision loop on the calling
// thread and the finish. From the start on every path kills the child's process group
// and either reaps the child or hands it to a thread that waits for it.
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "bounded_child/prepare.hpp"
#include "bounded_child/pumps.hpp"
#include "process/spawn.hpp"
#include "process/threads.hpp"
#include "orvane/base/util/late_threads.hpp"

namespace orvane::storage::bounded_child {

namespace late_threads = base::util::late_threads;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Longest wait between two looks at the child.
constexpr auto supervision_tick = 25ms;

ChildError not_started(IoError error) { return ChildError(ChildSpawnFailure{std::move(error), std::nullopt}); }

Clock::time_point saturating_deadline(Clock::time_point now, std::chrono::nanoseconds budget) {
  if (budget >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(budget);
}

struct Child {
  pid_t pid = -1;
  storage::policy_fs::Handle stdout_read;
  storage::policy_fs::Handle stderr_read;
  storage::policy_fs::Handle stdin_write;  // only with a stdin source
};

// Pipes for stdout and stderr, stdin a pipe or the null device, then the spawn. The
// child's ends close here, so end of file comes when the child's group lets go.
std::expected<Child, IoError> start_child(const storage::process::SpawnPlan& plan, bool with_stdin) {
  // A child of its own session writes to the null device; the pumps see end of file at once.
  storage::policy_fs::Handle null_out;
  if (plan.own_session) {
    auto null = storage::process::open_null_device();
    if (!null) return std::unexpected(null.error());
    null_out = std::move(*null);
  }
  auto out = storage::process::make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = storage::process::make_pipe();
  if (!err) return std::unexpected(err.error());
  Child child;
  storage::policy_fs::Handle child_stdin;
  if (with_stdin) {
    auto in = storage::process::make_pipe();
    if (!in) return std::unexpected(in.error());
    child_stdin = std::move(in->read_end);
    child.stdin_write = std::move(in->write_end);
  } else {
    auto null = storage::process::open_null_device();
    if (!null) return std::unexpected(null.error());
    child_stdin = std::move(*null);
  }
  const int child_out = plan.own_session ? null_out.get() : out->write_end.get();
  const int child_err = plan.own_session ? null_out.get() : err->write_end.get();
  auto pid = storage::process::spawn(plan, {child_stdin.get(), child_out, child_err});
  if (!pid) return std::unexpected(pid.error());
  child.pid = *pid;
  child.stdout_read = std::move(out->read_end);
  child.stderr_read = std::move(err->read_end);
  return child;
}

// A child whose snapshot failed its check after the start: only it exists yet.
void kill_alone_and_reap(Child& child) {
  auto exited = storage::process::exited_unreaped(child.pid);
  if (!exited || !*exited) ::kill(child.pid, SIGKILL);
  child.stdin_write = storage::policy_fs::Handle();
  (void)storage::process::reap(child.pid);
}

// A child that outlived the clean-up still gets a waiter, so it never stays a zombie.
void hand_to_reaper(pid_t pid) {
  auto reap = late_threads::under_ticket([pid] {
    storage::process::name_this_thread("orvane-child-reaper");
    (void)storage::process::reap(pid);
  });
  auto reaper = storage::process::start_thread("bounded_child: start child reaper", std::move(reap));
  if (reaper) reaper->detach();
}

class Supervision {
 public:
  Supervision(pid_t pid, bool has_stdin, bool tolerate_broken_pipe, bool own_session)
      : pid_(pid), has_stdin_(has_stdin), tolerate_broken_pipe_(tolerate_broken_pipe), own_session_(own_session) {}
  // finish() settles the pumps; should it be skipped, their threads must still not
  // terminate the process.
  ~Supervision() { settle_threads(); }
  Supervision(const Supervision&) = delete;
  Supervision& operator=(const Supervision&) = delete;

  void start_pumps(Child& child, StdoutPolicy policy, std::unique_ptr<ByteSource> source, std::uint64_t tail_bytes);
  void loop(std::chrono::nanoseconds wall_clock);
  std::expected<BoundedOutput, ChildError> finish();

 private:
  void record(IoError error) {
    if (!error_) error_ = std::move(error);
  }
  void kill_group() {
    if (!killed_) ::kill(-pid_, SIGKILL);
    killed_ = true;
  }
  bool all_reported() const { return stdout_ && stderr_ && (!has_stdin_ || stdin_reported_); }
  void take(detail::Event event);
  // A pump that cannot start counts as reported with that error, so the run does not
  // wait for it; the error kills the group like any other.
  std::unexpected<IoError> pump_missing(const IoError& error) {
    record(error);
    return std::unexpected(error);
  }
  void settle_threads();
  std::string kept_stderr() const { return stderr_ && *stderr_ ? **stderr_ : std::string(); }

  pid_t pid_;
  storage::policy_fs::Handle exit_watch_ = storage::process::open_exit_watch(pid_);
  bool has_stdin_;
  bool tolerate_broken_pipe_;
  // What a child of its own session leaves behind is meant to outlive it.
  bool own_session_;
  std::shared_ptr<detail::Shared> shared_ = std::make_shared<detail::Shared>();
  std::thread stdout_thread_, stderr_thread_, stdin_thread_;

  std::optional<IoError> error_;  // the first; later ones never replace it
  bool timed_out_ = false;
  bool killed_ = false;
  bool exited_ = false;
  std::optional<Clock::time_point> cleanup_at_;
  std::optional<std::expected<std::string, IoError>> stdout_, stderr_;
  bool stdin_reported_ = false;
};

void Supervision::start_pumps(Child& child, StdoutPolicy policy, std::unique_ptr<ByteSource> source,
                              std::uint64_t tail_bytes) {
  auto stdout_pump = late_threads::under_ticket([pipe = std::move(child.stdout_read), policy = std::move(policy),
                                                 sender = detail::Sender(shared_)]() mutable {
    detail::pump_stdout(std::move(pipe), std::move(policy), std::move(sender));
  });
  if (auto t = storage::process::start_thread("bounded_child: start stdout pump", std::move(stdout_pump)))
    stdout_thread_ = std::move(*t);
  else
    stdout_ = pump_missing(t.error());

  auto stderr_pump = late_threads::under_ticket(
      [pipe = std::move(child.stderr_read), tail_bytes, sender = detail::Sender(shared_)]() mutable {
        detail::pump_stderr(std::move(pipe), tail_bytes, std::move(sender));
      });
  if (auto t = storage::process::start_thread("bounded_child: start stderr pump", std::move(stderr_pump)))
    stderr_thread_ = std::move(*t);
  else
    stderr_ = pump_missing(t.error());

  if (!has_stdin_) return;
  auto stdin_pump = late_threads::under_ticket([pipe = std::move(child.stdin_write), source = std::move(source),
                                                sender = detail::Sender(shared_)]() mutable {
    detail::pump_stdin(std::move(pipe), std::move(source), std::move(sender));
  });
  if (auto t = storage::process::start_thread("bounded_child: start stdin pump", std::move(stdin_pump))) {
    stdin_thread_ = std::move(*t);
  } else {
    (void)pump_missing(t.error());
    stdin_reported_ = true;
  }
}

void Supervision::loop(std::chrono::nanoseconds wall_clock) {
  const auto deadline = saturating_deadline(Clock::now(), wall_clock);
  for (;;) {
    if (!exited_) {
      auto seen = storage::process::exited_unreaped(pid_);
      if (!seen) {
        record(seen.error());
      } else if (*seen) {
        // Descendants still in the group, perhaps holding our pipes, end with the child.
        exited_ = true;
        if (!own_session_) kill_group();
      }
    }
    if (exited_ && all_reported()) return;
    const auto now = Clock::now();
    if (now >= deadline && !error_) {
      timed_out_ = true;
      record(IoError(IoErrorKind::TimedOut, "child wall-clock budget ran out"));
    }
    if (error_ && !cleanup_at_) {
      shared_->cancel.store(true);
      kill_group();
      cleanup_at_ = now + cleanup_deadline;
    }
    if (cleanup_at_ && now >= *cleanup_at_) return;
    const auto until = cleanup_at_ ? *cleanup_at_ : deadline;
    const auto wait = std::min<std::chrono::nanoseconds>(supervision_tick, until - now);
    if (auto event = shared_->mailbox.receive_for(wait)) {
      take(std::move(*event));
    } else if (shared_->mailbox.closed()) {
      // Every pump has reported; the pipes often close a moment before the exit shows.
      storage::process::wait_for_exit(exit_watch_, std::max<std::chrono::nanoseconds>(wait, 1ms));
    }
  }
}

void Supervision::take(detail::Event event) {
  if (auto* done = std::get_if<detail::StdoutDone>(&event)) {
    if (!done->result) record(done->result.error());
    stdout_ = std::move(done->result);
  } else if (auto* done = std::get_if<detail::StderrDone>(&event)) {
    if (!done->result) record(done->result.error());
    stderr_ = std::move(done->result);
  } else if (auto* done = std::get_if<detail::StdinDone>(&event)) {
    stdin_reported_ = true;
    const bool tolerated =
        tolerate_broken_pipe_ && done->write_failed && done->error && done->error->kind() == IoErrorKind::BrokenPipe;
    if (done->error && !tolerated) record(*done->error);
  } else {
    record(IoError(IoErrorKind::Other, std::get<detail::BudgetExceeded>(event).message));
  }
}

// Pumps that reported are finishing their last lines and are joined, so their pipes,
// sink and source are gone when the run returns; one that did not is left to end on
// the cancel flag by itself, under the ticket every pump runs with, so the program's
// end waits for it.
void Supervision::settle_threads() {
  const auto settle = [](std::thread& t, bool reported) {
    if (!t.joinable()) return;
    if (reported)
      t.join();
    else
      t.detach();
  };
  settle(stdout_thread_, stdout_.has_value());
  settle(stderr_thread_, stderr_.has_value());
  settle(stdin_thread_, stdin_reported_);
}

std::expected<BoundedOutput, ChildError> Supervision::finish() {
  if (!killed_) {
    shared_->cancel.store(true);
    if (!(own_session_ && exited_)) kill_group();
  }
  settle_threads();
  if (!exited_) {
    hand_to_reaper(pid_);
    if (timed_out_) return BoundedOutput{{}, kept_stderr(), SIGKILL, true, pid_};
    if (error_) return std::unexpected(*error_);
    return std::unexpected(IoError(IoErrorKind::Other, "child did not terminate before its cleanup deadline"));
  }
  auto status = storage::process::reap(pid_);
  if (!status) return std::unexpected(status.error());
  if (error_) {
    if (timed_out_) return BoundedOutput{{}, kept_stderr(), *status, true, pid_};
    return std::unexpected(*error_);
  }
  if (!stdout_) return std::unexpected(IoError(IoErrorKind::Other, "child stdout supervisor disconnected"));
  if (!*stdout_) return std::unexpected(stdout_->error());
  if (!stderr_) return std::unexpected(IoError(IoErrorKind::Other, "child stderr supervisor disconnected"));
  if (!*stderr_) return std::unexpected(stderr_->error());
  if (has_stdin_ && !stdin_reported_)
    return std::unexpected(IoError(IoErrorKind::Other, "child stdin supervisor disconnected"));
  return BoundedOutput{std::move(**stdout_), std::move(**stderr_), *status, false, pid_};
}

}  // namespace

std::expected<BoundedOutput, ChildError> BoundedCommand::run(std::unique_ptr<ByteSource> stdin_source,
                                                             StdoutPolicy stdout_policy, const ChildLimits& limits,
                                                             bool tolerate_stdin_broken_pipe) && {
  if (limits.wall_clock <= std::chrono::nanoseconds::zero())
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "child wall-clock budget must be positive"));
  auto plan = prepare(*this);
  if (!plan) return std::unexpected(not_started(plan.error()));
  const bool with_stdin = stdin_source != nullptr;
  auto child = start_child(*plan, with_stdin);
  if (!child) return std::unexpected(not_started(child.error()));
  storage::process::seam::reach("bounded_child: spawned");
  // The file started must still be the file bound, now that nobody can swap it in time.
  if (bound_worker_)
    if (auto r = bound_worker_->verify(); !r) {
      kill_alone_and_reap(*child);
      return std::unexpected(not_started(r.error()));
    }
  Supervision supervision(child->pid, with_stdin, tolerate_stdin_broken_pipe, plan->own_session);
  supervision.start_pumps(*child, std::move(stdout_policy), std::move(stdin_source), limits.stderr_tail_bytes);
  supervision.loop(limits.wall_clock);
  return supervision.finish();
}

std::optional<int> BoundedOutput::exit_code() const {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

std::optional<int> BoundedOutput::signal() const {
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return std::nullopt;
}

}  // namespace orvane::storage::bounded_child
