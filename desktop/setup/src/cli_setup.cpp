#include "orvane/desktop_setup/cli_setup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_state/state_file_reads.hpp"

namespace orvane::desktop_setup::cli_setup {

namespace fs = std::filesystem;
using R = CliSetupState;

const json::Record<CliSetupState>& CliSetupState::json_record() {
  static const json::Record<CliSetupState> r{
      "CliSetupState",
      {
          json::defaulted("schema", &R::schema),
          json::defaulted("snooze_until_ms", &R::snooze_until_ms),
          json::defaulted("last_check_ms", &R::last_check_ms),
          json::optional_defaulted("selected_bundle_path", &R::selected_bundle_path),
      }};
  return r;
}

namespace {

std::string decimal(Millis v) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return digits;
}

base::util::StateFile<CliSetupState> setup_file(const fs::path& file) {
  return {file, desktop_state::desktop_state_rules(), &base::util::StateFile<CliSetupState>::read_json,
          &cli_setup_text};
}

// The application's data folder may exist already, made with looser modes: it is
// narrowed to its owner before the file is written. A link is left alone.
void narrow_folder(const fs::path& file) {
  struct stat st{};
  const fs::path folder = file.parent_path();
  if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) != 0)
    (void)::chmod(folder.c_str(), 0700);
}

template <class F>
std::expected<void, IoError> change(const std::optional<fs::path>& file, F f) {
  if (!file) return {};
  narrow_folder(*file);
  return desktop_state::change_state_file(setup_file(*file), "cli-setup", f);
}

}  // namespace

std::optional<fs::path> cli_setup_path(std::string_view identifier) {
  fs::path folder;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && fs::path(xdg).is_absolute()) {
    folder = xdg;
  } else {
    const fs::path home = base::home_dir();
    if (home.empty() || !home.is_absolute()) return std::nullopt;
    folder = home / ".local" / "share";
  }
  return folder / identifier / "cli_setup_state.json";
}

Millis now_ms(base::timefmt::Clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<Millis>(ms);
}

// The record kit's value tree holds 64 bits; the two times are written as their digits.
std::string cli_setup_text(const CliSetupState& state) {
  const std::string bundle =
      state.selected_bundle_path ? json::dump(json::Json(*state.selected_bundle_path)) : std::string("null");
  return "{\n  \"schema\": " + std::to_string(state.schema) + ",\n  \"snooze_until_ms\": " +
         decimal(state.snooze_until_ms) + ",\n  \"last_check_ms\": " + decimal(state.last_check_ms) +
         ",\n  \"selected_bundle_path\": " + bundle + "\n}";
}

CliSetupState load_cli_setup_state(const std::optional<fs::path>& file) {
  if (!file) return {};
  return desktop_state::read_or_default(setup_file(*file), "cli-setup");
}

std::expected<void, IoError> store_cli_setup_state(const std::optional<fs::path>& file, const CliSetupState& state) {
  if (!file) return {};
  narrow_folder(*file);
  return setup_file(*file).save(state);
}

std::expected<void, IoError> snooze(const std::optional<fs::path>& file, std::uint32_t days,
                                    base::timefmt::Clock::time_point now) {
  return change(file, [&](CliSetupState& s) {
    s.snooze_until_ms = now_ms(now) + static_cast<Millis>(days) * day_ms;
    s.schema = current_schema;
  });
}

std::expected<void, IoError> record_setup_run(const std::optional<fs::path>& file,
                                              std::optional<std::string> bundle_path,
                                              base::timefmt::Clock::time_point now) {
  return change(file, [&](CliSetupState& s) {
    s.schema = current_schema;
    s.last_check_ms = now_ms(now);
    s.snooze_until_ms = 0;
    s.selected_bundle_path = std::move(bundle_path);
  });
}

InstallOffer install_offer(const std::optional<fs::path>& file, base::timefmt::Clock::time_point now) {
  const CliSetupState state = load_cli_setup_state(file);
  return {now_ms(now) < state.snooze_until_ms, state.snooze_until_ms};
}

bool keep_install_candidate(const fs::path& reference, const fs::path& candidate) {
  if (candidate.native() == reference.native() || candidate == reference) return true;
  const std::string text = base::text::to_valid_utf8(candidate.native());
  return std::ranges::none_of(std::array<std::string_view, 2>{"/build/", "/CMakeFiles/"},
                              [&](std::string_view fragment) { return text.find(fragment) != std::string::npos; });
}

}  // namespace orvane::desktop_setup::cli_setup
