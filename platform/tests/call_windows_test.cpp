// Call applications' windows over AT-SPI, against a real GTK 3 program that calls
// itself "zoom", on a private accessibility bus.
#include "orvane/platform/call_windows.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "orvane/test_support/atspi_desktop.hpp"

namespace orvane::platform {
namespace call_windows_test {

TEST(CallAppIdentifier, MapsTheNamesApplicationsGiveThemselves) {
  const struct {
    std::string_view name;
    std::optional<std::string> identifier;
  } cases[] = {
      {"zoom", "us.zoom.xos"},
      {"Zoom Workplace", "us.zoom.xos"},
      {"teams-for-linux", "com.microsoft.teams"},
      {"Microsoft Teams", "com.microsoft.teams"},
      {"Google Chrome", "com.google.chrome"},
      {"Chromium", "org.chromium.chromium"},
      {" Firefox ", "org.mozilla.firefox"},
      {"Microsoft Edge", "com.microsoft.edgemac"},
      {"Brave Browser", "com.brave.browser"},
      {"gedit", std::nullopt},
      {"zoomer", std::nullopt},  // whole names only
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(call_app_identifier(c.name), c.identifier) << c.name;
}

TEST(CallWindowsWithoutBus, IsNotTrustedAndListsNothing) {
  Accessibility& ax = system_accessibility();
  EXPECT_FALSE(ax.is_trusted());
  EXPECT_TRUE(ax.running_applications().empty());
  EXPECT_FALSE(ax.application_element(12345));
  EXPECT_FALSE(ax.string_attribute(AxElement{1}, "AXTitle"));
}

bool becomes(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class CallWindows : public ::testing::Test {
 protected:
  Accessibility& ax = system_accessibility();

  // The fixture's application element, once the registry lists it.
  AxElement app() {
    std::optional<AxElement> found;
    EXPECT_TRUE(becomes([&] {
      for (const RunningApp& listed : ax.running_applications()) {
        if (listed.pid == call_app.pid() && listed.bundle_id == "us.zoom.xos")
          found = ax.application_element(listed.pid);
      }
      return found.has_value();
    }));
    if (!found) throw std::runtime_error("the fixture is not listed");
    ax.set_messaging_timeout(*found, 0.1);
    return *found;
  }

  std::vector<AxElement> list(AxElement of, std::string_view name) {
    auto listed = ax.element_list_attribute(of, name);
    if (!listed) throw std::runtime_error("no list " + std::string(name));
    return *listed;
  }

  // The first element in pre-order under `of` whose `name` attribute is `value`.
  std::optional<AxElement> find(AxElement of, std::string_view name, std::string_view value) {
    if (ax.string_attribute(of, name) == value) return of;
    for (const AxElement child : list(of, "AXChildren")) {
      if (auto found = find(child, name, value)) return found;
    }
    return std::nullopt;
  }

  orvane::test_support::AtspiDesktop desktop;
  orvane::test_support::TextApp call_app{CALL_WINDOW_APP};
};

TEST_F(CallWindows, ReadsTheMeetingWindowByTheAttributeNamesOfTheReaders) {
  ASSERT_TRUE(ax.is_trusted());
  const AxElement application = app();
  const std::vector<AxElement> windows = list(application, "AXWindows");
  ASSERT_EQ(windows.size(), 1u);
  const AxElement window = windows[0];
  EXPECT_EQ(ax.string_attribute(window, "AXTitle"), "Zoom Meeting");
  EXPECT_EQ(ax.string_attribute(window, "AXRole"), "frame");

  call_app.must("tile 0 participant-tile active-speaker");
  call_app.must("describe 1 Bea Nunes, muted");
  const auto speaking = find(window, "AXIdentifier", "participant-tile active-speaker");
  ASSERT_TRUE(speaking);
  const std::vector<AxElement> inside = list(*speaking, "AXChildren");
  ASSERT_EQ(inside.size(), 1u);
  const auto other = find(window, "AXDescription", "Bea Nunes, muted");
  ASSERT_TRUE(other);
  EXPECT_EQ(ax.string_attribute(*other, "AXIdentifier"), "participant-tile");

  // Attributes without an AT-SPI counterpart, and unknown ones, answer none.
  const struct {
    AxElement element;
    std::string_view name;
    std::optional<std::string> text;
  } cases[] = {
      {inside[0], "AXTitle", "Zod Ruiz (Host)"},
      {inside[0], "AXRole", "label"},
      {inside[0], "AXValue", std::nullopt},
      {inside[0], "AXSubrole", std::nullopt},
      {*speaking, "AXTitle", ""},
      {*speaking, "AXRole", "filler"},
      {window, "AXManualAccessibility", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ax.string_attribute(c.element, c.name), c.text) << c.name;
  EXPECT_FALSE(ax.string_list_attribute(*speaking, "AXDOMClassList"));  // GTK gives no class attribute
  EXPECT_FALSE(ax.element_list_attribute(*speaking, "AXRows"));
  EXPECT_EQ(list(inside[0], "AXChildren").size(), 0u);
}

TEST_F(CallWindows, AClosedWindowIsNoLongerListedAndOurOwnProcessIsRefused) {
  const AxElement application = app();
  ASSERT_EQ(list(application, "AXWindows").size(), 1u);
  call_app.must("close");
  EXPECT_TRUE(becomes([&] { return list(application, "AXWindows").empty(); }));
  EXPECT_FALSE(ax.application_element(::getpid()));
}

TEST_F(CallWindows, HandlesLapseWhenTheApplicationsAreListedAgain) {
  const AxElement application = app();
  ASSERT_TRUE(ax.element_list_attribute(application, "AXWindows"));
  ax.running_applications();
  EXPECT_FALSE(ax.element_list_attribute(application, "AXWindows"));
}

TEST_F(CallWindows, IsNotTrustedWhenAssistiveTechnologiesAreOff) {
  ASSERT_TRUE(ax.is_trusted());
  desktop.disable();
  EXPECT_FALSE(ax.is_trusted());
  EXPECT_TRUE(ax.running_applications().empty());
}

}  // namespace call_windows_test
}  // namespace orvane::platform
