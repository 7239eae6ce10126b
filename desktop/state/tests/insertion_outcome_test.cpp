// The insertion records as the event payloads and the history carry them: the target's
// JSON form, the enumerations' spellings, the shared failure and the delivery each
// outcome is reported with.
#include "orvane/desktop_state/insertion_outcome.hpp"

#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/test_support/golden.hpp"

namespace orvane::desktop_state::text_insertion {
namespace insertion_outcome_test {

TEST(InsertionRecords, WriteTheirJsonForms) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  TargetContext full{"linux", "Gnome-text-editor", "org.gnome.TextEditor", 4242, 0x2a00007};
  out["target"] = json::write(full);
  // Without an identifier or a pid both are null; the window is never written.
  out["nameOnly"] = json::write(TargetContext{"linux", "xterm", std::nullopt, std::nullopt, 9});
  auto& methods = out["methods"] = nlohmann::ordered_json::array();
  for (auto m : {InsertionMethod::native_ax, InsertionMethod::clipboard_only, InsertionMethod::clipboard_paste,
                 InsertionMethod::unsupported})
    methods.push_back(json::write(m));
  auto& results = out["results"] = nlohmann::ordered_json::array();
  for (auto r : {InsertionResult::typed, InsertionResult::pasted, InsertionResult::copied, InsertionResult::failed,
                 InsertionResult::blocked})
    results.push_back(json::write(r));
  test_support::expect_golden("insertion_records.json", out.dump(2) + "\n");
}

TEST(InsertionRecords, TheSharedFailureCarriesItsTargetAndCause) {
  const TargetContext target{"linux", "xterm", "xterm", 7, 3};
  const InsertionOutcome failed = insertion_failed_message(target, "copy_again: no dictation available");
  EXPECT_EQ(failed.outcome, InsertionResult::failed);
  EXPECT_EQ(failed.method, InsertionMethod::clipboard_only);
  EXPECT_EQ(failed.message, "Could not insert or copy your dictation. Open Recent dictations to copy it.");
  EXPECT_EQ(failed.diagnostic, "copy_again: no dictation available");
  EXPECT_EQ(failed.target, target);
  EXPECT_FALSE(failed.verified || failed.clipboard_restored);
  EXPECT_EQ(failed.total_ms, 0u);
  EXPECT_FALSE(failed.insert_operation_ms || failed.clipboard_restore_ms || failed.verification_ms ||
               failed.remote_clipboard);
}

TEST(InsertionRecords, RemoteClipboardStatusesAreNamed) {
  EXPECT_EQ(remote_clipboard_name(RemoteClipboardStatus::not_found), "not_found");
}

}  // namespace insertion_outcome_test
}  // namespace orvane::desktop_state::text_insertion
