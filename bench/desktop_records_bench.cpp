// The desktop's records on the reply path and from their files, each beside the plain
// library doing the same work: 10,000 search hits (each with its evidence) answered one
// reply at a time through the record kit's writer and the dispatcher's reply, beside
// nlohmann::ordered_json objects built by hand and dumped; and a calendar cache of 1,000
// events read into records by the kit's text reader, beside nlohmann::json::parse
// building only a value tree of the same text.
#include <fmt/core.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "best_time.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/calendar/google_calendar_feed.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_state/search_records.hpp"

namespace {

using orvane::bench::best_ms;
namespace dd = orvane::desktop_dispatch;
namespace sr = orvane::desktop_state::search_records;
using orvane::note::evidence::EvidenceSegment;
using orvane::note::evidence::EvidenceSpeaker;
using orvane::search::SearchHit;

constexpr int hit_count = 10'000;
constexpr int event_count = 1'000;
constexpr int runs = 7;

std::vector<SearchHit> generated_hits() {
  std::vector<SearchHit> hits;
  hits.reserve(hit_count);
  for (int i = 0; i < hit_count; ++i) {
    SearchHit h;
    h.path = fmt::format("/home/ada/meetings/2026/03/2026-03-{:02}-weekly-planning-{}.md", i % 28 + 1, i);
    h.title = fmt::format("Weekly planning {}", i);
    h.date = "2026-03-02T09:00:00+01:00";
    h.content_type = "meeting";
    h.snippet = "…we agreed to ship the \"pricing\" page on Friday and review the rollout next week…";
    if (i % 4 == 0) h.matched_via_alias = "pricing page";
    orvane::note::evidence::SourceEvidence e{fmt::format("{:064x}", i), std::string(64, 'b'), {}, i % 7 == 0};
    for (int s = 0; s < 3; ++s) {
      EvidenceSegment seg;
      seg.id = fmt::format("seg-{}-{}", i, s);
      seg.source_id = e.source_id;
      seg.source_revision = e.source_revision;
      seg.path = h.path.native();
      seg.quote = "We agreed to ship the pricing page on Friday.";
      seg.start = 120u + 60u * s;
      seg.end = seg.start + 45;
      seg.line_start = seg.line_end = 12u + s;
      seg.timestamp_seconds = 61.25 * (s + 1);
      if (s == 0) seg.speaker = EvidenceSpeaker{"SPEAKER_0", "Ana", std::nullopt, "enrollment"};
      e.segments.push_back(std::move(seg));
    }
    h.evidence = std::move(e);
    hits.push_back(std::move(h));
  }
  return hits;
}

// The same values as the record's writer gives them, built the way a handler without
// the record kit would.
nlohmann::ordered_json by_hand(const SearchHit& h) {
  nlohmann::ordered_json hit{{"path", h.path.native()},
                             {"title", h.title},
                             {"date", h.date},
                             {"content_type", h.content_type},
                             {"snippet", h.snippet}};
  if (h.matched_via_alias) hit["matched_via_alias"] = *h.matched_via_alias;
  if (h.evidence) {
    nlohmann::ordered_json segments = nlohmann::ordered_json::array();
    for (const EvidenceSegment& s : h.evidence->segments) {
      nlohmann::ordered_json seg{{"id", s.id},
                                 {"source_id", s.source_id},
                                 {"source_revision", s.source_revision},
                                 {"path", s.path},
                                 {"quote", s.quote},
                                 {"start", s.start},
                                 {"end", s.end},
                                 {"offset_unit", s.offset_unit},
                                 {"line_start", s.line_start},
                                 {"line_end", s.line_end}};
      if (s.quote_truncated) seg["quote_truncated"] = true;
      if (s.timestamp_seconds) seg["timestamp_seconds"] = *s.timestamp_seconds;
      if (s.speaker) {
        nlohmann::ordered_json speaker{{"label", s.speaker->label}};
        if (s.speaker->name) speaker["name"] = *s.speaker->name;
        if (s.speaker->confidence) speaker["confidence"] = std::string(orvane::json::enum_form(*s.speaker->confidence));
        if (s.speaker->provenance) speaker["provenance"] = *s.speaker->provenance;
        seg["speaker"] = std::move(speaker);
      }
      segments.push_back(std::move(seg));
    }
    hit["evidence"] = nlohmann::ordered_json{{"source_id", h.evidence->source_id},
                                             {"source_revision", h.evidence->source_revision},
                                             {"segments", std::move(segments)},
                                             {"truncated", h.evidence->truncated}};
  }
  return nlohmann::ordered_json::array({std::move(hit)});
}

std::string calendar_cache_text() {
  std::vector<orvane::calendar::CalendarEvent> events;
  for (int i = 0; i < event_count; ++i) {
    orvane::calendar::CalendarEvent e;
    e.id = fmt::format("evt-{:06}", i);
    e.calendar_id = "primary";
    e.calendar_name = "Work";
    e.account = "ada@example.com";
    e.start = fmt::format("2026-03-{:02}T09:00:00Z", i % 28 + 1);
    e.end = fmt::format("2026-03-{:02}T09:30:00Z", i % 28 + 1);
    e.title = fmt::format("Weekly planning {}", i);
    e.minutes_until = 60 * i;
    e.attendees = {"Ada Lovelace", "Grace Hopper", "Edsger Dijkstra"};
    e.attendee_identities = {{"Ada Lovelace", "ada@example.com", true}, {"Grace Hopper", "grace@example.com", false}};
    if (i % 2 == 0) e.url = fmt::format("https://meet.example.com/abc-{}", i);
    e.uid = fmt::format("{}@example.com", i);
    e.source = "google";
    if (i % 5 == 0) e.also_in = {{"system", "cal-1", "Work (system)", "ada@example.com"}};
    events.push_back(std::move(e));
  }
  orvane::calendar::SavedFeed feed;
  feed.version = orvane::calendar::saved_feed_version;
  feed.saved_at = "2026-03-01T08:00:00Z";
  feed.accounts = {"ada@example.com"};
  feed.events = std::move(events);
  return orvane::json::dump(orvane::json::write(feed));  // the file's compact form
}

}  // namespace

