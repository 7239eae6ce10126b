// Follow-up reminders written as tasks of a calendar file in a temporary calendars
// folder, and read back with libical as a calendar program would.
#include "orvane/post_meeting/reminders.hpp"

#include <gtest/gtest.h>
#include <libical/ical.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "orvane/base/util/file_lock.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "reminders_seam.hpp"

namespace orvane::post_meeting {
namespace reminders_test {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Task {
  std::string uid, summary, description, url, due, status;
  bool operator==(const Task&) const = default;
};

std::string text_of(icalcomponent* c, icalproperty_kind kind) {
  icalproperty* p = icalcomponent_get_first_property(c, kind);
  return p != nullptr ? icalproperty_get_value_as_string(p) : "";
}

// The file's tasks as libical reads them; fails the test when it is not a calendar.
std::vector<Task> tasks_in(const fs::path& path, std::string* calendar_name = nullptr) {
  icalcomponent* calendar = icalparser_parse_string(contents(path).c_str());
  EXPECT_NE(calendar, nullptr);
  if (calendar == nullptr) return {};
  EXPECT_EQ(icalcomponent_isa(calendar), ICAL_VCALENDAR_COMPONENT);
  EXPECT_EQ(icalcomponent_get_first_property(calendar, ICAL_XLICERROR_PROPERTY), nullptr);
  if (calendar_name != nullptr) {
    for (icalproperty* p = icalcomponent_get_first_property(calendar, ICAL_X_PROPERTY); p != nullptr;
         p = icalcomponent_get_next_property(calendar, ICAL_X_PROPERTY)) {
      if (std::string_view(icalproperty_get_x_name(p)) == "X-WR-CALNAME") *calendar_name = icalproperty_get_x(p);
    }
  }
  std::vector<Task> out;
  for (icalcomponent* todo = icalcomponent_get_first_component(calendar, ICAL_VTODO_COMPONENT); todo != nullptr;
       todo = icalcomponent_get_next_component(calendar, ICAL_VTODO_COMPONENT)) {
    out.push_back({icalcomponent_get_uid(todo), icalcomponent_get_summary(todo),
                   icalcomponent_get_description(todo) ? icalcomponent_get_description(todo) : "",
                   text_of(todo, ICAL_URL_PROPERTY), text_of(todo, ICAL_DUE_PROPERTY), text_of(todo, ICAL_STATUS_PROPERTY)});
    icalproperty* stamp = icalcomponent_get_first_property(todo, ICAL_DTSTAMP_PROPERTY);
    EXPECT_NE(stamp, nullptr);
  }
  icalcomponent_free(calendar);
  return out;
}

struct Reminders : test_support::DataDirTest {
  fs::path folder = data_ / "calendars";
  fs::path file = folder / "pellum-reminders.ics";
  std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::March / 5 / 2025} + std::chrono::hours(9);

  std::size_t add(std::vector<Reminder> reminders) {
    auto added = add_reminder_tasks(folder, reminders, now);
    if (!added) throw std::runtime_error(added.error().text);
    return *added;
  }
  std::vector<fs::path> set_aside() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().starts_with("pellum-reminders.ics.broken-")) out.push_back(entry.path());
    return out;
  }
};

const Reminder deck{"Send the deck, slides; notes · due 2025-03-14", "Zod, from Launch review at 0:10 · pellum://meeting/m-1",
                    "2025-03-14", "pellum://meeting/m-1"};
const Reminder venue{"Book the venue · due Friday", "from Launch review at 0:12 · pellum://meeting/m-1", "Friday",
                     "pellum://meeting/m-1"};

TEST_F(Reminders, ANewFileInAnOwnerOnlyFolderHoldsOneTaskPerReminder) {
  ASSERT_EQ(add({deck, venue}), 2u);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string name;
  const auto tasks = tasks_in(file, &name);
  EXPECT_EQ(name, "Pellum reminders");
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].summary, deck.title);  // the comma and semicolon survive the file's escapes
  EXPECT_EQ(tasks[0].description, deck.notes);
  EXPECT_EQ(tasks[0].url, "pellum://meeting/m-1");
  EXPECT_EQ(tasks[0].due, "20250314");
  EXPECT_EQ(tasks[0].status, "NEEDS-ACTION");
  // A due day that is no date stays in the title only.
  EXPECT_EQ(tasks[1].summary, venue.title);
  EXPECT_EQ(tasks[1].due, "");
  EXPECT_NE(tasks[0].uid, tasks[1].uid);
  EXPECT_NE(contents(file).find("DTSTAMP:20250305T090000Z"), std::string::npos) << contents(file);
}

