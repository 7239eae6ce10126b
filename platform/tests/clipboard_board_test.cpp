// The X11 clipboard board on a private Xvfb, against a test client that owns CLIPBOARD
// with the formats a table gives (some refused, one sent incrementally, one owner that
// never answers), and the change count as other clients and our own writes move it.
#include "orvane/platform/clipboard_board.hpp"

#include <poll.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvane/test_support/xcb_client.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::platform::clipboard {
namespace clipboard_board_test {

struct Offer {
  std::string type;
  std::optional<std::string> data;  // none: the conversion is refused
  bool incremental = false;         // answered with INCR, as owners do for large data
};

// Another program owning CLIPBOARD, served from a thread of its own.
class Owner : public test_support::XcbClient {
 public:
  Owner(std::vector<Offer> offers, bool answers = true) : offers_(std::move(offers)), answers_(answers) {
    window_ = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen_->root_visual, 0, nullptr);
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    incr_ = atom("INCR");
    meta_ = {targets_, atom("TIMESTAMP"), atom("MULTIPLE")};
    for (const auto& offer : offers_) atoms_.push_back(atom(offer.type));
    xcb_set_selection_owner(conn_, window_, clipboard_, XCB_CURRENT_TIME);
    std::free(xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, clipboard_), nullptr));
    thread_ = std::thread([this] { serve(); });
  }
  ~Owner() {
    stop_ = true;
    thread_.join();
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

 private:
  void serve() {
    while (!stop_) {
      pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
      ::poll(&fd, 1, 20);
      while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
        if ((event->response_type & 0x7F) == XCB_SELECTION_REQUEST && answers_)
          answer(reinterpret_cast<const xcb_selection_request_event_t*>(event));
        std::free(event);
      }
    }
  }

  void answer(const xcb_selection_request_event_t* request) {
    bool given = false;
    if (request->target == targets_) {
      std::vector<xcb_atom_t> listed = meta_;
      listed.insert(listed.end(), atoms_.begin(), atoms_.end());
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request->requestor, request->property, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(listed.size()), listed.data());
      given = true;
    }
    for (std::size_t i = 0; i < offers_.size(); ++i) {
      if (atoms_[i] != request->target || !offers_[i].data) continue;
      if (offers_[i].incremental) {
        const auto size = static_cast<std::uint32_t>(offers_[i].data->size());
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request->requestor, request->property, incr_, 32, 1, &size);
      } else {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request->requestor, request->property, atoms_[i], 8,
                            static_cast<std::uint32_t>(offers_[i].data->size()), offers_[i].data->data());
      }
      given = true;
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.property = given ? request->property : xcb_atom_t{XCB_ATOM_NONE};
    xcb_send_event(conn_, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(conn_);
  }

  std::vector<Offer> offers_;
  bool answers_;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = 0, targets_ = 0, incr_ = 0;
  std::vector<xcb_atom_t> meta_;
  std::vector<xcb_atom_t> atoms_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::vector<Offer> numbered(std::size_t count) {
  std::vector<Offer> offers;
  for (std::size_t i = 0; i < count; ++i) offers.push_back({"application/x-type-" + std::to_string(i), "x"});
  return offers;
}

