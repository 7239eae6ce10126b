#include "orvane/jobs/sidecar.hpp"

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/util/files.hpp"

namespace orvane::watcher {

namespace {

// Sidecars are a few hundred bytes; anything near this is not one.
constexpr std::size_t sidecar_budget = 1u << 20;

}  // namespace

const json::Record<SidecarMetadata>& SidecarMetadata::json_record() {
  static const json::Record<SidecarMetadata> r{
      "SidecarMetadata",
      {
          json::optional("device", &SidecarMetadata::device),
          json::optional("captured_at", &SidecarMetadata::captured_at),
          json::optional("source", &SidecarMetadata::source),
      }};
  return r;
}

json::Read<SidecarMetadata> parse_sidecar(std::string_view text) { return json::read<SidecarMetadata>(text); }

std::filesystem::path sidecar_path(const std::filesystem::path& audio) {
  return std::filesystem::path(audio).replace_extension("json");
}

std::optional<SidecarMetadata> load_sidecar(const std::filesystem::path& audio) {
  const auto path = sidecar_path(audio);
  auto text = util::read_file(path, sidecar_budget);
  if (!text) {
    if (text.error().kind() != IoErrorKind::NotFound)
      spdlog::warn("could not read sidecar — processing without metadata path={} error={}", path.string(),
                   text.error().text());
    return std::nullopt;
  }
  auto metadata = parse_sidecar(*text);
  if (!metadata) {
    spdlog::warn("malformed sidecar JSON — processing without metadata path={} error={}", path.string(),
                 metadata.error().text());
    return std::nullopt;
  }
  spdlog::info("sidecar metadata loaded path={}", path.string());
  return std::move(*metadata);
}

}  // namespace orvane::watcher
