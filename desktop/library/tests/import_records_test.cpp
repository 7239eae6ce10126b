// The import screen's two answers as the page reads them, whole: keys in order, the
// keys a file or an item leaves out, empty lists as [], and null when no file was
// chosen.
#include <gtest/gtest.h>

#include "orvane/agents_import/import_preview.hpp"
#include "orvane/base/json/nlohmann.hpp"

namespace orvane::agents_import {
namespace {

TEST(ImportRecords, ThePreviewAsThePageReadsIt) {
  ImportPreview preview;
  preview.token = "9f2c";
  preview.files = {{"granola.csv", "Granola", 2, std::nullopt}, {"notes.txt", std::nullopt, 0, "Not an export."}};
  preview.items = {{"granola:1", "granola", "Granola", "Sync (09:30)", "2024-03-05T09:30:00+01:00",
                    ImportState::Existing, "/m/sync.md", true, false},
                   {"granola:2", "granola", "Granola", "Retro", "2024-03-06T10:00:00+01:00", ImportState::Conflict,
                    std::nullopt, false, true}};
  preview.problems = {{"notes.txt", "", "Not an export."}};
  preview.counts = {2, 0, 1, 1, 0, 1};
  EXPECT_EQ(json::dump(json::write(preview)),
            R"({"token":"9f2c","files":[{"name":"granola.csv","sourceLabel":"Granola","meetings":2},)"
            R"({"name":"notes.txt","meetings":0,"error":"Not an export."}],)"
            R"j("items":[{"key":"granola:1","source":"granola","sourceLabel":"Granola","title":"Sync (09:30)",)j"
            R"("date":"2024-03-05T09:30:00+01:00","state":"existing","existingPath":"/m/sync.md",)"
            R"("hasOriginalNotes":true,"hasTranscript":false},)"
            R"({"key":"granola:2","source":"granola","sourceLabel":"Granola","title":"Retro",)"
            R"("date":"2024-03-06T10:00:00+01:00","state":"conflict","hasOriginalNotes":false,"hasTranscript":true}],)"
            R"("problems":[{"file":"notes.txt","location":"","message":"Not an export."}],)"
            R"("counts":{"total":2,"new":0,"existing":1,"conflicts":1,"duplicates":0,"problems":1}})");
  EXPECT_EQ(json::dump(json::write(ImportPreview{"e3b0", {}, {}, {}, {}})),
            R"({"token":"e3b0","files":[],"items":[],"problems":[],)"
            R"("counts":{"total":0,"new":0,"existing":0,"conflicts":0,"duplicates":0,"problems":0}})");
  // What choosing no file answers.
  EXPECT_EQ(json::dump(json::write(std::optional<ImportPreview>())), "null");
}

TEST(ImportRecords, TheResultAsThePageReadsIt) {
  const ImportOutcome outcome{{{"granola:2", "Retro", "/m/2024/03/retro.md"}},
                              {{"granola:1", "Sync", "Already imported"}},
                              {}};
  EXPECT_EQ(json::dump(json::write(outcome)),
            R"({"imported":[{"key":"granola:2","title":"Retro","path":"/m/2024/03/retro.md"}],)"
            R"("skipped":[{"key":"granola:1","title":"Sync","reason":"Already imported"}],"failed":[]})");
}

}  // namespace
}  // namespace orvane::agents_import