TEST(ClipboardBoardX11, SnapshotsOfOwners) {
  test_support::Xvfb x;
  auto board = open_board();
  ASSERT_TRUE(board.has_value()) << board.error().text();

  struct Case {
    const char* name;
    std::vector<Offer> offers;
    std::string error;  // empty: saved whole
  };
  const std::string large = "Clipboard exceeds the safe preservation limit; nothing changed.";
  const Case cases[] = {
      {"text and html, meta targets left out",
       {{"UTF8_STRING", "mine"}, {"text/html", "<b>mine</b>"}},
       ""},
      {"32 formats", numbered(32), ""},
      {"33 formats", numbered(33), "Clipboard has too many formats to preserve safely."},
      {"1 MiB exactly", {{"a/a", std::string(1'048'575, 'a')}, {"b/b", "b"}}, ""},
      {"1 MiB and a byte", {{"a/a", std::string(1'048'576, 'a')}, {"b/b", "b"}}, large},
      {"a format refused",
       {{"UTF8_STRING", "mine"}, {"image/png", std::nullopt}},
       "Cannot preserve clipboard format image/png; nothing changed"},
      {"an incremental transfer",
       {{"image/png", std::string(300'000, 'p'), true}},
       "Cannot preserve clipboard format image/png; nothing changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Owner owner(c.offers);
    const auto saved = (*board)->snapshot();
    if (!c.error.empty()) {
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
    ASSERT_EQ(saved->size(), c.offers.size());
    for (std::size_t i = 0; i < c.offers.size(); ++i) {
      EXPECT_EQ((*saved)[i], (Pair{c.offers[i].type, *c.offers[i].data}));
    }
  }
}

TEST(ClipboardBoardX11, AnOwnerThatNeverAnswersCannotBeSaved) {
  test_support::Xvfb x;
  auto board = open_board();
  ASSERT_TRUE(board.has_value()) << board.error().text();
  const Owner silent(std::vector<Offer>{{"UTF8_STRING", "mine"}}, false);
  const auto saved = (*board)->snapshot();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().text(), "Cannot preserve this clipboard provider; nothing changed.");
}

TEST(ClipboardBoardX11, TheChangeCountMovesOncePerChange) {
  test_support::Xvfb x;
  auto board = open_board();
  ASSERT_TRUE(board.has_value()) << board.error().text();
  Board& b = **board;
  EXPECT_EQ(b.snapshot().value(), Snapshot{});  // nobody owns the clipboard

  const std::uint64_t start = b.change_count();
  {
    const Owner other(std::vector<Offer>{{"UTF8_STRING", "theirs"}});
    EXPECT_EQ(b.change_count(), start + 1);
    const WriteResult written = b.write("ours");
    EXPECT_FALSE(written.refusal.has_value()) << *written.refusal;
    EXPECT_EQ(written.change_count, start + 2);
    // The event of our own take arrives later and is not counted again.
    EXPECT_EQ(b.change_count(), start + 2);
    EXPECT_EQ(b.snapshot().value(), (Snapshot{{"UTF8_STRING", "ours"}}));
    EXPECT_TRUE(b.restore({{"text/html", "<i>back</i>"}}));
    EXPECT_EQ(b.change_count(), start + 3);
    EXPECT_EQ(b.snapshot().value(), (Snapshot{{"text/html", "<i>back</i>"}}));
    EXPECT_TRUE(b.restore({}));  // an empty clipboard: we let it go
    EXPECT_EQ(b.change_count(), start + 4);
    EXPECT_EQ(b.snapshot().value(), Snapshot{});
  }
}

// A client that asks the clipboard's owner for several formats at once, as clipboard
// managers do: MULTIPLE with (target, property) pairs on its own window.
std::vector<std::optional<std::string>> ask_multiple(const std::vector<std::string>& types) {
  test_support::XcbClient client;
  xcb_connection_t* conn = client.connection();
  const xcb_screen_t* screen = client.screen();
  const xcb_window_t window = xcb_generate_id(conn);
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    screen->root_visual, 0, nullptr);
  const auto atom = [&client](const std::string& name) { return client.atom(name); };
  std::vector<xcb_atom_t> pairs;
  for (std::size_t i = 0; i < types.size(); ++i) {
    pairs.push_back(atom(types[i]));
    pairs.push_back(atom("_TEST_PART_" + std::to_string(i)));
  }
  const xcb_atom_t list = atom("_TEST_MULTIPLE");
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, list, atom("ATOM_PAIR"), 32,
                      static_cast<std::uint32_t>(pairs.size()), pairs.data());
  xcb_convert_selection(conn, window, atom("CLIPBOARD"), atom("MULTIPLE"), list, XCB_CURRENT_TIME);
  xcb_flush(conn);
  std::vector<std::optional<std::string>> out(types.size());
  bool answered = false;
  while (xcb_generic_event_t* event = xcb_wait_for_event(conn)) {
    const bool notify = (event->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
    answered = notify && reinterpret_cast<xcb_selection_notify_event_t*>(event)->property == list;
    std::free(event);
    if (notify) break;
  }
  if (answered) {
    auto* reply = xcb_get_property_reply(conn, xcb_get_property(conn, 0, window, list, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                                         nullptr);
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    for (std::size_t i = 0; i < types.size(); ++i) {
      if (values[2 * i + 1] == XCB_ATOM_NONE) continue;
      auto* part = xcb_get_property_reply(
          conn, xcb_get_property(conn, 0, window, values[2 * i + 1], XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
      out[i] = std::string(static_cast<const char*>(xcb_get_property_value(part)),
                           static_cast<std::size_t>(xcb_get_property_value_length(part)));
      std::free(part);
    }
    std::free(reply);
  }
  return out;
}

TEST(ClipboardBoardX11, ServesSeveralFormatsAtOnce) {
  test_support::Xvfb x;
  auto board = open_board();
  ASSERT_TRUE(board.has_value()) << board.error().text();
  ASSERT_TRUE((*board)->restore({{"UTF8_STRING", "plain"}, {"text/html", "<p>rich</p>"}}));
  const auto parts = ask_multiple({"text/html", "image/png", "UTF8_STRING"});
  EXPECT_EQ(parts, (std::vector<std::optional<std::string>>{"<p>rich</p>", std::nullopt, "plain"}));
}

// The clipboard owner's answer for `target`, converted into the property `into` of
// `client`'s `window`; none when refused.
std::optional<std::string> read_clipboard(test_support::XcbClient& client, xcb_window_t window, xcb_atom_t target,
                                          const std::string& into_name) {
  xcb_connection_t* conn = client.connection();
  const xcb_atom_t into = client.atom(into_name);
  xcb_convert_selection(conn, window, client.atom("CLIPBOARD"), target, into, XCB_CURRENT_TIME);
  xcb_flush(conn);
  for (;;) {
    xcb_generic_event_t* event = xcb_wait_for_event(conn);
    if (event == nullptr) return std::nullopt;
    const bool notify = (event->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
    const bool given = notify && reinterpret_cast<xcb_selection_notify_event_t*>(event)->property == into;
    std::free(event);
    if (!notify) continue;
    if (!given) return std::nullopt;
    auto* reply = xcb_get_property_reply(
        conn, xcb_get_property(conn, 1, window, into, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16), nullptr);
    std::string bytes(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return bytes;
  }
}

// A clipboard manager: owns CLIPBOARD_MANAGER and, asked to SAVE_TARGETS, copies every
// format the clipboard's owner lists before it answers.
class Manager : public test_support::XcbClient {
 public:
  Manager() {
    window_ = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen_->root_visual, 0, nullptr);
    manager_ = atom("CLIPBOARD_MANAGER");
    xcb_set_selection_owner(conn_, window_, manager_, XCB_CURRENT_TIME);
    std::free(xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, manager_), nullptr));
    thread_ = std::thread([this] { serve(); });
  }
  ~Manager() {
    if (thread_.joinable()) thread_.join();
  }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Once the one hand-over was answered (or after 20 s without one).
  Snapshot saved() {
    if (thread_.joinable()) thread_.join();
    return saved_;
  }

 private:
  std::string name(xcb_atom_t a) {
    auto* reply = xcb_get_atom_name_reply(conn_, xcb_get_atom_name(conn_, a), nullptr);
    std::string n(xcb_get_atom_name_name(reply), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
    std::free(reply);
    return n;
  }

  // The clipboard owner's answer for `target`, none when refused.
  std::optional<std::string> fetch(xcb_atom_t target) { return read_clipboard(*this, window_, target, "_TEST_SAVED"); }

  void serve() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
      ::poll(&fd, 1, 20);
      while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
        const bool request = (event->response_type & 0x7F) == XCB_SELECTION_REQUEST;
        xcb_selection_request_event_t copy{};
        if (request) copy = *reinterpret_cast<xcb_selection_request_event_t*>(event);
        std::free(event);
        if (!request || copy.selection != manager_) continue;
        save();
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = copy.time;
        notify.requestor = copy.requestor;
        notify.selection = copy.selection;
        notify.target = copy.target;
        notify.property = copy.property;
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, copy.requestor, copy.property, atom("NULL"), 32, 0, nullptr);
        xcb_send_event(conn_, 0, copy.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
        xcb_flush(conn_);
        return;
      }
    }
  }

  void save() {
    const auto listed = fetch(atom("TARGETS"));
    if (!listed) return;
    for (std::size_t at = 0; at + 4 <= listed->size(); at += 4) {
      xcb_atom_t target = 0;
      std::memcpy(&target, listed->data() + at, 4);
      const std::string type = name(target);
      if (type == "TARGETS" || type == "TIMESTAMP" || type == "MULTIPLE") continue;
      if (auto data = fetch(target)) saved_.push_back({type, *data});
    }
  }

  xcb_window_t window_ = 0;
  xcb_atom_t manager_ = 0;
  Snapshot saved_;
  std::thread thread_;
};

TEST(ClipboardBoardX11, AClipboardManagerKeepsOurTextAfterUs) {
  test_support::Xvfb x;
  auto board = open_board();
  ASSERT_TRUE(board.has_value()) << board.error().text();
  ASSERT_FALSE((*board)->write("dictated, then the program ended").refusal.has_value());
  Manager manager;
  board->reset();
  EXPECT_EQ(manager.saved(), (Snapshot{{"UTF8_STRING", "dictated, then the program ended"}}));
}

// A client that reads the clipboard into a window of its own, as a paste does. As the
// manager it also owns CLIPBOARD_MANAGER, from another of its windows.
class Reader : public test_support::XcbClient {
 public:
  explicit Reader(bool manager = false) {
    if (manager) {
      const xcb_window_t owner = window();
      xcb_set_selection_owner(conn_, owner, atom("CLIPBOARD_MANAGER"), XCB_CURRENT_TIME);
    }
    window_ = window();
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }

  std::optional<std::string> read(const std::string& type = "UTF8_STRING") {
    return read_clipboard(*this, window_, atom(type), "_TEST_READ");
  }

 private:
  xcb_window_t window() {
    const xcb_window_t w = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, screen_->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen_->root_visual, 0, nullptr);
    return w;
  }

  xcb_window_t window_ = 0;
};

TEST(ClipboardBoardX11, APublishedDictationIsReceivedByTheFirstReadAfterArmingNotTheManagers) {
  test_support::Xvfb x;
  auto board = open_board();
  ASSERT_TRUE(board.has_value()) << board.error().text();
  Board& b = **board;
  Reader manager(true);
  Reader target;

  const WriteResult published = b.publish("dictated");
  ASSERT_FALSE(published.refusal.has_value()) << *published.refusal;
  EXPECT_EQ(target.read(std::string(concealed_type)), std::string(concealed_value));
  EXPECT_EQ(target.read(), "dictated");  // before arming: any program may look
  EXPECT_FALSE(b.receipt().has_value());

  b.arm_receipt();
  EXPECT_EQ(manager.read(), "dictated");
  EXPECT_FALSE(b.receipt().has_value());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(target.read(), "dictated");
  const auto received = b.receipt();
  ASSERT_TRUE(received.has_value());
  EXPECT_GE(*received, before);

  // Our next write is ordinary text: no hint, nothing watched.
  ASSERT_FALSE(b.write("plain").refusal.has_value());
  EXPECT_FALSE(b.receipt().has_value());
  EXPECT_EQ(target.read(std::string(concealed_type)), std::nullopt);
}

}  // namespace clipboard_board_test
}  // namespace orvane::platform::clipboard
