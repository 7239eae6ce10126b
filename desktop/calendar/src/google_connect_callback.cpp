// The browser's return from Google's consent page: the callback's query, the state it
// must bring back, and the page the browser tab is answered with.
#include <fmt/format.h>

#include "orvane/base/text/encoding.hpp"
#include "orvane/cloud/cloud_auth.hpp"
#include "orvane/desktop_calendar/google_api.hpp"
#include "orvane/desktop_calendar/google_connect.hpp"

namespace orvane::desktop_calendar::google_calendar {
namespace {

namespace lc = desktop_main::loopback_callback;

// What a URL parser would refuse in a request target: no leading "/", or a control byte.
bool url_target(std::string_view target) {
  if (!target.starts_with('/')) return false;
  return std::ranges::none_of(target, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x21 || byte == 0x7f;
  });
}

// The callback's query once it brings back the state; none when it does not, and then
// it says nothing else that counts.
std::expected<std::map<std::string, std::string>, CalendarError> stated_query(std::string_view target,
                                                                              std::string_view expected_state) {
  if (!url_target(target)) return std::unexpected(CalendarError::Fixed{invalid_oauth_response});
  target = target.substr(0, target.find('#'));
  const std::size_t question = target.find('?');
  if (target.substr(0, question) != callback_path)
    return std::unexpected(CalendarError::Fixed{invalid_connection_path});
  auto query =
      parse_callback_query(question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
  const auto state = query.find("state");
  if (state == query.end() || !cloud::cloud_auth::same_state(state->second, expected_state))
    return std::unexpected(CalendarError::Fixed{state_mismatch});
  return query;
}

// The code the callback carries, or why there is none.
std::expected<std::string, CalendarError> callback_code(std::string_view target, std::string_view expected_state) {
  const auto query = stated_query(target, expected_state);
  if (!query) return std::unexpected(query.error());
  if (query->contains("error")) return std::unexpected(CalendarError::Fixed{connect_canceled});
  const auto code = query->find("code");
  if (code == query->end() || code->second.empty())
    return std::unexpected(CalendarError::Fixed{no_connection_code});
  return code->second;
}

std::string page_body(bool approved) {
  const std::string_view heading = approved ? "Almost there" : "Connection not completed";
  const std::string_view message =
      approved ? "Google approved the request. Pellum is finishing the connection and will confirm it in the app."
               : "Google didn’t finish the authorization. Return to Pellum and choose Connect a Google account to "
                 "try again.";
  return fmt::format(
      R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Pellum · {0}</title>
<style>
:root{{--paper:#fffaf1;--surface:#fffdf9;--ink:#252a2c;--ink2:#5d636a;--line:#e9e2d6;--brand:#2457cc;--accent:{3}}}
@media (prefers-color-scheme:dark){{:root{{--paper:#1d1c1a;--surface:#262522;--ink:#f3f0e9;--ink2:#b8b3a9;
--line:#34322e}}}}
body{{margin:0;min-height:100vh;display:grid;place-items:center;background:var(--paper);color:var(--ink);
font:15px/1.5 system-ui,sans-serif}}
.card{{max-width:420px;margin:24px;padding:32px;border:1px solid var(--line);border-radius:16px;
background:var(--surface);text-align:center}}
.mark{{font-weight:700;font-size:22px;letter-spacing:-0.06em}}
.mark span{{color:var(--brand)}}
.icon{{width:44px;height:44px;margin:20px auto 12px;border-radius:50%;display:grid;place-items:center;
background:var(--accent);color:#fff;font-weight:700;font-size:22px}}
h1{{font-size:22px;margin:0 0 8px;letter-spacing:-0.02em}}
p{{margin:0;color:var(--ink2)}}
a{{display:inline-block;margin-top:20px;padding:10px 18px;border-radius:999px;background:var(--brand);color:#fff;
font-weight:600;text-decoration:none}}
a:focus-visible{{outline:2px solid var(--brand);outline-offset:2px}}
</style>
</head>
<body>
<main class="card">
<div class="mark">pellum<span>.</span></div>
<div class="icon">{2}</div>
<h1>{0}</h1>
<p>{1}</p>
<a href="pellum://open">Open Pellum</a>
</main>
<script>history.replaceState(null,"","/oauth/done")</script>
</body>
</html>
)",
      heading, message, approved ? "✓" : "!", approved ? "#315342" : "#b23a32");
}

}  // namespace

std::map<std::string, std::string> parse_callback_query(std::string_view query) {
  return base::text::form_fields(query);
}

std::string authorization_url(std::string_view client_id, std::string_view redirect_uri, std::string_view state,
                              std::string_view code_challenge) {
  using cloud::cloud_auth::percent_encode;
  return fmt::format(
      "{}?client_id={}&redirect_uri={}&response_type=code&scope={}&state={}&code_challenge={}"
      "&code_challenge_method=S256&access_type=offline&prompt={}",
      google_endpoints().authorization, percent_encode(client_id), percent_encode(redirect_uri),
      percent_encode(scopes), percent_encode(state), percent_encode(code_challenge),
      percent_encode("consent select_account"));
}

std::string callback_page(bool approved) { return lc::html_answer(page_body(approved)); }

std::expected<std::string, CalendarError> wait_for_callback(lc::Listener listener, std::string_view expected_state,
                                                            const lc::Clock& clock, std::function<bool()> cancelled) {
  lc::WaitOptions options;
  options.cancelled = std::move(cancelled);
  options.path = std::string(callback_path) + "?";
  options.limit = callback_wait;
  options.clock = clock;
  // Only the browser Google sent back knows the state: any other local request to the
  // port is refused and the user's sign-in waits on.
  options.accepts = [expected_state](std::string_view target) {
    return stated_query(target, expected_state).has_value();
  };
  auto callback = lc::wait_for_callback(std::move(listener), options);
  if (!callback) {
    switch (callback.error()) {
      case lc::WaitFault::Prepare:
        return std::unexpected(CalendarError::Fixed{listener_unprepared});
      case lc::WaitFault::TimedOut:
        return std::unexpected(CalendarError::Fixed{connect_timed_out});
      case lc::WaitFault::Cancelled:
        return std::unexpected(CalendarError::Fixed{connect_canceled});
      case lc::WaitFault::Accept:
        break;
    }
    return std::unexpected(CalendarError::Fixed{connection_unreceived});
  }
  auto code = callback_code(callback->target(), expected_state);
  callback->answer(callback_page(code.has_value()));
  return code;
}

}  // namespace orvane::desktop_calendar::google_calendar