int main() {
  const std::vector<SearchHit> hits = generated_hits();

  // The two must give the same bytes, or the comparison says nothing.
  for (const SearchHit& h : {hits[0], hits[1], hits[7]}) {
    const std::string ours = dd::answer_record(*sr::search_hits_text(std::span(&h, 1))).json;
    const std::string theirs = by_hand(h).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    if (ours != theirs) {
      fmt::print("the two replies differ:\n{}\n{}\n", ours, theirs);
      return 1;
    }
  }

  std::size_t bytes = 0;
  const double baseline = best_ms(runs, [&] {
    bytes = 0;
    for (const SearchHit& h : hits)
      bytes += by_hand(h).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict).size();
  });
  const double ours = best_ms(runs, [&] {
    bytes = 0;
    for (const SearchHit& h : hits) bytes += dd::answer_record(*sr::search_hits_text(std::span(&h, 1))).json.size();
  });

  const std::string cache = calendar_cache_text();
  std::size_t read = 0;
  const double parse_tree = best_ms(runs, [&] { read = nlohmann::json::parse(cache)["events"].size(); });
  const double read_records = best_ms(runs, [&] {
    auto doc = orvane::json::read<orvane::calendar::SavedFeed>(cache);
    if (!doc) throw std::runtime_error(doc.error().text());
    read = doc->events.size();
  });
  if (read != event_count) {
    fmt::print("read {} events, expected {}\n", read, event_count);
    return 1;
  }

  fmt::print("search hits: {} replies of one hit with three quoted passages, {:.1f} MB of JSON\n", hit_count,
             static_cast<double>(bytes) / 1e6);
  fmt::print("nlohmann ordered_json built and dumped:        {:8.1f} ms\n", baseline);
  fmt::print("record writer and reply (answer_record):       {:8.1f} ms\n", ours);
  fmt::print("calendar-cache.json: {} events, {:.1f} kB\n", event_count, static_cast<double>(cache.size()) / 1e3);
  fmt::print("nlohmann::json::parse (value tree only):       {:8.2f} ms\n", parse_tree);
  fmt::print("record kit text reader (typed events):         {:8.2f} ms, ratio {:.2f}\n", read_records,
             read_records / parse_tree);
  fmt::print("desktop records: 10,000 search results in {:.0f} ms, ratio {:.2f} to nlohmann ordered_json (goal: ratio ≤ 1.2)\n",
             ours, ours / baseline);
  return 0;
}
