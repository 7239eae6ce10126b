// A Google stand-in on loopback for the desktop's tests: the token endpoint, the
// calendar list each access token reads, and each calendar's events (with a sync token
// that moves whenever the test changes them), under Google's own paths. The Google
// endpoints point at it for its lifetime. A test can answer any request itself first
// (statuses, refusals), hold calendar requests until it releases them (to change the
// settings while a read waits on the network), and read back every request it got.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/desktop_calendar/google_api.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::desktop_test_support {

class GoogleStub {
 public:
  struct Request {
    std::string method;
    std::string path;                          // decoded
    std::map<std::string, std::string> query;  // the form fields of a POST
    std::string authorization;
  };
  using Answer = std::pair<int, std::string>;
  using Handler = std::function<std::optional<Answer>(const Request&)>;

  static constexpr std::string_view calendar_list_path = "/calendar/v3/users/me/calendarList";
  static constexpr std::string_view calendars_prefix = "/calendar/v3/calendars/";

  GoogleStub() {
    server_.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      respond(request, "GET", response);
    });
    server_.server().Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      respond(request, "POST", response);
    });
    server_.start();
    endpoints_.emplace(desktop_calendar::google_calendar::GoogleEndpoints{url(), url(), url() + "/o/oauth2/v2/auth"});
  }
  ~GoogleStub() {
    release();
    server_.stop();
  }
  GoogleStub(const GoogleStub&) = delete;
  GoogleStub& operator=(const GoogleStub&) = delete;

  std::string url() const { return server_.url(); }

  // The entries of the calendar list that the access token reads.
  void set_calendars(const std::string& access_token, json::Json items) {
    const std::lock_guard lock(mutex_);
    calendars_[access_token] = std::move(items);
  }
  // The events of the Google calendar `calendar_id`, whatever token asks; each change
  // moves the calendar's sync token.
  void set_events(const std::string& calendar_id, json::Json items) {
    const std::lock_guard lock(mutex_);
    auto& calendar = events_[calendar_id];
    calendar.items = std::move(items);
    ++calendar.version;
  }
  // Asked before anything else; an answer it gives is sent as it is.
  void intercept(Handler handler) {
    const std::lock_guard lock(mutex_);
    intercept_ = std::move(handler);
  }
  // The token endpoint's answer; by default a token "stub-access" for an hour.
  void set_token_answer(Answer answer) {
    const std::lock_guard lock(mutex_);
    token_answer_ = std::move(answer);
  }

  // Calendar requests wait in the server from `hold` until `release`.
  void hold() {
    const std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    {
      const std::lock_guard lock(mutex_);
      holding_ = false;
    }
    changed_.notify_all();
  }
  // Whether `count` requests are waiting within `limit`.
  bool wait_held(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_ >= count; });
  }

  std::vector<Request> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }
  // The requests whose path holds `part`.
  std::size_t count(std::string_view part) const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::ranges::count_if(requests_, [&](const Request& r) { return r.path.find(part) != std::string::npos; }));
  }
  void clear_requests() {
    const std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  struct Calendar {
    json::Json items = json::Json::array();
    int version = 0;
  };

  void respond(const httplib::Request& request, std::string_view method, httplib::Response& response) {
    Request seen{std::string(method), request.path, {}, request.get_header_value("Authorization")};
    for (const auto& [key, value] : request.params) seen.query[key] = value;
    std::unique_lock lock(mutex_);
    requests_.push_back(seen);
    if (seen.path.starts_with("/calendar/")) {
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !holding_; });
      --held_;
    }
    const Answer answer = answer_for(seen);
    response.status = answer.first;
    response.set_content(answer.second, "application/json");
  }

  // Under the lock.
  Answer answer_for(const Request& seen) {
    if (intercept_)
      if (auto given = intercept_(seen)) return *given;
    if (seen.method == "POST" && seen.path == "/token") return token_answer_;
    const std::string token = seen.authorization.starts_with("Bearer ") ? seen.authorization.substr(7) : std::string();
    if (seen.path == calendar_list_path) {
      const auto found = calendars_.find(token);
      return {200, json::Json{{"items", found == calendars_.end() ? json::Json::array() : found->second}}.dump()};
    }
    if (seen.path.starts_with(calendars_prefix) && seen.path.ends_with("/events")) {
      const std::string id = seen.path.substr(calendars_prefix.size(), seen.path.size() - calendars_prefix.size() - 7);
      const Calendar& calendar = events_[id];
      const std::string sync = fmt::format("sync-{}", calendar.version);
      const auto asked = seen.query.find("syncToken");
      const bool unchanged = asked != seen.query.end() && asked->second == sync;
      return {200,
              json::Json{{"items", unchanged ? json::Json::array() : calendar.items}, {"nextSyncToken", sync}}.dump()};
    }
    return {404, R"({"error":{"code":404}})"};
  }

  test_support::LoopbackServer server_;
  std::optional<desktop_calendar::google_calendar::ScopedGoogleEndpoints> endpoints_;  // once the server has its port
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Request> requests_;
  std::map<std::string, json::Json> calendars_;
  std::map<std::string, Calendar> events_;
  Handler intercept_;
  Answer token_answer_{200, R"({"access_token":"stub-access","expires_in":3599})"};
  bool holding_ = false;
  std::size_t held_ = 0;
};

}  // namespace orvane::desktop_test_support
