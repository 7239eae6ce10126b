#include "orvane/jobs_worker/context_store.hpp"

#include "orvane/capture/screen.hpp"
#include "orvane/graph/context_marks.hpp"
#include "orvane/graph/screen_context_cleanup.hpp"
#include "orvane/jobs/enqueue.hpp"
#include "context_marked.hpp"

namespace orvane::jobs_worker {

namespace {

namespace context = graph::context_store;

}  // namespace

void register_context_store() {
  capture::screen::context_store() = capture::screen::store_backed_context_store();
  // The session ends when its recording did.
  jobs::mark_capture_session_processing() = [](const jobs::ProcessingJob& job, const std::string& audio) {
    return marked(context::mark_capture_session_processing(*job.context_session_id, job.id, audio,
                                                           job.recording_finished_at));
  };
  jobs::relink_screen_context_directory() = [](const std::string& session, const std::filesystem::path& dir) {
    return marked(context::relink_screen_context_directory(session, dir));
  };
}

}  // namespace orvane::jobs_worker
