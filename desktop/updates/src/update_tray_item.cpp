// The tray's update entry: what a pick does in each state, and the tray's own check.
#include "orvane/desktop_updates/update_tray_item.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "orvane/desktop_state/app_state.hpp"

namespace orvane::desktop_updates::tray_update {
namespace {

using desktop_state::commands::TrayUpdateKind;
using desktop_state::commands::TrayUpdateState;

enum class Action { nothing, check, install, check_then_install };

Action action_for(const desktop_state::commands::TrayUpdateRecord& record) {
  switch (record.state.kind) {
    case TrayUpdateKind::Idle:
    case TrayUpdateKind::UpToDate:
    case TrayUpdateKind::CheckFailed: return Action::check;
    case TrayUpdateKind::Available: return record.available_version ? Action::install : Action::check;
    case TrayUpdateKind::Failed: return record.available_version ? Action::check_then_install : Action::check;
    case TrayUpdateKind::Checking:
    case TrayUpdateKind::Downloading:
    case TrayUpdateKind::Verifying:
    case TrayUpdateKind::Installing: return Action::nothing;
  }
  return Action::nothing;
}

void log_line(const commands::UpdateCheckServices& s, const std::string& line) {
  if (s.log) {
    s.log(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

// The offered version, none when the feed offers nothing newer, or a failure.
std::expected<std::optional<std::string>, commands::UpdateError> tray_check(const commands::UpdateCheckServices& s) {
  auto updater = s.build_updater ? s.build_updater() : std::unexpected(commands::UpdateError::NoUpdater{});
  if (!updater) {
    (void)commands::update_user_error(updater.error().text(), false);
    return std::unexpected(std::move(updater.error()));
  }
  auto found = updater->check();
  if (!found) {
    log_line(s, fmt::format("[updater] check failed: {}\n", found.error().text()));
    (void)commands::update_user_error(found.error().text(), false);
    return std::unexpected(std::move(found.error()));
  }
  if (!*found) {
    if (s.state) s.state->pending_update->set(std::nullopt);
    if (s.record_check_result) s.record_check_result(std::nullopt);
    return std::optional<std::string>();
  }
  const commands::UpdateOffer& offer = **found;
  const auto size = s.probe_size ? s.probe_size(*updater, offer.download_url)
                                 : commands::probe_update_size(offer.download_url, updater->ca_file());
  if (s.state) s.state->pending_update->set(desktop_state::PendingUpdate{size, offer.version, offer.notes});
  if (s.record_check_result) s.record_check_result(offer.version);
  return std::optional<std::string>(offer.version);
}

}  // namespace

void apply_update_state(const TrayUpdateServices& s) {
  auto started = commands::install_update(s.install);
  if (started) return;
  const std::string& message = started.error().message;
  if (s.install.progress.notify) s.install.progress.notify(message);
  desktop_state::commands::set_update_phase(s.install.progress, {TrayUpdateKind::Failed, message, std::nullopt});
}

void activate_update_item(const TrayUpdateServices& s) {
  const desktop_state::commands::UpdateStateServices& progress = s.install.progress;
  const Action action = action_for(progress.record->get());
  if (action == Action::nothing) return;
  if (action == Action::install) {
    apply_update_state(s);
    return;
  }
  desktop_state::commands::set_update_phase(progress, {TrayUpdateKind::Checking, "", std::nullopt});
  const auto checked = tray_check(s.install.checks);
  if (!checked) desktop_state::commands::set_update_phase(progress, {TrayUpdateKind::CheckFailed, "", std::nullopt});
  else if (*checked)
    desktop_state::commands::set_update_phase(progress, {TrayUpdateKind::Available, **checked, std::nullopt});
  else desktop_state::commands::set_update_phase(progress, {TrayUpdateKind::UpToDate, "", std::nullopt});
  if (action == Action::check_then_install && checked && *checked) apply_update_state(s);
}

}  // namespace orvane::desktop_updates::tray_update
