#include "orvane/jobs/sidecar.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/util/files.hpp"

namespace orvane::jobs::watcher {

namespace {

// Sidecars are a few hundred bytes; anything near this is not one.
constexpr std::size_t sidecar_budget = 64u << 10;

// A sidecar lies in a folder anyone may drop files into: it is read only as a regular
// file of its own (a link is refused, a FIFO never blocks us) and only this far.
std::expected<std::string, IoError> read_sidecar_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  struct stat st{};
  std::expected<std::string, IoError> text;
  if (::fstat(fd, &st) != 0)
    text = std::unexpected(IoError::last_os_error());
  else if (!S_ISREG(st.st_mode))
    text = std::unexpected(IoError(IoErrorKind::InvalidInput, "not a regular file"));
  else
    text = base::util::read_fd(fd, sidecar_budget);
  ::close(fd);
  return text;
}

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
  auto text = read_sidecar_file(path);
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

}  // namespace orvane::jobs::watcher
