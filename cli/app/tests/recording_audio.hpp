// What the tests of recordings on a private sound server share: waiting for what they
// watch, the stems of the running recording read as they grow, a tone's level in each
// 100 ms of them, and the roads a recording starts from as test parameters.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "program.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::cli_app::testing {

// Waits for `done` up to a deadline a loaded machine meets.
inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(40)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The running recording's capture ("current.wav") or one of its stems ("voice",
// "system"): 16 kHz mono, read as it grows.
inline std::filesystem::path capture(const Home& home, const char* stem = nullptr) {
  return home.data() / (stem ? fmt::format("current.{}.wav", stem) : std::string("current.wav"));
}

inline double seconds_in(const std::filesystem::path& wav) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(wav, ec);
  return ec || size < 44 ? 0.0 : static_cast<double>(size - 44) / 32'000;
}

inline bool grows_by(const std::filesystem::path& wav, double seconds) {
  const double wanted = seconds_in(wav) + seconds;
  return wait_until([&] { return seconds_in(wav) >= wanted; });
}

// The amplitude of `frequency` in each window of a growing stem (100 ms unless said).
inline std::vector<double> tone_levels(const std::filesystem::path& wav, double frequency,
                                       std::size_t window = 1'600) {
  const std::string bytes = slurp(wav);
  std::vector<double> levels;
  const double step = 2 * std::numbers::pi * frequency / 16'000;
  for (std::size_t at = 44; at + 2 * window <= bytes.size(); at += 2 * window) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < window; ++i) {
      const auto low = static_cast<unsigned char>(bytes[at + 2 * i]);
      const auto high = static_cast<unsigned char>(bytes[at + 2 * i + 1]);
      const double sample = static_cast<std::int16_t>(low | high << 8) / 32768.0;
      re += sample * std::cos(step * static_cast<double>(i));
      im -= sample * std::sin(step * static_cast<double>(i));
    }
    levels.push_back(2 * std::hypot(re, im) / window);
  }
  return levels;
}

inline std::size_t windows_over(const std::vector<double>& levels, std::size_t from, double floor = 0.01) {
  std::size_t n = 0;
  for (std::size_t i = from; i < levels.size(); ++i) n += levels[i] > floor;
  return n;
}

// Half the level a `tone` played into a sink reaches a stem with: what holds it.
inline constexpr double tone_floor = 0.125;

// Whether a growing stem holds half a second of the tone.
inline bool holds(const std::filesystem::path& stem, double frequency) {
  return windows_over(tone_levels(stem, frequency), 0, tone_floor) >= 5;
}

// Where a tone starts and stops in a stem, in seconds from its start: the start of its
// first 10 ms at half its level or more, the end of its last.
inline std::optional<double> tone_start(const std::filesystem::path& stem, double frequency) {
  const auto levels = tone_levels(stem, frequency, 160);
  for (std::size_t i = 0; i < levels.size(); ++i)
    if (levels[i] > tone_floor) return static_cast<double>(i) * 0.01;
  return std::nullopt;
}
inline std::optional<double> tone_stop(const std::filesystem::path& stem, double frequency) {
  const auto levels = tone_levels(stem, frequency, 160);
  for (std::size_t i = levels.size(); i-- > 0;)
    if (levels[i] > tone_floor) return static_cast<double>(i + 1) * 0.01;
  return std::nullopt;
}

// Where a tone is first heard in a growing stem at or after `from` seconds: the start of
// its first 10 ms heard.
inline std::optional<double> tone_from(const std::filesystem::path& stem, double frequency, double from) {
  const auto levels = tone_levels(stem, frequency, 160);
  for (auto i = static_cast<std::size_t>(from * 100); i < levels.size(); ++i)
    if (levels[i] > 0.01) return static_cast<double>(i) / 100;
  return std::nullopt;
}

// Where it is last heard after `from` seconds, once half a second more is written: the
// end of its last 10 ms heard.
inline std::optional<double> tone_end(const std::filesystem::path& stem, double frequency, double from) {
  const auto levels = tone_levels(stem, frequency, 160);
  for (auto i = levels.size(); i-- > static_cast<std::size_t>(from * 100);)
    if (levels[i] > 0.01) return i + 50 < levels.size() ? std::optional(static_cast<double>(i + 1) / 100) : std::nullopt;
  return std::nullopt;
}

// When something was done: between the two.
struct Done {
  std::chrono::steady_clock::time_point earliest;
  std::chrono::steady_clock::time_point latest;
};
template <class F>
Done timed(F&& f) {
  Done done{std::chrono::steady_clock::now(), {}};
  f();
  done.latest = std::chrono::steady_clock::now();
  return done;
}

