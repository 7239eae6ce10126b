// The incremental decoder's partial pass against whisper.cpp's own full decode on a
// fresh state, over the same 30 s window, model, parameters and threads, alternated in
// one run. Then, without a goal, the compressed-audio decode worker on 20 minutes of
// m4a against the ffmpeg program, the snapshot of the worker shown apart.
//
// The model is PELLUM_BENCH_WHISPER_MODEL, or a random-weight tiny model generated once
// beside this program (the cost depends on the shape, not on the weights).
#include <whisper.h>

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orvane/storage/bounded_child.hpp"
#include "orvane/storage/sealed_audio/private_audio.hpp"
#include "orvane/transcribe/audio_decode_worker.hpp"
#include "orvane/transcribe/streaming_whisper.hpp"
#include "whisper_test_model.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvane::transcribe::streaming_whisper::StreamingWhisper;

constexpr int rounds = 5;
constexpr int threads = 4;
constexpr const char* worker_input_variable = "STREAMING_BENCH_WORKER_INPUT";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

[[noreturn]] void fail(const std::string& why) {
  fmt::print(stderr, "streaming_whisper_bench: {}\n", why);
  std::exit(1);
}

fs::path model_path() {
  if (const char* path = std::getenv("PELLUM_BENCH_WHISPER_MODEL")) return path;
  const fs::path model = fs::read_symlink("/proc/self/exe").parent_path() / "models" / "ggml-tiny-random-1.bin";
  std::error_code ec;
  const auto generator_time = fs::last_write_time(PELLUM_MAKE_WHISPER_MODEL, ec);
  if (fs::exists(model, ec) && fs::last_write_time(model, ec) >= generator_time) return model;
  fs::create_directories(model.parent_path());
  if (auto made = orvane::test_support::make_whisper_test_model(model, {.preset = "tiny", .seed = 1}); !made)
    fail(made.error());
  return model;
}

std::vector<float> tone(std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = 0.3f * std::sin(6.2831853f * 440.0f * static_cast<float>(i) / 16000.0f) +
             0.05f * std::sin(static_cast<float>(i * i % 977));
  return out;
}

// Our partial pass over the newest 30 s of a 40 s utterance.
double ours(const orvane::transcribe::WhisperContext& ctx, const std::vector<float>& audio) {
  StreamingWhisper decoder("en", audio);
  decoder.threads = threads;
  const auto start = Clock::now();
  (void)orvane::transcribe::streaming_whisper::run_pass(decoder, ctx, false);
  return seconds_since(start);
}

// whisper.cpp alone: a fresh state and one full decode of the same window.
double raw(const orvane::transcribe::WhisperContext& ctx, const std::vector<float>& audio) {
  StreamingWhisper settings("en", {});
  settings.threads = threads;
  const auto params = orvane::transcribe::streaming_whisper::pass_params(settings);
  const std::size_t window = orvane::transcribe::streaming_whisper::window_samples;
  const auto start = Clock::now();
  whisper_state* state = whisper_init_state(ctx.get());
  if (state == nullptr) fail("whisper_init_state failed");
  const int rc = whisper_full_with_state(ctx.get(), state, params, audio.data() + (audio.size() - window),
                                         static_cast<int>(window));
  whisper_free_state(state);
  if (rc != 0) fail("whisper_full_with_state failed");
  return seconds_since(start);
}

// Counts what it is given into a total that outlives the run that consumes the sink.
class CountingSink : public orvane::storage::bounded_child::ByteSink {
 public:
  explicit CountingSink(std::shared_ptr<std::uint64_t> total) : total_(std::move(total)) {}
  std::expected<void, orvane::IoError> write_all(std::string_view bytes) override {
    *total_ += bytes.size();
    return {};
  }
  std::expected<void, orvane::IoError> flush() override { return {}; }

 private:
  std::shared_ptr<std::uint64_t> total_;
};

std::string run(std::vector<std::string> argv) {
  orvane::storage::bounded_child::BoundedCommand command(argv.at(0));
  for (std::size_t i = 1; i < argv.size(); ++i) command.arg(argv[i]);
  auto out = std::move(command).run(nullptr, orvane::storage::bounded_child::StdoutPolicy::Capture{1 << 20},
                                    {1 << 20, std::chrono::minutes(10)}, false);
  if (!out) return out.error().text();
  return out->status == 0 ? "" : out->stderr_bytes;
}

