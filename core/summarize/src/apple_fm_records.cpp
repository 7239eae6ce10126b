#include "apple_fm_records.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/utf8.hpp"

namespace orvane::summarize::apple_fm {

const json::Record<CapabilityReport>& CapabilityReport::json_record() {
  static const json::Record<CapabilityReport> r{"CapabilityReport",
                                                {
                                                    json::required("kind", &CapabilityReport::kind),
                                                    json::required("schemaVersion", &CapabilityReport::schema_version),
                                                    json::required("runtimeSupported", &CapabilityReport::runtime_supported),
                                                    json::required("availability", &CapabilityReport::availability),
                                                    json::optional("reason", &CapabilityReport::reason),
                                                }};
  return r;
}

const json::Record<GenerationResult>& GenerationResult::json_record() {
  static const json::Record<GenerationResult> r{"GenerationResult",
                                                {
                                                    json::required("kind", &GenerationResult::kind),
                                                    json::required("schemaVersion", &GenerationResult::schema_version),
                                                    json::optional("text", &GenerationResult::text),
                                                    json::optional("error", &GenerationResult::error),
                                                }};
  return r;
}

json::Read<CapabilityReport> read_capability_report(std::string_view bytes) {
  return json::read<CapabilityReport>(bytes);
}

json::Read<GenerationResult> read_generation_result(std::string_view bytes) {
  return json::read<GenerationResult>(bytes);
}

bool available_from_output(std::string_view output) {
  auto report = read_capability_report(output);
  if (!report) {
    spdlog::warn("apple-fm capabilities probe returned invalid JSON");
    return false;
  }
  return report->runtime_supported && report->availability == "available";
}

std::expected<std::string, std::string> generation_from_output(std::string_view output) {
  auto result = read_generation_result(output);
  if (!result)
    return std::unexpected(fmt::format("apple-fm helper returned invalid JSON ({}): {}", result.error().text(),
                                       base::text::to_valid_utf8(output)));
  if (result->error) return std::unexpected(std::move(*result->error));
  if (result->text) return std::move(*result->text);
  return std::unexpected("apple-fm helper returned neither text nor error");
}

}  // namespace orvane::summarize::apple_fm
