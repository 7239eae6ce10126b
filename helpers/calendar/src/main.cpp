// pellum-calsnap: the calendar helper. Prints the access state of the calendars folder,
// its calendars, or the events of a time window as JSON lines, or watches the folder
// and says "changed" after each burst of changes. Keeps no state and writes no files.
// --help and --version answer; a switch it does not know is refused with status 64.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ics_store.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/config/config.hpp"
#include "query.hpp"
#include "watch.hpp"

namespace {

using namespace orvane;

// The addresses that are the user's; a settings file that does not load names nobody
// (the lenient load would set the file aside, and this helper writes nothing).
std::vector<std::string> user_emails() {
  const auto settings = config::Config::load_strict_from(base::config_path());
  if (!settings) return {};
  std::vector<std::string> emails;
  if (settings->identity.email) emails.push_back(*settings->identity.email);
  for (const auto& email : settings->identity.emails) emails.push_back(email);
  return emails;
}

calsnap::Instant clock_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = calsnap::ReadBudget::Clock::now();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto folder = calsnap::calendars_folder();
  int status = 0;
  switch (calsnap::select_mode(arguments)) {
    case calsnap::Mode::Help:
      std::fputs(calsnap::usage_text.data(), stdout);
      break;
    case calsnap::Mode::Version:
      std::fputs("pellum-calsnap " CALSNAP_VERSION "\n", stdout);
      break;
    case calsnap::Mode::Refused:
      std::fprintf(stderr, "calsnap: unknown option %s\n%.*s", std::string(*calsnap::unknown_switch(arguments)).c_str(),
                   static_cast<int>(calsnap::usage_text.find('\n') + 1), calsnap::usage_text.data());
      return calsnap::usage_status;
    case calsnap::Mode::Status:
      status = calsnap::run_status(calsnap::IcsCalendarStore(folder, {}), stdout);
      break;
    case calsnap::Mode::Watch:
      status = calsnap::run_watch(calsnap::IcsCalendarStore(folder, {}), folder, 0, stdout, stderr);
      break;
    case calsnap::Mode::Query: {
      calsnap::IcsCalendarStore store(folder, user_emails());
      store.set_deadline(started + calsnap::answer_within);
      status = calsnap::run_query(store, calsnap::parse_arguments(arguments), clock_now(), stdout, stderr);
      break;
    }
  }
  if (std::fflush(stdout) != 0) return status == 0 ? 1 : status;
  return status;
}
