// The Google calendar's costs in one run, each beside its floor, against the Google
// stand-in on loopback with 3 accounts of 6 calendars: the change look over the 18
// calendars when nothing changed (each calendar's check through the sync token it holds,
// six at a time) and a full forced refresh (calendar lists, events, commit and saved
// feed), beside the same number of bare GETs through one curl_multi handle with six in
// flight; Google's 2,500 events mapped to the calendar's records beside parsing their
// page; the merged calendar record over 500 events beside dumping them; and the saved
// feed of 48 hours written and read back beside a plain JSON dump and parse of it.
#include <curl/curl.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "best_time.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/calendar/google_calendar_feed.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/calendar_sources.hpp"
#include "orvane/desktop_calendar/google_access.hpp"
#include "orvane/desktop_calendar/google_api.hpp"
#include "orvane/desktop_calendar/google_calendar_feed.hpp"
#include "orvane/desktop_calendar/google_calendar_state.hpp"
#include "orvane/desktop_calendar/google_calendar_tokens.hpp"
#include "orvane/desktop_calendar/google_change_look.hpp"
#include "orvane/desktop_calendar/google_refresh.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "google_stub.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/platform_test_support/secret_service_fake.hpp"
#include "orvane/test_support/env.hpp"

namespace {

namespace fs = std::filesystem;
namespace gc = orvane::desktop_calendar::google_calendar;
namespace tf = orvane::base::timefmt;
using orvane::bench::best_ms;
using orvane::json::Json;
using namespace std::chrono_literals;

constexpr int accounts = 3;
constexpr int calendars_per_account = 6;
constexpr int runs = 9;

std::string utc(tf::Clock::time_point at) { return tf::format_rfc3339_z(tf::to_utc(at)); }

Json google_event(int n, tf::Clock::time_point now) {
  const auto start = now + std::chrono::minutes(17 * n % 2880 + 5);
  return Json{
      {"id", fmt::format("ev{}", n)},
      {"iCalUID", fmt::format("uid-{}@google.com", n)},
      {"summary", fmt::format("Weekly planning {}", n)},
      {"hangoutLink", "https://meet.google.com/abc-defg-hij"},
      {"attendees", Json::array({{{"email", "ana@example.com"}, {"displayName", "Ana"}},
                                 {{"email", "me@example.com"}, {"self", true}, {"responseStatus", "accepted"}}})},
      {"start", {{"dateTime", utc(start)}}},
      {"end", {{"dateTime", utc(start + 30min)}}}};
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The floor: the same GETs on one multi handle, a new one added as each ends so six are
// in flight, each on a fresh connection as the client makes them.
void bare_gets(const std::vector<std::string>& urls) {
  CURLM* multi = curl_multi_init();
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer tok-0");
  std::size_t next = 0, failed = 0;
  const auto add = [&] {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, urls[next++].c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_multi_add_handle(multi, easy);
  };
  while (next < urls.size() && next < 6) add();
  int running = 1;
  while (running > 0 || next < urls.size()) {
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      long status = 0;
      curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
      failed += status != 200;
      curl_multi_remove_handle(multi, message->easy_handle);
      curl_easy_cleanup(message->easy_handle);
      if (next < urls.size()) {
        add();
        ++running;
      }
    }
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  curl_slist_free_all(headers);
  curl_multi_cleanup(multi);
  if (failed > 0) throw std::runtime_error("a bare GET failed");
}

}  // namespace

int main() {
  orvane::test_support::TempDir home;
  ::setenv("ORVANE_HOME", (home.path() / "home").c_str(), 1);
  ::setenv("ORVANE_CONFIG_PATH", (home.path() / "config.toml").c_str(), 1);
  ::setenv("ORVANE_DATA_DIR", (home.path() / "data").c_str(), 1);
  ::setenv("PELLUM_GOOGLE_CLIENT_ID", "123456789012-bench.apps.googleusercontent.com", 1);
  ::setenv("PELLUM_GOOGLE_CLIENT_SECRET", "GOCSPX-bench", 1);
  fs::create_directories(home.path() / "home");
  curl_global_init(CURL_GLOBAL_DEFAULT);

  orvane::platform::secret_service::FakeSecretStore keyring;
  orvane::keys::ScopedSecretStore scoped(keyring);
  orvane::desktop_test_support::GoogleStub stub;
  const auto now = tf::Clock::now();

  const auto settings = std::make_shared<const orvane::desktop_state::Settings>(home.path() / "config.toml");
  orvane::config::Config config;
  config.calendar.set_sources({orvane::config::CalendarSource::Google});
  std::vector<std::string> list_urls, event_urls;
  for (int a = 0; a < accounts; ++a) {
    const std::string id = fmt::format("acct{}@example.com", a);
    const std::string token = fmt::format("tok-{}", a);
    config.calendar.google_accounts.push_back({id, id});
    if (!gc::save_tokens(*settings, id,
                         {token, "refresh", gc::unix_now() + 86'400, "123456789012-bench.apps.googleusercontent.com"}))
      throw std::runtime_error("could not store the tokens");
    Json list = Json::array();
    for (int c = 0; c < calendars_per_account; ++c) {
      const std::string calendar = fmt::format("cal-{}-{}@group.calendar.google.com", a, c);
      list.push_back({{"id", calendar}, {"summary", calendar}, {"backgroundColor", "#3366cc"}});
      Json events = Json::array();
      for (int e = 0; e < 12; ++e) events.push_back(google_event(a * 100 + c * 12 + e, now));
      stub.set_events(calendar, std::move(events));
      event_urls.push_back(gc::events_url(calendar) + "?syncToken=sync-1");
    }
    stub.set_calendars(token, std::move(list));
    list_urls.push_back(stub.url() + "/calendar/v3/users/me/calendarList?maxResults=250");
  }
  if (!config.save_to(home.path() / "config.toml")) throw std::runtime_error("could not write the settings");

  // The change look when nothing changed: one check per calendar with the sync token it
  // holds, six at a time.
  auto unchanged_pass = [&] {
    const auto before = stub.count("/events");
    if (auto failed = gc::look_for_changes(settings, false)) throw std::runtime_error(*failed);
    if (stub.count("/events") - before != event_urls.size())
      throw std::runtime_error(fmt::format("a look read {} events pages", stub.count("/events") - before));
  };
  auto full_refresh = [&] {
    if (auto failed = gc::refresh_google_calendar(*settings, gc::settings_generation(), true))
      throw std::runtime_error(*failed);
  };
  std::vector<std::string> all_urls = list_urls;
  all_urls.insert(all_urls.end(), event_urls.begin(), event_urls.end());
  // The first look has no calendars to watch yet and reads in full; the second finds no
  // sync tokens, keeps the ones its checks answer and reads in full again.
  for (int warm = 0; warm < 2; ++warm)
    if (auto failed = gc::look_for_changes(settings, false)) throw std::runtime_error(*failed);
  unchanged_pass();
  bare_gets(event_urls);
  const double unchanged_ms = best_ms(runs, unchanged_pass);
  const double bare_checks_ms = best_ms(runs, [&] { bare_gets(event_urls); });
  const double refresh_ms = best_ms(runs, full_refresh);
  const double bare_refresh_ms = best_ms(runs, [&] { bare_gets(all_urls); });
  fmt::print(
      "full forced refresh (3 lists, 18 event reads, commit, feed): {:.1f} ms; {} bare GETs: {:.1f} ms ({:.2f}x)\n",
      refresh_ms, all_urls.size(), bare_refresh_ms, refresh_ms / bare_refresh_ms);

  // Google's events mapped to the calendar's records, beside parsing their page.
  Json page = Json::array();
  for (int n = 0; n < 2'500; ++n) page.push_back(google_event(n, now));
  const std::string page_text = page.dump();
  const orvane::config::GoogleCalendarAccount me{"me@example.com", "me@example.com"};
  const Json entry{{"id", "work@group"}, {"summary", "Work"}};
  std::size_t mapped = 0;
  const double map_ms = best_ms(runs, [&] {
    const Json parsed = Json::parse(page_text);
    mapped = 0;
    for (const Json& event : parsed) mapped += gc::event_from_google(me, entry, now, event).has_value();
  });
  const double parse_ms = best_ms(runs, [&] {
    if (Json::parse(page_text).size() != 2'500) throw std::runtime_error("the page lost events");
  });
  if (mapped != 2'500) throw std::runtime_error("events were dropped");
  fmt::print("event_from_google over 2,500 events (with the parse): {:.1f} ms; the parse alone: {:.1f} ms ({:.2f}x)\n",
             map_ms, parse_ms, map_ms / parse_ms);

  // The merged calendar record over 500 Google events, read as the pages read it
  // (nothing waited for: the last refresh is fresh), beside dumping the same events.
  std::vector<orvane::calendar::CalendarEvent> google;
  for (int n = 0; n < 500; ++n) google.push_back(*gc::event_from_google(me, entry, now, google_event(n, now)));
  orvane::calendar::set_google_events(google);
  std::size_t merged = 0;
  const double merge_ms = best_ms(runs, [&] {
    auto record = gc::read_calendar_sources(settings, std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    if (!record) throw std::runtime_error(record.error().text());
    merged = (*record)["events"].size();
  });
  const double merge_floor_ms = best_ms(runs, [&] {
    Json all = Json::array();
    for (const auto& event : google) all.push_back(orvane::json::write_record(event));
    (void)all.dump();
  });
  if (merged != google.size()) throw std::runtime_error("the record lost events");
  fmt::print("merged calendar record of {} events: {:.1f} ms; the events through JSON: {:.1f} ms ({:.2f}x)\n", merged,
             merge_ms, merge_floor_ms, merge_ms / merge_floor_ms);

  const gc::GoogleCalendarState state = gc::state_copy();
  // The saved feed of 48 hours: written durably and restored, beside a plain dump to a
  // file and a parse of it.
  std::vector<orvane::calendar::CalendarEvent> feed_events;
  for (int n = 0; n < 1'000; ++n) {
    auto event = *gc::event_from_google(me, entry, now, google_event(n, now));
    if (orvane::desktop_calendar::calendar_feed::in_event_window(event, now)) feed_events.push_back(std::move(event));
  }
  const fs::path feed_file = home.path() / "data" / "calendar-cache.json";
  const fs::path plain_file = home.path() / "data" / "plain.json";
  std::vector<std::string> ids;
  for (const auto& account : config.calendar.google_accounts) ids.push_back(account.id);
  std::size_t restored = 0;
  const double feed_ms = best_ms(runs, [&] {
    gc::save_feed(feed_file, ids, std::nullopt, state.calendars, feed_events, now);
    restored = gc::restore_feed(feed_file, config.calendar, now)->events.size();
  });
  const double plain_ms = best_ms(runs, [&] {
    Json all = Json::array();
    for (const auto& event : feed_events) all.push_back(orvane::json::write_record(event));
    std::ofstream(plain_file) << all.dump();
    std::ifstream in(plain_file);
    if (Json::parse(std::string(std::istreambuf_iterator<char>(in), {})).size() != feed_events.size())
      throw std::runtime_error("the plain file lost events");
  });
  fmt::print(
      "saved feed of 48 hours ({} events, {} restored) saved and read: {:.1f} ms; plain dump and parse: "
      "{:.1f} ms ({:.2f}x)\n",
      feed_events.size(), restored, feed_ms, plain_ms, feed_ms / plain_ms);

  curl_global_cleanup();
  fmt::print(
      "unchanged calendar refresh (18 calendars): {:.1f} ms, ratio {:.2f} to bare parallel GETs (goal: ratio "
      "\u2264 1.5)\n",
      unchanged_ms, unchanged_ms / bare_checks_ms);
  return 0;
}
