// `pellum template list|show|validate`: the installed summary templates, one printed as
// it stands, and a check of a template file before it is used. Nothing is written.
#pragma once

#include <string>
#include <vector>

#include "app/error.hpp"
#include "orvane/notes/templates.hpp"

namespace orvane::cli_tree {

struct Template;
}  // namespace orvane::cli_tree

namespace orvane::cli_app {

// The `list` table: a header and one row per entry, the slug column as wide as the
// longest slug but at least 8.
std::string template_table(const std::vector<::orvane::notes::templates::TemplateListEntry>& entries);

CliResult<> cmd_template(const cli_tree::Template& command);

}  // namespace orvane::cli_app
