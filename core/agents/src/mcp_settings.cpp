// The agent applications' settings files: read as UTF-8, parsed into an ordered JSON
// tree or a lossless TOML document, rendered back, and replaced with a backup of what
// was there. These files often hold other servers' API keys, so the backup is private
// and a file the application rewrote meanwhile is never overwritten.
#include "orvane/agents/mcp_clients.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>
#include <fmt/format.h>

#include "mcp_clients_seam.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"

namespace orvane::agents::pellum_mcp_clients {

namespace fs = std::filesystem;
namespace toml = config::toml_edit;

namespace {

constexpr std::string_view read_failed = "Pellum could not read that file, so it left it unchanged.";
constexpr std::string_view backup_failed = "Pellum could not save a backup, so it changed nothing.";
constexpr std::string_view changed_meanwhile =
    "That settings file changed while Pellum was editing it, so it left it unchanged.";

std::string unreadable(McpClient client) {
  return fmt::format(
      "{} settings could not be read, so Pellum left them unchanged. Add Pellum by hand or fix the file first.",
      info(client).name);
}

bool json_blank(std::string_view text) { return text.find_first_not_of(" \t\n\r") == std::string_view::npos; }

std::string shown(const fs::path& path) { return base::text::to_valid_utf8(path.native()); }

// Writes and flushes one candidate name; a part-written copy is removed.
std::expected<void, IoError> fill_backup(int fd, const fs::path& path, std::string_view text) {
  base::util::UniqueFd owned(fd);
  auto written = base::util::write_all(owned.get(), text);
  if (written && ::fsync(owned.get()) != 0) written = std::unexpected(IoError::last_os_error());
  if (written) written = owned.close();
  if (written) written = base::util::fsync_dir(path.parent_path());
  if (!written) ::unlink(path.c_str());
  return written;
}

// "<name>.pellum-backup-<stamp>", then "-2" up to "-99": created exclusively and owner
// only, since the copy holds whatever secrets the settings file holds.
std::expected<fs::path, AgentsError> save_backup(const fs::path& path, std::string_view text) {
  const std::string stem = path.filename().string() + ".pellum-backup-" +
                           base::timefmt::format_stamp(base::timefmt::to_local(seam::now()));
  for (int n = 1; n <= 99; ++n) {
    const fs::path candidate = path.parent_path() / (n == 1 ? stem : fmt::format("{}-{}", stem, n));
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    if (auto filled = fill_backup(fd, candidate, text); !filled) {
      spdlog::warn("[mcp/clients] backup {} failed: {}", candidate.string(), filled.error().text());
      return agents_error(std::string(backup_failed));
    }
    return candidate;
  }
  spdlog::warn("[mcp/clients] no backup name could be created beside {}", path.string());
  return agents_error(std::string(backup_failed));
}

// The new file starts owner-only; the application may expect the bits it had.
void restore_mode(const fs::path& path, mode_t mode) {
  base::util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() >= 0) (void)::fchmod(fd.get(), mode);
}

}  // namespace

std::expected<std::optional<std::string>, AgentsError> read_settings_file(const fs::path& path) {
  auto bytes = base::util::read_file(path);
  if (!bytes && bytes.error().kind() == IoErrorKind::NotFound) return std::optional<std::string>();
  if (!bytes || !base::text::valid_utf8(*bytes)) {
    spdlog::warn("[mcp/clients] could not read {}: {}", path.string(),
                 bytes ? std::string("not UTF-8 text") : bytes.error().text());
    return agents_error(std::string(read_failed));
  }
  return std::optional<std::string>(std::move(*bytes));
}

std::expected<SettingsDocument, AgentsError> parse_settings_document(McpClient client,
                                                                     const std::optional<std::string>& text) {
  const std::string_view body = text ? std::string_view(*text) : std::string_view();
  if (info(client).toml) {
    auto doc = toml::Document::parse(body);
    if (!doc) return agents_error(unreadable(client));
    if (const toml::Item* servers = doc->root().get("mcp_servers"); servers && !servers->as_table_like())
      return agents_error(unreadable(client));
    return SettingsDocument(std::move(*doc));
  }
  if (json_blank(body)) return SettingsDocument(OrderedJson::object());
  auto tree = json::read<OrderedJson>(body);
  if (!tree || !tree->is_object()) return agents_error(unreadable(client));
  if (auto servers = tree->find("mcpServers"); servers != tree->end() && !servers->is_object())
    return agents_error(unreadable(client));
  return SettingsDocument(std::move(*tree));
}

std::string render_settings_document(const SettingsDocument& document) {
  if (const auto* tree = std::get_if<OrderedJson>(&document)) return json::dump(*tree, true) + "\n";
  return std::get<toml::Document>(document).to_string();
}

std::expected<AiAppChange, AgentsError> write_with_backup(McpClient client, const fs::path& path,
                                                          const std::optional<std::string>& old_text,
                                                          std::string_view new_text) {
  AiAppChange change{std::string(info(client).id), shown(path), std::nullopt, std::string(info(client).restart_hint)};
  if (old_text && *old_text == new_text) return change;
  if (!path.has_parent_path()) return agents_error("Invalid settings path");
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return agents_error("Pellum could not create the settings folder.");

  std::optional<mode_t> mode;
  if (old_text) {
    auto backup = save_backup(path, *old_text);
    if (!backup) return std::unexpected(std::move(backup.error()));
    change.backup_path = shown(*backup);
    if (struct stat st{}; ::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  }

  // The application may rewrite its file while we edit it: its change would be lost.
  bool still_ours = false;
  auto written = base::util::write_atomic(path, new_text, [&]() -> std::expected<void, IoError> {
    seam::reach("before_rename");
    auto now = read_settings_file(path);
    if (!now || *now != old_text) return std::unexpected(IoError(IoErrorKind::Other, std::string(changed_meanwhile)));
    still_ours = true;
    return {};
  });
  if (!written) {
    spdlog::warn("[mcp/clients] {} left as it was: {}", path.string(), written.error().text());
    if (still_ours) return agents_error("failed to persist temporary file: " + written.error().text());
    return agents_error(written.error().text());
  }
  if (mode) restore_mode(path, *mode);
  spdlog::info("[mcp/clients] rewrote {} (backup: {})", path.string(), change.backup_path.value_or("none"));
  return change;
}

}  // namespace orvane::agents::pellum_mcp_clients
