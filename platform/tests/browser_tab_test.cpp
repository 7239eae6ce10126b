// The front browser tab read over AT-SPI from a GTK program that looks like a browser,
// on a private display and accessibility bus.
#include "orvane/platform/browser_tab.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::platform::browser_tab {

void PrintTo(const FrontTab& tab, std::ostream* out) {
  *out << "{" << tab.browser << ", " << tab.url << ", " << tab.title << "}";
}

namespace browser_tab_test {

using test_support::TextApp;

class BrowserDesktop : public ::testing::Test {
 protected:
  FrontTab read() {
    auto tab = front_tab();
    if (!tab) throw std::runtime_error("refused: " + tab.error().text());
    if (!*tab) throw std::runtime_error("no browser in front");
    return **tab;
  }

  test_support::AtspiDesktop desktop;
  TextApp browser{BROWSER_WINDOW_APP};
};

TEST_F(BrowserDesktop, ReadsTheFrontWindowsAddressBarAndNeverAFieldOfItsPage) {
  // The page's own field, met first in the window, holds another room's address.
  browser.must("address 1 https://meet.google.com/abc-defg-hij");
  browser.must("title 1 Standup - Google Meet - Chromium");
  browser.must("front 1");
  EXPECT_EQ(read(), (FrontTab{"Chromium", "https://meet.google.com/abc-defg-hij", "Standup - Google Meet"}));

  browser.must("front 2");
  EXPECT_EQ(read(), (FrontTab{"Chromium", "https://mail.example.org/inbox", "Inbox"}));

  // Back in the first window, whose bar now shows another address.
  browser.must("address 1 https://teams.microsoft.com/l/meetup-join/19%3ameeting_x");
  browser.must("front 1");
  EXPECT_EQ(read().url, "https://teams.microsoft.com/l/meetup-join/19%3ameeting_x");
}

TEST_F(BrowserDesktop, TakesTheBarsTextAsAnAddressOnlyWhenItIsOne) {
  browser.must("front 1");
  const std::string long_address = "https://example.org/" + std::string(address_character_limit, 'a');
  const struct {
    std::string bar;
    std::string url;
  } cases[] = {
      {"https://meet.google.com/abc-defg-hij", "https://meet.google.com/abc-defg-hij"},
      // Browsers show an address without its scheme.
      {"meet.google.com/abc-defg-hij", "https://meet.google.com/abc-defg-hij"},
      {"  zoom.us/j/123456789?pwd=x  ", "https://zoom.us/j/123456789?pwd=x"},
      // A search being typed, a bare word, an empty bar, a text past the limit.
      {"meet google com standup", ""},
      {"standup", ""},
      {"-", ""},
      {long_address, ""},
  };
  for (const auto& c : cases) {
    browser.must("address 1 " + c.bar);
    EXPECT_EQ(read().url, c.url) << c.bar.substr(0, 60);
  }
}

TEST_F(BrowserDesktop, AnotherApplicationInFrontIsNoBrowser) {
  TextApp editor{ATSPI_TEXT_APP};
  editor.must("focus entry");
  const auto tab = front_tab();
  ASSERT_TRUE(tab) << tab.error().text();
  EXPECT_FALSE(*tab);
  browser.must("front 1");
  EXPECT_EQ(read().browser, "Chromium");
}

// The reading waits for no browser: about a second at most, where a browser that hangs
// for eight would hold a reading without its limits for the whole eight (or the bus's
// own 25 s). Under 5 s leaves room for a busy machine.
TEST_F(BrowserDesktop, ABrowserThatStopsAnsweringGivesNoAddressUntilItAnswersAgain) {
  browser.must("address 1 meet.google.com/abc-defg-hij");
  browser.must("front 1");
  ASSERT_EQ(read().url, "https://meet.google.com/abc-defg-hij");
  browser.must("hang 8000");
  const auto asked = std::chrono::steady_clock::now();
  const FrontTab busy = read();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  EXPECT_EQ(busy.browser, "Chromium");
  EXPECT_EQ(busy.url, "");
  browser.must("front 1");  // answered once it answers again
  EXPECT_EQ(read().url, "https://meet.google.com/abc-defg-hij");
}

// Each limit holds alone: with the other one out of reach, a browser that hangs for
// eight seconds still ends the reading within a few of its messages, or within its one
// second.
TEST_F(BrowserDesktop, EachLimitAloneEndsTheReadingOfABrowserThatStopsAnswering) {
  using std::chrono::seconds;
  const struct {
    const char* limit;
    ReadingLimits limits;
  } cases[] = {
      {"each message's", {reading_limits.message, seconds(60)}},
      {"the reading's", {seconds(60), reading_limits.reading}},
  };
  browser.must("address 1 meet.google.com/abc-defg-hij");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    browser.must("front 1");
    ASSERT_EQ(read().url, "https://meet.google.com/abc-defg-hij");
    browser.must("hang 8000");
    const auto asked = std::chrono::steady_clock::now();
    const auto tab = front_tab(c.limits);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, seconds(5));
    ASSERT_TRUE(tab) << tab.error().text();
    ASSERT_TRUE(*tab);
    EXPECT_EQ((*tab)->url, "");
    browser.must("front 1");  // once it answers again
  }
}

TEST_F(BrowserDesktop, WithoutTheAccessibilityBusOrAnX11SessionTheReadingIsRefused) {
  browser.must("front 1");
  {
    const test_support::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    const auto tab = front_tab();
    ASSERT_FALSE(tab);
    EXPECT_TRUE(std::holds_alternative<PlatformError::NotX11Session>(tab.error().value));
  }
  desktop.disable();
  const auto tab = front_tab();
  ASSERT_FALSE(tab);
  EXPECT_EQ(tab.error().text(),
            "Reading the front browser tab needs the desktop's accessibility bus, which is turned off.");
}

TEST(BrowserNames, KnownWindowClassesNameTheirBrowser) {
  EXPECT_EQ(browser_name("Google-chrome"), "Google Chrome");
  EXPECT_EQ(browser_name("firefox-esr"), "Firefox");
  EXPECT_EQ(browser_name("org.mozilla.firefox"), "Firefox");
  EXPECT_EQ(browser_name("Chromium"), "Chromium");
  EXPECT_EQ(browser_name("zoom"), std::nullopt);
  EXPECT_EQ(browser_name("org.pellum.TextFixture"), std::nullopt);
}

}  // namespace browser_tab_test
}  // namespace orvane::platform::browser_tab
