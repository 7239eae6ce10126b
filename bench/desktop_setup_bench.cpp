// The desktop program's set-up and update roads against a loopback server, in one run:
//  - a 512 MiB model through the desktop's model download (the one downloader, its
//    SHA-1 checked before the rename, progress events throttled), beside `curl -o`
//    followed by `sha1sum` of the same file (and once more with `sync` of the file
//    between them, as the downloader makes its file durable), best of three each, in
//    turns, and how many progress events a second the page is sent;
//  - a 150 MiB update archive downloaded through the HTTP client into memory, its
//    minisign signature checked, its contents checked and unpacked for the install,
//    beside `curl -o`, `minisign -V` and `tar -xzf`; each side runs as a child of its
//    own so its peak RSS is its own, ours twice (the body grown as it arrives, and its
//    room taken once at the announced length);
//  - one processing tick (a worker that ends at once) with 10,000 archived jobs, beside
//    reading `processing-status.json`.
// Model and archive bytes are random, so gzip cannot shrink them; the server streams
// them from disk in blocks.
#include <fcntl.h>
#include <fmt/core.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/encoding.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/model_downloads.hpp"
#include "orvane/desktop_recording/processing_followup.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_updates/update_archive.hpp"
#include "orvane/http/client.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/jobs.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "orvane/transcribe/model_download.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace sm = orvane::transcribe::speech_models;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Run {
  int status = -1;
  double seconds = 0;
  long peak_rss_kib = 0;
};

// A program to its end, its output to /dev/null, with its own time and peak RSS.
Run run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  Run out;
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return out;
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  out.seconds = seconds_since(start);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  out.peak_rss_kib = usage.ru_maxrss;
  return out;
}

void write_random(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t written = 0; written < size; written += block.size() * 8) {
    for (auto& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min<std::uint64_t>(size - written, block.size() * 8)));
  }
}

// Serves every file of `dir` by name under `prefix`, read in 1 MiB blocks as the client
// takes them.
void serve_files(httplib::Server& server, const fs::path& dir, const std::string& prefix = "") {
  server.Get(prefix + R"(/([a-z0-9._-]+))", [dir](const httplib::Request& req, httplib::Response& res) {
    const fs::path path = dir / req.matches[1].str();
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) {
      res.status = 404;
      return;
    }
    auto fd = std::make_shared<int>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    res.set_content_provider(
        size, "application/octet-stream",
        [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::string block(std::min<std::size_t>(length, 1 << 20), '\0');
          const ssize_t n = ::pread(*fd, block.data(), block.size(), static_cast<off_t>(offset));
          if (n <= 0) return false;
          sink.write(block.data(), static_cast<std::size_t>(n));
          return true;
        },
        [fd](bool) { ::close(*fd); });
  });
}

struct ModelFigures {
  double ours = 1e300, baseline = 1e300;
  // The baseline made durable as the downloader makes its file (`sync` of the file
  // before the digest), to show what the fsync costs.
  double durable_baseline = 1e300;
  double events_per_second = 0;
};

// The model as the settings page asks for it: the row's file from the hub, its digest
// checked, with the page's progress events counted.
ModelFigures measure_model(const std::string& hub, const fs::path& work, const std::string& sha1) {
  namespace dc = orvane::desktop_main::commands;
  ModelFigures f;
  const fs::path models = work / "models";
  const fs::path copy = work / "curl-model.bin";
  const std::string url = hub + "/ggerganov/whisper.cpp/resolve/main/ggml-small.bin";
  const sm::WhisperModelFile row{"small", 0, sha1};
  for (int round = 0; round < 3; ++round) {
    dc::ModelDownloadServices services;
    orvane::config::Config config;
    config.transcription.model_path = models;
    if (!config.save_to(work / "config.toml")) throw std::runtime_error("the bench's settings file");
    services.settings = std::make_shared<const orvane::desktop_state::Settings>(work / "config.toml");
    std::uint64_t events = 0;
    services.emit = [&](const dc::ModelDownloadProgress& p) { events += p.status == "downloading"; };
    services.hub = [&] { return hub; };
    services.whisper_model = [&](std::string_view) { return &row; };
    const auto start = Clock::now();
    auto done = dc::download_model(services, "small");
    const double took = seconds_since(start);
    if (!done) throw std::runtime_error("the model download: " + done.error().text());
    if (took < f.ours) {
      f.ours = took;
      f.events_per_second = static_cast<double>(events) / took;
    }
    fs::remove_all(models);
    const auto theirs = Clock::now();
    const Run curl = run({"curl", "-s", "--noproxy", "*", "-o", copy.string(), url});
    const Run sum = run({"sha1sum", copy.string()});
    if (curl.status != 0 || sum.status != 0) throw std::runtime_error("curl or sha1sum failed");
    f.baseline = std::min(f.baseline, seconds_since(theirs));
    fs::remove(copy);
    const auto durable = Clock::now();
    if (run({"curl", "-s", "--noproxy", "*", "-o", copy.string(), url}).status != 0 ||
        run({"sync", copy.string()}).status != 0 || run({"sha1sum", copy.string()}).status != 0)
      throw std::runtime_error("curl, sync or sha1sum failed");
    f.durable_baseline = std::min(f.durable_baseline, seconds_since(durable));
    fs::remove(copy);
  }
  return f;
}

