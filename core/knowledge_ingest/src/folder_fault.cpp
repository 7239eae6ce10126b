#include "orvane/knowledge_ingest/folder_fault.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/knowledge/para_scope.hpp"
#include "orvane/knowledge/wiki_reconcile.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge_ingest {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;
using knowledge::KnowledgeError;

namespace {

using Fault = std::optional<std::string>;

// Errors that say the device takes no more bytes, whatever step met them.
bool names_full_device(std::string_view text) {
  for (const int err : {ENOSPC, EDQUOT})
    if (text.find(IoError::from_errno(err).text()) != std::string_view::npos) return true;
  return false;
}

std::optional<struct stat> lstat_of(const fs::path& path) {
  auto status = pfs::stat_at(AT_FDCWD, path.native());
  if (!status) return std::nullopt;
  return *status;
}

std::string planted(const fs::path& path) { return fmt::format("a link planted at {}", path.string()); }
std::string unsafe(const fs::path& path, std::string_view why) {
  return fmt::format("unsafe folder {} ({})", path.string(), why);
}

// A folder the layout keeps (absent is fine: it is made on the first write).
Fault check_folder(const fs::path& path, dev_t device) {
  const auto status = lstat_of(path);
  if (!status) return std::nullopt;
  if (S_ISLNK(status->st_mode)) return planted(path);
  if (!S_ISDIR(status->st_mode)) return unsafe(path, "not a directory");
  if (status->st_uid != ::geteuid()) return unsafe(path, "owned by another user");
  if (status->st_dev != device) return unsafe(path, "on another device than the knowledge folder");
  return std::nullopt;
}

Fault check_file(const fs::path& path) {
  const auto status = lstat_of(path);
  if (status && S_ISLNK(status->st_mode)) return planted(path);
  return std::nullopt;
}

// The people folder's entries, and for PARA each person's two members.
Fault check_people(const fs::path& people, bool para) {
  auto names = knowledge::scan_directory_bounded(people, knowledge::people_listing_bound);
  if (!names) return std::nullopt;
  for (const std::string& name : *names) {
    const fs::path entry = pfs::join_name(people, name);
    const auto status = lstat_of(entry);
    if (!status) continue;
    if (S_ISLNK(status->st_mode)) return planted(entry);
    if (!para || !S_ISDIR(status->st_mode)) continue;
    for (const char* member : {"items.json", "summary.md"})
      if (Fault fault = check_file(pfs::join_name(entry, member))) return fault;
  }
  return std::nullopt;
}

Fault check_layout(const config::Config& config) {
  std::error_code ec;
  const fs::path root = fs::canonical(config.knowledge.path, ec);  // the folder itself may be a link
  if (ec) return std::nullopt;
  struct stat top {};
  if (::stat(root.c_str(), &top) != 0) return std::nullopt;
  if (!S_ISDIR(top.st_mode)) return unsafe(root, "not a directory");
  const bool para = base::text::equals_ignore_ascii_case(config.knowledge.adapter, "para");
  const std::vector<fs::path> folders = para ? std::vector{root / "areas", root / "areas" / "people", root / "memory"}
                                             : std::vector{root / "people"};
  for (const fs::path& folder : folders)
    if (Fault fault = check_folder(folder, top.st_dev)) return fault;
  if (para)
    if (auto space = knowledge::para_private_namespace_path(config))
      if (Fault fault = check_folder(*space, top.st_dev)) return fault;
  if (Fault fault = check_people(para ? root / "areas" / "people" : root / "people", para)) return fault;
  const fs::path log_file = config.knowledge.log_file;
  return check_file(para ? root / "memory" / log_file : log_file.is_absolute() ? log_file : root / log_file);
}

KnowledgeError fault(std::string_view cause) { return {fmt::format("{}{}", folder_fault_prefix, cause)}; }

}  // namespace

bool is_folder_fault(const KnowledgeError& error) { return error.text().starts_with(folder_fault_prefix); }

std::optional<KnowledgeError> knowledge_folder_fault(const config::Config& config, const KnowledgeError& seen) {
  if (is_folder_fault(seen)) return seen;
  if (names_full_device(seen.text())) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(config.knowledge.path, ec);
    return fault(fmt::format("no space left on the device of {}", (ec ? config.knowledge.path : root).string()));
  }
  // A note refused by policy is the note's business, whatever the folder holds.
  if (seen.text().starts_with("policy-ineligible meeting (")) return std::nullopt;
  if (Fault found = check_layout(config)) return fault(*found);
  return std::nullopt;
}

}  // namespace orvane::knowledge_ingest
