// Records of the hidden worker and helper commands: process-queue, policy-audit,
// parakeet-helper, parakeet-benchmark and preflight-record.
#pragma once

#include "orvane/cli_tree/record.hpp"

namespace orvane::cli_tree {

struct ProcessQueue {
  static constexpr std::string_view cli_name = "process-queue";
  static constexpr auto fields() { return std::tuple{}; }
};

struct PolicyAudit {
  static constexpr std::string_view cli_name = "policy-audit";
  static constexpr auto fields() { return std::tuple{}; }
};

struct ParakeetHelper {
  static constexpr std::string_view cli_name = "parakeet-helper";
  std::string binary;
  Path model_path;
  Path audio_path;
  Path vocab_path;
  std::string model_id;
  bool gpu = false;
  bool fp16 = false;
  std::optional<Path> vad_path;
  float vad_threshold = 0.5F;
  static constexpr auto fields() {
    return std::tuple{field("binary", &ParakeetHelper::binary),         field("model_path", &ParakeetHelper::model_path),
                      field("audio_path", &ParakeetHelper::audio_path), field("vocab_path", &ParakeetHelper::vocab_path),
                      field("model_id", &ParakeetHelper::model_id),     field("gpu", &ParakeetHelper::gpu),
                      field("fp16", &ParakeetHelper::fp16),             field("vad_path", &ParakeetHelper::vad_path),
                      field("vad_threshold", &ParakeetHelper::vad_threshold)};
  }
};

struct ParakeetBenchmark {
  static constexpr std::string_view cli_name = "parakeet-benchmark";
  std::string binary;
  Path model_path;
  Path audio_path;
  Path vocab_path;
  std::string model_id;
  bool gpu = false;
  std::optional<Path> vad_path;
  float vad_threshold = 0.5F;
  static constexpr auto fields() {
    return std::tuple{field("binary", &ParakeetBenchmark::binary),
                      field("model_path", &ParakeetBenchmark::model_path),
                      field("audio_path", &ParakeetBenchmark::audio_path),
                      field("vocab_path", &ParakeetBenchmark::vocab_path),
                      field("model_id", &ParakeetBenchmark::model_id),
                      field("gpu", &ParakeetBenchmark::gpu),
                      field("vad_path", &ParakeetBenchmark::vad_path),
                      field("vad_threshold", &ParakeetBenchmark::vad_threshold)};
  }
};

struct PreflightRecord {
  static constexpr std::string_view cli_name = "preflight-record";
  std::string mode = "meeting";
  std::string intent = "auto";
  bool allow_degraded = false;
  bool json = false;
  static constexpr auto fields() {
    return std::tuple{field("mode", &PreflightRecord::mode), field("intent", &PreflightRecord::intent),
                      field("allow_degraded", &PreflightRecord::allow_degraded), field("json", &PreflightRecord::json)};
  }
};

}  // namespace orvane::cli_tree
