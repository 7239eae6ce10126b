// Installing an update against a loopback https feed with archives made and signed by
// the fixture (tar and minisign): the refusals, cancels at each phase, downloads that
// stall, overrun or are refused, the per-user layout's swap of `current`, and an
// installation the package manager owns. Also the tray's update entry and the
// development simulation, which publish through the same record.
#include "orvane/desktop_updates/update_install.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "orvane/base/data_files.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_recording/recording_extras.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/desktop_test_support/signed_update.hpp"
#include "orvane/desktop_updates/update_simulation.hpp"
#include "orvane/desktop_updates/update_tray_item.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::desktop_updates::commands {

using desktop_state::commands::TrayUpdateKind;
using desktop_state::commands::TrayUpdateRecord;
using desktop_state::commands::UpdatePhase;
using desktop_state::commands::UpdateProgress;

namespace {

namespace fs = std::filesystem;
using desktop_test_support::FakeShell;
using desktop_test_support::Signer;
using desktop_test_support::slurp;
using test_support::LoopbackServer;
using test_support::TempDir;
using test_support::TlsIdentity;

// How the archive is served.
struct Serving {
  int status = 200;
  std::string body;
  std::optional<std::size_t> head_length;  // HEAD's Content-Length; the body's when unset
  bool stall = false;                      // half the body, then nothing
};

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      const std::lock_guard lock(mutex_);
      res.set_content(feed_, "application/json");
    });
    server_.server().Get("/pellum.tar.gz", [this](const httplib::Request& req, httplib::Response& res) {
      Serving serving;
      {
        const std::lock_guard lock(mutex_);
        serving = serving_;
      }
      res.status = serving.status;
      if (req.method != "HEAD") ++archive_gets_;
      if (req.method == "HEAD") {
        res.set_header("Content-Length", std::to_string(serving.head_length.value_or(serving.body.size())));
        return;
      }
      if (!serving.stall) {
        res.set_content(serving.body, "application/octet-stream");
        return;
      }
      res.set_content_provider(serving.body.size(), "application/octet-stream",
                               [this, body = serving.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(body.data(), body.size() / 2);
                                 for (int i = 0; i < 100 && !released_.load(); ++i)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                 return false;
                               });
    });
    server_.start();
    // The running program: version 1.4.0 of a per-user installation.
    running_ = layout_.versions() / "1.4.0" / "pellum-app";
    fs::create_directories(running_.parent_path());
    std::ofstream(running_) << "old";
    fs::create_directory_symlink("versions/1.4.0", layout_.current());
  }
  void TearDown() override { released_ = true; }

  void offer(std::string_view version, const std::string& bytes, std::string signature = {}) {
    const std::lock_guard lock(mutex_);
    serving_.body = bytes;
    if (signature.empty()) signature = signer_.sign(bytes);
    feed_ = fmt::format(R"({{"version":"{}","platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})", version,
                        server_.url() + "/pellum.tar.gz", signature);
  }
  void serve(Serving serving) {
    const std::lock_guard lock(mutex_);
    serving.body = serving_.body;
    serving_ = std::move(serving);
  }

  UpdateInstallServices services() {
    UpdateInstallServices s;
    s.progress.shell = [this] { return &shell_; };
    s.progress.state = state_;
    s.progress.record = &record_;
    s.progress.set_tray_item = [this](std::string_view text, bool) {
      items_.emplace_back(text);
      if (on_publish_) on_publish_(state_->update_progress->get());
    };
    s.progress.notify = [this](std::string_view body) { notices_.emplace_back(body); };
    s.checks.state = state_;
    s.checks.shell = [this] { return &shell_; };
    s.checks.build_updater = [this] {
      return build_updater({{server_.url() + "/latest.json"}, signer_.pubkey, "1.4.0", tls_.cert_path});
    };
    s.checks.log = [this](std::string_view line) { log_ += line; };
    s.identifier = "com.pellum.desktop";
    s.pubkey = signer_.pubkey;
    s.install = [this](const UpdateOffer& offer, std::string_view bytes) {
      return install_per_user(layout_, running_, offer.version, bytes);
    };
    s.restart = [this] { ++restarts_; };
    s.spawn = [](std::function<void()> task) { task(); };  // the task runs to its end inside the command
    s.restart_delay = std::chrono::milliseconds(0);
    s.stall_limit = std::chrono::seconds(2);
    return s;
  }
  UpdateProgress progress() const { return state_->update_progress->get(); }
  std::size_t count(std::string_view event) const {
    std::size_t n = 0;
    for (const auto& e : shell_.emitted()) n += e.event == event;
    return n;
  }

  TempDir dir_;
  TlsIdentity tls_ = TlsIdentity::make(dir_.path());
  LoopbackServer server_{tls_};
  Signer signer_{dir_.path()};
  UserInstallation layout_{dir_.path() / "share" / "pellum"};
  fs::path running_;
  std::mutex mutex_;
  std::string feed_ = R"({"version":"1.4.0","url":"https://127.0.0.1/none","signature":"x"})";
  Serving serving_;
  std::atomic<bool> released_{false};
  std::atomic<int> archive_gets_{0};

  std::shared_ptr<desktop_state::AppState> state_ =
      std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
  desktop_state::Guarded<TrayUpdateRecord> record_;
  FakeShell shell_;
  std::vector<std::string> items_;
  std::vector<std::string> notices_;
  std::function<void(const UpdateProgress&)> on_publish_;
  std::string log_;
  int restarts_ = 0;
};