// Runs in the copy placed beside `pellum`: the worker side of the report.
int report_worker(const fs::path& input) {
  const auto bind_start = Clock::now();
  if (!orvane::transcribe::audio_decode_worker::resolve_worker_executable()) fail("no worker beside the bench copy");
  const double snapshot = seconds_since(bind_start);

  auto output = orvane::storage::register_private_audio("streaming-bench-", ".s16le");
  if (!output) fail(output.error().text());
  const auto worker_start = Clock::now();
  if (auto done = orvane::transcribe::audio_decode_worker::decode_with_worker(input, *output, 460'800'000,
                                                                             std::chrono::seconds(1800));
      !done)
    fail(done.error().text());
  const double worker = seconds_since(worker_start);
  const auto bytes = orvane::storage::resolve_private_audio(output->path()).value_or(0);

  orvane::storage::bounded_child::BoundedCommand ffmpeg("/usr/bin/ffmpeg");
  for (const char* a : {"-nostdin", "-hide_banner", "-loglevel", "error", "-protocol_whitelist", "file,pipe", "-i"})
    ffmpeg.arg(a);
  ffmpeg.arg("file:" + input.string());
  for (const char* a : {"-ar", "16000", "-ac", "1", "-f", "s16le", "pipe:1"}) ffmpeg.arg(a);
  auto counted = std::make_shared<std::uint64_t>(0);
  auto sink = std::make_unique<CountingSink>(counted);
  const auto ffmpeg_start = Clock::now();
  auto done = std::move(ffmpeg).run(nullptr, orvane::storage::bounded_child::StdoutPolicy::Stream{std::move(sink), 1ull << 31},
                                    {1 << 16, std::chrono::seconds(1800)}, false);
  const double baseline = seconds_since(ffmpeg_start);
  if (!done || done->status != 0) fail("ffmpeg failed");
  fmt::print("decode worker, 20 min m4a: snapshot {:.3f} s, decode {:.2f} s ({} bytes); ffmpeg {:.2f} s ({} bytes); "
             "ratio {:.2f} (no goal)\n",
             snapshot, worker, bytes, baseline, *counted, worker / baseline);
  return 0;
}

void worker_report() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("streaming-bench-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path m4a = dir / "twenty.m4a";
  if (auto err = run({"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "sine=frequency=330:duration=1200:sample_rate=44100", "-c:a", "aac", m4a.string()});
      !err.empty())
    fail("could not make the m4a: " + err);
  fs::copy_file(PELLUM_BIN, dir / "pellum");
  fs::copy_file("/proc/self/exe", dir / "bench-host");
  fs::permissions(dir / "pellum", fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(dir / "bench-host", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv(worker_input_variable, m4a.c_str(), 1);
  orvane::storage::bounded_child::BoundedCommand host((dir / "bench-host").string());
  auto out = std::move(host).run(nullptr, orvane::storage::bounded_child::StdoutPolicy::Capture{1 << 16},
                                 {1 << 16, std::chrono::minutes(30)}, false);
  ::unsetenv(worker_input_variable);
  fs::remove_all(dir);
  if (!out || out->status != 0) fail("the worker report failed: " + (out ? out->stderr_bytes : out.error().text()));
  fmt::print("{}", out->stdout_bytes);
}

}  // namespace

int main() {
  if (const char* input = std::getenv(worker_input_variable)) return report_worker(input);

  orvane::transcribe::route_whisper_logs();
  const fs::path path = model_path();
  orvane::transcribe::WhisperContext ctx(
      whisper_init_from_file_with_params(path.c_str(), orvane::transcribe::whisper_context_params_for_pellum()),
      &whisper_free);
  if (!ctx) fail("cannot load " + path.string());
  const auto audio = tone(40 * 16'000);

  (void)ours(ctx, audio);  // warm-up: first allocations of the backend
  std::vector<double> ours_t, raw_t;
  for (int i = 0; i < rounds; ++i) {
    ours_t.push_back(ours(ctx, audio));
    raw_t.push_back(raw(ctx, audio));
  }
  fmt::print("partial pass over 30 s, {} threads: StreamingWhisper {:.3f} s, whisper_full_with_state {:.3f} s "
             "(medians of {})\n",
             threads, median(ours_t), median(raw_t), rounds);
  worker_report();
  fmt::print("streaming_whisper_bench: time ratio {:.3f} (goal: <= 1.05)\n", median(ours_t) / median(raw_t));
  return 0;
}
