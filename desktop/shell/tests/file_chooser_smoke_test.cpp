// The file chooser under a private X server: it opens with its title without holding up
// the caller, and answers by callback with the picked file's path, or with nothing
// when the user cancels.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "orvane/test_support/env.hpp"
#include "shell_display.hpp"
#include "window_shell.hpp"

namespace orvane::desktop_shell {
namespace {

using namespace std::chrono_literals;
using test::pump_until;
using test::titled;

constexpr const char* title = "Choose your export";

struct Chooser {
  ShellOptions options;
  WindowShell shell{options, std::make_shared<WebviewTables>()};
  std::optional<std::vector<desktop_state::PickedFile>> answer;

  GtkWindow* open() {
    const std::vector<desktop_state::FileFilter> filters{{"Export (CSV)", {"csv", "CSV"}}};
    EXPECT_TRUE(shell.choose_files(
        title, filters, [this](std::vector<desktop_state::PickedFile> picked) { answer = std::move(picked); }));
    // Asked and not yet answered: the caller was not held up.
    EXPECT_FALSE(answer);
    GtkWindow* window = nullptr;
    EXPECT_TRUE(pump_until([&] { return (window = titled(title)) != nullptr; }, 90s));
    return window;
  }
};

TEST(FileChooserSmoke, ACancelAnswersNothing) {
  REQUIRE_DISPLAY();
  Chooser chooser;
  GtkWindow* window = chooser.open();
  ASSERT_NE(window, nullptr);
  gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return chooser.answer.has_value(); }, 90s));
  EXPECT_TRUE(chooser.answer->empty());
}

TEST(FileChooserSmoke, APickAnswersItsLocalPath) {
  REQUIRE_DISPLAY();
  test_support::TempDir dir;
  const std::filesystem::path csv = std::filesystem::canonical(dir.path()) / "granola.csv";
  test_support::write_text(csv, "document_id\n");
  Chooser chooser;
  GtkWindow* window = chooser.open();
  ASSERT_NE(window, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(window);
  gtk_file_chooser_select_filename(fc, csv.c_str());
  // The dialog selects once it has read the folder.
  ASSERT_TRUE(pump_until(
      [&] {
        char* selected = gtk_file_chooser_get_filename(fc);
        const bool done = selected != nullptr && csv == selected;
        g_free(selected);
        return done;
      },
      90s));
  gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] { return chooser.answer.has_value(); }, 90s));
  ASSERT_EQ(chooser.answer->size(), 1u);
  EXPECT_EQ((*chooser.answer)[0].path, csv);
  EXPECT_EQ((*chooser.answer)[0].address, "file://" + csv.string());
}

}  // namespace
}  // namespace orvane::desktop_shell
