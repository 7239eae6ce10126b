// The file layer's test seam: hook points between two filesystem steps.
#pragma once

#include "orvane/base/util/seam.hpp"

namespace orvane::storage::policy_fs {

struct FileLayerSeamTag;
using seam = base::util::Seam<FileLayerSeamTag>;

}  // namespace orvane::storage::policy_fs
