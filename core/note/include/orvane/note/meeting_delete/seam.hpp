// The deletion's hook points between its durable steps, public so that every caller's
// tests (`pellum delete` among them) can stop the process exactly there and prove
// that the next deletion recovers. The points: "write_journal.before_rename" and
// "write_journal.after_rename" (each journal write, the first and the commit),
// "journal.written", "retire.moved.<i>", "finish.retired", "finish.removed.<i>",
// "roll_back.restored.<i>", "roll_back.done" and "resume.rolled_back".
#pragma once

#include "orvane/base/util/seam.hpp"

namespace orvane::note::meeting_delete {

struct DeleteSeamTag;
using seam = base::util::Seam<DeleteSeamTag>;

}  // namespace orvane::note::meeting_delete