// The archive side as the program runs it, in a child of its own: download into
// memory, signature, contents and version, unpacking into a new versions folder. With
// `reserve`, the body's room is taken once at the announced length (as an install that
// probed the size can), not grown as it arrives.
int archive_side(const std::string& url, const std::string& signature, const std::string& pubkey, const fs::path& into,
                 bool reserve) {
  orvane::http::Limits limits(std::chrono::minutes(5), 512ull << 20);
  limits.low_speed = orvane::http::Limits::LowSpeed{1024, std::chrono::seconds(30)};
  orvane::http::Request request(url);
  request.fail_on_error_status = true;
  std::string body;
  std::expected<orvane::http::Response, orvane::http::HttpError> answer;
  if (reserve) {
    answer = orvane::http::send_to(request, limits, {[&](std::string_view data, const orvane::http::Response& head) {
                                     if (body.empty())
                                       if (auto length = head.header("content-length"))
                                         body.reserve(std::stoull(std::string(*length)));
                                     body.append(data);
                                     return true;
                                   }});
  } else {
    answer = orvane::http::send(request, limits);
    if (answer) body = std::move(answer->body);
  }
  if (!answer || answer->body_failure) return 2;
  if (auto v = orvane::desktop_updates::commands::verify_update_signature(body, signature, pubkey); !v) {
    fmt::print(stderr, "{}\n", v.error().text());
    return 3;
  }
  if (auto v = orvane::desktop_updates::commands::verify_update_archive(body, "1.5.0", "1.4.0", "com.pellum.desktop");
      !v) {
    fmt::print(stderr, "{}\n", v.error().text());
    return 4;
  }
  if (auto v = orvane::desktop_updates::commands::extract_update_archive(body, into); !v) {
    fmt::print(stderr, "{}\n", v.error().text());
    return 5;
  }
  return 0;
}

struct ArchiveFigures {
  Run ours, reserved;
  Run fetch, verify, unpack;  // the baseline's three programs
};

ArchiveFigures measure_archive(const std::string& url, const fs::path& work, const fs::path& archive,
                               const fs::path& key_file, const fs::path& sig_file) {
  ArchiveFigures f;
  const std::string signature = orvane::base::text::base64(*orvane::base::util::read_file(sig_file));
  const std::string pubkey = orvane::base::text::base64(*orvane::base::util::read_file(key_file));
  f.ours = run({"/proc/self/exe", "--archive-side", url, signature, pubkey, (work / "ours").string()});
  f.reserved = run({"/proc/self/exe", "--archive-side-reserved", url, signature, pubkey, (work / "reserved").string()});
  if (f.ours.status != 0 || f.reserved.status != 0)
    throw std::runtime_error(fmt::format("our archive side failed ({}, {})", f.ours.status, f.reserved.status));
  const fs::path copy = work / "curl-update.tar.gz";
  f.fetch = run({"curl", "-s", "-o", copy.string(), url});
  f.verify = run({"minisign", "-V", "-q", "-p", key_file.string(), "-x", sig_file.string(), "-m", copy.string()});
  fs::create_directory(work / "theirs");
  f.unpack = run({"tar", "-xzf", copy.string(), "-C", (work / "theirs").string()});
  if (f.fetch.status != 0 || f.verify.status != 0 || f.unpack.status != 0)
    throw std::runtime_error("curl, minisign or tar failed");
  (void)archive;
  return f;
}

void generate_archived_jobs(const fs::path& data, int count) {
  const fs::path archive = data / "jobs" / "archive";
  fs::create_directories(archive);
  for (int i = 0; i < count; ++i) {
    orvane::jobs::ProcessingJob job;
    job.id = fmt::format("job-2026031709{:07}-{}-1", i, 1000 + i);
    job.state = orvane::jobs::JobState::Complete;
    job.title = fmt::format("Meeting #{}", i);
    job.audio_path = data / "jobs" / (job.id + ".wav");
    job.created_at = orvane::base::timefmt::to_local(orvane::base::timefmt::Clock::now());
    job.finished_at = job.created_at;
    (void)orvane::jobs::write_job_to(archive / (job.id + ".json"), job);
  }
}

struct TickFigures {
  double tick = 1e300, status_read = 1e300;
  // The two reads of the queue inside a tick, timed apart.
  double summary = 1e300, latest = 1e300;
};

