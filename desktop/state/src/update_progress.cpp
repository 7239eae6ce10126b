// The update progress record, its publication and the tray's update entry. The
// progress cell and the tray record have their own locks and are never held together,
// nor across a call into the shell.
#include "orvane/desktop_state/update_progress.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_state::commands {
namespace {

using OJson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 7> phase_names = {"available",  "checking", "downloading", "verifying",
                                                         "installing", "ready",    "error"};

// The longest second line before it is cut, in Unicode scalar values.
constexpr std::size_t detail_limit = 72;

template <class T>
OJson or_null(const std::optional<T>& value) {
  return value ? OJson(*value) : OJson(nullptr);
}

OJson rate_json(const std::optional<double>& rate) {
  return rate && std::isfinite(*rate) ? OJson(*rate) : OJson(nullptr);
}

Clock::time_point now_of(const UpdateStateServices& s) { return s.now ? s.now() : Clock::now(); }

bool busy(TrayUpdateKind kind) {
  return kind == TrayUpdateKind::Checking || kind == TrayUpdateKind::Downloading ||
         kind == TrayUpdateKind::Verifying || kind == TrayUpdateKind::Installing;
}

void emit(const UpdateStateServices& s, std::string_view event, const OJson& payload) {
  if (Shell* shell = s.shell ? s.shell() : nullptr) (void)shell->emit(event, payload.dump());
}

// The first `limit` scalars of valid UTF-8 text, or all of it.
std::string_view first_scalars(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < limit && at < text.size(); ++n) at += base::text::decode(text, at).size;
  return text.substr(0, at);
}

}  // namespace

std::string_view update_phase_name(UpdatePhase phase) { return phase_names[static_cast<std::size_t>(phase)]; }

OJson update_progress_json(const UpdateProgress& p) {
  OJson error = nullptr;
  if (p.error) error = *p.error;
  return {{"phase", update_phase_name(p.phase)},
          {"version", or_null(p.version)},
          {"totalBytes", or_null(p.total_bytes)},
          {"downloadedBytes", p.downloaded_bytes},
          {"bytesPerSec", rate_json(p.bytes_per_sec)},
          {"etaSeconds", or_null(p.eta_seconds)},
          {"errorMessage", or_null(p.error_message)},
          {"error", std::move(error)},
          {"recoverable", p.recoverable},
          {"canCancel", p.can_cancel}};
}

Guarded<TrayUpdateRecord>& tray_update_record() {
  static Guarded<TrayUpdateRecord> record;
  return record;
}

std::string update_item_text(const TrayUpdateState& state, std::uint64_t age,
                             const std::function<std::string(std::string_view)>& translate) {
  switch (state.kind) {
    case TrayUpdateKind::Idle: return translate ? translate("Check for Updates") : "Check for Updates";
    case TrayUpdateKind::Checking: return "Checking…";
    case TrayUpdateKind::UpToDate: {
      std::string when = age < 120    ? std::string("just checked")
                         : age < 3600 ? fmt::format("checked {} min ago", age / 60)
                                      : fmt::format("checked {} h ago", age / 3600);
      return fmt::format("Latest version ({})", when);
    }
    case TrayUpdateKind::CheckFailed: return "Couldn’t check for updates · Try again";
    case TrayUpdateKind::Available: return fmt::format("Pellum {} is available · Install and Relaunch", state.text);
    case TrayUpdateKind::Downloading:
      if (state.percent) return fmt::format("Downloading Pellum {} · {}%", state.text, *state.percent);
      return fmt::format("Downloading Pellum {}…", state.text);
    case TrayUpdateKind::Verifying: return fmt::format("Checking Pellum {} is signed…", state.text);
    case TrayUpdateKind::Installing: return fmt::format("Installing Pellum {}…", state.text);
    case TrayUpdateKind::Failed: return "Update failed · Try again";
  }
  return "Check for Updates";
}

std::optional<std::string> update_item_detail(const TrayUpdateState& state) {
  if (state.kind != TrayUpdateKind::Failed) return std::nullopt;
  const std::string valid = base::text::to_valid_utf8(state.text);
  const std::string_view message = base::text::trim_white_space(valid);
  if (message.empty()) return std::nullopt;
  if (base::text::count_chars(message) <= detail_limit) return std::string(message);
  return std::string(base::text::trim_end_white_space(first_scalars(message, detail_limit))) + "…";
}

