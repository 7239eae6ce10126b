// A scripted speech platform for tests: every answer is a field set beforehand, every
// call is recorded by name in order, and the result stream is a list handed out one by
// one with its clock readings.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/platform/speech_platform.hpp"

namespace orvane::platform::speech {

class FakeSpeechPlatform : public SpeechPlatform {
 public:
  // Answers.
  bool os_26 = true;
  std::vector<std::string> missing_symbols;
  std::string version = "Version 26.0 (Build 25A1)";
  bool source_ok = true;
  AudioFormat source{16000.0, 1, AudioFormat::Common::float32, false};
  bool transcriber_available = true;
  std::vector<AssetStatus> statuses{AssetStatus::installed};  // one per query; the last repeats
  std::expected<bool, PlatformError> installation_request = true;
  std::expected<void, PlatformError> install_result;
  std::optional<AudioFormat> best{AudioFormat{16000.0, 1, AudioFormat::Common::float32, false}};
  bool converter_ok = true;
  bool converted_ok = true;
  std::expected<void, std::optional<PlatformError>> convert_result;
  std::expected<std::optional<MediaTime>, PlatformError> analyze_result = std::optional(MediaTime{true, 1.0});
  std::expected<void, PlatformError> finalize_result;
  // The stream: each result with the clock reading taken when it arrives.
  struct Timed {
    std::expected<SpeechResult, PlatformError> result;
    std::uint64_t at_ns = 0;
  };
  std::deque<Timed> results;
  std::uint64_t start_ns = 1'000'000'000;
  std::uint64_t end_ns = 1'250'000'000;

  // What the run asked for.
  std::vector<std::string> calls;
  std::optional<ModuleOptions> module;
  std::optional<std::uint32_t> converted_frames;
  std::optional<std::pair<bool, std::int64_t>> input;
  std::vector<std::string> probed;

  bool os_at_least_26() override { return note("os"), os_26; }
  bool has_symbol(const char* name) override {
    std::lock_guard guard(lock_);
    probed.emplace_back(name);
    for (const auto& m : missing_symbols)
      if (m == name) return false;
    return true;
  }
  std::string os_version() override { return version; }
  bool load_source(std::span<const float>) override { return note("source"), source_ok; }
  AudioFormat source_format() override { return source; }
  void make_module(const ModuleOptions& options) override {
    note("module");
    module = options;
  }
  bool speech_transcriber_available() override { return note("available"), transcriber_available; }
  AssetStatus asset_status() override {
    note("status");
    const AssetStatus s = statuses.front();
    if (statuses.size() > 1) statuses.erase(statuses.begin());
    return s;
  }
  std::expected<bool, PlatformError> asset_installation_request() override {
    return note("request"), installation_request;
  }
  std::expected<void, PlatformError> download_and_install() override { return note("install"), install_result; }
  void make_analyzer() override { note("analyzer"); }
  std::optional<AudioFormat> best_audio_format(const AudioFormat&) override { return note("best"), best; }
  bool make_converter(const AudioFormat&) override { return note("converter"), converter_ok; }
  bool allocate_converted(std::uint32_t frames) override {
    note("allocate");
    converted_frames = frames;
    return converted_ok;
  }
  std::expected<void, std::optional<PlatformError>> convert() override { return note("convert"), convert_result; }
  void make_input(bool converted, std::int64_t timescale) override {
    note("input");
    input = {converted, timescale};
  }
  std::expected<std::optional<MediaTime>, PlatformError> analyze() override { return note("analyze"), analyze_result; }
  std::expected<void, PlatformError> finalize_and_finish(const MediaTime&) override {
    return note("finalize"), finalize_result;
  }
  void cancel_and_finish_now() override { note("cancel"); }
  std::expected<std::optional<SpeechResult>, PlatformError> next_result() override {
    std::lock_guard guard(lock_);
    if (results.empty()) {
      now_ = end_ns;
      return std::nullopt;
    }
    Timed next = std::move(results.front());
    results.pop_front();
    now_ = next.at_ns;
    if (!next.result) return std::unexpected(next.result.error());
    return std::optional(std::move(*next.result));
  }
  // The start before any result, then the reading of the last result handed out.
  std::uint64_t monotonic_ns() override {
    std::lock_guard guard(lock_);
    return now_ == 0 ? start_ns : now_;
  }

 private:
  void note(const char* call) {
    std::lock_guard guard(lock_);
    calls.emplace_back(call);
  }
  std::mutex lock_;
  std::uint64_t now_ = 0;
};

}  // namespace orvane::platform::speech