TEST_F(Install, APerUserInstallSwapsCurrentKeepsTheOldVersionAndRestarts) {
  offer("1.5.0", signer_.archive("1.5.0"));
  const auto started = install_update(services());
  ASSERT_TRUE(started) << started.error().detail;
  EXPECT_EQ(*started, nlohmann::json::parse(R"({"started":true})"));
  EXPECT_EQ(progress().phase, UpdatePhase::ready)
      << (progress().error ? progress().error->detail : "");
  EXPECT_EQ(fs::read_symlink(layout_.current()), fs::path("versions/1.5.0"));
  EXPECT_EQ(slurp(layout_.current() / "pellum-app"), "#!/bin/sh\necho 1.5.0\n");
  EXPECT_EQ(slurp(running_), "old") << "the previous version is kept";
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(log_, "[updater] v1.5.0 installed, restarting\n");
  EXPECT_FALSE(state_->pending_update->get());
  EXPECT_FALSE(state_->update_installing->load());
  EXPECT_EQ(relaunch_program(layout_, running_), layout_.current() / "pellum-app");
  EXPECT_EQ(items_.back(), "Installing Pellum 1.5.0…");
  for (const auto& entry : fs::directory_iterator(layout_.root))
    EXPECT_NE(entry.path().filename().string().substr(0, 8), ".update-") << "the staging folder is gone";
  EXPECT_EQ(count("update-ready"), 1u) << "the re-check announces its offer";
}

TEST_F(Install, AnInstallationThePackageManagerOwnsRefusesAndChangesNothing) {
  const fs::path usr = dir_.path() / "usr" / "bin" / "pellum-app";
  fs::create_directories(usr.parent_path());
  std::ofstream(usr) << "packaged";
  const auto bytes = signer_.archive("1.5.0");
  EXPECT_EQ(install_per_user(layout_, usr, "1.5.0", bytes).error().text(),
            "this installation is updated by its package manager.");
  EXPECT_FALSE(fs::exists(layout_.versions() / "1.5.0"));
  EXPECT_EQ(relaunch_program(layout_, usr), usr);

  // The program refuses in its answer, before the feed is asked: nothing is fetched, and
  // the refusal reads as one, with no Retry, since no retry changes who updates the tree.
  offer("1.5.0", bytes);
  auto s = services();
  s.install = [&](const UpdateOffer& o, std::string_view b) { return install_per_user(layout_, usr, o.version, b); };
  s.installs_itself = [&] { return installed_per_user(layout_, usr); };
  const auto refused = install_update(s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "update.install_failed");
  EXPECT_EQ(refused.error().detail, "Update install failed: this installation is updated by its package manager.");
  EXPECT_EQ(refused.error().message,
            "This copy of Pellum is updated by your system’s package manager, so it doesn’t install updates itself. "
            "Update it there.");
  EXPECT_FALSE(refused.error().action.has_value());
  EXPECT_EQ(progress().phase, UpdatePhase::available) << "a refusal publishes nothing";
  EXPECT_FALSE(state_->update_installing->load()) << "the install flag is not left set";
  EXPECT_EQ(archive_gets_.load(), 0);
  EXPECT_EQ(fs::read_symlink(layout_.current()), fs::path("versions/1.4.0"));
  EXPECT_EQ(restarts_, 0);
}

