// The desktop-control queue's protocol: claiming requests by rename, reading them with
// care (they come from other programs: a FIFO or a link named "x.json" must not block
// or redirect the poller), answering them and writing the heartbeat. Everything works
// beneath a held folder handle; written files are owner-only from creation.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "orvane/base/util/files.hpp"
#include "orvane/base/util/shared_file.hpp"
#include "orvane/dictation/desktop_control.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::dictation::desktop_control {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

// Entries looked at in one pass; the rest wait for the next pass.
constexpr std::size_t entries_per_pass = 1024;

// The names in the folder, listed through a duplicate of its handle.
std::vector<std::string> list_names(int dir) {
  std::vector<std::string> names;
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> stream(::fdopendir(listing));
  if (!stream) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (names.size() == entries_per_pass) {
      spdlog::warn("desktop-control requests: more than {} entries; the rest wait for the next pass",
                   entries_per_pass);
      break;
    }
    names.emplace_back(name);
  }
  return names;
}

// "x.json" gives "x."; other names give nothing. The extension is the text after the
// last dot, which must not be the first character.
std::optional<std::string_view> pending_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "json") return std::nullopt;
  return name.substr(0, dot + 1);
}

// A claimed request or an answer: a regular file, reached without a link, of at most the
// limit. O_NONBLOCK keeps a FIFO from holding the open.
std::expected<std::string, std::string> read_bounded(int dir, std::string_view name) {
  auto file = pfs::open_no_follow_at(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) return std::unexpected(file.error().text());
  auto st = pfs::stat_of(file->get());
  if (!st) return std::unexpected(st.error().text());
  if (!S_ISREG(st->st_mode)) return std::unexpected("not a regular file");
  if (static_cast<std::uint64_t>(st->st_size) > request_file_limit)
    return std::unexpected(fmt::format("larger than {} bytes", request_file_limit));
  std::string text(request_file_limit + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    auto n = pfs::read_at(file->get(), text.data() + got, text.size() - got, got);
    if (!n) return std::unexpected(n.error().text());
    if (*n == 0) break;
    got += *n;
  }
  if (got > request_file_limit) return std::unexpected(fmt::format("larger than {} bytes", request_file_limit));
  text.resize(got);
  return text;
}

void remove_unanswered(int dir, const std::string& name, std::string_view why) {
  spdlog::warn("desktop-control request {} removed unanswered: {}", name, why);
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
    spdlog::warn("desktop-control request {} could not be removed: {}", name, IoError::last_os_error().text());
}

std::expected<pfs::Handle, IoError> open_requests_dir() {
  return pfs::open_no_follow_at(AT_FDCWD, requests_dir().native(), O_RDONLY | O_DIRECTORY);
}

std::expected<void, IoError> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::last_os_error());
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// `text` as `name` in the owner-only `folder`: written to "<name>.tmp" (0600, O_EXCL,
// synced), renamed over `name`, the folder synced. A failed write leaves nothing behind.
std::expected<void, IoError> publish(const fs::path& folder, const std::string& name, std::string_view text) {
  auto dir = pfs::BoundRecoveryDirectory::prepare_owner_private(folder);
  if (!dir) return std::unexpected(dir.error());
  const std::string tmp = name + ".tmp";
  // One left by an earlier failed rename; a link there is removed, never followed.
  if (::unlinkat(dir->current(), tmp.c_str(), 0) != 0 && errno != ENOENT)
    return std::unexpected(IoError::last_os_error());
  auto file = dir->create_new_exact_file(tmp);
  if (!file) return std::unexpected(file.error());
  auto written = write_all(file->get(), text);
  if (written && ::fsync(file->get()) != 0) written = std::unexpected(IoError::last_os_error());
  // What stands at the name that no publish put there (a folder a rename cannot replace)
  // is set aside, never left to refuse every answer and heartbeat after it.
  if (written)
    if (auto cleared = base::util::shared_file::clear(pfs::join_name(folder, name)); !cleared)
      written = std::unexpected(cleared.error());
  if (written && ::renameat(dir->current(), tmp.c_str(), dir->current(), name.c_str()) != 0)
    written = std::unexpected(IoError::last_os_error());
  if (!written) {
    ::unlinkat(dir->current(), tmp.c_str(), 0);
    return written;
  }
  return dir->sync();
}

}  // namespace

const json::Record<DesktopControlResponse>& DesktopControlResponse::json_record() {
  using R = DesktopControlResponse;
  static const json::Record<R> r{"DesktopControlResponse",
                                 {
                                     json::required("id", &R::id),
                                     json::required("handled_at", &R::handled_at),
                                     json::required("accepted", &R::accepted),
                                     json::required("detail", &R::detail),
                                 }};
  return r;
}

std::string response_text(const DesktopControlResponse& response) { return json::dump(json::write(response), true); }

