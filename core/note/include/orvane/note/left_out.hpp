// The one warning every reader gives for a note it leaves out because its front matter
// does not read: the note's path, the fault, and the two ways out (repair it, or the
// command that removes it), so no reader drops what the user wrote without a word.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvane::note::markdown {

void warn_left_out(const std::filesystem::path& path, std::string_view why);

}  // namespace orvane::note::markdown
