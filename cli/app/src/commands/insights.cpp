#include "commands/insights.hpp"

#include <ctime>
#include <map>
#include <set>

#include <fmt/core.h>

#include "app/output.hpp"
#include "app/policy.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/search/authorized_read.hpp"

namespace orvane::cli_app {

namespace {

namespace fs = std::filesystem;
using base::timefmt::Clock;
using base::timefmt::DateTime;

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

std::optional<events::InsightKind> kind_named(std::string_view text) {
  if (text == "decision") return events::InsightKind::Decision;
  if (text == "commitment") return events::InsightKind::Commitment;
  if (text == "question") return events::InsightKind::Question;
  return std::nullopt;
}

std::optional<events::InsightConfidence> confidence_named(std::string_view text) {
  for (std::size_t i = 0; i < events::insight_confidence_forms.size(); ++i)
    if (events::insight_confidence_forms[i] == text) return static_cast<events::InsightConfidence>(i);
  return std::nullopt;
}

// Under the deny policy an assistant reads only the insights of meetings it could open:
// a note that is restricted, private or cannot be read keeps its insights to itself.
std::vector<events::InsightRecord> readable_only(std::vector<events::InsightRecord> records,
                                                 const config::Config& config) {
  std::map<std::string, bool> readable;
  auto allowed = [&](const std::string& source) {
    auto [at, fresh] = readable.try_emplace(source, false);
    if (fresh) {
      const auto snapshot = search::read_authorized_meeting(fs::path(source), config, false);
      at->second = snapshot && snapshot->frontmatter.visibility != note::markdown::Visibility::Private;
      // A note no reader takes keeps its insights back by a fault the user can mend: named.
      if (!snapshot)
        if (auto note = search::unreadable_note(fs::path(source), config)) note::markdown::warn_left_out(*note);
    }
    return at->second;
  };
  std::erase_if(records, [&](const events::InsightRecord& r) { return !allowed(r.insight.source_meeting); });
  return records;
}

}  // namespace

std::optional<Clock::time_point> local_midnight(const DateTime& date) {
  std::set<std::time_t> found;
  for (int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = date.year - 1900;
    tm.tm_mon = date.month - 1;
    tm.tm_mday = date.day;
    tm.tm_isdst = dst;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    if (!::localtime_r(&t, &back)) continue;
    if (back.tm_year == date.year - 1900 && back.tm_mon == date.month - 1 && back.tm_mday == date.day &&
        back.tm_hour == 0 && back.tm_min == 0 && back.tm_sec == 0)
      found.insert(t);
  }
  if (found.size() != 1) return std::nullopt;
  return Clock::from_time_t(*found.begin());
}

std::expected<DateTime, std::string> parse_calendar_date(std::string_view text) {
  DateTime date;
  std::size_t at = 0;
  auto number = [&](int digits, int& out) -> std::expected<void, std::string> {
    if (at >= text.size()) return std::unexpected("premature end of input");
    int value = 0, read = 0;
    while (at < text.size() && read < digits && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + (text[at++] - '0');
      ++read;
    }
    if (read == 0) return std::unexpected("input contains invalid characters");
    out = value;
    return {};
  };
  auto dash = [&]() -> std::expected<void, std::string> {
    if (at >= text.size()) return std::unexpected("premature end of input");
    if (text[at] != '-') return std::unexpected("input contains invalid characters");
    ++at;
    return {};
  };
  if (auto r = number(4, date.year); !r) return std::unexpected(r.error());
  if (auto r = dash(); !r) return std::unexpected(r.error());
  if (auto r = number(2, date.month); !r) return std::unexpected(r.error());
  if (auto r = dash(); !r) return std::unexpected(r.error());
  if (auto r = number(2, date.day); !r) return std::unexpected(r.error());
  if (at != text.size()) return std::unexpected("trailing input");
  static constexpr int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (date.year % 4 == 0 && date.year % 100 != 0) || date.year % 400 == 0;
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > days[date.month - 1] ||
      (date.month == 2 && date.day == 29 && !leap))
    return std::unexpected("input is out of range");
  return date;
}

nlohmann::json insight_row(const events::InsightRecord& record) {
  const events::MeetingInsight& insight = record.insight;
  nlohmann::json row;
  row["confidence"] = std::string(events::written_form(insight.confidence));
  row["content"] = insight.content;
  row["deadline"] = text_or_null(insight.deadline);
  row["kind"] = std::string(events::written_form(insight.kind));
  row["meeting_title"] = record.meeting_title;
  row["owner"] = text_or_null(insight.owner);
  row["participants"] = nlohmann::json::array();
  for (const std::string& name : insight.participants) row["participants"].push_back(name);
  row["source_meeting"] = insight.source_meeting;
  row["timestamp"] = base::timefmt::format_rfc3339(record.timestamp);
  row["topic"] = text_or_null(insight.topic);
  return row;
}

CliResult<> cmd_insights(const cli_tree::Insights& options, const config::Config& config) {
  events::InsightFilter filter;
  if (options.since) {
    if (auto date = parse_calendar_date(*options.since); !date)
      err(fmt::format("warning: invalid date '{}' (expected YYYY-MM-DD): {}\n", *options.since, date.error()));
    else
      filter.since = local_midnight(*date);
  }
  if (options.kind) {
    filter.kind = kind_named(*options.kind);
    if (!filter.kind) err(fmt::format("warning: unknown insight kind '{}', showing all\n", *options.kind));
  }
  if (options.actionable) {
    filter.min_confidence = events::InsightConfidence::Strong;
  } else if (options.confidence) {
    filter.min_confidence = confidence_named(*options.confidence);
    if (!filter.min_confidence) {
      err(fmt::format("warning: unknown confidence '{}', showing all\n", *options.confidence));
      filter.min_confidence = events::InsightConfidence::Tentative;
    }
  }
  filter.participant = options.participant;
  std::vector<events::InsightRecord> records;
  if (restricted_policy_allows()) {
    filter.limit = options.limit;
    records = events::read_insights(filter);
  } else {
    // The limit counts what may be shown, so it applies after the policy.
    records = readable_only(events::read_insights(filter), config);
    if (records.size() > options.limit)
      records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(options.limit));
  }
  nlohmann::json rows = nlohmann::json::array();
  for (const events::InsightRecord& record : records) rows.push_back(insight_row(record));
  return out_json(rows);
}

}  // namespace orvane::cli_app
