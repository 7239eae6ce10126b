#include "orvane/desktop_library/documents.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>

#include <fmt/core.h>

#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_library/recent_documents.hpp"
#include "orvane/desktop_main/assistant_workspace.hpp"
#include "orvane/desktop_main/text_files.hpp"
#include "orvane/desktop_state/library_paths.hpp"
#include "orvane/note/meeting_mutation.hpp"

namespace orvane::desktop_library::commands {

using desktop_state::commands::DocumentEntry;

const json::Record<ArtifactFile>& ArtifactFile::json_record() {
  using A = ArtifactFile;
  static const json::Record<A> r{"ArtifactFile",
                                 {json::required("path", &A::path), json::required("title", &A::title),
                                  json::required("templateKind", &A::template_kind), json::required("content", &A::content)}};
  return r;
}

namespace {

fs::path sibling(const fs::path& folder, std::string_view base, std::string_view extension, std::uint64_t n) {
  return n == 1 ? folder / fmt::format("{}.{}", base, extension) : folder / fmt::format("{}-{}.{}", base, n, extension);
}

std::int64_t mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  const auto limit = std::numeric_limits<std::int64_t>::max();
  const auto seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  if (seconds > limit / 1000) return limit;
  return seconds * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// The entries in order of discovery; the first source to reach a file keeps it.
class DocumentList {
 public:
  void add(const fs::path& candidate, std::string_view source, std::optional<std::string> slug) {
    auto canonical = desktop_main::commands::validate_text_file(candidate.native());
    if (!canonical || !taken_.insert(canonical->native()).second) return;
    struct stat st {};
    if (::stat(canonical->c_str(), &st) != 0) return;
    const std::string name = canonical->filename().native();
    entries_.push_back({desktop_state::commands::path_text(*canonical),
                        base::text::valid_utf8(name) ? name : "Document",
                        desktop_main::commands::text_file_kind_or_text(*canonical), mtime_ms(st), std::string(source),
                        std::move(slug)});
  }
  std::vector<DocumentEntry> take(std::size_t limit) {
    std::stable_sort(
        entries_.begin(), entries_.end(),
        [](const DocumentEntry& a, const DocumentEntry& b) {
          return a.mtime != b.mtime ? a.mtime > b.mtime : a.filename < b.filename;
        });
    if (entries_.size() > limit) entries_.resize(limit);
    return std::move(entries_);
  }

 private:
  std::vector<DocumentEntry> entries_;
  std::set<std::string> taken_;
};

bool listed_text_extension(const fs::path& path) {
  const auto extension = desktop_main::commands::file_extension(path);
  if (!extension) return false;
  const std::string e = base::text::ascii_lower(*extension);
  return e == "md" || e == "markdown" || e == "txt";
}

// One level of `folder`: plain files (never links), no instruction files, whose real
// place lies in one of `roots`.
void add_folder_files(DocumentList& list, const fs::path& folder, const std::vector<fs::path>& roots) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    const auto status = it->symlink_status(entry_ec);
    const fs::path& path = it->path();
    if (entry_ec || !fs::is_regular_file(status) || desktop_main::commands::is_agent_instruction_file(path) ||
        !listed_text_extension(path))
      continue;
    const fs::path real = fs::canonical(path, entry_ec);
    if (entry_ec || std::none_of(roots.begin(), roots.end(),
                                 [&](const fs::path& r) { return desktop_state::commands::inside_folder(real, r); }))
      continue;
    list.add(path, "assistant", std::nullopt);
  }
}

