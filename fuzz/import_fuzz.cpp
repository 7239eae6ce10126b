// The importers' readers over an outside file: the first line of the input names the
// file (its stem), the rest is its text. The date and time readers run on every place
// of the name and on the text's first lines; the text archive and the Granola export
// importers then read the file in a dry run, and every note name they would write is a
// plain file name that starts with a date.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_home.hpp"
#include "orvane/agents/import_granola.hpp"
#include "orvane/agents/import_text.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/note/date_inference.hpp"
#include "orvane/note/frontmatter.hpp"

namespace {

namespace fs = std::filesystem;
namespace md = orvane::note::markdown;
namespace importers = orvane::agents::importers;

bool digit(char c) { return c >= '0' && c <= '9'; }

// "YYYY-MM-DDTHH:MM:SS", the form every date reader gives.
void check_date(const std::optional<std::string>& date) {
  if (!date) return;
  const std::string& d = *date;
  if (d.size() != 19 || d[4] != '-' || d[7] != '-' || d[10] != 'T' || d[13] != ':' || d[16] != ':') std::abort();
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
    if (!digit(d[i])) std::abort();
}

void check_name(const importers::ImportStep& step) {
  const std::string& name = step.note;
  if (name.empty()) return;
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos || !name.ends_with(".md"))
    std::abort();
  if (name.size() < 10 || name[4] != '-' || name[7] != '-') std::abort();
}

void date_readers(std::string_view stem, std::string_view text) {
  for (std::size_t at = 0; at <= stem.size(); ++at) {
    check_date(md::dashed_date_at(stem, at));
    check_date(md::compact_date_at(stem, at));
    (void)md::parse_time_of_day(stem.substr(at));
  }
  for (std::size_t start = 0; start < stem.size(); start += 3)
    for (std::size_t end = start; end <= stem.size(); end += 5) (void)md::time_beside_date(stem, start, end);
  std::size_t lines = 0;
  for (std::string_view line : orvane::base::text::lines(text)) {
    if (++lines > 10) break;
    check_date(md::parse_date_text(line));
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
      check_date(md::parse_date_text(line.substr(colon + 1)));
      (void)md::parse_attendees_raw(line.substr(colon + 1));
    }
  }
  (void)importers::granola_section(text, "## Transcript");
  (void)importers::granola_section(text, "## Your Notes");
}

fs::path write_source(const char* folder, const std::string& name, std::string_view text) {
  const fs::path dir = orvane::fuzz::Home::get().fresh(folder);
  std::ofstream(dir / name, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = input.find('\n');
  const std::string_view stem = input.substr(0, std::min(lf, std::size_t{200}));
  const std::string_view text = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);
  date_readers(stem, text);

  // A file name the file system takes: no slash or NUL, not hidden, not empty.
  std::string name(stem);
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  if (name.empty() || name.front() == '.') name = "n" + name;
  name += ".md";

  const fs::path output = orvane::fuzz::Home::get().path() / "meetings";
  const importers::ImportObserver observe = check_name;
  (void)importers::import_text_archive(write_source("archive", name, text), true, output, observe);
  (void)importers::import_granola(write_source("granola", name, text), true, output, observe);
  return 0;
}
