// Test support: the diagnostic events of one target, captured while in scope.
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace orvane::test_support {

class LogCapture {
 public:
  explicit LogCapture(std::string target) : target_(std::move(target)) {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
    sink_->set_pattern("%l %v");
    spdlog::drop(target_);
    auto logger = std::make_shared<spdlog::logger>(target_, sink_);
    logger->set_level(spdlog::level::debug);
    spdlog::register_logger(logger);
  }
  ~LogCapture() { spdlog::drop(target_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Each event as "<level> <message and fields>", e.g. "warning no progress ...".
  std::vector<std::string> lines() const {
    std::vector<std::string> out = sink_->last_formatted();
    for (auto& line : out)
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return out;
  }
  std::size_t count_containing(const std::string& text) const {
    const auto all = lines();
    return static_cast<std::size_t>(
        std::ranges::count_if(all, [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

 private:
  std::string target_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace orvane::test_support