TEST_F(Install, RefusalsComeInTheirOrderWithTheirCodes) {
  const fs::path cli_pid = base::data_dir() / base::data_files::live_transcript_pid;
  std::optional<test_support::LockHolder> cli;  // the command line's session, holding its file
  const struct {
    const char* what;
    std::function<void(desktop_state::AppState&)> set;
    const char* code;
    const char* detail;
  } cases[] = {
      {"recording and everything else",
       [](desktop_state::AppState& s) {
         s.recording_active->store(true);
         s.recording_starting->store(true);
         s.processing_active->store(true);
       },
       "update.recording_active", "Pellum is recording. Stop the recording, then install the update."},
      {"starting and writing notes",
       [](desktop_state::AppState& s) {
         s.recording_starting->store(true);
         s.processing_active->store(true);
       },
       "update.recording_active", "A recording is starting. Wait a moment and try again."},
      {"writing notes", [](desktop_state::AppState& s) { s.processing_active->store(true); }, "update.recording_active",
       "Pellum is still writing notes. Install the update when it finishes."},
      {"live transcript and dictation",
       [](desktop_state::AppState& s) {
         s.live_transcript_active->store(true);
         s.dictation_active->store(true);
       },
       "update.recording_active", "Stop the live transcript, then install the update."},
      {"dictation", [](desktop_state::AppState& s) { s.dictation_active->store(true); }, "update.recording_active",
       "Finish dictating, then install the update."},
      {"a capture of the command line", [&](desktop_state::AppState&) { cli.emplace(cli_pid); },
       "update.recording_active",
       "A recording started from the command line is still running. Stop it, then install the update."},
      {"another install", [](desktop_state::AppState& s) { s.update_installing->store(true); }, "update.busy",
       "An update is already in progress."},
      {"a shortcut being chosen, during another install",
       [](desktop_state::AppState& s) {
         s.update_installing->store(true);
         desktop_recording::shortcut_manager::suppress_hotkeys_until(std::chrono::steady_clock::now() +
                                                                     std::chrono::seconds(60));
       },
       "update.recording_active", "Finish choosing a shortcut before starting a capture."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state_ = std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
    c.set(*state_);
    const auto refused = install_update(services());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code);
    EXPECT_EQ(refused.error().detail, c.detail);
    EXPECT_EQ(progress().phase, UpdatePhase::available) << "a refusal publishes nothing";
    cli.reset();
    fs::remove(cli_pid);
    desktop_recording::shortcut_manager::clear_hotkey_suppression();
  }
}

TEST_F(Install, ABlockerMetAfterTheDownloadFailsTheInstallByItsWords) {
  offer("1.5.0", signer_.archive("1.5.0"));
  on_publish_ = [this](const UpdateProgress& p) {
    if (p.phase == UpdatePhase::verifying) state_->processing_active->store(true);
  };
  ASSERT_TRUE(install_update(services()));
  ASSERT_EQ(progress().phase, UpdatePhase::error);
  EXPECT_EQ(progress().error->code, "update.install_failed");
  EXPECT_EQ(progress().error->detail, "Pellum is still writing notes. Install the update when it finishes.");
  EXPECT_TRUE(progress().recoverable);
  EXPECT_FALSE(state_->update_installing->load()) << "a retry can start at once";
  EXPECT_EQ(fs::read_symlink(layout_.current()), fs::path("versions/1.4.0"));
}

TEST_F(Install, ACancelIsHonouredUntilTheDownloadEndsAndNotAfter) {
  // Large enough for several 512 KiB chunks.
  const std::string bytes = signer_.archive("1.5.0", 3 * update_chunk_size);
  const struct {
    const char* what;
    std::function<bool(const UpdateProgress&)> when;
    bool cancelled;
  } cases[] = {
      {"while checking",
       [](const UpdateProgress& p) {
         return p.phase == UpdatePhase::checking;
       },
       true},
      {"after the first chunk",
       [](const UpdateProgress& p) {
         return p.phase == UpdatePhase::downloading && p.downloaded_bytes > 0;
       },
       true},
      {"while verifying",
       [](const UpdateProgress& p) {
         return p.phase == UpdatePhase::verifying;
       },
       false},
  };
  offer("1.5.0", bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(layout_.current());
    fs::create_directory_symlink("versions/1.4.0", layout_.current());
    fs::remove_all(layout_.versions() / "1.5.0");
    restarts_ = 0;
    std::optional<std::string> answer;
    on_publish_ = [&](const UpdateProgress& p) {
      if (!answer && c.when(p)) {
        auto cancelled = desktop_state::commands::cmd_cancel_update_install(*state_);
        answer = cancelled ? "accepted" : cancelled.error().text();
      }
    };
    const std::size_t ready_before = count("update-ready");
    ASSERT_TRUE(install_update(services()));
    if (c.cancelled) {
      EXPECT_EQ(answer, "accepted");
      EXPECT_EQ(progress().phase, UpdatePhase::available);
      EXPECT_FALSE(progress().error);
      EXPECT_EQ(count("update-ready"), ready_before + 2) << "the re-check's, then the offer again";
      EXPECT_EQ(restarts_, 0);
    } else {
      EXPECT_EQ(answer, "Update can no longer be canceled.");
      EXPECT_EQ(progress().phase, UpdatePhase::ready);
    }
    EXPECT_FALSE(state_->update_cancel_requested->load());
    EXPECT_FALSE(state_->update_installing->load());
  }
}