std::optional<TrayUpdateState> tray_state_of(const UpdateProgress& p) {
  const std::string version = p.version.value_or("");
  switch (p.phase) {
    case UpdatePhase::available: return std::nullopt;
    case UpdatePhase::checking: return TrayUpdateState{TrayUpdateKind::Downloading, version, std::nullopt};
    case UpdatePhase::downloading: {
      std::optional<std::uint8_t> percent;
      if (p.total_bytes && *p.total_bytes > 0) {
        // Widened so that a count near the 64-bit limit cannot wrap when multiplied.
        const auto share = static_cast<unsigned __int128>(p.downloaded_bytes) * 100 / *p.total_bytes;
        percent = static_cast<std::uint8_t>(share > 100 ? 100 : share);
      }
      return TrayUpdateState{TrayUpdateKind::Downloading, version, percent};
    }
    case UpdatePhase::verifying: return TrayUpdateState{TrayUpdateKind::Verifying, version, std::nullopt};
    case UpdatePhase::installing:
    case UpdatePhase::ready: return TrayUpdateState{TrayUpdateKind::Installing, version, std::nullopt};
    case UpdatePhase::error:
      return TrayUpdateState{TrayUpdateKind::Failed, p.error_message.value_or(""), std::nullopt};
  }
  return std::nullopt;
}

bool tray_menu_state(const Guarded<TrayUpdateRecord>& record) {
  const TrayUpdateRecord now = record.get();
  return now.state.kind == TrayUpdateKind::Available || now.state.kind == TrayUpdateKind::Failed ||
         now.available_version.has_value();
}

void set_update_phase(const UpdateStateServices& s, const TrayUpdateState& state) {
  struct Shown {
    std::string text;
    bool remembered_before = false;
    bool remembered_now = false;
  };
  const auto at = now_of(s);
  const Shown shown = s.record->with([&](TrayUpdateRecord& r) {
    Shown out;
    out.remembered_before = r.available_version.has_value();
    if (state.kind == TrayUpdateKind::UpToDate) {
      r.last_check = at;
      r.available_version.reset();
    } else if (state.kind == TrayUpdateKind::Available) {
      r.last_check = at;
      r.available_version = state.text;
    }
    r.state = state;
    std::uint64_t age = 0;
    if (r.last_check && at > *r.last_check)
      age = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(at - *r.last_check).count());
    out.text = update_item_text(state, age, s.translate);
    out.remembered_now = r.available_version.has_value();
    return out;
  });
  if (s.set_tray_item) {
    std::string text = shown.text;
    // Linux menus have no attributed titles: the detail is the entry's second line.
    if (const auto detail = update_item_detail(state)) text += "\n" + *detail;
    s.set_tray_item(text, !busy(state.kind));
  }
  if (shown.remembered_before != shown.remembered_now && s.refresh_tray) s.refresh_tray();
}

void record_check_result(const UpdateStateServices& s, std::optional<std::string> version) {
  if (busy(s.record->get().state.kind)) return;
  if (version)
    set_update_phase(s, {TrayUpdateKind::Available, std::move(*version), std::nullopt});
  else
    set_update_phase(s, {TrayUpdateKind::UpToDate, "", std::nullopt});
}

void refresh_update_item_age(const UpdateStateServices& s) {
  const auto at = now_of(s);
  const auto text = s.record->with([&](TrayUpdateRecord& r) -> std::optional<std::string> {
    if (r.state.kind != TrayUpdateKind::UpToDate) return std::nullopt;
    std::uint64_t age = 0;
    if (r.last_check && at > *r.last_check)
      age = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(at - *r.last_check).count());
    return update_item_text(r.state, age, s.translate);
  });
  if (text && s.set_tray_item) s.set_tray_item(*text, true);
}

void publish_update_progress(const UpdateStateServices& s, const UpdateProgress& progress) {
  if (s.state) s.state->update_progress->set(progress);
  if (const auto tray = tray_state_of(progress)) {
    if (tray->kind == TrayUpdateKind::Failed && !tray->text.empty() && s.notify) s.notify(tray->text);
    set_update_phase(s, *tray);
  }
  const OJson json = update_progress_json(progress);
  emit(s, "update://phase",
       {{"phase", json["phase"]},
        {"version", json["version"]},
        {"totalBytes", json["totalBytes"]},
        {"downloadedBytes", json["downloadedBytes"]},
        {"canCancel", json["canCancel"]}});
  if (progress.phase == UpdatePhase::downloading)
    emit(s, "update://progress",
         {{"downloadedBytes", json["downloadedBytes"]},
          {"totalBytes", json["totalBytes"]},
          {"bytesPerSec", json["bytesPerSec"]},
          {"etaSeconds", json["etaSeconds"]}});
  else if (progress.phase == UpdatePhase::error)
    emit(s, "update://error",
         {{"message", json["errorMessage"]}, {"error", json["error"]}, {"recoverable", json["recoverable"]}});
}

std::expected<void, UpdateCancelError> cmd_cancel_update_install(AppState& state) {
  if (!state.update_installing->load()) return std::unexpected(UpdateCancelError::NotInstalling{});
  // Read and set under the cell's lock, so a publication of "verifying" cannot slip
  // between the test and the request.
  const bool accepted = state.update_progress->with([&](UpdateProgress& p) {
    if (p.can_cancel) state.update_cancel_requested->store(true);
    return p.can_cancel;
  });
  if (!accepted) return std::unexpected(UpdateCancelError::PastCancel{});
  return {};
}

}  // namespace orvane::desktop_state::commands
