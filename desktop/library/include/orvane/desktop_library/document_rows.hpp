// The document pane's rows over the meetings folder the settings name, read afresh at
// every call: cmd_get_text_file_access, cmd_get_text_file_review, cmd_read_text_file,
// cmd_write_text_file, cmd_restore_text_file_snapshot, cmd_list_documents,
// cmd_promote_text_file_to_artifact, cmd_create_artifact_from_meeting.
#pragma once

#include <memory>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_library {

void bind_document_rows(desktop_dispatch::Rows& rows, std::shared_ptr<const desktop_state::Settings> settings);

}  // namespace orvane::desktop_library
