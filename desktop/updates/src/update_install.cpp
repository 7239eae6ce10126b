// The install command, its task and the per-user layout it installs into. The task
// holds the archive in memory once; nothing on disk changes before the verified bytes
// are unpacked, and `current` moves in one rename.
#include "orvane/desktop_updates/update_install.hpp"

#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/desktop_assets/app_context.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_recording/capture_gates.hpp"
#include "orvane/desktop_recording/recording_extras.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_updates/update_archive.hpp"
#include "orvane/http/client.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/transcribe/model_download.hpp"
#include "update_log.hpp"

namespace orvane::desktop_updates::commands {

using desktop_state::commands::UpdatePhase;
using desktop_state::commands::UpdateProgress;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view signature_refusal = "The download did not match Pellum's signature. It was not installed.";

void log_line(const UpdateInstallServices& s, const std::string& line) {
  (s.checks.log ? s.checks.log : to_stderr)(line);
}

// Why the task ended early: a text for the failure path, or a cancel.
struct Cancelled {};
using Stop = std::variant<std::string, Cancelled>;

struct Downloaded {
  std::string bytes;
  std::optional<std::uint64_t> measured;
};

UpdateProgress record(UpdatePhase phase, const std::string& version,
                                               std::optional<std::uint64_t> total, std::uint64_t downloaded,
                                               bool can_cancel) {
  UpdateProgress p;
  p.phase = phase;
  p.version = version;
  p.total_bytes = total;
  p.downloaded_bytes = downloaded;
  p.can_cancel = can_cancel;
  return p;
}

// Reads the body in chunks of `update_chunk_size`: each whole chunk (and the last part)
// sees the cancel request and is published. The client's own cancel flag also ends a
// transfer that waits for its next bytes.
std::expected<Downloaded, Stop> download(const UpdateInstallServices& s, const Updater& updater,
                                         const UpdateOffer& offer, std::optional<std::uint64_t> measured) {
  desktop_state::AppState& state = *s.checks.state;
  const std::uint64_t cap = measured && *measured > 0 ? std::min(*measured, s.size_limit) : s.size_limit;
  http::Request request{offer.download_url};
  request.headers = {{"User-Agent", "pellum-updater"}, {"Accept", "application/octet-stream"}};
  request.https_only = true;
  request.ca_file = updater.ca_file();
  http::Limits limits{std::chrono::milliseconds(0), cap};
  limits.connect = std::chrono::seconds(30);
  limits.response_head = s.stall_limit;
  limits.low_speed = http::Limits::LowSpeed{1024, s.stall_limit};
  limits.redirects = {true, 5};

  Downloaded out{{}, measured};
  // Room for the announced length at once: growing by doubling would hold up to twice
  // the archive while it copies.
  if (measured && *measured <= cap) out.bytes.reserve(static_cast<std::size_t>(*measured));
  std::optional<std::uint64_t> declared;
  std::size_t pending = 0;  // bytes of the chunk being filled
  bool cancelled = false;
  const auto start = Clock::now();
  const auto publish = [&] {
    UpdateProgress p = record(UpdatePhase::downloading, offer.version,
                                                       declared ? declared : measured, out.bytes.size(), true);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (elapsed > 0) {
      const double rate = static_cast<double>(out.bytes.size()) / elapsed;
      p.bytes_per_sec = rate;
      if (rate > 0 && declared && *declared > out.bytes.size())
        p.eta_seconds = static_cast<std::uint64_t>(std::ceil(static_cast<double>(*declared - out.bytes.size()) / rate));
    }
    desktop_state::commands::publish_update_progress(s.progress, p);
  };
  http::Sink sink;
  sink.cancel = state.update_cancel_requested.get();
  sink.on_data = [&](std::string_view data, const http::Response& head) {
    if (out.bytes.empty() && pending == 0) {
      if (const auto length = head.header("content-length"))
        declared = transcribe::speech_models::parse_content_length(*length);
    }
    while (!data.empty()) {
      const std::size_t take = std::min(data.size(), update_chunk_size - pending);
      out.bytes.append(data.substr(0, take));
      data.remove_prefix(take);
      pending += take;
      if (pending == update_chunk_size) {
        pending = 0;
        if (state.update_cancel_requested->load()) return !(cancelled = true);
        publish();
      }
    }
    return true;
  };
  auto answer = http::send_to(request, limits, sink);
  if (cancelled || state.update_cancel_requested->load()) return std::unexpected(Cancelled{});
  if (!answer) return std::unexpected(fmt::format("Update download failed: {}", answer.error().text()));
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(fmt::format("Update download failed with status {}", http::status_text(answer->status)));
  if (answer->body_failure)
    return std::unexpected(fmt::format("Update download failed: {}", answer->body_failure->text()));
  if (pending > 0) publish();
  if (state.update_cancel_requested->load()) return std::unexpected(Cancelled{});
  return out;
}

std::expected<void, Stop> install_task(const UpdateInstallServices& s) {
  desktop_state::AppState& state = *s.checks.state;
  auto updater = s.checks.build_updater ? s.checks.build_updater() : std::unexpected(UpdateError::NoUpdater{});
  if (!updater) return std::unexpected(updater.error().text());
  auto found = updater->check();
  if (!found) return std::unexpected(found.error().text());
  if (!*found) return std::unexpected(std::string("No update available."));
  const UpdateOffer offer = **found;
  const auto measured = s.checks.probe_size ? s.checks.probe_size(*updater, offer.download_url)
                                            : probe_update_size(offer.download_url, updater->ca_file());
  const desktop_state::PendingUpdate pending{measured, offer.version, offer.notes};
  state.pending_update->set(pending);
  emit_update_ready(s.checks, pending);
  desktop_state::commands::publish_update_progress(
      s.progress, record(UpdatePhase::downloading, offer.version, measured, 0, true));

  auto downloaded = download(s, *updater, offer, measured);
  if (!downloaded) return std::unexpected(std::move(downloaded.error()));
  const std::string& bytes = downloaded->bytes;
  const auto total = measured ? measured : std::optional<std::uint64_t>(bytes.size());
  publish_update_progress(
      s.progress, record(UpdatePhase::verifying, offer.version, total, bytes.size(), false));

  if (base::text::blank(s.pubkey))
    return std::unexpected(std::string("The updater public key is missing from this build."));
  if (auto verified = verify_update_signature(bytes, offer.signature, s.pubkey); !verified) {
    log_line(s, fmt::format("[updater] {}\n", verified.error().text()));
    return std::unexpected(std::string(signature_refusal));
  }
  if (auto checked = verify_update_archive(bytes, offer.version, offer.current_version, s.identifier); !checked)
    return std::unexpected(checked.error().text());
  if (auto blocked = desktop_recording::commands::update_install_blocker(state)) return std::unexpected(*blocked);

  publish_update_progress(
      s.progress, record(UpdatePhase::installing, offer.version, total, bytes.size(), false));
  auto installed = s.install ? s.install(offer, bytes)
                             : std::expected<void, UpdateError>(std::unexpected(UpdateError::PackageManaged{}));
  if (!installed) return std::unexpected(fmt::format("Update install failed: {}", installed.error().text()));
  state.pending_update->set(std::nullopt);
  publish_update_progress(
      s.progress, record(UpdatePhase::ready, offer.version, total, bytes.size(), false));
  log_line(s, fmt::format("[updater] v{} installed, restarting\n", offer.version));
  std::this_thread::sleep_for(s.restart_delay);
  if (s.restart) s.restart();
  return {};
}

void fail(const UpdateInstallServices& s, const std::string& text) {
  UpdateProgress p = s.checks.state->update_progress->get();
  UserError error = update_user_error(text, true);
  p.phase = UpdatePhase::error;
  p.error_message = error.message;
  p.error = std::move(error);
  p.recoverable = true;
  p.can_cancel = false;
  desktop_state::commands::publish_update_progress(s.progress, p);
}

void cancelled(const UpdateInstallServices& s) {
  s.checks.state->update_progress->set(UpdateProgress{});
  if (const auto offer = s.checks.state->pending_update->get()) emit_update_ready(s.checks, *offer);
}

fs::path canonical_or_empty(const fs::path& p) {
  std::error_code ec;
  auto out = fs::canonical(p, ec);
  return ec ? fs::path() : out;
}

}  // namespace

