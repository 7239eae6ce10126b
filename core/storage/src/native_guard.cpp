#include "orvane/storage/native_guard.hpp"

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"

namespace orvane::storage::native_guard {

std::string_view kind_name(NativeFaultKind kind) {
  return kind == NativeFaultKind::ObjcException ? "objc_exception" : "panic";
}

std::string NativeFault::summary() const {
  return fmt::format("{} failed in {} ({}): {}", step, call, kind_name(kind), message);
}

std::string panic_message(const std::exception_ptr& payload) {
  try {
    if (payload) std::rethrow_exception(payload);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* text) {
    return text != nullptr ? text : "non-string panic payload";
  } catch (const std::string& text) {
    return text;
  } catch (...) {
  }
  return "non-string panic payload";
}

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

void record(const NativeFault& fault) {
  spdlog::error("native accessibility call failed step={} call={} kind={} message={}", fault.step, fault.call,
                kind_name(fault.kind), fault.message);
  const bool main_thread = on_main_thread();
  base::logging::log_error_detail("native_fault", "", fault.summary(),
                                  {{"step", fault.step},
                                   {"call", fault.call},
                                   {"kind", kind_name(fault.kind)},
                                   {"message", fault.message},
                                   {"main_thread", main_thread}});
}

}  // namespace orvane::storage::native_guard
