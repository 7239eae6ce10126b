#include "orvane/meeting_delete/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvane::meeting_delete {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view too_long = "deletion journal exceeds its bound";

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to `limit` bytes; stops early at the end of the file.
std::expected<std::string, IoError> read_up_to(int fd, std::size_t limit) {
  std::string out(limit, '\0');
  std::size_t have = 0;
  while (have < limit) {
    const ssize_t n = ::read(fd, out.data() + have, limit - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  return out;
}

}  // namespace

const json::Record<Artifact>& Artifact::json_record() {
  static const json::Record<Artifact> r{"Artifact",
                                        {
                                            json::required("name", &Artifact::name),
                                            json::required("digest", &Artifact::digest),
                                        }};
  return r;
}

const json::Record<Journal>& Journal::json_record() {
  static const json::Record<Journal> r{"Journal",
                                       {
                                           json::required("version", &Journal::version),
                                           json::required("path", &Journal::path),
                                           json::required("with_audio", &Journal::with_audio),
                                           json::required("committed", &Journal::committed),
                                           json::required("artifacts", &Journal::artifacts),
                                       }};
  return r;
}

json::Read<Journal> parse_journal(std::string_view bytes) {
  if (bytes.size() > journal_budget) return std::unexpected(json::custom(std::string(too_long)));
  return json::read<Journal>(bytes);
}

std::string journal_text(const Journal& journal) { return json::dump(json::write(journal), true); }

fs::path journal_path(const fs::path& note) {
  return note.parent_path() / ".pellum-mutations" / (note.stem().string() + ".delete.json");
}

std::expected<Journal, IoError> read_journal(const fs::path& journal) {
  // Non-blocking so that a FIFO planted under the journal's name cannot hang us.
  Fd file{::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return std::unexpected(IoError::last_os_error());
  struct stat opened{};
  if (::fstat(file.fd, &opened) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(opened.st_mode))
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "deletion journal is not a regular file"));
  // One byte past the bound tells a full journal from one that is too long.
  auto bytes = read_up_to(file.fd, journal_budget + 1);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() > journal_budget) return std::unexpected(IoError(IoErrorKind::InvalidData, std::string(too_long)));
  struct stat now{};
  if (::lstat(journal.c_str(), &now) != 0) return std::unexpected(IoError::last_os_error());
  if (now.st_dev != opened.st_dev || now.st_ino != opened.st_ino)
    return std::unexpected(IoError(IoErrorKind::InvalidData, "deletion journal was replaced while it was read"));
  auto parsed = parse_journal(*bytes);
  if (!parsed) return std::unexpected(IoError(IoErrorKind::InvalidData, parsed.error().text()));
  return std::move(*parsed);
}

}  // namespace orvane::meeting_delete
