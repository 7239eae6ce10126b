// The pipeline's steps wait out a busy note lock as every writer of a note does.
#pragma once

#include "orvane/note/busy_lock.hpp"
#include "patient_rewrite.hpp"

namespace orvane::pipeline {

using note::retry_while_busy;

}  // namespace orvane::pipeline