std::vector<ClaimedDesktopControlRequest> claim_pending_requests(std::string_view token) {
  std::vector<ClaimedDesktopControlRequest> claimed;
  auto dir = open_requests_dir();
  if (!dir) return claimed;
  for (const std::string& name : list_names(dir->get())) {
    const auto stem = pending_stem(name);
    if (!stem) continue;
    const std::string claimed_name = std::string(*stem) + "claimed-" + std::string(token);
    if (!pfs::validate_entry_name(claimed_name)) continue;
    // Whoever renames first owns it; an older claim of the same name is never replaced.
    if (!pfs::rename_at_no_replace(dir->get(), name, dir->get(), claimed_name)) continue;
    auto text = read_bounded(dir->get(), claimed_name);
    if (!text) {
      remove_unanswered(dir->get(), claimed_name, text.error());
      continue;
    }
    auto request = parse_request(*text);
    if (!request) {
      remove_unanswered(dir->get(), claimed_name, request.error().text());
      continue;
    }
    claimed.push_back({std::move(*request), pfs::join_name(requests_dir(), claimed_name)});
  }
  std::stable_sort(claimed.begin(), claimed.end(), [](const auto& a, const auto& b) {
    return base::timefmt::to_time_point(a.request.created_at) < base::timefmt::to_time_point(b.request.created_at);
  });
  return claimed;
}

std::expected<void, IoError> finish_claimed_request(const fs::path& path) {
  const std::string name = path.filename().native();
  if (!base::util::same_path(path.parent_path(), requests_dir()) || !pfs::validate_entry_name(name))
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "claimed request is outside the requests folder"));
  auto dir = open_requests_dir();
  if (!dir) {
    if (dir.error().kind() == IoErrorKind::NotFound) return {};
    return std::unexpected(dir.error());
  }
  if (::unlinkat(dir->get(), name.c_str(), 0) != 0 && errno != ENOENT)
    return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<void, IoError> write_response(const DesktopControlResponse& response) {
  const auto target = response_path(response.id);
  if (!target)
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "desktop-control response id is not a request id"));
  if (auto r = pfs::BoundRecoveryDirectory::prepare_owner_private(requests_dir()); !r)
    return std::unexpected(r.error());
  return publish(responses_dir(), target->filename().native(), response_text(response));
}

std::expected<void, IoError> submit_request(const DesktopControlRequest& request) {
  if (!valid_request_id(request.id))
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "desktop-control request id is not a request id"));
  // The answer's folder exists before the app could answer.
  if (auto r = pfs::BoundRecoveryDirectory::prepare_owner_private(responses_dir()); !r)
    return std::unexpected(r.error());
  return publish(requests_dir(), request.id + ".json", request_text(request));
}

std::expected<std::optional<DesktopControlResponse>, IoError> take_response(std::string_view id) {
  const auto path = response_path(id);
  if (!path) return std::unexpected(IoError(IoErrorKind::InvalidInput, "desktop-control response id is not a request id"));
  auto dir = pfs::open_no_follow_at(AT_FDCWD, responses_dir().native(), O_RDONLY | O_DIRECTORY);
  if (!dir) {
    if (dir.error().kind() == IoErrorKind::NotFound) return std::nullopt;
    return std::unexpected(dir.error());
  }
  const std::string name = path->filename().native();
  struct stat st {};
  if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(IoError::last_os_error());
  }
  auto text = read_bounded(dir->get(), name);
  ::unlinkat(dir->get(), name.c_str(), 0);
  if (!text) return std::unexpected(IoError(IoErrorKind::InvalidData, fmt::format("{}: {}", name, text.error())));
  auto response = parse_response(*text);
  if (!response) return std::unexpected(IoError(IoErrorKind::InvalidData, fmt::format("{}: {}", name, response.error().text())));
  return std::optional<DesktopControlResponse>(std::move(*response));
}

bool withdraw_request(std::string_view id) {
  if (!valid_request_id(id)) return false;
  auto dir = open_requests_dir();
  if (!dir) return false;
  const std::string name = std::string(id) + ".json";
  return ::unlinkat(dir->get(), name.c_str(), 0) == 0;
}

json::Read<DesktopControlResponse> parse_response(std::string_view text) {
  return json::read<DesktopControlResponse>(text);
}

std::expected<void, IoError> write_desktop_app_status(const DesktopAppStatus& status) {
  if (auto r = pfs::BoundRecoveryDirectory::prepare_owner_private(requests_dir()); !r)
    return std::unexpected(r.error());
  if (auto r = pfs::BoundRecoveryDirectory::prepare_owner_private(responses_dir()); !r)
    return std::unexpected(r.error());
  return publish(control_dir(), desktop_app_status_path().filename().native(), desktop_app_status_text(status));
}

DesktopAppStatus current_desktop_app_status(base::timefmt::Clock::time_point now) {
  return {static_cast<std::uint32_t>(::getpid()), base::timefmt::to_local(now), std::string(desktop_app_platform)};
}

}  // namespace orvane::dictation::desktop_control
