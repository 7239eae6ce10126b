// Loading the configuration: strict loads that explain what is wrong, and the
// lenient load almost every caller uses, which never fails.
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <cerrno>
#include <ctime>
#include <mutex>

#include "document.hpp"
#include "load_warning.hpp"
#include "origin.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/set_aside.hpp"
#include "orvane/config/config.hpp"
#include "orvane/config/key_variables.hpp"

namespace orvane::config {

namespace fs = std::filesystem;

std::string ConfigLoadError::message() const {
  if (const auto* u = std::get_if<Unreadable>(&reason))
    return fmt::format("Pellum config could not be read safely ({}).", io_kind_name(u->kind));
  if (const auto* at = std::get_if<MalformedAt>(&reason))
    return fmt::format("Pellum config exists but is malformed at line {}, column {}.", at->line, at->column);
  return "Pellum config exists but is malformed.";
}

std::atomic<bool> CALL_OFFERS_TURNED_ON_BY_MIGRATION{false};

namespace {

std::mutex problem_lock;
std::optional<ConfigLoadProblem> problem_slot;

// The broken file last warned about, as it was then. A long-running program loads the
// settings many times a second from many places; one broken file is told of once per
// change, not at every load.
struct ToldFile {
  fs::path path;
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0;
  std::string message;
  std::optional<fs::path> kept;
  bool same_file(const ToldFile& other) const {
    return device == other.device && inode == other.inode && size == other.size && modified_ns == other.modified_ns &&
           message == other.message && base::util::same_path(path, other.path);
  }
};
std::optional<ToldFile> told_slot;

// Taken before the read, so a change made while it reads is told of at the next load;
// none for a file changed within the clock's current tick, since a second change in
// that tick would leave its times as they are.
std::optional<ToldFile> told_file(const fs::path& path) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const std::int64_t modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  if (modified_ns >= static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec) return std::nullopt;
  return ToldFile{path,
                  static_cast<std::uint64_t>(st.st_dev),
                  static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::uint64_t>(st.st_size),
                  modified_ns,
                  {},
                  std::nullopt};
}

const toml::node* section_key(const toml::table& root, std::string_view table, std::string_view key) {
  const auto* section = root.get_as<toml::table>(table);
  return section == nullptr ? nullptr : section->get(key);
}

LegacySummarizationMarkers markers_of(const toml::table& root, std::string_view text) {
  LegacySummarizationMarkers m;
  m.engine_missing = section_key(root, "summarization", "engine") == nullptr;
  const auto* env = section_key(root, "summarization", "openai_compatible_api_key_env");
  if (env != nullptr && env->is_string() && env->as_string()->get() == "ORVANE_OPENAI_COMPATIBLE_API_KEY") {
    // Older desktop versions wrote the marker as a basic string; a value the user wrote
    // in another string form is the user's own choice and stays.
    auto at = offset_of(text, env->source().begin.line, env->source().begin.column);
    m.desktop_only_key_env = at != std::string_view::npos && text.substr(at, 1) == "\"" &&
                             text.substr(at, 3) != "\"\"\"";
  }
  return m;
}

ConfigLoadError malformed(const std::optional<schema::TextRegion>& where) {
  if (!where || where->begin.line == 0) return {ConfigLoadError::Malformed{}};
  return {ConfigLoadError::MalformedAt{where->begin.line, where->begin.column}};
}

}  // namespace

void apply_legacy_adjustments(Config& config, const toml::table& root, std::string_view text) {
  auto m = markers_of(root, text);
  if (m.engine_missing) config.summarization.engine = "auto";
  if (m.desktop_only_key_env) config.summarization.openai_compatible_api_key_env.clear();
}

std::uint64_t snap_countdown(std::uint64_t v) {
  if (v == 15) return 0;
  std::uint64_t d0 = v, d5 = v > 5 ? v - 5 : 5 - v, d30 = v > 30 ? v - 30 : 30 - v;
  if (d30 < std::min(d0, d5)) return 30;
  if (d5 < d0) return 5;
  return 0;
}

void remember_origin(Config& config, const fs::path& path, const Config& base) {
  auto text = write_document(base);
  if (!text) {
    config.origin.loaded.reset();
    return;
  }
  config.origin.loaded = std::make_shared<const LoadOrigin>(LoadOrigin{path, std::move(*text)});
}

bool raw_table_has_key(std::string_view text, std::string_view table, std::string_view key) {
  auto root = parse_toml(text);
  return root && section_key(*root, table, key) != nullptr;
}

