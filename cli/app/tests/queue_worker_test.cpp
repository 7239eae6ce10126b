// A queued job always gets a worker: every command that finds a job waiting and no
// process holding the worker's lock starts one, this program's own, detached, and none
// beside a worker that holds it; a job whose worker was killed, or died with the pid
// namespace of the recording that queued it, is taken by the worker the next command
// starts; a worker's file that is a second name of another program's held file is no
// worker. Each row runs the real program on a job laid in its queue.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_home.hpp"
#include "program.hpp"
#include "recording_audio.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::cli_app {
namespace queue_worker {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Home;
using testing::Outcome;
using testing::Running;
using testing::has_exited;
using testing::wait_until;

// A deadline a loaded machine meets, for a worker to start and take a short job.
constexpr auto patience = 60s;

// A mono 16 kHz WAV of `seconds` of a quiet tone.
void write_wav(const fs::path& path, int seconds) {
  const std::uint32_t samples = 16'000u * static_cast<std::uint32_t>(seconds);
  const auto le = [](std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  std::ofstream out(path, std::ios::binary);
  out << "RIFF";
  le(out, 36 + samples * 2, 4);
  out << "WAVEfmt ";
  le(out, 16, 4);
  le(out, 1, 2);
  le(out, 1, 2);
  le(out, 16'000, 4);
  le(out, 32'000, 4);
  le(out, 2, 2);
  le(out, 16, 2);
  out << "data";
  le(out, samples * 2, 4);
  for (std::uint32_t i = 0; i < samples; ++i) le(out, (i / 20) % 2 ? 600u : 0xffffu - 600u, 2);
}

// Who opened the worker's pid file to claim it: a claim opens it for writing, a look
// only reads it, so a claim's close is the one written file's close at that name.
class ClaimWatch {
 public:
  explicit ClaimWatch(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE) < 0)
      throw std::runtime_error("inotify is not available");
  }
  ClaimWatch(const ClaimWatch&) = delete;
  ClaimWatch& operator=(const ClaimWatch&) = delete;
  ~ClaimWatch() { ::close(fd_); }

  bool claimed() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && std::string_view(event->name) == "processing-worker.pid") seen_ = true;
        at += sizeof(inotify_event) + event->len;
      }
    return seen_;
  }

 private:
  int fd_;
  bool seen_ = false;
};

class QueuedJob : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVANE_SKIP_PULSE_UNDER_TSAN();
    const std::string made = testing::set_up_engine_home(home);
    ASSERT_EQ(made, "") << made;
    std::ofstream(home.config(), std::ios::app) << "[consent]\nmode = \"off\"\n[dictation]\nmodel = \"test\"\n"
                                                << "[live_transcript]\nmodel = \"test\"\n";
  }

  void TearDown() override {
    // A worker still finishing must not outlive the home it works in.
    EXPECT_TRUE(wait_until([&] { return !worker_holds(); }, patience)) << "a worker kept running";
  }

  // A recording waiting in the queue, as `record` leaves it; its id.
  std::string lay_job(int seconds = 1) {
    const std::string id = jobs::new_job_id();
    const fs::path audio = jobs::jobs_dir() / (id + ".wav");
    fs::create_directories(audio.parent_path());
    write_wav(audio, seconds);
    jobs::ProcessingJob job;
    job.id = id;
    job.title = "Waiting";
    job.audio_path = audio;
    job.state = jobs::JobState::Queued;
    job.stage = std::string(*jobs::default_stage(jobs::JobState::Queued));
    job.created_at = jobs::now_local();
    EXPECT_TRUE(jobs::write_job_to(jobs::job_path(id), job));
    return id;
  }

  // A worker took the job to its end: its record is in the archive.
  static bool ended_job(const std::string& id) { return fs::exists(jobs::job_archive_path(id)); }
  // The job's owner as its record names it; none while no worker claims it.
  static std::optional<std::uint32_t> owner_of(const std::string& id) {
    const auto job = jobs::load_job(id);
    return job ? job->owner_pid : std::nullopt;
  }
  bool worker_holds() const { return storage::pid::holder(home.data() / "processing-worker.pid").has_value(); }

  orvane::test_support::PulseServer server;
  Home home;
  orvane::test_support::ScopedEnv data{"ORVANE_DATA_DIR", home.data().string()};
};