std::expected<nlohmann::json, UserError> install_update(const UpdateInstallServices& s) {
  desktop_state::AppState& state = *s.checks.state;
  // A package manager's installation is refused in the answer, before the feed or the
  // archive is asked for: its error offers no Retry, since no retry changes who updates it.
  if (s.installs_itself && !s.installs_itself())
    return std::unexpected(update_user_error(
        fmt::format("Update install failed: {}", UpdateError(UpdateError::PackageManaged{}).text()), true));
  // The gate: a shortcut being chosen, then what must not be cut short, then another
  // install (the flag is set only here, by its compare-and-set).
  desktop_recording::shortcut_manager::GateChecks checks;
  checks.update_install_blocker = [](const desktop_state::AppState& s) {
    return desktop_recording::commands::update_install_blocker(s);
  };
  const auto refusal = desktop_recording::shortcut_manager::gate_update_install(
      desktop_recording::shortcut_manager::shortcut_capture_until(), state, checks);
  if (refusal) {
    const bool busy = refusal->size() >= 20 && refusal->starts_with("An update is already");
    UserError error = UserError::make(busy ? "update.busy" : "update.recording_active", std::nullopt, *refusal);
    error.log("update");
    return std::unexpected(std::move(error));
  }
  state.update_cancel_requested->store(false);
  const auto offer = state.pending_update->get();
  UpdateProgress checking;
  checking.phase = UpdatePhase::checking;
  checking.can_cancel = true;
  if (offer) {
    checking.version = offer->version;
    checking.total_bytes = offer->download_bytes;
  }
  desktop_state::commands::publish_update_progress(s.progress, checking);
  auto task = [s] { run_update_install(s); };
  if (s.spawn)
    s.spawn(std::move(task));
  else
    std::thread(std::move(task)).detach();
  return nlohmann::json{{"started", true}};
}