TEST_F(Install, ACancelAfterTheLastChunkStillCancels) {
  offer("1.5.0", signer_.archive("1.5.0"));
  on_publish_ = [this](const UpdateProgress& p) {
    if (p.phase == UpdatePhase::downloading && p.total_bytes &&
        p.downloaded_bytes == *p.total_bytes)
      (void)desktop_state::commands::cmd_cancel_update_install(*state_);
  };
  ASSERT_TRUE(install_update(services()));
  EXPECT_EQ(progress().phase, UpdatePhase::available);
  EXPECT_EQ(fs::read_symlink(layout_.current()), fs::path("versions/1.4.0"));
}

TEST_F(Install, DownloadsThatStallOverrunOrAreRefusedFailAsDownloads) {
  const std::string bytes = signer_.archive("1.5.0");
  const struct {
    const char* what;
    Serving serving;
    const char* code;
    std::string detail;  // a prefix
  } cases[] = {
      {"a 404", {404, {}, {}, false}, "update.download_failed", "Update download failed with status 404 Not Found"},
      {"a stall", {200, {}, {}, true}, "update.download_failed", "Update download failed: "},
      {"more than announced", {200, {}, 100, false}, "update.download_failed", "Update download failed: "},
  };
  offer("1.5.0", bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    serve(c.serving);
    ASSERT_TRUE(install_update(services()));
    ASSERT_EQ(progress().phase, UpdatePhase::error);
    EXPECT_EQ(progress().error->code, c.code);
    EXPECT_EQ(progress().error->detail.substr(0, c.detail.size()), c.detail) << progress().error->detail;
    EXPECT_EQ(progress().error_message,
              "The update didn’t finish downloading. Your current Pellum was not changed. Retry.");
    EXPECT_FALSE(state_->update_installing->load()) << "a stalled download does not keep the install busy";
  }
  EXPECT_EQ(fs::read_symlink(layout_.current()), fs::path("versions/1.4.0"));
  EXPECT_EQ(notices_.back(), "The update didn’t finish downloading. Your current Pellum was not changed. Retry.");
}

