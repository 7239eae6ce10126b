// One attendee entry often names several people ("Zod and Juan", "Dana & Lee",
// "Kim; Pat"). The splitter gives one text per person before people are compared; it
// changes no letter and removes only white space, separators and the word "and".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::note::person_identity {

// Never empty: an entry with no name in it gives itself, trimmed (possibly empty).
std::vector<std::string> split_person_list(std::string_view entry);

}  // namespace orvane::note::person_identity
