// The export importer's CSV reader (Granola's columns) over outside bytes. The input is
// the file's text. Properties: the importer recognizes exactly the texts it parses; a
// file it cannot read is one error sentence, a bad row one problem in its place; every
// meeting it accepts has a plain id, a digest, a text and a date in range; and each
// accepted meeting, written back as an export, is read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "orvane/agents_import/importer.hpp"
#include "orvane/base/text/utf8.hpp"

namespace {

namespace ai = orvane::agents_import;

void check(bool ok) {
  if (!ok) std::abort();
}

bool lower_hex(std::string_view s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void check_meeting(const ai::ImportedMeeting& m) {
  check(!m.source_id.empty() && m.source_id.size() <= 200 && orvane::base::text::valid_utf8(m.source_id));
  for (unsigned char c : m.source_id) check(c >= 0x20 && c != 0x7f);
  check(lower_hex(m.source_sha256));
  check(m.summary || m.notes || m.transcript);
  for (const auto* text : {&m.summary, &m.notes, &m.transcript})
    if (*text) check(!(*text)->empty() && orvane::base::text::valid_utf8(**text) && (*text)->find('\r') == std::string::npos);
  check(!m.title.empty() && orvane::base::text::valid_utf8(m.title));
  const auto& d = m.created;
  check(d.year >= 0 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31);
  check(d.hour <= 23 && d.minute <= 59 && d.second <= 60 && d.nanosecond < 1'000'000'000);
  check(d.offset_seconds % 60 == 0 && d.offset_seconds > -86400 && d.offset_seconds < 86400);
}

// One field as an export writes it: always quoted, quotes doubled.
std::string csv_field(std::string_view field) {
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

std::string date_text(const orvane::base::timefmt::DateTime& d) {
  const int offset = d.offset_seconds < 0 ? -d.offset_seconds : d.offset_seconds;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}{}{:02}:{:02}", d.year, d.month, d.day, d.hour,
                     d.minute, d.second, d.nanosecond, d.offset_seconds < 0 ? '-' : '+', offset / 3600,
                     offset % 3600 / 60);
}

// The accepted meetings written back as an export and read again: the same ids, dates
// and texts, in the same order, and no problem.
void check_round_trip(const ai::ParsedExport& parsed) {
  if (parsed.meetings.empty()) return;
  std::string csv = "document_id,document_title,document_created,summary,notes,transcript\n";
  for (const auto& m : parsed.meetings) {
    csv += fmt::format("{},{},{},{},{},{}\n", csv_field(m.source_id), csv_field(m.title), date_text(m.created),
                       csv_field(m.summary.value_or("")), csv_field(m.notes.value_or("")),
                       csv_field(m.transcript.value_or("")));
  }
  const auto again = ai::GranolaCsv{}.parse("again.csv", csv);
  check(again.has_value() && again->problems.empty() && again->meetings.size() == parsed.meetings.size());
  for (std::size_t i = 0; i < parsed.meetings.size(); ++i) {
    const auto& a = parsed.meetings[i];
    const auto& b = again->meetings[i];
    check(a.source_id == b.source_id && a.created == b.created && a.summary == b.summary && a.notes == b.notes &&
          a.transcript == b.transcript);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ai::GranolaCsv importer;
  const auto parsed = importer.parse("export.csv", text);
  check(importer.recognizes("export.csv", text) == parsed.has_value());
  check(!importer.recognizes("export.txt", text));
  if (!parsed) {
    check(!parsed.error().text().empty());
    return 0;
  }
  for (const auto& m : parsed->meetings) check_meeting(m);
  for (const auto& p : parsed->problems) {
    check(p.file == "export.csv" && p.location.starts_with("row ") && !p.message.empty());
  }
  check_round_trip(*parsed);
  return 0;
}
