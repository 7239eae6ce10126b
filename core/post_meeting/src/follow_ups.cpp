#include "orvane/post_meeting/follow_ups.hpp"

#include <algorithm>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/pattern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/http/client.hpp"
#include "orvane/events_automations/address.hpp"
#include "orvane/post_meeting/post_meeting.hpp"

#ifndef PELLUM_VERSION
#define PELLUM_VERSION "0.0.0"
#endif

namespace orvane::post_meeting {
namespace {

// Slack's incoming-webhook hosts, commercial and government cloud.
constexpr std::string_view webhook_host = "hooks.slack.com";
constexpr std::string_view gov_webhook_host = "hooks.slack-gov.com";

std::string follow_up_trimmed(std::string_view s) { return std::string(base::text::trim_white_space(base::text::to_valid_utf8(s))); }
// By characters, not bytes: A0 and 85 end many UTF-8 letters ("à", "ą").
std::string trim_end(std::string s) {
  s.resize(base::text::trim_end_white_space(s).size());
  return s;
}
std::string_view first_word(std::string_view s) {
  const auto words = base::text::split_white_space(s);
  return words.empty() ? std::string_view{} : words.front();
}

bool valid_email(std::string_view raw) {
  const std::string address = follow_up_trimmed(raw);
  const std::size_t at = address.find('@');
  if (at == std::string::npos || at == 0) return false;
  const std::string_view domain = std::string_view(address).substr(at + 1);
  if (domain.empty() || domain.find('.') == std::string_view::npos || domain.find('@') != std::string_view::npos)
    return false;
  for (std::size_t i = 0; i < address.size();) {
    const base::text::Scalar c = base::text::decode(address, i);
    const char32_t v = c.value;
    if (base::text::is_white_space(v) || v <= 0x1F || (v >= 0x7F && v <= 0x9F)) return false;
    if (std::u32string_view(U"<>,;?&#%\"()[]\\").find(v) != std::u32string_view::npos) return false;
    i += c.size;
  }
  return true;
}

std::string mail_encode(std::string_view text) {
  std::string crlf(text);
  base::text::replace_all(crlf, "\r\n", "\n");
  std::string lines;
  for (char c : crlf) lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string out;
  for (unsigned char c : lines) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out += static_cast<char>(c);
    } else {
      constexpr char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string escape(std::string_view s) {
  std::string out(s);
  base::text::replace_all(out, "&", "&amp;");
  base::text::replace_all(out, "<", "&lt;");
  base::text::replace_all(out, ">", "&gt;");
  return out;
}

const base::text::Pattern& stamp_pattern() {
  static const base::text::Pattern p(R"(\s*\[(?:[^\[\]\n]*\s)?(\d{1,2}:\d{2}(?::\d{2})?)\]([.,;!?]*)\s*$)");
  return p;
}
const base::text::Pattern& bold_pattern() {
  static const base::text::Pattern p(R"(\*\*([^*\n]+)\*\*)");
  return p;
}

// A summary line as Slack shows it: bullets as "•", a trailing stamp in parentheses,
// Markdown bold as Slack bold; none for a line that ends up empty.
std::optional<std::string> slack_line(std::string_view raw) {
  std::string line = follow_up_trimmed(raw);
  if (line.empty()) return std::nullopt;
  bool bullet = false;
  if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ') {
    bullet = true;
    line = follow_up_trimmed(std::string_view(line).substr(2));
  }
  if (line.starts_with("###")) line = "**" + follow_up_trimmed(std::string_view(line).substr(3)) + "**";
  base::text::replace_all(line, "*(from your notes)*", "");
  line = follow_up_trimmed(line);
  if (const auto m = stamp_pattern().find(line)) {
    const std::string stamp(*m->group(line, 1));
    const std::string punctuation(m->group(line, 2).value_or(""));
    line = line.substr(0, m->start) + punctuation + " (" + stamp + ")" + line.substr(m->end);
  }
  base::text::replace_all(line, " .", ".");
  line = escape(line);
  std::string bolded;
  std::size_t from = 0;
  while (const auto m = bold_pattern().find(line, from)) {
    bolded += line.substr(from, m->start - from) + "*" + std::string(*m->group(line, 1)) + "*";
    from = m->end;
  }
  line = follow_up_trimmed(bolded + line.substr(from));
  if (line.empty()) return std::nullopt;
  return bullet ? "• " + line : line;
}

std::string owner_text(const MeetingActions& m, const MeetingActionItem& item) {
  if (item.owner_is_me) return m.my_name;
  return item.owner.value_or("");
}

std::string meeting_label(const MeetingActions& m) {
  return m.title.empty() ? m.date_label : m.title + " (" + m.date_label + ")";
}

// The URL, and its path, never reach an error text.
std::string without_url(std::string message, std::string_view url) {
  base::text::replace_all(message, std::string(url), "<webhook URL>");
  return message;
}

}  // namespace

EmailDraft MeetingActions::email_draft(base::timefmt::Clock::time_point now) const {
  EmailDraft draft;
  std::string greeting;
  std::string addresses;
  for (const Participant& p : participants) {
    if (!p.email || !valid_email(*p.email)) continue;
    draft.to.push_back(p);
    addresses += (addresses.empty() ? "" : ",") + follow_up_trimmed(*p.email);
    if (p.name)
      if (const std::string_view first = first_word(*p.name); !first.empty())
        greeting += (greeting.empty() ? "" : ", ") + std::string(first);
  }
  const std::string title_text = title.empty() ? "our meeting" : title;
  draft.subject = "Follow-up: " + title_text + " (" + date_label + ")";
  const base::timefmt::DateTime day = base::timefmt::to_local(date), today = base::timefmt::to_local(now);
  const bool same_day = day.year == today.year && day.month == today.month && day.day == today.day;
  const std::string thanks = same_day ? "Thanks for today." : "Thanks for the meeting on " + date_label + ".";
  std::string body =
      (greeting.empty() ? "Hi all," : "Hi " + greeting + ",") + "\n\n" + thanks + " Here is what we agreed.\n";
  if (!decisions.empty()) {
    body += "\nDecisions\n";
    for (const MeetingDecision& d : decisions) body += "• " + d.text + "\n";
  }
  draft.total_items = action_items.size();
  const auto anchored = std::ranges::count_if(action_items, &MeetingActionItem::anchored);
  draft.included_items = static_cast<std::size_t>(anchored);
  if (anchored > 0) {
    body += "\nAction items\n";
    for (const MeetingActionItem& item : action_items) {
      if (!item.anchored) continue;
      const std::string owner = owner_text(*this, item);
      body += "• " + (owner.empty() ? "" : owner + ": ") + item.task + (item.due ? ", by " + *item.due : "") + "\n";
    }
  }
  body += "\nBest,\n";
  if (my_name != "Me") body += my_name + "\n";
  draft.body = trim_end(std::move(body));
  draft.mailto = "mailto:" + addresses + "?subject=" + mail_encode(draft.subject) + "&body=" + mail_encode(draft.body);
  return draft;
}

std::string MeetingActions::slack_message() const {
  std::string header = title.empty() ? "our meeting" : title;
  header += " · " + date_label;
  if (duration_label) header += " · " + *duration_label;
  std::string out = "*" + escape(header) + "*\n";
  std::string lines;
  int count = 0;
  for (std::size_t at = 0; at <= summary.size() && count < 12;) {
    const std::size_t lf = std::min(summary.find('\n', at), summary.size());
    if (auto line = slack_line(std::string_view(summary).substr(at, lf - at))) {
      lines += (count++ == 0 ? "" : "\n") + *line;
    }
    at = lf + 1;
  }
  if (count > 0) out += lines + "\n";
  if (!decisions.empty()) {
    out += "\n*Decisions*\n";
    for (const MeetingDecision& d : decisions) out += "• " + escape(d.text) + (d.source ? " (" + *d.source + ")" : "") + "\n";
  }
  if (std::ranges::any_of(action_items, &MeetingActionItem::anchored)) {
    out += "\n*Action items*\n";
    for (const MeetingActionItem& item : action_items) {
      if (!item.anchored) continue;
      const std::string owner = owner_text(*this, item);
      out += "• " + (owner.empty() ? "" : escape(owner) + ": ") + escape(item.task) +
             (item.due ? escape(", by " + *item.due) : "") + (item.source ? " (" + *item.source + ")" : "") + "\n";
    }
  }
  return trim_end(std::move(out));
}

std::vector<ExportLine> MeetingActions::export_lines(std::uint8_t format, std::span<const std::size_t> selected) const {
  std::vector<ExportLine> out;
  const std::string link = "pellum://meeting/" + meeting_id;
  for (std::size_t i = 0; i < action_items.size(); ++i) {
    const MeetingActionItem& item = action_items[i];
    if (!item.anchored || std::ranges::find(selected, i) == selected.end()) continue;
    const std::string owner = owner_text(*this, item);
    const std::string source = item.source.value_or("");
    ExportLine line{.index = i, .title = {}, .notes = {}, .line = {}};
    if (format == static_cast<std::uint8_t>(ExportFormat::Reminder)) {
      line.title = item.due ? item.task + " · due " + *item.due : item.task;
      const std::string who = item.owner_is_me || owner.empty() ? std::string() : owner + ", ";
      line.notes = who + "from " + meeting_label(*this) + " at " + source + " · " + link;
      line.line = line.title + " · notes: " + line.notes;
    } else if (format == static_cast<std::uint8_t>(ExportFormat::Plain)) {
      line.line = item.task + (owner.empty() ? "" : " — " + owner) + (item.due ? ", due " + *item.due : "") +
                  " · from " + (title.empty() ? "our meeting" : title) + ", " + date_label + ", at " + source + " · " +
                  link;
      line.title = line.line;
    } else {
      line.line = "- [ ] " + item.task + (owner.empty() ? "" : " — " + owner) + (item.due ? ", due " + *item.due : "") +
                  " [" + source + "] (" + meeting_label(*this) + ") " + link;
      line.title = line.line;
    }
    out.push_back(std::move(line));
  }
  return out;
}

SlackPostOutcome post_slack(std::string_view url, std::string_view message, const ValidateUrl& validate_url) {
  if (auto refusal = validate_url ? validate_url(url) : events_automations::validate_url(url))
    return InvalidUrl{std::move(*refusal)};
  const std::string target = follow_up_trimmed(url);
  try {
    const std::string body = nlohmann::json{{"text", base::text::to_valid_utf8(message)}}.dump();
    const http::HeaderTable headers = {{"Content-Type", "application/json"},
                                             {"User-Agent", std::string("Pellum/") + PELLUM_VERSION}};
    const http::Limits limits{std::chrono::seconds(10), 64 * 1024};
    const SlackTransport& transport = slack_transport();
    auto answer = transport ? transport(target, headers, body, limits)
                            : http::post(target, headers, body, limits);
    if (!answer) return Failed{without_url(answer.error().text(), target)};
    if (answer->status >= 200 && answer->status <= 299) return Delivered{answer->status};
    return Rejected{answer->status};
  } catch (const std::exception& e) {
    return Failed{without_url(e.what(), target)};
  }
}

SlackTransport& slack_transport() {
  thread_local SlackTransport transport;
  return transport;
}

bool is_slack_webhook(std::string_view url) {
  const std::string lower = base::text::ascii_lower(follow_up_trimmed(url));
  if (lower.empty() || !lower.starts_with("https://")) return false;
  const std::string_view rest = std::string_view(lower).substr(8);
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  return host == webhook_host || host == gov_webhook_host;
}

}  // namespace orvane::post_meeting
