// What the recording start tests share: a data directory and settings file in a
// temporary folder, a fresh application state, a recording session that only records
// what it was handed, and a Pellum-named process that can own `recording.pid`.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/desktop_recording/recording_start.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::desktop_recording::testing_start {

class RecordingStartTest : public test_support::DataDirTest {
 protected:
  RecordingStartTest()
      : home_env_("HOME", tmp_.path().string()), config_env_("ORVANE_CONFIG_PATH", config_path().string()) {
    std::filesystem::create_directories(data_);
    config::Config defaults;
    defaults.global_hotkey.shortcut_enabled = true;
    state_ = std::make_shared<desktop_state::AppState>(desktop_state::make_app_state(defaults, defaults, {}));
    services_.run_session = [this](commands::RecordingRequest request) {
      const std::lock_guard lock(mutex_);
      sessions_.push_back(std::move(request));
    };
    // The worker runs at once on the caller's thread unless a test holds it back.
    services_.spawn = [this](std::function<void()> body) {
      if (hold_workers_) {
        held_.push_back(std::move(body));
      } else {
        body();
      }
      return true;
    };
    services_.show_main_window = [this] { ++shown_; };
    services_.emit_to_all = [this](std::string_view event, const std::string& payload) {
      emitted_.emplace_back(std::string(event), payload);
    };
    services_.activation_file = [this] { return data_ / "activation-state.json"; };
    services_.settings = std::make_shared<const desktop_state::Settings>(config_path());
  }

  std::filesystem::path config_path() const { return tmp_ / "config.toml"; }
  void write_config(const std::string& text) const { std::ofstream(config_path()) << text; }

  std::vector<commands::RecordingRequest> sessions() {
    const std::lock_guard lock(mutex_);
    return sessions_;
  }

  // Another Pellum process holds the recording slot while the returned child lives.
  // Another process's recording: it holds `recording.pid` until the value goes.
  std::unique_ptr<test_support::LockHolder> record_elsewhere() {
    return std::make_unique<test_support::LockHolder>(file("recording.pid"));
  }

  std::shared_ptr<desktop_state::AppState> state_;
  commands::RecordingStartServices services_;
  bool hold_workers_ = false;
  std::vector<std::function<void()>> held_;
  int shown_ = 0;
  std::vector<std::pair<std::string, std::string>> emitted_;

 private:
  test_support::ScopedEnv home_env_;
  test_support::ScopedEnv config_env_;
  std::mutex mutex_;
  std::vector<commands::RecordingRequest> sessions_;
};

}  // namespace orvane::desktop_recording::testing_start
