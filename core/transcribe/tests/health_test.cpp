#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include "orvane/base/json/nlohmann.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/transcribe/audio_decode_worker.hpp"
#include "orvane/transcribe/health.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/test_home.hpp"

namespace orvane {

// Readable failures.
namespace transcribe::health {
void PrintTo(const HealthItem& item, std::ostream* os) { *os << to_json(item).dump(); }
}  // namespace health
namespace note::markdown {
void PrintTo(const CaptureWarning& w, std::ostream* os) {
  *os << written_form(w.kind.name) << "(" << w.kind.code << ") " << written_form(w.source) << " "
      << written_form(w.diagnostic_confidence) << " \"" << w.message << "\"";
}
}  // namespace markdown

namespace {

namespace fs = std::filesystem;
using note::markdown::CaptureSource;
using note::markdown::CaptureWarning;
using note::markdown::DiagnosticConfidence;
using note::markdown::FailureKind;
using test_support::ScopedEnv;
using test_support::TempDir;

// Set when this program runs as an installed copy (see WorkerStandsInForMissingFfmpeg).
constexpr const char* report_variable = "PELLUM_HEALTH_TEST_REPORT";

constexpr std::string_view worker_ready_detail =
    "ffmpeg is not installed, so compressed imports are decoded by the bundled bounded decode worker instead: the "
    "bundled decoder handles AAC, MP3, Vorbis and FLAC but cannot decode Opus or ALAC. Opus is what browser and Meet "
    "recordings (.webm) and WhatsApp or Telegram voice notes (.ogg) normally contain, and those files will be refused "
    "until ffmpeg is installed. Installing ffmpeg also gives a higher-fidelity decode on non-English audio; WAV is "
    "decoded directly either way. To install it: sudo apt install ffmpeg.";

constexpr std::string_view no_decoder_detail =
    "No decoder is available for compressed imports: ffmpeg is not installed, and the bundled bounded decode worker "
    "is either disabled by transcription.compressed_decode_fallback or could not be resolved or started in this "
    "install layout. "
    "Configured watch folders keep original audio and sidecars untouched and show them in Recovery Center; one-off "
    "watchers keep originals in place and print restart guidance. WAV imports remain available. To install ffmpeg: "
    "sudo apt install ffmpeg.";

config::Config with_fallback(bool on) {
  config::Config config;
  config.transcription.compressed_decode_fallback = on;
  return config;
}

fs::path write_program(const fs::path& path, mode_t mode = 0755) {
  return test_support::write_script(path, "echo 'ffmpeg version 6.1'", mode);
}

TEST(CompressedImports, LaunchableFfmpegIsReadyWhateverTheFallback) {
  TempDir dir;
  const fs::path ffmpeg = write_program(dir / "ffmpeg");
  ScopedEnv env("ORVANE_FFMPEG", ffmpeg.string());
  const transcribe::health::HealthItem want{
      "Compressed audio imports", "ready",
      "ffmpeg launched successfully at " + ffmpeg.string() +
          ". Pellum prefers this decoder for compressed imports; each file's container and codec are still "
          "validated at decode time and may be rejected if unsupported. WAV is decoded directly without launching "
          "ffmpeg.",
      true};
  EXPECT_EQ(transcribe::health::ffmpeg_status(with_fallback(true)), want);
  EXPECT_EQ(transcribe::health::ffmpeg_status(with_fallback(false)), want);
}

TEST(CompressedImports, NoFfmpegAndNoWorkerNeedsAttention) {
  // This test program has no pellum program beside it.
  ASSERT_FALSE(transcribe::audio_decode_worker::resolve_worker_executable());
  TempDir dir;
  ScopedEnv env("ORVANE_FFMPEG", (dir / "missing").string());
  const std::string reason = "ORVANE_FFMPEG points to '" + (dir / "missing").string() +
                             "' but it is not an executable file.";
  // With the fall-back on, the worker's own answer says why it cannot stand in.
  const std::string answer =
      " The worker's answer: compressed audio decode worker is unavailable because no Pellum binary was found next "
      "to this process.";
  for (bool fallback : {true, false}) {
    auto item = transcribe::health::ffmpeg_status(with_fallback(fallback));
    EXPECT_EQ(item, (transcribe::health::HealthItem{"Compressed audio imports", "attention",
                                        reason + " " + std::string(no_decoder_detail) + (fallback ? answer : ""), true}))
        << fallback;
  }
}

// What an installed copy of this program reports: the worker it resolves and the item
// with the fall-back on and off.
int report_installed_layout() {
  auto worker = transcribe::audio_decode_worker::resolve_worker_executable();
  nlohmann::ordered_json report{
      {"worker", worker ? worker->source.string() : "error: " + worker.error().text()},
      {"fallback_on", transcribe::health::to_json(transcribe::health::ffmpeg_status(with_fallback(true)))},
      {"fallback_off", transcribe::health::to_json(transcribe::health::ffmpeg_status(with_fallback(false)))},
  };
  fmt::print("{}", report.dump());
  return 0;
}

TEST(CompressedImports, WorkerStandsInForMissingFfmpeg) {
  // A copy of this program installed as `pellum` is its own decode worker.
  TempDir dir;
  const fs::path installed = dir / "pellum";
  fs::copy_file("/proc/self/exe", installed);
  fs::permissions(installed, fs::perms::owner_all);
  ScopedEnv report(report_variable, "1");
  ScopedEnv env("ORVANE_FFMPEG", (dir / "missing").string());
  auto run = storage::bounded_child::BoundedCommand(installed.native())
                 .run(nullptr, storage::bounded_child::StdoutPolicy::Capture{1 << 20}, {1 << 20, std::chrono::seconds(60)},
                      false);
  ASSERT_TRUE(run) << run.error().text();
  ASSERT_EQ(run->status, 0) << run->stderr_bytes;
  auto out = nlohmann::json::parse(run->stdout_bytes);
  EXPECT_EQ(out["worker"], installed.string());
  EXPECT_EQ(out["fallback_on"]["state"], "ready");
  EXPECT_EQ(out["fallback_on"]["detail"], worker_ready_detail);
  EXPECT_EQ(out["fallback_off"]["state"], "attention");
}

// A worker that binds but does not start (a program whose libraries do not load) is
// no decoder: health says so with the worker's own answer.
TEST(CompressedImports, AWorkerThatDoesNotStartIsNotTheDecoder) {
  TempDir dir;
  const fs::path host = dir / "host";
  fs::copy_file("/proc/self/exe", host);
  fs::permissions(host, fs::perms::owner_all);
  test_support::write_script(dir / "pellum", "echo 'error while loading shared libraries: libggml-base.so.0' >&2; exit 127");
  ScopedEnv report(report_variable, "1");
  ScopedEnv env("ORVANE_FFMPEG", (dir / "missing").string());
  auto run = storage::bounded_child::BoundedCommand(host.native())
                 .run(nullptr, storage::bounded_child::StdoutPolicy::Capture{1 << 20}, {1 << 20, std::chrono::seconds(60)},
                      false);
  ASSERT_TRUE(run) << run.error().text();
  ASSERT_EQ(run->status, 0) << run->stderr_bytes;
  auto out = nlohmann::json::parse(run->stdout_bytes);
  EXPECT_EQ(out["worker"], (dir / "pellum").string()) << "the worker binds";
  EXPECT_EQ(out["fallback_on"]["state"], "attention");
  const std::string detail = out["fallback_on"]["detail"];
  EXPECT_NE(detail.find(std::string(no_decoder_detail) + " The worker's answer: compressed audio decode worker failed "
                        "closed: "),
            std::string::npos)
      << detail;
}

TEST(CompressedImports, JsonForm) {
  const transcribe::health::HealthItem item{"Compressed audio imports", "ready", "Fine.", true};
  EXPECT_EQ(transcribe::health::to_json(item).dump(),
            R"({"label":"Compressed audio imports","state":"ready","detail":"Fine.","optional":true})");
}

TEST(DecodeWorker, ChoiceByInstallLayout) {
  enum Kind { Exec, Plain, Folder, Writable };
  struct Entry {
    std::string name;
    Kind kind;
  };
  struct Case {
    std::string running;  // the program's own name, first in `layout`
    std::vector<Entry> layout;
    std::string want;  // a name in the folder, or the error text
  };
  const std::string none_found =
      "compressed audio decode worker is unavailable because no Pellum binary was found next to this process";
  const Case cases[] = {
      {"pellum-app", {{"pellum-app", Exec}, {"pellum", Exec}}, "pellum-app"},
      {"orvane", {{"orvane", Exec}}, "orvane"},
      {"host", {{"host", Exec}, {"pellum", Exec}, {"orvane", Exec}}, "pellum"},
      {"host", {{"host", Exec}, {"orvane", Exec}}, "orvane"},
      {"host", {{"host", Exec}, {"pellum", Folder}, {"orvane", Exec}}, "orvane"},
      {"host", {{"host", Exec}, {"pellum", Plain}, {"orvane", Exec}},
       "compressed audio decode worker is unavailable because the Pellum binary beside this process could not be "
       "bound: bound worker executable was not executable"},
      {"host", {{"host", Exec}}, none_found},
      {"host", {{"host", Exec}, {"pellum", Writable}},
       "compressed audio decode worker is unavailable because the Pellum binary beside this process could not be "
       "bound: bound worker executable was not owned by this user or root, or others could write it"},
      {"pellum.real", {{"pellum.real", Plain}, {"orvane", Exec}}, "orvane"},
      {"pellum", {{"pellum", Plain}}, "compressed audio decode worker executable could not be resolved"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& e : c.layout) {
      if (e.kind == Folder)
        fs::create_directory(dir / e.name);
      else
        write_program(dir / e.name, e.kind == Exec ? 0755 : e.kind == Writable ? 0777 : 0644);
      if (e.kind == Writable) ::chmod((dir / e.name).c_str(), 0777);
    }
    auto worker = transcribe::audio_decode_worker::resolve_worker_executable_at(dir / c.running);
    const std::string got = worker ? worker->source.lexically_relative(dir.path()).string() : worker.error().text();
    EXPECT_EQ(got, c.want) << c.running << " among " << c.layout.size();
    if (worker) {
      EXPECT_EQ(::fcntl(worker->snapshot.fd(), F_GETFD), FD_CLOEXEC);
      EXPECT_TRUE(worker->snapshot.verify());
    }
  }
}

TEST(NativeCallWarnings, InvalidStemWarningIsAppended) {
  struct Case {
    CaptureSource source;
    std::string detail;
    std::string message;
  };
  const std::string tail =
      " audio was invalid or corrupt and was not used; the valid sibling stem was preserved and transcribed. "
      "Validation detail: ";
  const Case cases[] = {
      {CaptureSource::Voice, "RIFF header missing", "Microphone" + tail + "RIFF header missing"},
      {CaptureSource::System, "", "Call/remote" + tail},
      {CaptureSource::Both, " kept as given ", "Native call" + tail + " kept as given "},
      {CaptureSource::Backend, "x", "Native call" + tail + "x"},
  };
  for (const auto& c : cases) {
    const CaptureWarning earlier{FailureKind{}, CaptureSource::Voice, "earlier",
                                 DiagnosticConfidence::Inferred};
    std::vector<CaptureWarning> warnings{earlier};
    transcribe::health::append_native_call_invalid_stem_warning(warnings, c.source, c.detail);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], earlier);
    EXPECT_EQ(warnings[1], (CaptureWarning{FailureKind::other("native-call-invalid-stem"), c.source, c.message,
                                           DiagnosticConfidence::High}));
  }
}

