// The answers of the platform speech recognizer, as both the signed speech worker
// service and the on-demand speech helper write them: a transcription result and a
// capability report. Neither producer exists on Linux; the records and their readers
// stay so that answers from either read the same everywhere. Keys are camelCase.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"

namespace orvane::transcribe::apple_speech {

struct AppleSpeechTranscriptSegment {
  std::uint64_t start_ms = 0;
  std::uint64_t duration_ms = 0;
  std::string text;

  static const json::Record<AppleSpeechTranscriptSegment>& json_record();
  bool operator==(const AppleSpeechTranscriptSegment&) const = default;
};

// `kind` and `schema_version` are carried as read; nothing compares them.
struct AppleSpeechTranscriptionResult {
  std::string kind;
  std::uint32_t schema_version = 0;
  std::string module_id;
  std::string locale;
  bool ensure_assets = false;
  std::string os_version;
  bool runtime_supported = false;
  std::string asset_status_before;
  std::string asset_status_after;
  std::uint64_t total_elapsed_ms = 0;
  std::optional<std::uint64_t> first_result_elapsed_ms;
  std::string transcript;
  std::uint64_t word_count = 0;
  std::vector<AppleSpeechTranscriptSegment> segments;
  std::vector<std::string> notes;
  std::optional<std::string> error;

  static const json::Record<AppleSpeechTranscriptionResult>& json_record();
  bool operator==(const AppleSpeechTranscriptionResult&) const = default;
};

struct AppleSpeechModuleCapability {
  std::string module_id;
  std::optional<bool> is_available;
  std::string asset_status;
  std::vector<std::string> supported_locales;
  std::vector<std::string> installed_locales;

  static const json::Record<AppleSpeechModuleCapability>& json_record();
  bool operator==(const AppleSpeechModuleCapability&) const = default;
};

struct AppleSpeechCapabilityReport {
  std::string kind;
  std::uint32_t schema_version = 0;
  std::string os_version;
  bool runtime_supported = false;
  bool read_only = false;
  AppleSpeechModuleCapability speech_transcriber;
  AppleSpeechModuleCapability dictation_transcriber;
  std::vector<std::string> notes;

  static const json::Record<AppleSpeechCapabilityReport>& json_record();
  bool operator==(const AppleSpeechCapabilityReport&) const = default;
};

// From a whole answer or standard output; strings must be valid UTF-8.
json::Read<AppleSpeechTranscriptionResult> read_transcription_result(std::string_view bytes);
json::Read<AppleSpeechCapabilityReport> read_capability_report(std::string_view bytes);

}  // namespace orvane::transcribe::apple_speech
