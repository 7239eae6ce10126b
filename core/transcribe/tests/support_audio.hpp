// Test support: speech and silence made by espeak-ng and sox, models made by our
// generators, all under one temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orvane/storage/bounded_child.hpp"

namespace orvane::test_support {

// Runs a tool to completion; the error is its stderr.
inline std::string run_tool(std::vector<std::string> argv) {
  storage::bounded_child::BoundedCommand command(argv.front());
  for (std::size_t i = 1; i < argv.size(); ++i) command.arg(argv[i]);
  auto run = std::move(command).run(nullptr, storage::bounded_child::StdoutPolicy::Capture{1 << 20},
                                    storage::bounded_child::ChildLimits{1 << 16, std::chrono::seconds(120)}, false);
  if (!run) return run.error().text();
  if (run->status != 0) return argv.front() + " failed: " + run->stderr_bytes;
  return "";
}

// 16 kHz mono 16-bit speech of `text`.
inline void speech_wav(const std::filesystem::path& out, const std::string& text) {
  const std::string raw = out.string() + ".raw.wav";
  ASSERT_EQ(run_tool({"/usr/bin/espeak-ng", "-w", raw, text}), "");
  ASSERT_EQ(run_tool({"/usr/bin/sox", raw, "-r", "16000", "-c", "1", "-b", "16", out.string()}), "");
  std::filesystem::remove(raw);
}

inline void silence_wav(const std::filesystem::path& out, double seconds) {
  ASSERT_EQ(run_tool({"/usr/bin/sox", "-n", "-r", "16000", "-c", "1", "-b", "16", out.string(), "trim", "0",
                      std::to_string(seconds)}),
            "");
}

// 16 kHz mono 16-bit sine of `frequency` at half scale: a clip something is heard in.
inline void tone_wav(const std::filesystem::path& out, double seconds, double frequency = 300) {
  ASSERT_EQ(run_tool({"/usr/bin/sox", "-n", "-r", "16000", "-c", "1", "-b", "16", out.string(), "synth",
                      std::to_string(seconds), "sine", std::to_string(frequency), "vol", "0.5"}),
            "");
}

inline void join_wavs(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& out) {
  std::vector<std::string> argv{"/usr/bin/sox"};
  for (const auto& p : parts) argv.push_back(p.string());
  argv.push_back(out.string());
  ASSERT_EQ(run_tool(argv), "");
}

inline void silero_model(const std::filesystem::path& out) {
  ASSERT_EQ(run_tool({"/usr/bin/python3", std::string(PELLUM_SOURCE_DIR) + "/scripts/make-silero-vad-model",
                      out.string()}),
            "");
}

}  // namespace orvane::test_support
