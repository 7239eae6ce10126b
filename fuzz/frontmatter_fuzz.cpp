// A note's front matter over outside text: the block split from the note, read through
// libyaml as the whole record and as the lookup's narrow reading. A record that was
// read writes a block that reads again, and writing that reading gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_home.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/yaml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace md = orvane::note::markdown;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A whole note, or a block on its own (as the seeds from the readers' tests are).
  const auto split = md::split_frontmatter(text);
  const std::string_view block = split.body.data() == text.data() ? text : split.frontmatter;
  (void)md::read_metadata(block);
  if (auto tree = md::yaml::parse(block)) (void)md::yaml::emit(*tree);
  auto fm = md::read_frontmatter(block);
  if (!fm) {
    (void)fm.error().text();
    return 0;
  }
  (void)fm->normalized_attendees();
  auto written = md::write_frontmatter(*fm);
  if (!written) return 0;
  auto again = md::read_frontmatter(*written);
  if (!again) std::abort();
  auto rewritten = md::write_frontmatter(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
