// Granola's CSV export as the importer reads it: which files it takes, the CSV dialect
// (quoted line breaks, every record end, data-row numbers across multi-line records),
// each refused row as a problem beside the rows that import, and the content digest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/agents_import/importer.hpp"

namespace orvane::agents_import {
namespace granola_test {

const std::string header = "document_id,document_title,document_created,summary,notes,transcript\n";

ParsedExport parsed(const std::string& text) {
  auto out = GranolaCsv{}.parse("export.csv", text);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().text());
  return out ? *out : ParsedExport{};
}

std::vector<std::string> messages(const ParsedExport& p) {
  std::vector<std::string> out;
  for (const auto& problem : p.problems) out.push_back(problem.location + ": " + problem.message);
  return out;
}

TEST(GranolaCsvRecognizes, FileNamesAndHeaders) {
  struct Case {
    std::string name;
    std::string text;
    bool recognized;
  };
  const std::vector<Case> cases = {
      {"export.csv", header, true},
      {"Export.CSV", header, true},
      {"dir.d/export.csv", "  Document_ID ,DOCUMENT_TITLE,\tdocument_created\u00a0,other\n", true},
      {"export.csv", "document_id,document_title,summary\n", false},
      {".csv", header, false},
      {"export.tsv", header, false},
      {"export.csv.txt", header, false},
      {"export", header, false},
      {"export.csv", "", false},
      {"export.csv", "\"document_id,document_title,document_created\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(GranolaCsv{}.recognizes(c.name, c.text), c.recognized) << c.name << " " << c.text;
}

TEST(GranolaCsvParse, WholeFileFailures) {
  EXPECT_EQ(GranolaCsv{}.parse("x.csv", "document_id,document_title,notes\n1,t,n\n").error().text(),
            "This CSV is missing Granola’s columns (document_id, document_title, document_created).");
  auto unreadable = GranolaCsv{}.parse("x.csv", "document_id,\"document_title\n");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().text().starts_with("Could not read the column names: ")) << unreadable.error().text();
}

TEST(GranolaCsvParse, HeaderOnlyAndEmptyLines) {
  EXPECT_TRUE(parsed(header).meetings.empty());
  EXPECT_TRUE(parsed(header).problems.empty());
  auto p = parsed("\n\r\n" + header + "\n\n1,A,2024-03-01T09:30:00Z,,n1,\r\n\r\n2,B,2024-03-01T09:30:00Z,,n2,");
  ASSERT_EQ(p.meetings.size(), 2u);
  EXPECT_EQ(p.meetings[1].notes, "n2");  // the last record needs no line end
  EXPECT_TRUE(p.problems.empty());
}

// A quoted cell spanning lines (with CR LF, a lone CR and doubled quotes) is one field,
// and the records after it keep their data-row numbers, not line numbers.
TEST(GranolaCsvParse, MultiLineCellsKeepRowNumbers) {
  const std::string text = header +
                           "a,First,2024-03-01T09:30:00Z,,\"line one\r\nline \"\"two\"\"\rline three\",\r"
                           "b,Second,2024-03-01,,n,\n"
                           "c,Third,2024-03-01T09:30:00Z,,n,\r\n";
  auto p = parsed(text);
  ASSERT_EQ(p.meetings.size(), 2u);
  EXPECT_EQ(p.meetings[0].notes, "line one\nline \"two\"\nline three");
  EXPECT_EQ(p.meetings[1].source_id, "c");
  EXPECT_EQ(messages(p), (std::vector<std::string>{
                             "row 2: The date “2024-03-01” is not a full date and time with a time zone."}));
  EXPECT_EQ(p.problems[0].file, "export.csv");
}

// Each check turns its row into one problem; the rows after it import as usual.
TEST(GranolaCsvParse, RefusedRows) {
  const std::string id200(200, 'x');
  const std::string text = header +
                           "r1,T,2024-03-01T09:30:00Z,s,n\n" +                      // 5 of 6 columns
                           "   ,T,2024-03-01T09:30:00Z,s,n,t\n" +                   // only spaces
                           id200 + "y,T,2024-03-01T09:30:00Z,s,n,t\n" +             // 201 bytes
                           "a\tb,T,2024-03-01T09:30:00Z,s,n,t\n" +                  // a tab inside
                           "r5,T,2024-03-01T09:30:00Z, ,\" \n\",\t\n" +                 // blank texts
                           "r6,T,2024-03-01T09:30:00+0100,s,n,t\n" +
                           "r\"7,T,2024-03-01T09:30:00Z,s,n,t\n" +                  // a stray quote
                           "  " + id200 + "  ,T,2024-03-01T09:30:00Z,s,n,t\n";      // 200 bytes, padded
  auto p = parsed(text);
  EXPECT_EQ(messages(p), (std::vector<std::string>{
                             "row 1: This row has 5 columns; the export has 6.",
                             "row 2: This row has no document_id.",
                             "row 3: This row’s document_id is not a valid id.",
                             "row 4: This row’s document_id is not a valid id.",
                             "row 5: This note is empty in the export (no summary, notes or transcript).",
                             "row 6: The date “2024-03-01T09:30:00+0100” is not a full date and time with a time zone.",
                             "row 7: This row could not be read: a double quote stands where a field cannot have one.",
                         }));
  ASSERT_EQ(p.meetings.size(), 1u);
  EXPECT_EQ(p.meetings[0].source_id, id200);
}

TEST(GranolaCsvParse, InvalidUtf8RowIsAProblem) {
  auto p = parsed(header + "a,T\xff,2024-03-01T09:30:00Z,s,,\nb,T,2024-03-01T09:30:00Z,s,,\n");
  EXPECT_EQ(messages(p), (std::vector<std::string>{"row 1: This row could not be read: the text is not UTF-8."}));
  EXPECT_EQ(p.meetings.size(), 1u);
}

TEST(ExportDateTime, AcceptedAndRefusedForms) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"2024-03-01T09:30:00Z", true},       {"2024-03-01 09:30:00+01:00", true},
      {"2024-03-01t09:30:00.250z", true},   {"2024-06-30T23:59:60Z", true},
      {"2024-02-29T10:00:00-23:59", true},  {"2024-03-01T09:30:00.123456789123+05:30", true},
      {"2024-03-01 09:30:00", false},       {"2024-03-01", false},
      {"2024-03-01T09:30:00+0100", false},  {"2023-02-29T10:00:00Z", false},
      {"2024-03-01T09:30:00+24:00", false}, {"2024-03-01T09:30:00.Z", false},
      {"2024-03-01T09:30Z", false},         {"2024-03-01T09:30:00Z ", false},
      {"24-03-01T09:30:00Z", false},        {"2024-03-01T25:30:00Z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_export_datetime(c.text).has_value(), c.accepted) << c.text;
  auto dt = parse_export_datetime("2024-03-01t09:30:00.250-02:30");
  ASSERT_TRUE(dt);
  EXPECT_EQ(dt->nanosecond, 250'000'000u);
  EXPECT_EQ(dt->offset_seconds, -(2 * 3600 + 30 * 60));
}

TEST(GranolaCsvParse, MeetingFields) {
  auto p = parsed("x,Document_ID,document_title,document_created,Summary,notes\n"
                  "skip,  id-1  ,\"  Weekly \n sync \",2024-03-01T09:30:00Z,\"  the summary \r\n\",\n"
                  "skip,id-2,\"   \",2024-03-01T09:30:00Z,,some notes\n");
  ASSERT_EQ(p.meetings.size(), 2u);
  const ImportedMeeting& m = p.meetings[0];
  EXPECT_EQ(m.source_id, "id-1");
  EXPECT_EQ(m.title, "Weekly sync");
  EXPECT_EQ(m.summary, "the summary");
  EXPECT_EQ(m.notes, std::nullopt);
  EXPECT_EQ(m.transcript, std::nullopt);  // the export has no transcript column
  EXPECT_EQ(m.source, "granola");
  EXPECT_FALSE(m.title_needs_review);
  EXPECT_FALSE(m.transcript_has_speakers);
  EXPECT_EQ(m.source_sha256.size(), 64u);
  // A title of only spaces reaches the title repair as "Untitled meeting".
  EXPECT_EQ(p.meetings[1].title, "Untitled meeting");
  EXPECT_TRUE(p.meetings[1].title_needs_review);
}

// The digest covers the six texts, so a column outside them leaves it unchanged.
TEST(GranolaCsvParse, DigestStability) {
  auto p = parsed("document_id,document_title,document_created,notes,extra\n"
                  "a,T,2024-03-01T09:30:00Z,n,1\n"
                  "a,T,2024-03-01T09:30:00Z,n,2\n"
                  "a,T,2024-03-01T09:30:00Z,n2,1\n"
                  "a,T,2024-03-01T09:30:00z,n,1\n");
  ASSERT_EQ(p.meetings.size(), 4u);
  EXPECT_EQ(p.meetings[0].source_sha256, p.meetings[1].source_sha256);
  EXPECT_NE(p.meetings[0].source_sha256, p.meetings[2].source_sha256);
  EXPECT_NE(p.meetings[0].source_sha256, p.meetings[3].source_sha256);  // the date as written
}

}  // namespace granola_test
}  // namespace orvane::agents_import
