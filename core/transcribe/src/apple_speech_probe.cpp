#include "orvane/transcribe/apple_speech_probe.hpp"

#include <sys/utsname.h>

#include <string>

namespace orvane::transcribe::apple_speech {

namespace {

std::string os_version() {
  struct utsname name{};
  if (::uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release;
}

AppleSpeechModuleCapability unsupported(std::string module_id) {
  AppleSpeechModuleCapability module;
  module.module_id = std::move(module_id);
  module.is_available = std::nullopt;
  module.asset_status = "unsupported";
  return module;
}

}  // namespace

std::expected<AppleSpeechCapabilityReport, IoError> probe_capabilities() {
  AppleSpeechCapabilityReport report;
  report.kind = "capabilities";
  report.schema_version = 1;
  report.os_version = os_version();
  report.runtime_supported = false;
  report.read_only = true;
  report.speech_transcriber = unsupported("speech-transcriber");
  report.dictation_transcriber = unsupported("dictation-transcriber");
  report.notes = {std::string(recognizer_unavailable_note)};
  return report;
}

}  // namespace orvane::transcribe::apple_speech
