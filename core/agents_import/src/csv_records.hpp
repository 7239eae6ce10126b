// The records of a CSV text as exports write them, read by libcsv in strict mode:
// comma-separated, double quotes with doubled quotes inside, quoted line breaks kept,
// records ending at LF, CR or CR LF, empty lines skipped and no field trimmed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::agents_import::csv {

struct Record {
  std::vector<std::string> fields;
  // Why the record could not be read; its fields are then incomplete.
  std::optional<std::string> error;
};

// Calls `each` with every record in order until it answers false. A record libcsv
// refuses is reported with its error, and reading goes on at the next line, so one bad
// record never hides the records after it.
void for_each_record(std::string_view text, const std::function<bool(Record&)>& each);

}  // namespace orvane::agents_import::csv
