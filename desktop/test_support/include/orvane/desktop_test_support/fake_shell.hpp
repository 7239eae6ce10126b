// A window shell in memory for tests: windows are records, every call is written to a
// log, posted jobs run on the caller's thread when `run_posted` is called, and a label
// can be told to fail.
#pragma once

#include <atomic>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "orvane/desktop_state/app_menu_bar.hpp"
#include "orvane/desktop_state/desktop_error.hpp"
#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_test_support {

class FakeShell final : public desktop_state::Shell {
 public:
  struct Window {
    desktop_state::WindowSpec spec;
    bool visible = false;
    bool minimized = false;
    bool on_a_monitor = true;
    std::optional<desktop_state::PhysicalPosition> position{};
    bool fullscreen = false;
    bool focused = false;
  };
  struct Emitted {
    std::string event;
    std::string payload;
    std::optional<std::string> target;
  };

  desktop_state::ShellResult create_window(const desktop_state::WindowSpec& spec) override {
    const std::lock_guard lock(mutex_);
    calls_.push_back("create " + spec.label);
    if (failing_.contains(spec.label)) return desktop_state::desktop_error("cannot build " + spec.label);
    if (windows_.contains(spec.label))
      return desktop_state::desktop_error("a window labelled " + spec.label + " exists");
    windows_[spec.label] = Window{spec, spec.visible};
    return {};
  }
  bool has_window(std::string_view label) const override {
    const std::lock_guard lock(mutex_);
    return windows_.contains(std::string(label));
  }
  void show_application() override {
    const std::lock_guard lock(mutex_);
    calls_.push_back("show application");
  }
  desktop_state::ShellResult show_window(std::string_view label) override {
    return step("show", label, [](Window& w) { w.visible = true; });
  }
  desktop_state::ShellResult show_window_inactive(std::string_view label) override {
    return step("show inactive", label, [](Window& w) { w.visible = true; });
  }
  desktop_state::ShellResult hide_window(std::string_view label) override {
    return step("hide", label, [](Window& w) { w.visible = false; });
  }
  desktop_state::ShellResult focus_window(std::string_view label) override {
    return step("focus", label, [](Window& w) { w.focused = true; });
  }
  desktop_state::ShellResult unminimize_window(std::string_view label) override {
    return step("unminimize", label, [](Window& w) { w.minimized = false; });
  }
  desktop_state::ShellResult center_window(std::string_view label) override {
    return step("center", label, [](Window& w) { w.on_a_monitor = true; });
  }
  desktop_state::ShellResult close_window(std::string_view label) override {
    const std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("close {}", label));
    if (windows_.erase(std::string(label)) == 0)
      return desktop_state::desktop_error(fmt::format("no window labelled {}", label));
    return {};
  }
  std::expected<bool, desktop_state::DesktopError> is_minimized(std::string_view label) const override {
    const std::lock_guard lock(mutex_);
    const auto at = windows_.find(std::string(label));
    if (at == windows_.end()) return desktop_state::desktop_error(fmt::format("no window labelled {}", label));
    return at->second.minimized;
  }
  std::expected<bool, desktop_state::DesktopError> is_on_a_monitor(std::string_view label) const override {
    const std::lock_guard lock(mutex_);
    const auto at = windows_.find(std::string(label));
    if (at == windows_.end()) return desktop_state::desktop_error(fmt::format("no window labelled {}", label));
    return at->second.on_a_monitor;
  }
  desktop_state::ShellResult emit(std::string_view event, std::string_view payload_json,
                                  std::optional<std::string_view> target) override {
    std::function<void(std::string_view, std::string_view)> watch;
    {
      const std::lock_guard lock(mutex_);
      watch = on_emit_;
    }
    if (watch) watch(event, payload_json);
    const std::lock_guard lock(mutex_);
    if (refused_events_.contains(std::string(event)))
      return desktop_state::desktop_error(fmt::format("event {} refused", event));
    emitted_.push_back({std::string(event), std::string(payload_json),
                        target ? std::optional<std::string>(*target) : std::nullopt});
    return {};
  }
  std::optional<desktop_state::MonitorArea> monitor_of(std::string_view) const override {
    const std::lock_guard lock(mutex_);
    return monitor_;
  }
  void post_to_main(std::function<void()> job) override {
    const std::lock_guard lock(mutex_);
    posted_.push_back(std::move(job));
  }
  desktop_state::ShellResult post_to_main_after(std::chrono::milliseconds delay, std::function<void()> job) override {
    const std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("after {}ms", delay.count()));
    delayed_.push_back(std::move(job));
    return {};
  }
  void request_exit(int code) override {
    const std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("exit {}", code));
    if (!exit_code_) exit_code_ = code;
  }

  // ---- Global shortcuts ----

  // Grabs held by id; a keysym named in `held_elsewhere` is refused as another
  // program's.
  struct Grab {
    std::uint32_t modifiers = 0;
    std::string keysym;
  };
  desktop_state::ShellResult register_hotkey(std::uint32_t id, std::uint32_t modifiers,
                                             std::string_view keysym) override {
    const std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("grab {} {}", modifiers, keysym));
    if (held_elsewhere_.contains(std::string(keysym)))
      return desktop_state::desktop_error(fmt::format("another program holds {}", keysym));
    grabs_[id] = Grab{modifiers, std::string(keysym)};
    return {};
  }
  desktop_state::ShellResult unregister_hotkey(std::uint32_t id) override {
    const std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("ungrab {}", id));
    if (failing_ungrab_) return desktop_state::desktop_error("the grab cannot be released");
    grabs_.erase(id);
    return {};
  }
  void set_hotkey_handler(std::function<void(std::uint32_t, bool)> handler) override {
    const std::lock_guard lock(mutex_);
    hotkey_handler_ = std::move(handler);
  }
  void hold_elsewhere(std::string keysym) {
    const std::lock_guard lock(mutex_);
    held_elsewhere_.insert(std::move(keysym));
  }
  void fail_ungrab(bool failing) {
    const std::lock_guard lock(mutex_);
    failing_ungrab_ = failing;
  }
  std::map<std::uint32_t, Grab> grabs() const {
    const std::lock_guard lock(mutex_);
    return grabs_;
  }
  // A press or release of a grabbed key, on the caller's thread; false when `id` is not
  // grabbed or no handler is set.
  bool press_hotkey(std::uint32_t id, bool pressed) {
    std::function<void(std::uint32_t, bool)> handler;
    {
      const std::lock_guard lock(mutex_);
      if (!grabs_.contains(id) || !hotkey_handler_) return false;
      handler = hotkey_handler_;
    }
    handler(id, pressed);
    return true;
  }

  // ---- The tray ----

  // The tray as the shell would show it.
  struct Tray {
    desktop_state::TraySpec spec;
    desktop_state::TrayImage icon;
    bool template_image = true;
    std::string title;
    std::string tooltip;
    std::vector<desktop_state::TrayMenuEntry> menu;
  };
  desktop_state::ShellResult create_tray(const desktop_state::TraySpec& spec) override {
    const std::lock_guard lock(mutex_);
    calls_.push_back("create tray " + spec.id);
    if (failing_.contains(spec.id)) return desktop_state::desktop_error("cannot build tray " + spec.id);
    trays_[spec.id] = Tray{spec, spec.icon, spec.template_image, "", spec.tooltip, spec.menu};
    return {};
  }
  bool has_tray(std::string_view id) const override {
    const std::lock_guard lock(mutex_);
    return trays_.contains(std::string(id));
  }
  desktop_state::ShellResult set_tray_icon(std::string_view id, const desktop_state::TrayImage& icon,
                                           bool template_image) override {
    return tray_step(id, [&](Tray& t) {
      t.icon = icon;
      t.template_image = template_image;
    });
  }
  desktop_state::ShellResult set_tray_title(std::string_view id, std::string_view title) override {
    return tray_step(id, [&](Tray& t) { t.title = std::string(title); });
  }
  desktop_state::ShellResult set_tray_tooltip(std::string_view id, std::string_view text) override {
    return tray_step(id, [&](Tray& t) { t.tooltip = std::string(text); });
  }
  desktop_state::ShellResult set_tray_menu(std::string_view id,
                                           const std::vector<desktop_state::TrayMenuEntry>& menu) override {
    return tray_step(id, [&](Tray& t) { t.menu = menu; });
  }
  desktop_state::ShellResult set_tray_entry(std::string_view id, std::string_view entry, std::string_view text,
                                            bool enabled) override {
    return tray_step(id, [&](Tray& t) {
      set_entry(t.menu, entry, text, enabled);
    });
  }
  std::optional<Tray> tray(const std::string& id) const {
    const std::lock_guard lock(mutex_);
    const auto at = trays_.find(id);
    if (at == trays_.end()) return std::nullopt;
    return at->second;
  }
  // The shown entry `entry` of the tray `id` (searching submenus too).
  std::optional<desktop_state::TrayMenuEntry> tray_entry(const std::string& id, std::string_view entry) const {
    const auto t = tray(id);
    if (!t) return std::nullopt;
    return find_entry(t->menu, entry);
  }

  // ---- The application menu bar ----

  desktop_state::ShellResult set_app_menu(const desktop_state::main::AppMenu& menu,
                                          std::function<void(std::string_view)> on_item,
                                          std::function<void()> on_open) override {
    const std::lock_guard lock(mutex_);
    calls_.push_back("set app menu");
    menu_ = menu;
    on_menu_item_ = std::move(on_item);
    on_menu_open_ = std::move(on_open);
    return {};
  }
  desktop_state::ShellResult set_app_menu_entry(std::string_view id, std::string_view label, bool enabled) override {
    const std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("menu entry {} {} {}", id, label, enabled ? "on" : "off"));
    if (!menu_) return desktop_state::desktop_error("no menu");
    for (auto& submenu : menu_->submenus)
      for (auto& entry : submenu.entries)
        if (entry.id == id) {
          entry.label = std::string(label);
          entry.enabled = enabled;
          return {};
        }
    return desktop_state::desktop_error(fmt::format("no menu item {}", id));
  }
  std::vector<std::string> window_labels() const override {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows_) labels.push_back(label);
    return labels;
  }
  desktop_state::ShellResult open_link(std::string_view target) override {
    const std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("open link {}", target));
    if (failing_.contains("open")) return desktop_state::desktop_error("the opener failed");
    return {};
  }
  desktop_state::ShellResult open_folder(const std::filesystem::path& folder) override {
    const std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("open folder {}", folder.string()));
    if (failing_.contains("open")) return desktop_state::desktop_error("the opener failed");
    return {};
  }
  // The menu as last set, and its hooks as the shell would call them.
  std::optional<desktop_state::main::AppMenu> app_menu() const {
    const std::lock_guard lock(mutex_);
    return menu_;
  }
  void click_menu_item(std::string_view id) {
    std::function<void(std::string_view)> hook;
    {
      const std::lock_guard lock(mutex_);
      hook = on_menu_item_;
    }
    if (hook) hook(id);
  }
  // Called with each event as it is sent, before it is recorded: what a test reads
  // there is what stood when the pages heard it.
  void watch_emits(std::function<void(std::string_view event, std::string_view payload)> watch) {
    const std::lock_guard lock(mutex_);
    on_emit_ = std::move(watch);
  }
  void open_submenu() {
    std::function<void()> hook;
    {
      const std::lock_guard lock(mutex_);
      hook = on_menu_open_;
    }
    if (hook) hook();
  }

  // ---- Window geometry, work area and zoom ----
  // Logged as "move menubar to 10,20"; the window's spec keeps the place.
  desktop_state::ShellResult set_window_position(std::string_view label, int x, int y) override {
    const std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("move {} to {},{}", label, x, y));
    const auto at = windows_.find(std::string(label));
    if (at == windows_.end()) return desktop_state::desktop_error(fmt::format("no window labelled {}", label));
    at->second.spec.x = x;
    at->second.spec.y = y;
    return {};
  }
  std::optional<desktop_state::MonitorArea> monitor_at(int x, int y) const override {
    const std::lock_guard lock(mutex_);
    for (const auto& m : monitors_)
      if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) return m;
    return std::nullopt;
  }
  std::optional<desktop_state::MonitorArea> primary_monitor() const override {
    const std::lock_guard lock(mutex_);
    if (monitors_.empty()) return std::nullopt;
    return monitors_.front();
  }
  std::optional<desktop_state::MonitorArea> work_area() const override {
    const std::lock_guard lock(mutex_);
    return work_area_;
  }
  // The monitors, the primary first, and the primary's work area.
  void set_monitors(std::vector<desktop_state::MonitorArea> monitors,
                    std::optional<desktop_state::MonitorArea> work_area) {
    const std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
    work_area_ = work_area;
  }

  // Sizes live in the window's spec; a window has a position once one is set (tests:
  // `place`), and the work area is the one set for every window (`set_work_area`).
  desktop_state::ShellResult set_inner_size(std::string_view label, int width, int height) override {
    if (width < 1 || height < 1 || width > desktop_state::largest_window_side ||
        height > desktop_state::largest_window_side)
      return desktop_state::desktop_error(fmt::format("{} x {} is not a window size", width, height));
    return step(fmt::format("size {}x{}", width, height), label, [&](Window& w) {
      w.spec.width = width;
      w.spec.height = height;
    });
  }
  std::expected<desktop_state::PhysicalPosition, desktop_state::DesktopError> outer_position(
      std::string_view label) const override {
    const std::lock_guard lock(mutex_);
    const auto at = windows_.find(std::string(label));
    if (at == windows_.end()) return desktop_state::desktop_error(fmt::format("no window labelled {}", label));
    if (!at->second.position) return desktop_state::desktop_error(fmt::format("the place of {} is unknown", label));
    return *at->second.position;
  }
  desktop_state::ShellResult set_position(std::string_view label, int x, int y) override {
    const double scale = work_area_ ? work_area_->scale : 1.0;
    return step(fmt::format("move {},{}", x, y), label, [&](Window& w) {
      w.position = desktop_state::PhysicalPosition{static_cast<int>(x * scale), static_cast<int>(y * scale)};
    });
  }
  std::optional<desktop_state::MonitorArea> work_area_of(std::string_view label) const override {
    const std::lock_guard lock(mutex_);
    if (work_area_labels_ && !work_area_labels_->contains(std::string(label))) return std::nullopt;
    return work_area_;
  }

  std::expected<bool, desktop_state::DesktopError> is_visible(std::string_view label) const override {
    const std::lock_guard lock(mutex_);
    if (auto known = check_window(label); !known) return std::unexpected(known.error());
    return windows_.find(std::string(label))->second.visible;
  }
  std::expected<bool, desktop_state::DesktopError> is_focused(std::string_view label) const override {
    const std::lock_guard lock(mutex_);
    if (auto known = check_window(label); !known) return std::unexpected(known.error());
    return windows_.find(std::string(label))->second.focused;
  }
  std::expected<bool, desktop_state::DesktopError> is_fullscreen(std::string_view label) const override {
    const std::lock_guard lock(mutex_);
    if (auto known = check_window(label); !known) return std::unexpected(known.error());
    return windows_.find(std::string(label))->second.fullscreen;
  }
  // The spec's logical size times the monitor's scale (1 without a monitor).
  std::expected<desktop_state::PhysicalSize, desktop_state::DesktopError> inner_size(
      std::string_view label) const override {
    const std::lock_guard lock(mutex_);
    if (auto known = check_window(label); !known) return std::unexpected(known.error());
    const auto& spec = windows_.find(std::string(label))->second.spec;
    const double scale = monitor_ ? monitor_->scale : 1.0;
    return desktop_state::PhysicalSize{static_cast<int>(spec.width * scale), static_cast<int>(spec.height * scale)};
  }
  // Makes the visibility, full-screen and size queries about `label` fail.
  void fail_queries(std::string label) {
    const std::lock_guard lock(mutex_);
    failing_queries_.insert(std::move(label));
  }
  void set_fullscreen(const std::string& label, bool fullscreen) {
    const std::lock_guard lock(mutex_);
    windows_[label].fullscreen = fullscreen;
  }

  // Test controls: where a window stands (physical pixels), the work area, and the
  // labels whose monitor is known (all of them unless set).
  void place(const std::string& label, desktop_state::PhysicalPosition position) {
    const std::lock_guard lock(mutex_);
    windows_[label].position = position;
  }
  void set_work_area(std::optional<desktop_state::MonitorArea> area,
                     std::optional<std::set<std::string>> known_for = std::nullopt) {
    const std::lock_guard lock(mutex_);
    work_area_ = area;
    work_area_labels_ = std::move(known_for);
  }

  // ---- Displays, the pointer, frames and keep-above ----

  std::vector<desktop_state::DisplayArea> displays() const override {
    const std::lock_guard lock(mutex_);
    return displays_;
  }
  std::optional<desktop_state::PhysicalPosition> pointer_position() const override {
    const std::lock_guard lock(mutex_);
    return pointer_;
  }
  // The fake draws no frame: a window's outer size is its inner size.
  std::expected<desktop_state::PhysicalSize, desktop_state::DesktopError> outer_size(
      std::string_view label) const override {
    return inner_size(label);
  }
  desktop_state::ShellResult set_keep_above(std::string_view label, bool above) override {
    return step(fmt::format("keep above {}", above), label, [&](Window& w) { w.spec.always_on_top = above; });
  }
  void set_displays(std::vector<desktop_state::DisplayArea> displays) {
    const std::lock_guard lock(mutex_);
    displays_ = std::move(displays);
  }
  void set_pointer(std::optional<desktop_state::PhysicalPosition> pointer) {
    const std::lock_guard lock(mutex_);
    pointer_ = pointer;
  }

  // ---- Message windows ----

  desktop_state::ShellResult show_message(std::string_view title, std::string_view body) override {
    const std::lock_guard lock(mutex_);
    if (failing_.contains("show_message")) return desktop_state::desktop_error("show_message failed");
    messages_.push_back({std::string(title), std::string(body)});
    message_closed_ = false;
    return {};
  }
  // The message windows shown so far: title and body.
  std::vector<std::pair<std::string, std::string>> messages() const {
    const std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::pair<std::string, std::string>> messages_;
  // A message window is closed only while it is the one shown, as the shell's is.
  desktop_state::ShellResult close_message(std::string_view title) override {
    const std::lock_guard lock(mutex_);
    if (!messages_.empty() && messages_.back().first == title && !message_closed_) {
      message_closed_ = true;
      closed_messages_.emplace_back(title);
    }
    return {};
  }
  // The titles of the message windows closed so far, and whether the last one shown is.
  std::vector<std::string> closed_messages() const {
    const std::lock_guard lock(mutex_);
    return closed_messages_;
  }
  bool message_up() const {
    const std::lock_guard lock(mutex_);
    return !messages_.empty() && !message_closed_;
  }
  std::vector<std::string> closed_messages_;
  bool message_closed_ = false;

  // Windows are never kept out of screen sharing here unless the test says they can be.
  bool can_hide_from_screen_share() const override { return can_hide_.load(); }
  void set_can_hide_from_screen_share(bool can) { can_hide_.store(can); }
  std::atomic<bool> can_hide_{false};

  // A question stays open until the test answers it; it is answered on the test's thread.
  struct Question {
    std::string title;
    std::string message;
    std::function<void(bool)> answered;
  };
  desktop_state::ShellResult ask_ok_cancel(std::string_view title, std::string_view message,
                                           std::function<void(bool ok)> answered) override {
    const std::lock_guard lock(mutex_);
    if (failing_.contains("ask_ok_cancel")) return desktop_state::desktop_error("ask_ok_cancel failed");
    questions_.push_back({std::string(title), std::string(message), std::move(answered)});
    return {};
  }
  // The questions asked so far, title and message.
  std::vector<std::pair<std::string, std::string>> questions() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, std::string>> asked;
    for (const auto& q : questions_) asked.emplace_back(q.title, q.message);
    return asked;
  }
  // Answers the oldest open question; false when none is open.
  bool answer_question(bool ok) {
    std::function<void(bool)> answered;
    {
      const std::lock_guard lock(mutex_);
      for (auto& q : questions_)
        if (q.answered) {
          answered = std::exchange(q.answered, nullptr);
          break;
        }
    }
    if (!answered) return false;
    answered(ok);
    return true;
  }
  std::vector<Question> questions_;

  // A file choice stays open until the test answers it, on the test's thread.
  struct FileChoice {
    std::string title;
    std::vector<desktop_state::FileFilter> filters;
    std::function<void(std::vector<desktop_state::PickedFile>)> answered;
  };
  desktop_state::ShellResult choose_files(
      std::string_view title, const std::vector<desktop_state::FileFilter>& filters,
      std::function<void(std::vector<desktop_state::PickedFile>)> answered) override {
    const std::lock_guard lock(mutex_);
    if (failing_.contains("choose_files")) return desktop_state::desktop_error("choose_files failed");
    file_choices_.push_back({std::string(title), filters, std::move(answered)});
    return {};
  }
  // The file choices asked for so far.
  std::vector<std::pair<std::string, std::vector<desktop_state::FileFilter>>> file_choices() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, std::vector<desktop_state::FileFilter>>> asked;
    for (const auto& c : file_choices_) asked.emplace_back(c.title, c.filters);
    return asked;
  }
  // Answers the oldest open file choice (nothing picked is a cancel); false when none is open.
  bool answer_file_choice(std::vector<desktop_state::PickedFile> picked) {
    std::function<void(std::vector<desktop_state::PickedFile>)> answered;
    {
      const std::lock_guard lock(mutex_);
      for (auto& c : file_choices_)
        if (c.answered) {
          answered = std::exchange(c.answered, nullptr);
          break;
        }
    }
    if (!answered) return false;
    answered(std::move(picked));
    return true;
  }
  std::vector<FileChoice> file_choices_;

  // ---- Page editing and the focused element ----

  std::expected<std::optional<FocusedElement>, desktop_state::DesktopError> focused_element() const override {
    const std::lock_guard lock(mutex_);
    return focused_;
  }
  void set_focused(std::expected<std::optional<FocusedElement>, desktop_state::DesktopError> focused) {
    const std::lock_guard lock(mutex_);
    focused_ = std::move(focused);
  }
  std::expected<std::optional<FocusedElement>, desktop_state::DesktopError> focused_{std::nullopt};

  // Runs the jobs posted so far, in order, on this thread.
  void run_posted() {
    std::vector<std::function<void()>> jobs;
    {
      const std::lock_guard lock(mutex_);
      jobs.swap(posted_);
    }
    for (auto& job : jobs) job();
  }

  // Runs the jobs posted with a delay so far, in order, on this thread: their time has
  // come.
  void run_delayed() {
    std::vector<std::function<void()>> jobs;
    {
      const std::lock_guard lock(mutex_);
      jobs.swap(delayed_);
    }
    for (auto& job : jobs) job();
  }
  std::size_t delayed_count() const {
    const std::lock_guard lock(mutex_);
    return delayed_.size();
  }

  // Test controls and readings.
  void fail_label(std::string label) {
    const std::lock_guard lock(mutex_);
    failing_.insert(std::move(label));
  }
  void refuse_event(std::string event) {
    const std::lock_guard lock(mutex_);
    refused_events_.insert(std::move(event));
  }
  void set_monitor(std::optional<desktop_state::MonitorArea> monitor) {
    const std::lock_guard lock(mutex_);
    monitor_ = monitor;
  }
  void set_window(const std::string& label, bool minimized, bool on_a_monitor) {
    const std::lock_guard lock(mutex_);
    windows_[label].minimized = minimized;
    windows_[label].on_a_monitor = on_a_monitor;
  }
  std::optional<Window> window(const std::string& label) const {
    const std::lock_guard lock(mutex_);
    const auto at = windows_.find(label);
    if (at == windows_.end()) return std::nullopt;
    return at->second;
  }
  std::vector<std::string> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  // Whether `call` ("show libreta") is among the calls made so far.
  bool called(std::string_view call) const {
    const std::lock_guard lock(mutex_);
    return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
  }
  std::vector<Emitted> emitted() const {
    const std::lock_guard lock(mutex_);
    return emitted_;
  }
  std::optional<int> exit_code() const {
    const std::lock_guard lock(mutex_);
    return exit_code_;
  }

 private:
  // Under the lock: the window exists and its queries are not made to fail.
  desktop_state::ShellResult check_window(std::string_view label) const {
    if (!windows_.contains(std::string(label)))
      return desktop_state::desktop_error(fmt::format("no window labelled {}", label));
    if (failing_queries_.contains(std::string(label)))
      return desktop_state::desktop_error(fmt::format("cannot ask about {}", label));
    return {};
  }

  template <class F>
  desktop_state::ShellResult step(std::string_view name, std::string_view label, F change) {
    const std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("{} {}", name, label));
    const auto at = windows_.find(std::string(label));
    if (at == windows_.end()) return desktop_state::desktop_error(fmt::format("no window labelled {}", label));
    if (failing_.contains(at->first)) return desktop_state::desktop_error(fmt::format("cannot {} {}", name, label));
    change(at->second);
    return {};
  }

  template <class F>
  desktop_state::ShellResult tray_step(std::string_view id, F change) {
    const std::lock_guard lock(mutex_);
    const auto at = trays_.find(std::string(id));
    if (at == trays_.end()) return desktop_state::desktop_error(fmt::format("no tray {}", id));
    change(at->second);
    return {};
  }
  static bool set_entry(std::vector<desktop_state::TrayMenuEntry>& menu, std::string_view entry, std::string_view text,
                        bool enabled) {
    for (auto& e : menu) {
      if (e.id == entry) {
        e.text = std::string(text);
        e.enabled = enabled;
        return true;
      }
      if (set_entry(e.submenu, entry, text, enabled)) return true;
    }
    return false;
  }
  static std::optional<desktop_state::TrayMenuEntry> find_entry(const std::vector<desktop_state::TrayMenuEntry>& menu,
                                                                std::string_view entry) {
    for (const auto& e : menu) {
      if (e.id == entry) return e;
      if (auto inner = find_entry(e.submenu, entry)) return inner;
    }
    return std::nullopt;
  }

  mutable std::mutex mutex_;
  std::map<std::uint32_t, Grab> grabs_;
  std::set<std::string> held_elsewhere_;
  bool failing_ungrab_ = false;
  std::function<void(std::uint32_t, bool)> hotkey_handler_;
  std::map<std::string, Tray, std::less<>> trays_;
  std::map<std::string, Window, std::less<>> windows_;
  std::set<std::string> failing_;
  std::set<std::string> failing_queries_;
  std::set<std::string> refused_events_;
  std::vector<std::string> calls_;
  std::vector<Emitted> emitted_;
  std::vector<std::function<void()>> posted_;
  std::vector<std::function<void()>> delayed_;
  std::optional<int> exit_code_;
  std::optional<desktop_state::MonitorArea> monitor_;
  std::optional<desktop_state::MonitorArea> work_area_;
  std::optional<std::set<std::string>> work_area_labels_;
  std::optional<desktop_state::main::AppMenu> menu_;
  std::function<void(std::string_view)> on_menu_item_;
  std::function<void()> on_menu_open_;
  std::function<void(std::string_view, std::string_view)> on_emit_;
  std::vector<desktop_state::MonitorArea> monitors_;
  std::vector<desktop_state::DisplayArea> displays_;
  std::optional<desktop_state::PhysicalPosition> pointer_;
};

}  // namespace orvane::desktop_test_support
