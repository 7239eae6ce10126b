// The file layer's test seam: hook points between two filesystem steps.
#pragma once

#include "orvane/base/util/seam.hpp"

namespace orvane::policy_fs {

struct FileLayerSeamTag;
using seam = util::Seam<FileLayerSeamTag>;

}  // namespace orvane::policy_fs
