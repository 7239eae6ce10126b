// The current revision of each remembered source, found two ways that must agree: by
// reading the path each "v2:" key names, and by walking the whole meetings folder. The
// key names one path, so authorization reads only those; the walk stays for keys the
// path cannot be recovered from (a name that was not UTF-8 is recorded lossily).
#pragma once

#include <map>
#include <set>
#include <string>

#include "orvane/config/config.hpp"

namespace orvane::knowledge_ingest {

// Key -> revision for each key whose note is live, eligible and still has that key as
// its latest "v2:" token; others are left out.
std::map<std::string, std::string> remembered_source_revisions(const config::Config& config,
                                                               const std::set<std::string>& keys);
std::map<std::string, std::string> walked_source_revisions(const config::Config& config,
                                                           const std::set<std::string>& keys);

}  // namespace orvane::knowledge_ingest
