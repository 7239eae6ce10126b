// The after-write hook that carries a finished meeting's facts about its people into the
// knowledge folder. The update reads the note again from disk itself; a failure is the
// hook's answer, and the roads warn with it and go on.
#pragma once

#include "orvane/pipeline/services.hpp"

namespace orvane::pipeline {

// Named `hooks::knowledge_update`: what the update wrote (people, facts written and
// skipped), with the summarizer's fact extractor.
AfterWriteHook knowledge_update_hook();

}  // namespace orvane::pipeline
