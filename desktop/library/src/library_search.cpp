// The library's search field: one search over the authorized corpus, its hits as the
// search gives them. A damaged settings file does not stop a search: it reads as defaults.
#include "orvane/config/config.hpp"
#include "orvane/desktop_library/meeting_library.hpp"
#include "orvane/search/modes.hpp"

namespace orvane::desktop_library::commands {

std::expected<std::vector<search::SearchHit>, SearchError> search_worker(std::string_view query,
                                                                        const desktop_state::Settings& settings) {
  const config::Config config = settings.load();
  auto hits = search::search_with_mode(query, config, search::SearchFilters{}, search::SearchMode::Auto);
  return hits;
}

}  // namespace orvane::desktop_library::commands