// One command: its words, and the pid file it claims while it runs, ended by the
// termination signal once its job is seen taken (or, beside a worker, once it holds that
// file); none for a command that runs to its end.
struct Road {
  std::string name;
  std::vector<std::string> args;
  std::string claims;
};

const std::vector<Road>& roads() {
  static const std::vector<Road> all = {
      {"Status", {"status"}, ""},
      {"Jobs", {"jobs", "--all", "--json"}, ""},
      {"Stop", {"stop"}, ""},
      {"Record", {"record", "--mode", "quick-thought", "--title", "Beside"}, "recording.pid"},
      {"Live", {"live"}, "live-transcript.pid"},
      {"Dictate", {"dictate", "--stdout", "--note-only"}, "dictation.pid"},
  };
  return all;
}

// Who holds the worker's lock: nobody, a worker (in this namespace or its own), or
// nobody while the worker's file is a second name of a file another program holds.
enum class Worker { None, Holds, HoldsInItsOwnNamespace, ASecondNameOfAnotherProgramsFile };

struct Case {
  std::string name;
  Road road;
  Worker worker;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Road& road : roads())
    for (const auto& [worker, word] : {std::pair{Worker::None, "StartsOne"}, std::pair{Worker::Holds, "BesideAWorker"},
                                       std::pair{Worker::HoldsInItsOwnNamespace, "BesideANamespacedWorker"},
                                       std::pair{Worker::ASecondNameOfAnotherProgramsFile, "OverALinkToAHeldFile"}})
      all.push_back({road.name + word, road, worker});
  return all;
}

class QueueWorker : public QueuedJob, public ::testing::WithParamInterface<Case> {};

TEST_P(QueueWorker, EveryRoadThatFindsAJobWaitingWithNoWorkerStartsOne) {
  const Case& c = GetParam();
  if (c.worker == Worker::HoldsInItsOwnNamespace && !orvane::test_support::LockHolder::namespaces_possible())
    GTEST_SKIP() << "no pid namespaces here";
  const std::string id = lay_job();
  const bool a_worker_holds = c.worker == Worker::Holds || c.worker == Worker::HoldsInItsOwnNamespace;
  std::optional<orvane::test_support::LockHolder> worker;
  if (a_worker_holds)
    worker.emplace(home.data() / "processing-worker.pid", std::nullopt, c.worker == Worker::HoldsInItsOwnNamespace);
  // The dashboard's file, held by its program, and the worker's name made a second name of it.
  const fs::path other = home.data() / "dashboard.pid";
  std::optional<orvane::test_support::LockHolder> other_program;
  if (c.worker == Worker::ASecondNameOfAnotherProgramsFile) {
    other_program.emplace(other);
    fs::create_hard_link(other, home.data() / "processing-worker.pid");
  }
  ClaimWatch claims(home.data());

  Running running = home.start(c.road.args, {{"PULSE_SERVER", server.server()}});
  if (!c.road.claims.empty()) {
    const fs::path own = home.data() / c.road.claims;
    ASSERT_TRUE(wait_until([&] { return has_exited(running.pid) || testing::slurp(own) == std::to_string(running.pid); }, patience));
    EXPECT_FALSE(has_exited(running.pid)) << c.road.name << " did not start its own activity";
    // While it runs: what waited from before is not left for its end.
    if (!a_worker_holds) {
      EXPECT_TRUE(wait_until([&] { return ended_job(id); }, patience)) << "the job waited while " << c.road.name << " ran";
    }
    ::kill(running.pid, SIGTERM);
  }
  if (!wait_until([&] { return has_exited(running.pid); }, patience)) ::kill(running.pid, SIGKILL);
  const Outcome outcome = running.finish();
  EXPECT_EQ(outcome.err.find("could not be started"), std::string::npos) << outcome.err;

  if (!a_worker_holds) {
    EXPECT_TRUE(wait_until([&] { return ended_job(id); }, patience)) << "the job waits with no worker\n" << outcome.err;
    if (other_program) {
      // The other program's file is as it was, and that program was left alone.
      EXPECT_EQ(testing::slurp(other), std::to_string(other_program->pid()));
      EXPECT_FALSE(has_exited(static_cast<pid_t>(other_program->pid()))) << "the other program was ended";
    }
    return;
  }
  // A worker started beside the holder would have opened its file to claim it.
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(claims.claimed()) << c.road.name << " started a worker beside the one holding the queue";
  EXPECT_FALSE(ended_job(id));
  worker.reset();
  // The holder gone, the job still has a worker to come: the next look starts it.
  (void)home.run({"status"});
  EXPECT_TRUE(wait_until([&] { return ended_job(id); }, patience)) << "the job was left once its worker had gone";
}

