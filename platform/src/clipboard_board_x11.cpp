// The X11 CLIPBOARD selection as a clipboard board. One connection and one thread own
// every request, so the owner's requests for our text are answered while a caller waits
// and XFixes' owner-change events are counted as they arrive: that count is the change
// count. Our own takes of the selection are counted at once and their events skipped.
// A published dictation is watched for its receipt: once armed, the first request for
// its text from a client other than the clipboard manager.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orvane/platform/clipboard_board.hpp"
#include "orvane/platform/x11_session.hpp"

namespace orvane::platform::clipboard {
namespace {

using Clock = std::chrono::steady_clock;

// Each format of the owner must arrive within this time.
constexpr auto fetch_timeout = std::chrono::seconds(1);
// A clipboard manager takes our content at exit within this time, or it is lost as it
// would be without one.
constexpr auto hand_over_timeout = std::chrono::seconds(1);

using x11::x11_session;

struct Freed {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Freed>;

enum Atom : std::size_t {
  Clipboard,
  Targets,
  Timestamp,
  Multiple,
  SaveTargets,
  ClipboardManager,
  Incr,
  Utf8String,
  Concealed,
  OurProperty,
  atom_count
};
constexpr std::array<std::string_view, atom_count> atom_names = {
    "CLIPBOARD", "TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "CLIPBOARD_MANAGER", "INCR", "UTF8_STRING",
    "x-kde-passwordManagerHint", "_PELLUM_CLIPBOARD"};

// Targets that ask the owner to do something or describe the selection; they are no
// content of the clipboard.
bool meta_target(std::string_view name) {
  return name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP" || name == "SAVE_TARGETS" ||
         name == "DELETE" || name == "INSERT_SELECTION" || name == "INSERT_PROPERTY" || name == "LENGTH";
}

const std::string not_available = "not available on this platform";
const std::string provider_refusal = "Cannot preserve this clipboard provider; nothing changed.";

class X11Board final : public Board {
 public:
  X11Board(xcb_connection_t* conn, xcb_window_t window, std::array<xcb_atom_t, atom_count> atoms,
           std::uint8_t xfixes_event, int wake)
      : conn_(conn), window_(window), atoms_(atoms), xfixes_event_(xfixes_event), wake_(wake) {
    const std::uint32_t max_units = xcb_get_maximum_request_length(conn_);
    max_property_bytes_ = max_units > 64 ? static_cast<std::size_t>(max_units) * 4 - 256 : 0;
    thread_ = std::thread([this] { loop(); });
  }

  X11Board(const X11Board&) = delete;
  X11Board& operator=(const X11Board&) = delete;

  ~X11Board() override {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    poke();
    thread_.join();
    xcb_disconnect(conn_);
    ::close(wake_);
  }

  std::uint64_t change_count() override {
    return run<std::uint64_t>([this] {
      settle();
      return count_;
    });
  }

  std::expected<Snapshot, PlatformError> snapshot() override {
    return run<std::expected<Snapshot, PlatformError>>([this] { return take_snapshot(); });
  }

  WriteResult write(std::string_view text) override {
    std::string copy(text);
    return run<WriteResult>([this, &copy] { return write_text(std::move(copy), false); });
  }

  WriteResult publish(std::string_view text) override {
    std::string copy(text);
    return run<WriteResult>([this, &copy] { return write_text(std::move(copy), true); });
  }

  void arm_receipt() override {
    run<bool>([this] { return receipt_.armed = true; });
  }

  std::optional<Clock::time_point> receipt() override {
    return run<std::optional<Clock::time_point>>([this] {
      return receipt_.watching ? receipt_.at : std::nullopt;
    });
  }

  void withdraw_receipt() override {
    run<bool>([this] {
      receipt_ = {};
      return true;
    });
  }

  bool restore(const Snapshot& saved) override {
    return run<bool>([this, &saved] { return serve(saved); });
  }

  // Whether the connection to the server failed (the server went away).
  bool broken() const { return xcb_connection_has_error(conn_) != 0; }

 private:
  // ---- The thread --------------------------------------------------------------------

  template <class T>
  T run(std::function<T()> job) {
    std::packaged_task<T()> task(std::move(job));
    auto result = task.get_future();
    {
      const std::lock_guard lock(mutex_);
      jobs_.emplace_back([&task] { task(); });
    }
    poke();
    return result.get();
  }