// A tone heard again in a growing stem after `from` seconds, then stopped by `stop`:
// when that was done, and where the tone ends in the stem once that is written.
struct Stopped {
  Done done;
  std::optional<double> at;
};
inline Stopped stopped_once_heard(const std::filesystem::path& stem, double frequency, double from,
                                  const std::function<void()>& stop) {
  Stopped stopped;
  EXPECT_TRUE(wait_until([&] { return tone_from(stem, frequency, from).has_value(); }))
      << frequency << " Hz was not heard again";
  stopped.done = timed(stop);
  EXPECT_TRUE(wait_until([&] { return (stopped.at = tone_end(stem, frequency, from)).has_value(); }))
      << frequency << " Hz did not stop";
  return stopped;
}

// Two events found in a stem, at `first_at` and `second_at` seconds, lie as far apart as
// they were done, within 150 ms: what follows lies where it was heard.
inline void expect_apart_as_done(double first_at, double second_at, const Done& first, const Done& second) {
  const auto seconds = [](std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); };
  EXPECT_GE(second_at - first_at, seconds(second.earliest - first.latest) - 0.15) << "what follows lies too early";
  EXPECT_LE(second_at - first_at, seconds(second.latest - first.earliest) + 0.15) << "what follows lies too late";
}

// A minute of a sine of `frequency` at half scale, made in the server's folder.
inline std::filesystem::path tone(const test_support::PulseServer& server, double frequency) {
  const auto path = server.dir() / fmt::format("tone-{}.wav", frequency);
  const auto made = test_support::run_program({"sox", "-n", "-r", "48000", "-c", "1", path.string(), "synth", "60",
                                               "sine", fmt::format("{}", frequency), "vol", "0.5"});
  EXPECT_TRUE(made.ok()) << "sox";
  return path;
}

// The index of the loaded module whose arguments hold `argument`.
inline std::string module_with(const test_support::PulseServer& server, const std::string& argument) {
  std::istringstream lines(server.pactl({"list", "short", "modules"}).out);
  for (std::string line; std::getline(lines, line);)
    if (line.find(argument) != std::string::npos) return line.substr(0, line.find('\t'));
  return {};
}

// The server's microphone ("mic" over "micsink") unplugged: with none left, its default
// input falls to the speakers' monitor.
inline void unplug_the_microphone(const test_support::PulseServer& server) {
  for (const std::string argument : {"source_name=mic", "sink_name=micsink"}) {
    const auto index = module_with(server, argument);
    ASSERT_FALSE(index.empty()) << argument;
    ASSERT_TRUE(server.pactl({"unload-module", index}).ok()) << argument;
  }
}

// A road a recording starts from on the command line, as the user starts it.
struct Road {
  std::string name;
  std::vector<std::string> args;
  std::string settings;
};

inline std::string road_name(const ::testing::TestParamInfo<Road>& info) { return info.param.name; }
inline void PrintTo(const Road& road, std::ostream* os) { *os << road.name; }

inline std::vector<std::string> with_probe_skipped(std::vector<std::string> args) {
  args.insert(args.end(), {"--skip-audio-probe", "a test tone plays later"});
  return args;
}

// A job's record with the files it names as the program opens them: a name relative to
// the data directory, as a record names what lies in it, made absolute.
inline nlohmann::json with_files_opened(nlohmann::json job, const Home& home) {
  for (const char* key : {"audio_path", "output_path"})
    if (job.contains(key) && job[key].is_string() && std::filesystem::path(job[key].get<std::string>()).is_relative())
      job[key] = (home.data() / job[key].get<std::string>()).string();
  return job;
}

// The one job a recording queued: its record.
inline nlohmann::json only_job(const Home& home) {
  namespace fs = std::filesystem;
  std::vector<nlohmann::json> jobs;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(home.data() / "jobs", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().extension() != ".json" || it->path().filename().string().ends_with(".live.json")) continue;
    auto job = nlohmann::json::parse(slurp(it->path()), nullptr, false);
    if (job.is_object() && job.contains("audio_path")) jobs.push_back(with_files_opened(std::move(job), home));
  }
  EXPECT_EQ(jobs.size(), 1u);
  return jobs.empty() ? nlohmann::json::object() : jobs.front();
}

// The codes of the note's capture warnings about `stem` ("voice", "system").
inline std::vector<std::string> warnings_about(const nlohmann::json& job, const std::string& stem) {
  std::vector<std::string> codes;
  const auto health = job.value("recording_health", nlohmann::json::object());
  for (const auto& warning : health.value("capture_warnings", nlohmann::json::array()))
    if (warning.value("source", "") == stem && warning["kind"].is_object() && warning["kind"].contains("other"))
      codes.push_back(warning["kind"]["other"].value("code", ""));
  return codes;
}

}  // namespace orvane::cli_app::testing
