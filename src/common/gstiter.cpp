/*
 * Drains a GStreamer iterator into owned element handles, starting over after a resync, then frees
 * it.
 */
#include "common/gstiter.h"

namespace orvane {

std::vector<ElementPtr> takeElements(GstIterator* it) {
  std::vector<ElementPtr> out;
  GValue item = G_VALUE_INIT;
  bool more = it != nullptr;
  while (more) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK:
        // g_value_dup_object adds the reference the handle owns; the reset drops the value's own
        // reference.
        out.emplace_back(GST_ELEMENT(g_value_dup_object(&item)));
        g_value_reset(&item);
        break;
      case GST_ITERATOR_RESYNC:
        out.clear();
        gst_iterator_resync(it);
        break;
      default:
        more = false;
        break;
    }
  }
  g_value_unset(&item);
  if (it) gst_iterator_free(it);
  return out;
}

}  // namespace orvane
