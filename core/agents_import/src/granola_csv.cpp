#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "csv_records.hpp"
#include "digest.hpp"
#include "orvane/agents_import/importer.hpp"
#include "orvane/agents_import/titles.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::agents_import {

namespace fs = std::filesystem;
namespace text = base::text;

namespace {

constexpr std::size_t max_id_bytes = 200;
constexpr std::string_view missing_columns =
    "This CSV is missing Granola’s columns (document_id, document_title, document_created).";

// Column positions of one header; the leftmost of a repeated name counts.
struct Columns {
  std::size_t count = 0;
  std::optional<std::size_t> id, title, created, summary, notes, transcript;

  bool complete() const { return id && title && created; }
};

Columns columns_of(const std::vector<std::string>& header) {
  Columns c;
  c.count = header.size();
  for (std::size_t i = 0; i < header.size(); ++i) {
    // The header was checked to be UTF-8 when it was read.
    std::string name = text::ascii_lower(text::trim_white_space(header[i]));
    auto take = [&](std::string_view want, std::optional<std::size_t>& slot) {
      if (name == want && !slot) slot = i;
    };
    take("document_id", c.id);
    take("document_title", c.title);
    take("document_created", c.created);
    take("summary", c.summary);
    take("notes", c.notes);
    take("transcript", c.transcript);
  }
  return c;
}

// The header record, or the reader's error text.
std::expected<std::vector<std::string>, AgentsImportError> read_header(std::string_view body) {
  std::expected<std::vector<std::string>, AgentsImportError> out =
      agents_import_error("the file has no header line.");
  csv::for_each_record(body, [&](csv::Record& record) {
    if (record.error) out = agents_import_error(*record.error);
    else if (!std::ranges::all_of(record.fields, [](const std::string& f) { return text::valid_utf8(f); }))
      out = agents_import_error("the text is not UTF-8.");
    else out = std::move(record.fields);
    return false;
  });
  return out;
}

bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

bool valid_id(std::string_view id) {
  if (id.size() > max_id_bytes) return false;
  for (std::size_t at = 0; at < id.size();) {
    text::Scalar s = text::decode(id, at);
    if (is_control(s.value)) return false;
    at += s.size;
  }
  return true;
}

// CR LF and lone CR become LF, the ends are trimmed; empty is absent.
std::optional<std::string> clean_cell(const std::vector<std::string>& fields, std::optional<std::size_t> column) {
  if (!column) return std::nullopt;
  const std::string& raw = fields[*column];
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r') out.push_back(raw[i]);
    else {
      out.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    }
  }
  std::string trimmed(text::trim_white_space(out));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string collapsed_title(std::string_view raw) {
  std::string out;
  for (std::string_view word : text::split_white_space(raw)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out.empty() ? std::string("Untitled meeting") : out;
}

int digits(std::string_view s, std::size_t at, std::size_t n, bool& ok) {
  int value = 0;
  if (at + n > s.size()) {
    ok = false;
    return 0;
  }
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') ok = false;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

bool expect(std::string_view s, std::size_t at, char c) { return at < s.size() && s[at] == c; }

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

std::expected<ImportedMeeting, AgentsImportError> read_row(const csv::Record& record, const Columns& columns) {
  if (record.error) return agents_import_error("This row could not be read: " + *record.error);
  if (!std::ranges::all_of(record.fields, [](const std::string& f) { return text::valid_utf8(f); }))
    return agents_import_error("This row could not be read: the text is not UTF-8.");
  const auto& fields = record.fields;
  if (fields.size() != columns.count)
    return agents_import_error(fmt::format("This row has {} columns; the export has {}.", fields.size(), columns.count));
  std::string id(text::trim_white_space(fields[*columns.id]));
  if (id.empty()) return agents_import_error("This row has no document_id.");
  if (!valid_id(id)) return agents_import_error("This row’s document_id is not a valid id.");
  std::string created_text(text::trim_white_space(fields[*columns.created]));
  auto created = parse_export_datetime(created_text);
  if (!created)
    return agents_import_error(fmt::format("The date “{}” is not a full date and time with a time zone.", created_text));
  ImportedMeeting m;
  m.summary = clean_cell(fields, columns.summary);
  m.notes = clean_cell(fields, columns.notes);
  m.transcript = clean_cell(fields, columns.transcript);
  if (!m.summary && !m.notes && !m.transcript)
    return agents_import_error("This note is empty in the export (no summary, notes or transcript).");
  std::string title = collapsed_title(fields[*columns.title]);
  // The six texts joined with NUL, so no text can run into the next.
  std::string content = id;
  for (const std::string& part : {title, created_text, m.summary.value_or(""), m.notes.value_or(""),
                                  m.transcript.value_or("")}) {
    content.push_back('\0');
    content.append(part);
  }
  m.source_sha256 = sha256_hex(content);
  titles::FixedTitle fixed = m.summary ? titles::fix_title(title, std::string_view(*m.summary)) : titles::fix_title(title);
  m.title = std::move(fixed.title);
  m.attendees = std::move(fixed.names);
  m.original_title = std::move(fixed.original_title);
  m.title_needs_review = fixed.needs_review;
  m.source_id = std::move(id);
  m.created = *created;
  m.source = "granola";
  m.transcript_has_speakers = false;
  return m;
}

}  // namespace

std::optional<std::string> file_extension(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<base::timefmt::DateTime> parse_export_datetime(std::string_view s) {
  bool ok = true;
  base::timefmt::DateTime dt;
  dt.year = digits(s, 0, 4, ok);
  ok = ok && expect(s, 4, '-');
  dt.month = digits(s, 5, 2, ok);
  ok = ok && expect(s, 7, '-');
  dt.day = digits(s, 8, 2, ok);
  ok = ok && (expect(s, 10, 'T') || expect(s, 10, 't') || expect(s, 10, ' '));
  dt.hour = digits(s, 11, 2, ok);
  ok = ok && expect(s, 13, ':');
  dt.minute = digits(s, 14, 2, ok);
  ok = ok && expect(s, 16, ':');
  dt.second = digits(s, 17, 2, ok);
  if (!ok || dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > days_in_month(dt.year, dt.month) ||
      dt.hour > 23 || dt.minute > 59 || dt.second > 60)
    return std::nullopt;
  std::size_t at = 19;
  if (expect(s, at, '.')) {
    std::size_t start = ++at;
    std::uint32_t nanos = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      if (at - start < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[at] - '0');
      ++at;
    }
    if (at == start) return std::nullopt;
    for (std::size_t n = at - start; n < 9; ++n) nanos *= 10;
    dt.nanosecond = nanos;
  }
  if (expect(s, at, 'Z') || expect(s, at, 'z')) {
    dt.offset_seconds = 0;
    ++at;
  } else if (expect(s, at, '+') || expect(s, at, '-')) {
    int sign = s[at] == '-' ? -1 : 1;
    int hours = digits(s, at + 1, 2, ok);
    ok = ok && expect(s, at + 3, ':');
    int minutes = digits(s, at + 4, 2, ok);
    if (!ok || hours > 23 || minutes > 59) return std::nullopt;
    dt.offset_seconds = sign * (hours * 3600 + minutes * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  return dt;
}

bool GranolaCsv::recognizes(const fs::path& path, std::string_view body) const {
  auto extension = file_extension(path);
  if (!extension || !text::equals_ignore_ascii_case(*extension, "csv")) return false;
  auto header = read_header(body);
  return header && columns_of(*header).complete();
}

std::expected<ParsedExport, AgentsImportError> GranolaCsv::parse(std::string_view display_name, std::string_view body) const {
  auto header = read_header(body);
  if (!header) return agents_import_error("Could not read the column names: " + header.error().text());
  Columns columns = columns_of(*header);
  if (!columns.complete()) return agents_import_error(std::string(missing_columns));
  ParsedExport out;
  out.source = "granola";
  std::size_t row = 0;
  bool in_header = true;
  csv::for_each_record(body, [&](csv::Record& record) {
    if (std::exchange(in_header, false)) return true;
    ++row;
    auto meeting = read_row(record, columns);
    if (meeting) out.meetings.push_back(std::move(*meeting));
    else out.problems.push_back({std::string(display_name), fmt::format("row {}", row), std::move(meeting.error().message)});
    return true;
  });
  return out;
}

const std::vector<const Importer*>& all_importers() {
  static const GranolaCsv granola;
  static const std::vector<const Importer*> importers = {&granola};
  return importers;
}

}  // namespace orvane::agents_import