TickFigures measure_tick(const fs::path& data) {
  TickFigures f;
  std::ofstream(data / "processing-status.json")
      << R"({"stage":"Transcribing","pid":1,"started_at":"2026-03-17T09:00:00+00:00"})";
  auto state = orvane::desktop_state::make_app_state({}, {}, {});
  auto followup = orvane::desktop_recording::commands::processing_followup_for(state);
  followup.worker_command = [] {
    return std::expected<orvane::storage::bounded_child::BoundedCommand, orvane::IoError>(
        orvane::storage::bounded_child::BoundedCommand("/bin/true"));
  };
  followup.poll = std::chrono::milliseconds(1);
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    orvane::desktop_recording::commands::processing_tick(followup);
    f.tick = std::min(f.tick, seconds_since(start));
    start = Clock::now();
    auto text = orvane::base::util::read_file(data / "processing-status.json");
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) throw std::runtime_error("processing-status.json");
    f.status_read = std::min(f.status_read, seconds_since(start));
    start = Clock::now();
    (void)orvane::jobs::processing_summary();
    f.summary = std::min(f.summary, seconds_since(start));
    start = Clock::now();
    (void)orvane::jobs::latest_terminal_job();
    f.latest = std::min(f.latest, seconds_since(start));
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string_view(argv[1]).starts_with("--archive-side"))
    return archive_side(argv[2], argv[3], argv[4], argv[5], std::string_view(argv[1]) == "--archive-side-reserved");

  char pattern[] = "/tmp/pellum-setup-bench-XXXXXX";
  const fs::path home = ::mkdtemp(pattern);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("ORVANE_HOME", (home / "data").c_str(), 1);
  ::setenv("ORVANE_DATA_DIR", (home / "data").c_str(), 1);
  ::setenv("ORVANE_CONFIG_PATH", (home / "config.toml").c_str(), 1);
  ::setenv("TMPDIR", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
  const fs::path served = home / "served", work = home / "work";
  fs::create_directories(served);
  fs::create_directories(work);

  // The fixtures: a model, and a signed archive of one bundle.
  constexpr std::uint64_t model_size = 512ull << 20;
  write_random(served / "ggml-small.bin", model_size, 1);
  const auto sha1 = sm::file_digest(served / "ggml-small.bin", sm::DigestKind::Sha1);
  const fs::path tree = home / "tree", app = tree / "Pellum.app";
  fs::create_directories(app / "lib");
  std::ofstream(app / "manifest.json") << R"({"identifier":"com.pellum.desktop","version":"1.5.0"})";
  for (int i = 0; i < 3; ++i) write_random(app / "lib" / fmt::format("part-{}.bin", i), 50ull << 20, 10 + i);
  const fs::path archive = served / "update.tar.gz";
  const fs::path key = home / "release.key", pub = home / "release.pub", sig = home / "update.tar.gz.minisig";
  if (!sha1 || run({"tar", "-czf", archive.string(), "-C", tree.string(), "Pellum.app"}).status != 0 ||
      run({"minisign", "-G", "-W", "-p", pub.string(), "-s", key.string()}).status != 0 ||
      run({"minisign", "-S", "-s", key.string(), "-m", archive.string(), "-x", sig.string()}).status != 0) {
    fmt::print(stderr, "the fixtures could not be made (tar, minisign)\n");
    return 1;
  }
  generate_archived_jobs(home / "data", 10'000);

  orvane::test_support::LoopbackServer server;
  serve_files(server.server(), served);
  serve_files(server.server(), served, "/ggerganov/whisper.cpp/resolve/main");
  server.start();

  const ModelFigures model = measure_model(server.url(), work, *sha1);
  const ArchiveFigures update = measure_archive(server.url() + "/update.tar.gz", work, archive, pub, sig);
  const TickFigures tick = measure_tick(home / "data");
  server.stop();

  const double theirs = update.fetch.seconds + update.verify.seconds + update.unpack.seconds;
  const long their_peak = std::max({update.fetch.peak_rss_kib, update.verify.peak_rss_kib, update.unpack.peak_rss_kib});
  fmt::print(
      "update archive {:.0f} MiB: download, signature, check and unpack {:.2f} s, peak RSS {} MiB ({:.2f} s, "
      "{} MiB with the body's room taken at the announced length); curl + minisign -V + tar -xzf {:.2f} s, "
      "largest peak RSS {} MiB\n",
      static_cast<double>(fs::file_size(archive)) / (1 << 20), update.ours.seconds, update.ours.peak_rss_kib / 1024,
      update.reserved.seconds, update.reserved.peak_rss_kib / 1024, theirs, their_peak / 1024);
  fmt::print(
      "processing tick, 10,000 archived jobs: {:.1f} ms (of it the queue summary {:.1f} ms, the newest "
      "finished job {:.1f} ms); reading processing-status.json {:.3f} ms\n",
      tick.tick * 1e3, tick.summary * 1e3, tick.latest * 1e3, tick.status_read * 1e3);
  fmt::print(
      "model install 512 MiB: the page was sent {:.1f} progress events a second; curl + sha1sum {:.2f} s, "
      "curl + sync + sha1sum {:.2f} s\n",
      model.events_per_second, model.baseline, model.durable_baseline);
  fmt::print(
      "model install 512 MiB: {:.2f} s, ratio {:.2f} to curl + sha1sum (goal: ratio ≤ 1.15; ≤ 10 progress "
      "events a second)\n",
      model.ours, model.ours / model.baseline);
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