TEST_F(Reminders, ALaterReminderIsAddedAndWhatOthersWroteStaysByteForByte) {
  // A calendar program's file: its own lines, a task it ticked off, an event, and line
  // feeds without carriage returns.
  const std::string head =
      "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Other//EN\nX-WR-CALNAME:Pellum reminders\n"
      "BEGIN:VTODO\nUID:done-1\nDTSTAMP:20250301T080000Z\nSUMMARY:Ticked off\nSTATUS:COMPLETED\nEND:VTODO\n"
      "BEGIN:VEVENT\nUID:ev-1\nDTSTAMP:20250301T080000Z\nDTSTART:20250310T090000Z\nSUMMARY:Review\nEND:VEVENT\n";
  const std::string tail = "END:VCALENDAR\n\n";
  fs::create_directories(folder);
  test_support::write_text(file, head + tail);
  ASSERT_EQ(add({deck}), 1u);
  ASSERT_EQ(add({venue}), 1u);
  const std::string after = contents(file);
  EXPECT_TRUE(after.starts_with(head)) << after;
  EXPECT_TRUE(after.ends_with(tail)) << after;
  EXPECT_EQ(after.find('\r'), std::string::npos) << "the file keeps its line ends";
  const auto tasks = tasks_in(file);
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[0].uid, "done-1");
  EXPECT_EQ(tasks[1].summary, deck.title);
  EXPECT_EQ(tasks[2].summary, venue.title);
  EXPECT_TRUE(set_aside().empty());
}

TEST_F(Reminders, AFileThatDoesNotParseIsSetAsideAndNeverWrittenOver) {
  const std::string cases[] = {
      "just some notes\n",
      // Cut short: its calendar never ends.
      "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VTODO\nUID:a\nSUMMARY:Half\n",
      // A line libical cannot read.
      "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VTODO\nUID:a\nDTSTAMP:not-a-time\nEND:VTODO\nEND:VCALENDAR\n",
      // Something after the calendar's end.
      "BEGIN:VCALENDAR\nVERSION:2.0\nEND:VCALENDAR\nBEGIN:VTODO\nUID:b\nEND:VTODO\n",
  };
  for (const std::string& broken : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    test_support::write_text(file, broken);
    ASSERT_EQ(add({deck}), 1u) << broken;
    const auto kept = set_aside();
    ASSERT_EQ(kept.size(), 1u) << broken;
    EXPECT_EQ(contents(kept.front()), broken);
    const auto tasks = tasks_in(file);
    ASSERT_EQ(tasks.size(), 1u) << broken;
    EXPECT_EQ(tasks[0].summary, deck.title);
  }
}

// Writers of the file take turns: while another holds the turn, an addition waits for it
// and, past its wait, says so and leaves the file as it was.
TEST_F(Reminders, AnAdditionWaitsForTheTurnAnotherWriterHolds) {
  ASSERT_EQ(add({deck}), 1u);
  const std::string before = contents(file);
  {
    auto held = base::util::FileLock::take(fs::path(file).concat(".lock"), std::nullopt);
    ASSERT_TRUE(held) << held.error().text();
    const Reminder later[] = {venue};
    const auto added = add_reminder_tasks(folder, later, now);
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error().text.starts_with("Could not take the turn to write " + file.string())) << added.error().text;
    EXPECT_EQ(contents(file), before);
  }
  ASSERT_EQ(add({venue}), 1u);
  EXPECT_EQ(tasks_in(file).size(), 2u);
}

// A calendar program saves the file after the addition read it and before the new file
// takes its place, by a new file renamed over it or by writing it in place: its save is
// kept and the addition is planned again over it. One that saves before every attempt
// keeps its save, and the addition says it could not write.
TEST_F(Reminders, ACalendarProgramsSaveWhileATaskIsAddedIsKept) {
  const std::string calendar = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Other//EN\nEND:VCALENDAR\n";
  const std::string saved =
      "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Other//EN\n"
      "BEGIN:VTODO\nUID:theirs\nDTSTAMP:20250301T080000Z\nSUMMARY:Their edit\nEND:VTODO\nEND:VCALENDAR\n";
  struct Case {
    const char* how;
    bool in_place;
    int saves;  // before how many attempts
  };
  for (const Case c : {Case{"renamed over", false, 1}, Case{"in place", true, 1}, Case{"every time", false, 3}}) {
    SCOPED_TRACE(c.how);
    fs::remove_all(folder);
    fs::create_directories(folder);
    test_support::write_text(file, calendar);
    int reached = 0;
    seam::ScopedHook hook([&](std::string_view point) {
      if (point != "reminders.staged" || reached++ >= c.saves) return;
      if (c.in_place)
        test_support::write_text(file, saved);
      else
        test_support::replace_text(file, saved + std::string(reached, '\n'));
    });
    const Reminder only[] = {deck};
    const auto added = add_reminder_tasks(folder, only, now);
    const auto tasks = tasks_in(file);
    ASSERT_FALSE(tasks.empty());
    EXPECT_EQ(tasks[0].uid, "theirs");
    if (c.saves < 3) {
      ASSERT_TRUE(added) << added.error().text;
      ASSERT_EQ(tasks.size(), 2u);
      EXPECT_EQ(tasks[1].summary, deck.title);
    } else {
      ASSERT_FALSE(added);
      EXPECT_EQ(added.error().text, "Could not write " + file.string() + ": the file changed while it was being written");
      EXPECT_EQ(tasks.size(), 1u);
    }
  }
}

TEST_F(Reminders, AFolderThatCannotBeMadeIsSaidAndNothingIsWritten) {
  fs::create_directories(data_);
  test_support::write_text(folder, "a file where the folder would be");
  const Reminder only[] = {deck};
  const auto added = add_reminder_tasks(folder, only, now);
  ASSERT_FALSE(added);
  EXPECT_NE(added.error().text.find("Could not make the calendars folder"), std::string::npos) << added.error().text;
  EXPECT_EQ(contents(folder), "a file where the folder would be");
}

}  // namespace reminders_test
}  // namespace orvane::post_meeting
