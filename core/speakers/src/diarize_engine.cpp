#include "orvane/speakers/diarize_engine.hpp"

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/speakers/diarize_models.hpp"

namespace orvane::diarize {

std::expected<void, IoError> check_diarization_deadline(const DiarizationDeadline& deadline) {
  if (!deadline.passed()) return {};
  return std::unexpected(IoError(IoErrorKind::TimedOut, "diarization deadline exceeded"));
}

std::expected<DiarizationResult, std::string> run_diarization_engine(const std::filesystem::path& audio,
                                                                     const config::DiarizationConfig& config,
                                                                     const std::string& engine,
                                                                     const DiarizationDeadline& deadline) {
  (void)audio;
  (void)config;
  if (deadline.passed()) return std::unexpected(std::string("diarization deadline exceeded"));
  return std::unexpected(fmt::format("unknown diarization engine: {}", engine));
}

}  // namespace orvane::diarize
