#pragma once
// The elements a GStreamer iterator yields (gst_bin_iterate_*), each with a reference of its
// own; a resync (the bin changed meanwhile) starts the list again. Any thread; a few lookups
// while a pipeline is built or torn down, never per buffer.
#include <gst/gst.h>

#include <vector>

#include "common/gst_ptr.h"

namespace orvane {

// Takes `it` and frees it.
std::vector<ElementPtr> takeElements(GstIterator* it);

}  // namespace orvane