INSTANTIATE_TEST_SUITE_P(Roads, QueueWorker, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// A worker killed while it holds the job leaves it to the next command's worker.
TEST_F(QueuedJob, AJobWhoseWorkerWasKilledIsTakenByTheNextCommandsWorker) {
  const std::string id = lay_job(5);
  Running first = home.start({"process-queue"});
  // Looked at often: the worker is to be caught holding the job, before it ends it.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!has_exited(first.pid) && owner_of(id) != static_cast<std::uint32_t>(first.pid) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(has_exited(first.pid)) << "the worker ended before it could be killed holding the job";
  ::kill(first.pid, SIGKILL);
  (void)first.finish();
  ASSERT_FALSE(ended_job(id));

  const auto status = nlohmann::json::parse(home.run({"status"}).out, nullptr, false);
  ASSERT_TRUE(status.is_object());
  EXPECT_TRUE(wait_until([&] { return ended_job(id); }, patience)) << "the killed worker's job waits for good";
}

// A recording made in a pid namespace of its own takes everything it started with it when
// it ends: the stop from outside leaves its job a worker that outlives it.
TEST_F(QueuedJob, ARecordingInAPidNamespaceStoppedFromOutsideHasItsJobTaken) {
  if (!orvane::test_support::LockHolder::namespaces_possible() || !fs::exists("/usr/bin/unshare"))
    GTEST_SKIP() << "no pid namespaces here";
  orvane::test_support::ChildProcess inside({"/usr/bin/env", "-i", "HOME=" + home.root().string(),
                                              "ORVANE_DATA_DIR=" + home.data().string(),
                                              "ORVANE_HOME=" + home.data().string(),
                                              "ORVANE_CONFIG_PATH=" + home.config().string(),
                                              "PULSE_SERVER=" + server.server(), "PATH=/usr/bin:/bin",
                                              "/usr/bin/unshare", "--pid", "--fork", "--kill-child", "--mount-proc",
                                              PELLUM_BINARY, "record", "--mode", "quick-thought", "--title", "Inside"});
  const fs::path pid_file = home.data() / "recording.pid";
  ASSERT_TRUE(wait_until([&] {
    const auto held = storage::pid::holder(pid_file);
    std::error_code ec;
    return held && held->pid == 1 && fs::file_size(home.data() / "current.wav", ec) > 44 + 32'000 && !ec;
  }, patience)) << "the namespaced recording never took its slot";

  const Outcome stopped = home.run({"stop"});
  EXPECT_EQ(stopped.code(), 0) << stopped.err;
  // Only what the stop did: no other command looks at the queue meanwhile.
  std::optional<std::string> id;
  EXPECT_TRUE(wait_until([&] {
    for (const auto& job : jobs::scan_jobs(jobs::archive_dir()).jobs)
      if (job.title == std::optional<std::string>("Inside")) id = job.id;
    return id.has_value();
  }, patience)) << "the namespaced recording's job waits with no worker\n"
      << stopped.err;
}

}  // namespace
}  // namespace queue_worker
}  // namespace orvane::cli_app