void run_update_install(const UpdateInstallServices& s) {
  desktop_state::AppState& state = *s.checks.state;
  if (auto done = install_task(s); !done) {
    if (const auto* text = std::get_if<std::string>(&done.error()))
      fail(s, *text);
    else
      cancelled(s);
  }
  state.update_cancel_requested->store(false);
  state.update_installing->store(false);
}

fs::path user_data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && fs::path(xdg).is_absolute()) return xdg;
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "") / ".local" / "share";
}

UserInstallation user_installation(const fs::path& data_home) { return {data_home / "pellum"}; }

bool installed_per_user(const UserInstallation& layout, const fs::path& executable) {
  const fs::path versions = canonical_or_empty(layout.versions());
  const fs::path program = canonical_or_empty(executable);
  return !versions.empty() && !program.empty() && program.parent_path().parent_path() == versions;
}

std::expected<void, UpdateError> install_per_user(const UserInstallation& layout, const fs::path& executable,
                                                  std::string_view version, std::string_view bytes) {
  if (!installed_per_user(layout, executable)) return std::unexpected(UpdateError::PackageManaged{});
  // A version names a folder: only a semantic version, which holds no "/" and is never
  // "." or "..".
  if (!desktop_assets::parse_semver(version)) return std::unexpected(UpdateError::NotInstallable{std::string(version)});
  std::string pattern = (layout.root / ".update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(UpdateError::NotPrepared{std::error_code(errno, std::generic_category())});
  const fs::path staging = pattern;
  const auto cleanup = [&] {
    std::error_code ec;
    fs::remove_all(staging, ec);
  };
  const fs::path unpacked = staging / "unpacked";
  if (auto done = extract_update_archive(bytes, unpacked); !done) {
    cleanup();
    return std::unexpected(done.error());
  }
  const fs::path bundle = unpacked / update_bundle;
  const std::string program = executable.filename().string();
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(bundle / program, ec))) {
    cleanup();
    return std::unexpected(UpdateError::NoProgram{program});
  }
  const fs::path target = layout.versions() / std::string(version);
  // A folder of an earlier attempt at this version goes with the staging folder.
  std::error_code missing;  // a target that is not there is the usual case, not a failure
  ec.clear();
  if (fs::exists(fs::symlink_status(target, missing))) fs::rename(target, staging / "earlier", ec);
  if (!ec) fs::rename(bundle, target, ec);
  if (ec) {
    cleanup();
    return std::unexpected(UpdateError::NotPlaced{ec});
  }
  const fs::path link = staging / "current";
  fs::create_symlink(fs::path("versions") / std::string(version), link, ec);
  if (!ec) fs::rename(link, layout.current(), ec);
  if (ec) {
    cleanup();
    return std::unexpected(UpdateError::NotSwitched{ec});
  }
  (void)base::util::fsync_dir(layout.root);
  cleanup();
  return {};
}

fs::path relaunch_program(const UserInstallation& layout, const fs::path& executable) {
  if (!installed_per_user(layout, executable)) return executable;
  const fs::path next = layout.current() / executable.filename();
  std::error_code ec;
  return fs::is_regular_file(next, ec) ? next : executable;
}

}  // namespace orvane::desktop_updates::commands