  void poke() {
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
  }

  void loop() {
    for (;;) {
      drain();
      std::deque<std::function<void()>> jobs;
      bool stopping = false;
      {
        const std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
        stopping = stopping_;
      }
      for (auto& job : jobs) job();
      if (stopping) break;
      if (!jobs.empty()) continue;
      // A broken connection's descriptor stays readable: only the wake-up is awaited then.
      std::array<pollfd, 2> fds = {pollfd{wake_, POLLIN, 0}, pollfd{xcb_get_file_descriptor(conn_), POLLIN, 0}};
      ::poll(fds.data(), broken() ? 1 : 2, -1);
      if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t n = 0;
        (void)::read(wake_, &n, sizeof n);
      }
    }
    hand_over();
  }

  // Every event that has arrived, handled.
  void drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
      handle(event);
      std::free(event);
    }
  }

  // One round trip: every event the server sent before it is then handled.
  void settle() {
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    drain();
  }

  // Waits up to `timeout` for an event `wanted` accepts, handling every other one;
  // null when none came.
  Reply<xcb_generic_event_t> wait_for(const std::function<bool(const xcb_generic_event_t*)>& wanted,
                                      Clock::duration timeout) {
    xcb_flush(conn_);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
        if (wanted(event)) return Reply<xcb_generic_event_t>(event);
        handle(event);
        std::free(event);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || broken()) return nullptr;
      pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left));
    }
  }

  // ---- Events ------------------------------------------------------------------------

  void handle(const xcb_generic_event_t* event) {
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == xfixes_event_ + XCB_XFIXES_SELECTION_NOTIFY) {
      const auto* change = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
      if (change->selection != atoms_[Clipboard]) return;
      // Our own takes were counted when we made them.
      if (!own_changes_.empty() && own_changes_.front() == change->owner) {
        own_changes_.pop_front();
        return;
      }
      ++count_;
    } else if (type == XCB_SELECTION_REQUEST) {
      answer(reinterpret_cast<const xcb_selection_request_event_t*>(event));
    } else if (type == XCB_SELECTION_CLEAR) {
      const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(event);
      if (clear->selection != atoms_[Clipboard]) return;
      served_.clear();
      owned_ = false;
      receipt_ = {};
    }
  }

  // One target into the requestor's property; false when we do not serve it.
  bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
    if (target == atoms_[Targets]) {
      std::vector<xcb_atom_t> targets = {atoms_[Targets], atoms_[Timestamp], atoms_[Multiple]};
      for (const auto& [atom, data] : served_) targets.push_back(atom);
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(targets.size()), targets.data());
      return true;
    }
    if (target == atoms_[Timestamp]) {
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1, &owned_since_);
      return true;
    }
    for (const auto& [atom, data] : served_) {
      // A format too large for one request is refused: we offer no incremental transfer.
      if (atom != target || data.size() > max_property_bytes_) continue;
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, atom, 8,
                          static_cast<std::uint32_t>(data.size()), data.data());
      if (atom == atoms_[Utf8String]) note_read(requestor);
      return true;
    }
    return false;
  }

  // MULTIPLE: the requestor's property lists (target, property) pairs; each is converted
  // and a pair we could not serve gets None for its property, as the convention asks.
  bool convert_each(xcb_window_t requestor, xcb_atom_t property) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 2 * max_types + 16),
        nullptr));
    if (!reply || reply->format != 32 || reply->bytes_after != 0) return false;
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    std::vector<xcb_atom_t> pairs(values, values + count - count % 2);
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
      if (pairs[i] == atoms_[Multiple] || !convert(requestor, pairs[i], pairs[i + 1])) pairs[i + 1] = XCB_ATOM_NONE;
    }
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, reply->type, 32,
                        static_cast<std::uint32_t>(pairs.size()), pairs.data());
    return true;
  }

  // Another client asks for our content: TARGETS, TIMESTAMP, one of the served types, or
  // several at once through MULTIPLE (what clipboard managers use to take it over).
  void answer(const xcb_selection_request_event_t* request) {
    const xcb_atom_t property = request->property != XCB_ATOM_NONE ? request->property : request->target;
    bool given = false;
    if (owned_ && request->selection == atoms_[Clipboard] && request->owner == window_) {
      if (request->target == atoms_[Multiple]) {
        given = request->property != XCB_ATOM_NONE && convert_each(request->requestor, property);
      } else {
        given = convert(request->requestor, request->target, property);
      }
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.property = given ? property : xcb_atom_t{XCB_ATOM_NONE};
    xcb_send_event(conn_, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(conn_);
  }

  // A read of the published text after arming is the receipt, unless the clipboard
  // manager made it: it copies every new owner's content whatever the paste did.
  void note_read(xcb_window_t requestor) {
    if (!receipt_.watching || !receipt_.armed || receipt_.at || from_manager(requestor)) return;
    receipt_.at = Clock::now();
  }

  // Every window of one client shares the client part of its id, so any window the
  // manager reads from shares it with the one that owns CLIPBOARD_MANAGER.
  bool from_manager(xcb_window_t requestor) {
    const Reply<xcb_get_selection_owner_reply_t> manager(xcb_get_selection_owner_reply(
        conn_, xcb_get_selection_owner(conn_, atoms_[ClipboardManager]), nullptr));
    if (!manager || manager->owner == XCB_WINDOW_NONE) return false;
    const std::uint32_t client = ~xcb_get_setup(conn_)->resource_id_mask;
    return (manager->owner & client) == (requestor & client);
  }

  // ---- Reading the owner's content ---------------------------------------------------

  xcb_window_t owner() {
    const Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, atoms_[Clipboard]), nullptr));
    return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
  }

  // The server's time now, read from a property change of our own window: the time a
  // take of the selection needs, and the one conversions name.
  xcb_timestamp_t server_time() {
    xcb_change_property(conn_, XCB_PROP_MODE_APPEND, window_, atoms_[OurProperty], XCB_ATOM_STRING, 8, 0, nullptr);
    const auto event = wait_for(
        [this](const xcb_generic_event_t* e) {
          if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
          const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
          return p->window == window_ && p->atom == atoms_[OurProperty];
        },
        fetch_timeout);
    if (!event) return XCB_CURRENT_TIME;
    return reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->time;
  }

  // The owner's answer for `target`, taken from our property. None when the owner
  // refused or did not answer in time; `too_large` when it is over `limit` bytes.
  struct Fetched {
    std::optional<xcb_atom_t> type;
    std::string bytes;
    bool too_large = false;
  };
  Fetched fetch(xcb_atom_t target, xcb_timestamp_t time, std::size_t limit) {
    xcb_delete_property(conn_, window_, atoms_[OurProperty]);
    xcb_convert_selection(conn_, window_, atoms_[Clipboard], target, atoms_[OurProperty], time);
    const auto event = wait_for(
        [this, target](const xcb_generic_event_t* e) {
          if ((e->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
          const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
          return n->requestor == window_ && n->selection == atoms_[Clipboard] && n->target == target;
        },
        fetch_timeout);
    if (!event) return {};
    const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
    if (notify->property == XCB_ATOM_NONE) return {};
    const std::uint32_t units = static_cast<std::uint32_t>(std::min<std::size_t>(limit / 4 + 1, UINT32_MAX));
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 1, window_, notify->property, XCB_GET_PROPERTY_TYPE_ANY, 0, units), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE) return {};
    // An incremental transfer is not taken: the format counts as one we cannot save.
    if (reply->type == atoms_[Incr]) return {};
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
    if (reply->bytes_after != 0 || length > limit) {
      xcb_delete_property(conn_, window_, notify->property);
      return {reply->type, {}, true};
    }
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return {reply->type, std::string(data, length), false};
  }

  std::string atom_name(xcb_atom_t atom) {
    const Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(conn_, xcb_get_atom_name(conn_, atom), nullptr));
    if (!reply) return {};
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
  }

  xcb_atom_t intern(const std::string& name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  std::expected<Snapshot, PlatformError> take_snapshot() {
    if (broken()) return std::unexpected(PlatformError::Failed{not_available});
    settle();
    const xcb_window_t current = owner();
    if (current == XCB_WINDOW_NONE) return Snapshot{};
    Snapshot out;
    SnapshotLimits limits;
    if (current == window_ && owned_) {
      if (auto counted = SnapshotLimits::check_type_count(served_.size()); !counted) {
        return std::unexpected(counted.error());
      }
      for (const auto& [atom, data] : served_) {
        if (auto added = limits.add(out, atom_name(atom), data); !added) return std::unexpected(added.error());
      }
      return out;
    }

    const xcb_timestamp_t time = server_time();
    const Fetched listed = fetch(atoms_[Targets], time, 4 * 4096);
    if (!listed.type || listed.too_large || listed.bytes.size() % 4 != 0) {
      return std::unexpected(PlatformError::Failed{provider_refusal});
    }
    std::vector<xcb_atom_t> targets;
    for (std::size_t at = 0; at < listed.bytes.size(); at += 4) {
      xcb_atom_t atom = XCB_ATOM_NONE;
      std::memcpy(&atom, listed.bytes.data() + at, sizeof atom);
      if (atom == XCB_ATOM_NONE || std::find(targets.begin(), targets.end(), atom) != targets.end()) continue;
      targets.push_back(atom);
    }
    std::vector<std::pair<xcb_atom_t, std::string>> content;
    for (const xcb_atom_t atom : targets) {
      std::string name = atom_name(atom);
      if (name.empty() || meta_target(name)) continue;
      content.emplace_back(atom, std::move(name));
    }
    if (auto counted = SnapshotLimits::check_type_count(content.size()); !counted) {
      return std::unexpected(counted.error());
    }
    for (auto& [atom, name] : content) {
      Fetched got = fetch(atom, time, limits.remaining());
      if (got.too_large) {
        return std::unexpected(PlatformError::Failed{"Clipboard exceeds the safe preservation limit; nothing changed."});
      }
      std::optional<std::string> data;
      if (got.type) data = std::move(got.bytes);
      if (auto added = limits.add(out, std::move(name), std::move(data)); !added) {
        return std::unexpected(added.error());
      }
    }
    return out;
  }

  // ---- Taking the selection ----------------------------------------------------------

  // Takes CLIPBOARD for `content` (none: gives it up); the count moves at once. False
  // when the server did not make us the owner.
  bool take(std::vector<std::pair<xcb_atom_t, std::string>> content) {
    receipt_ = {};
    if (content.empty()) {
      if (!owned_) return true;
      served_.clear();
      owned_ = false;
      own_changes_.push_back(XCB_WINDOW_NONE);
      ++count_;
      xcb_set_selection_owner(conn_, XCB_WINDOW_NONE, atoms_[Clipboard], server_time());
      xcb_flush(conn_);
      return true;
    }
    const xcb_timestamp_t time = server_time();
    served_ = std::move(content);
    owned_ = true;
    owned_since_ = time;
    own_changes_.push_back(window_);
    ++count_;
    xcb_set_selection_owner(conn_, window_, atoms_[Clipboard], time);
    if (owner() == window_) return true;
    // A take the server ignored changed nothing: no event comes, and the count goes back.
    own_changes_.pop_back();
    --count_;
    served_.clear();
    owned_ = false;
    return false;
  }

  // `concealed`: with the hint for clipboard managers, and watched for its receipt.
  WriteResult write_text(std::string text, bool concealed) {
    if (broken()) return {count_, "Clipboard refused the draft; nothing pasted."};
    settle();
    // The count our take makes; a take that failed leaves the count below it, so a lease
    // never puts its snapshot over a clipboard that was never ours.
    const std::uint64_t ours = count_ + 1;
    std::vector<std::pair<xcb_atom_t, std::string>> content = {{atoms_[Utf8String], std::move(text)}};
    if (concealed) content.emplace_back(atoms_[Concealed], std::string(concealed_value));
    const bool taken = take(std::move(content));
    receipt_.watching = taken && concealed;
    settle();
    if (!taken) return {ours, "Clipboard refused the draft; nothing pasted."};
    if (count_ != ours) return {ours, "Clipboard ownership changed; nothing pasted."};
    return {ours, std::nullopt};
  }

  bool serve(const Snapshot& saved) {
    if (broken()) return false;
    std::vector<std::pair<xcb_atom_t, std::string>> content;
    for (const auto& pair : saved) {
      const xcb_atom_t atom = intern(pair.type);
      if (atom == XCB_ATOM_NONE) return false;
      content.emplace_back(atom, pair.data);
    }
    settle();
    return take(std::move(content));
  }

  // At exit a clipboard manager may keep what we own; without one it goes with us.
  void hand_over() {
    if (broken() || !owned_ || served_.empty()) return;
    const Reply<xcb_get_selection_owner_reply_t> manager(xcb_get_selection_owner_reply(
        conn_, xcb_get_selection_owner(conn_, atoms_[ClipboardManager]), nullptr));
    if (!manager || manager->owner == XCB_WINDOW_NONE) return;
    xcb_convert_selection(conn_, window_, atoms_[ClipboardManager], atoms_[SaveTargets], atoms_[OurProperty],
                          server_time());
    (void)wait_for(
        [this](const xcb_generic_event_t* e) {
          if ((e->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
          const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
          return n->requestor == window_ && n->selection == atoms_[ClipboardManager];
        },
        hand_over_timeout);
  }

  xcb_connection_t* conn_;
  xcb_window_t window_;
  std::array<xcb_atom_t, atom_count> atoms_;
  std::uint8_t xfixes_event_;
  int wake_;
  std::size_t max_property_bytes_ = 0;

  // The thread's own state.
  std::uint64_t count_ = 0;
  std::deque<xcb_window_t> own_changes_;
  std::vector<std::pair<xcb_atom_t, std::string>> served_;
  bool owned_ = false;
  xcb_timestamp_t owned_since_ = XCB_CURRENT_TIME;
  struct Receipt {
    bool watching = false;
    bool armed = false;
    std::optional<Clock::time_point> at;
  };
  Receipt receipt_;

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<Board>, PlatformError> open_board() {
  if (!x11_session()) return std::unexpected(PlatformError::Failed{not_available});
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
  const auto fail = [conn] {
    xcb_disconnect(conn);
    return std::unexpected(PlatformError::Failed{not_available});
  };
  if (xcb_connection_has_error(conn) != 0) return fail();
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return fail();

  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(conn, &xcb_xfixes_id);
  if (xfixes == nullptr || xfixes->present == 0) return fail();
  const Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
      conn, xcb_xfixes_query_version(conn, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
  if (!version) return fail();

  std::array<xcb_intern_atom_cookie_t, atom_count> cookies{};
  for (std::size_t i = 0; i < atom_count; ++i) {
    cookies[i] = xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(atom_names[i].size()), atom_names[i].data());
  }
  std::array<xcb_atom_t, atom_count> atoms{};
  for (std::size_t i = 0; i < atom_count; ++i) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn, cookies[i], nullptr));
    if (!reply) return fail();
    atoms[i] = reply->atom;
  }

  // An unmapped window of our own: the selection's owner and the conversions' requestor.
  const xcb_window_t window = xcb_generate_id(conn);
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  const xcb_void_cookie_t created =
      xcb_create_window_checked(conn, XCB_COPY_FROM_PARENT, window, it.data->root, 0, 0, 1, 1, 0,
                                XCB_WINDOW_CLASS_INPUT_ONLY, it.data->root_visual, XCB_CW_EVENT_MASK, &events);
  if (const Reply<xcb_generic_error_t> error(xcb_request_check(conn, created)); error) return fail();
  xcb_xfixes_select_selection_input(conn, window, atoms[Clipboard],
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return fail();
  return std::make_unique<X11Board>(conn, window, atoms, xfixes->first_event, wake);
}

std::expected<Board*, PlatformError> system_board() {
  static std::mutex mutex;
  // Boards of a display that went away stay alive: a caller may still hold one.
  static std::vector<std::unique_ptr<Board>> boards;
  static std::string display;
  const std::lock_guard lock(mutex);
  const char* env = std::getenv("DISPLAY");
  const std::string now = env != nullptr ? env : "";
  // A server that went away under the same name (a restarted display) gets a new board.
  if (!boards.empty() && display == now && !static_cast<const X11Board&>(*boards.back()).broken() && x11_session()) return boards.back().get();
  auto board = open_board();
  if (!board) return std::unexpected(board.error());
  boards.push_back(std::move(*board));
  display = now;
  return boards.back().get();
}

}  // namespace orvane::platform::clipboard