void add_prep_notes(DocumentList& list) {
  std::error_code ec;
  for (fs::directory_iterator it(preps_dir(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    std::error_code entry_ec;
    if (!base::text::valid_utf8(name) || !name.ends_with(".prep.md") || !fs::is_regular_file(it->path(), entry_ec)) continue;
    list.add(it->path(), "prep", std::nullopt);
  }
}

std::string meeting_slug(const std::string& path) {
  const auto stem = desktop_main::commands::file_stem(fs::path(path));
  return stem && !stem->empty() ? *stem : "meeting";
}

}  // namespace

fs::path preps_dir() { return base::data_dir() / "preps"; }

std::string slugify(std::string_view text) {
  std::string out;
  bool gap = false;
  for (const char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter || (c >= '0' && c <= '9')) {
      if (gap && !out.empty()) out += '-';
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return out;
}

std::string local_date_today() {
  const auto now = base::timefmt::to_local(base::timefmt::Clock::now());
  return fmt::format("{:04}-{:02}-{:02}", now.year, now.month, now.day);
}

std::expected<fs::path, ArtifactError> artifacts_dir(const config::Config& config) {
  auto workspace = desktop_main::assistant::ensure_workspace(config);
  if (!workspace) return std::unexpected(ArtifactError::Workspace{workspace.error().text()});
  const fs::path folder = *workspace / "artifacts";
  if (auto made = base::util::make_dirs(folder, 0700); !made)
    return std::unexpected(ArtifactError::FolderNotMade{folder, std::move(made.error())});
  return folder;
}

fs::path unique_sibling_path(const fs::path& folder, std::string_view base, std::string_view extension) {
  std::uint64_t n = 1;
  while (base::util::exists_no_follow(sibling(folder, base, extension, n))) ++n;
  return sibling(folder, base, extension, n);
}

std::expected<fs::path, ArtifactError> write_new_text_file(const fs::path& folder, std::string_view base,
                                                           std::string_view extension, std::string_view text) {
  if (text.size() > desktop_main::commands::max_text_file_bytes) return std::unexpected(ArtifactError::TooLarge{});
  for (std::uint64_t n = 1;; ++n) {
    const fs::path target = sibling(folder, base, extension, n);
    if (base::util::exists_no_follow(target)) continue;
    std::optional<note::MeetingMutation> lock;
    if (desktop_main::commands::is_md_file(target)) {
      auto taken = note::MeetingMutation::lock(target, false);
      if (!taken) return std::unexpected(ArtifactError::Locked{std::move(taken.error())});
      lock.emplace(std::move(*taken));
    }
    documents_seam::reach("before create");
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;  // taken since the look: the next name
    if (fd < 0) return std::unexpected(ArtifactError::NotWritten{target, std::strerror(errno)});
    auto written = base::util::write_all(fd, text);
    const int sync_error = written && ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    if (!written || sync_error != 0) {
      ::unlink(target.c_str());  // no half-written artifact
      return std::unexpected(
          ArtifactError::NotWritten{target, written ? std::strerror(sync_error) : written.error().text()});
    }
    (void)base::util::fsync_dir(folder);
    return target;
  }
}

std::vector<DocumentEntry> list_documents(std::optional<std::uint64_t> limit,
                                                                   const config::Config& config,
                                                                   const fs::path& recent_file) {
  const std::size_t effective = limit && *limit < max_documents ? static_cast<std::size_t>(*limit) : max_documents;
  DocumentList list;
  for (const AdjacentArtifact& recent : recent_documents(config, effective, std::nullopt, recent_file))
    list.add(recent.path, "meeting", meeting_slug(recent.path));

  std::error_code ec;
  const fs::path workspace = fs::canonical(desktop_main::assistant::workspace_dir(), ec);
  if (!ec) {
    add_folder_files(list, workspace, {workspace});
    const fs::path artifacts = desktop_main::assistant::workspace_dir() / "artifacts";
    std::error_code art_ec;
    const fs::path real_artifacts = fs::canonical(artifacts, art_ec);
    if (!art_ec && fs::is_directory(real_artifacts, art_ec)) add_folder_files(list, artifacts, {workspace, real_artifacts});
  }
  add_prep_notes(list);
  return list.take(effective);
}

std::expected<ArtifactFile, ArtifactError> promote_text_file_to_artifact(std::string_view path, const config::Config& config,
                                                                        std::string_view today) {
  auto canonical = desktop_main::commands::validate_text_file(path);
  if (!canonical) return std::unexpected(ArtifactError::TextFile{canonical.error().text()});
  auto folder = artifacts_dir(config);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto text = desktop_main::commands::read_utf8_file(*canonical);
  if (!text) return std::unexpected(ArtifactError::NotRead{*canonical, text.error().text()});
  std::string title = desktop_main::commands::file_stem(*canonical).value_or("Working Copy");
  std::replace(title.begin(), title.end(), '-', ' ');
  const std::string base = fmt::format("{}-working-copy-{}", today, slugify(title));
  const std::string extension = desktop_main::commands::file_extension(*canonical).value_or("md");
  auto written = write_new_text_file(*folder, base, extension, *text);
  if (!written) return std::unexpected(std::move(written.error()));
  return ArtifactFile{desktop_state::commands::path_text(*written), std::move(title), "working-copy", std::move(*text)};
}

}  // namespace orvane::desktop_library::commands