TEST_F(Install, AnArchiveThatDoesNotVerifyIsNeverInstalled) {
  const std::string bytes = signer_.archive("1.5.0");
  const struct {
    const char* what;
    std::string version;
    std::string bytes;
    std::string signature;
    const char* code;
    const char* detail;
  } cases[] = {
      {"signed by another key", "1.5.0", bytes, Signer(dir_.path() / "other").sign(bytes), "update.signature_mismatch",
       "The download did not match Pellum's signature. It was not installed."},
      {"another version inside", "1.6.0", bytes, {}, "update.download_failed",
       "The downloaded app is version 1.5.0, not the offered 1.6.0."},
      {"no newer version", "1.4.0", bytes, {}, "update.install_failed", "No update available."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    offer(c.version, c.bytes, c.signature);
    ASSERT_TRUE(install_update(services()));
    ASSERT_EQ(progress().phase, UpdatePhase::error);
    EXPECT_EQ(progress().error->code, c.code);
    EXPECT_EQ(progress().error->detail, c.detail);
    // A foreign signature is no passing failure: nothing invites a retry of the same archive.
    if (std::string_view(c.code) == "update.signature_mismatch") {
      EXPECT_FALSE(progress().error->transient);
      EXPECT_EQ(progress().error_message,
                "The update didn’t match Pellum’s signature, so it wasn’t installed. Your current Pellum was not "
                "changed.");
    }
  }
  EXPECT_EQ(fs::read_symlink(layout_.current()), fs::path("versions/1.4.0"));
  EXPECT_FALSE(fs::exists(layout_.versions() / "1.5.0"));
}

TEST_F(Install, TheTrayEntryChecksInstallsOrDoesNothingByItsState) {
  offer("1.5.0", signer_.archive("1.5.0"));
  const tray_update::TrayUpdateServices tray{services()};
  auto remembered = [this] { return record_.get().available_version; };

  tray_update::activate_update_item(tray);  // Idle: a check
  EXPECT_EQ(record_.get().state.kind, TrayUpdateKind::Available);
  EXPECT_EQ(remembered(), "1.5.0");
  EXPECT_EQ(items_.front(), "Checking…");
  EXPECT_EQ(fs::read_symlink(layout_.current()), fs::path("versions/1.4.0")) << "a check installs nothing";

  record_.with([](TrayUpdateRecord& r) {
    r.state = {TrayUpdateKind::Downloading, "1.5.0", 10};
  });
  const std::size_t before = items_.size();
  tray_update::activate_update_item(tray);
  EXPECT_EQ(items_.size(), before) << "a pick during a download does nothing";

  state_->recording_active->store(true);
  record_.with([](TrayUpdateRecord& r) {
    r.state = {TrayUpdateKind::Available, "1.5.0", {}};
  });
  tray_update::activate_update_item(tray);  // Available and remembered: the install at once, refused
  EXPECT_EQ(record_.get().state.kind, TrayUpdateKind::Failed);
  EXPECT_EQ(record_.get().state.text, "Finish your recording before updating, then Retry.");
  EXPECT_EQ(notices_.back(), "Finish your recording before updating, then Retry.");

  state_->recording_active->store(false);
  tray_update::activate_update_item(tray);  // Failed and remembered: a check, then the install
  EXPECT_EQ(fs::read_symlink(layout_.current()), fs::path("versions/1.5.0"));
  EXPECT_EQ(restarts_, 1);
}

TEST_F(Install, TheTrayEntrysCheckEndsUpToDateOrFailed) {
  tray_update::TrayUpdateServices tray{services()};
  tray_update::activate_update_item(tray);  // the feed offers the running version
  EXPECT_EQ(record_.get().state.kind, TrayUpdateKind::UpToDate);
  EXPECT_EQ(items_.back(), "Latest version (just checked)");

  tray.install.checks.build_updater = [] { return build_updater({}); };
  log_.clear();
  tray_update::activate_update_item(tray);
  EXPECT_EQ(items_.back(), "Couldn’t check for updates · Try again");
  EXPECT_EQ(log_, "") << "a failed set-up is not a line on standard error";
}

TEST_F(Install, TheSimulationPublishesEachScenarioOnlyInADevelopmentBuild) {
  const auto s = services();
  EXPECT_EQ(cmd_debug_simulate_update("com.pellum.desktop", s.progress, s.checks, "downloading").error().text(),
            "Debug updater simulation is only available in pellum-app-dev.");
  EXPECT_TRUE(shell_.emitted().empty()) << "a release build publishes nothing";

  const struct {
    const char* scenario;
    const char* item;  // the tray entry afterwards
  } cases[] = {
      {"checking", "Downloading Pellum 0.0.0-dev…"},
      {"downloading", "Downloading Pellum 0.0.0-dev · 25%"},
      {"verifying", "Checking Pellum 0.0.0-dev is signed…"},
      {"ready", "Installing Pellum 0.0.0-dev…"},
      {"error", "Update failed · Try again\nThe update didn’t finish downloading. Your current Pellum was not change…"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(cmd_debug_simulate_update("com.pellum.desktop.dev", s.progress, s.checks, c.scenario)) << c.scenario;
    EXPECT_EQ(items_.back(), c.item) << c.scenario;
  }
  EXPECT_EQ(progress().error->code, "update.download_failed");
  EXPECT_EQ(notices_.back(), "The update didn’t finish downloading. Your current Pellum was not changed. Retry.");

  const std::size_t items = items_.size();
  ASSERT_TRUE(run_update_scenario(s.progress, s.checks, "available"));
  EXPECT_EQ(items_.size(), items) << "available leaves the tray alone";
  EXPECT_EQ(count("update-ready"), 1u);

  state_->pending_update->set(desktop_state::PendingUpdate{std::nullopt, "0.5.0", ""});
  ASSERT_TRUE(run_update_scenario(s.progress, s.checks, "installing"));
  EXPECT_EQ(items_.back(), "Installing Pellum 0.5.0…");
  EXPECT_EQ(run_update_scenario(s.progress, s.checks, "Ready").error().text(), "Unknown debug scenario.");
  EXPECT_EQ(desktop_state::commands::cmd_cancel_update_install(*state_).error().text(),
            "No update is currently in progress.");
}

}  // namespace
}  // namespace orvane::desktop_updates::commands