TEST(NativeCallWarnings, StemRecoveryHealth) {
  struct Case {
    CaptureSource kept;
    std::string code, message;
  };
  const std::string degraded = "Native call capture was degraded, but recoverable audio was preserved.";
  const Case cases[] = {
      {CaptureSource::Voice, "native-call-system-stem-recovery",
       "Call/remote audio was missing or silent. This transcript contains local microphone audio only."},
      {CaptureSource::System, "native-call-microphone-stem-recovery",
       "Microphone audio was missing or silent; the probable cause is microphone device selection or permission. "
       "This transcript contains call/remote audio only."},
      {CaptureSource::Both, "native-call-capture-warning", degraded},
      {CaptureSource::Backend, "native-call-capture-warning", degraded},
  };
  for (const auto& c : cases) {
    note::markdown::RecordingHealth want;
    want.capture_warnings = {
        CaptureWarning{FailureKind::other(c.code), c.kept, c.message, DiagnosticConfidence::Inferred}};
    EXPECT_EQ(transcribe::health::recording_health_for_native_call_stem_recovery(c.kept), want) << c.code;
  }
}

}  // namespace

int report_worker_parent();  // decode_worker_parent_test.cpp

// Runs the tests, or, started as an installed copy, reports what that layout gives.
int report_or_run_tests(int argc, char** argv) {
  // Installed as `pellum`, this program is its own decode worker too.
  if (auto worker = transcribe::audio_decode_worker::maybe_run_audio_decode_worker(argc, argv)) return *worker;
  if (std::getenv(report_variable) != nullptr) return report_installed_layout();
  if (std::getenv("PELLUM_WORKER_PARENT_INPUT") != nullptr) return report_worker_parent();
  return orvane::test_support::run_tests_in_temporary_home(argc, argv);
}

}  // namespace orvane

int main(int argc, char** argv) { return orvane::report_or_run_tests(argc, argv); }
