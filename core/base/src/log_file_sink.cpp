#include "orvane/base/log_file_sink.hpp"

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include "orvane/base/fmt_extern.hpp"

#include <string>
#include <string_view>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::base::logging {

namespace {

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "trace";
    case spdlog::level::debug: return "debug";
    case spdlog::level::info: return "info";
    case spdlog::level::warn: return "warn";
    case spdlog::level::err: return "error";
    case spdlog::level::critical: return "critical";
    default: return "off";
  }
}

// No lock of its own: each line is one append (see append_log), and the formatter the
// base class keeps is never used.
class StepLogSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    thread_local bool appending = false;
    if (appending) return;
    appending = true;
    try {
      nlohmann::json line = nlohmann::json::object();
      line["ts"] = timefmt::rfc3339_local(msg.time);
      line["level"] = level_name(msg.level);
      line["target"] = std::string(msg.logger_name.data(), msg.logger_name.size());
      line["message"] = std::string(msg.payload.data(), msg.payload.size());
      (void)append_log(line);
    } catch (...) {
      // Out of memory while building a diagnostic line: the line is lost, not the run.
    }
    appending = false;
  }
  void flush_() override {}
};

}  // namespace

std::shared_ptr<spdlog::sinks::sink> step_log_sink() { return std::make_shared<StepLogSink>(); }

}  // namespace orvane::base::logging
