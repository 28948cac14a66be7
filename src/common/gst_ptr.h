/*
 * Pairs each object kind with the call that releases it and names a unique_ptr alias for each
 * kind. A handle takes over exactly one reference, so it must be given a reference the caller
 * owns, such as a returned or duplicated one, never a borrowed one.
 */
#pragma once
// Owning handles for GStreamer and GLib objects: one owner, unref on destruction.
#include <gst/gst.h>

#include <memory>

namespace orvane {

struct GstObjectUnref {
  void operator()(void* p) const {
    if (p) gst_object_unref(p);
  }
};
struct GObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
struct GstStructureFree {
  void operator()(GstStructure* s) const {
    if (s) gst_structure_free(s);
  }
};
struct GstMessageUnref {
  void operator()(GstMessage* m) const {
    if (m) gst_message_unref(m);
  }
};
struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
// No null check here, since g_free does nothing with a null pointer.
struct GFree {
  void operator()(void* p) const { g_free(p); }
};

using ElementPtr = std::unique_ptr<GstElement, GstObjectUnref>;
using PadPtr = std::unique_ptr<GstPad, GstObjectUnref>;
using BusPtr = std::unique_ptr<GstBus, GstObjectUnref>;
using StructurePtr = std::unique_ptr<GstStructure, GstStructureFree>;
using MessagePtr = std::unique_ptr<GstMessage, GstMessageUnref>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;

}  // namespace orvane