LegacySummarizationMarkers legacy_summarization_markers(std::string_view text) {
  auto root = parse_toml(text);
  if (!root) return {true, false};
  return markers_of(*root, text);
}

void clear_load_problem(const fs::path& path) {
  std::lock_guard lock(problem_lock);
  if (problem_slot && base::util::same_path(problem_slot->path, path)) problem_slot.reset();
  if (told_slot && base::util::same_path(told_slot->path, path)) told_slot.reset();
}

std::optional<fs::path> keep_invalid_copy(const fs::path& path) {
  // A file that fails at every start is kept once: an identical earlier copy is the copy.
  auto kept =
      base::util::set_aside(path, {.word = "invalid", .first_number = 1, .keep = base::util::Aside::Keep::copy_unless_kept});
  if (!kept) return std::nullopt;
  return std::move(*kept);
}

std::string lenient_load_warning(const fs::path& path, std::string_view message, const std::optional<fs::path>& kept) {
  // The file stays where it is: it was read, never rewritten; only a copy may be new.
  const std::string copy = kept ? fmt::format("a copy is at {}", kept->string()) : "no copy could be kept";
  // The load's messages are sentences: their full stop ends this one's first part.
  if (message.ends_with('.')) message.remove_suffix(1);
  return fmt::format("could not safely load config at {}: {}. Using defaults; the file was left as it is and not "
                     "rewritten ({}).",
                     path.string(), message, copy);
}

std::expected<Config, ConfigLoadError> Config::load_strict_from(const fs::path& path) {
  auto text = base::util::read_file(path);
  if (!text) {
    if (text.error().kind() == IoErrorKind::NotFound) {
      struct stat st{};
      if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        Config defaults;
        config::remember_origin(defaults, path, defaults);
        config::remember_provider_key_variables(defaults);
        return defaults;
      }
    }
    return std::unexpected(ConfigLoadError{ConfigLoadError::Unreadable{text.error().kind()}});
  }
  if (!base::text::valid_utf8(*text))
    return std::unexpected(ConfigLoadError{ConfigLoadError::Unreadable{IoErrorKind::InvalidData}});

  auto root = config::parse_toml(*text);
  if (!root) return std::unexpected(config::malformed(root.error().where));
  auto record = config::read_document(*root);
  if (!record) return std::unexpected(config::malformed(record.error().where));

  config::apply_legacy_adjustments(*record, *root, *text);
  config::remember_origin(*record, path, *record);
  record->call_detection.call_end_stop_countdown_secs =
      config::snap_countdown(record->call_detection.call_end_stop_countdown_secs);
  // A key variable these settings name stays out of every child's environment.
  config::remember_provider_key_variables(*record);
  return std::move(*record);
}

std::expected<Config, ConfigLoadError> Config::load_strict() { return load_strict_from(base::config_path()); }

Config Config::load_from(const fs::path& path) {
  auto seen = config::told_file(path);
  auto loaded = load_strict_from(path);
  if (loaded) {
    config::clear_load_problem(path);
    return std::move(*loaded);
  }
  const std::string message = loaded.error().message();
  if (seen) seen->message = message;
  {
    std::lock_guard lock(config::problem_lock);
    if (seen && config::told_slot && config::told_slot->same_file(*seen)) {
      config::problem_slot = ConfigLoadProblem{path, message, config::told_slot->kept};
      return Config{};
    }
  }
  auto kept = config::keep_invalid_copy(path);
  spdlog::warn("{}", config::lenient_load_warning(path, message, kept));
  {
    std::lock_guard lock(config::problem_lock);
    config::problem_slot = ConfigLoadProblem{path, message, kept};
    if (seen) {
      seen->kept = kept;
      config::told_slot = std::move(*seen);
    }
  }
  return Config{};
}

Config Config::load() { return load_from(base::config_path()); }

std::expected<void, IoError> Config::reset_invalid_at(const fs::path& path) {
  if (load_strict_from(path)) return {};
  if (!config::keep_invalid_copy(path))
    return std::unexpected(
        IoError(IoErrorKind::Other, "the invalid config could not be kept safely; nothing was changed"));
  std::error_code ec;
  if (!fs::remove(path, ec) && ec) return std::unexpected(IoError::from_error_code(ec));
  config::clear_load_problem(path);
  return {};
}

std::optional<ConfigLoadProblem> Config::load_problem() {
  std::lock_guard lock(config::problem_lock);
  return config::problem_slot;
}

}  // namespace orvane::config
