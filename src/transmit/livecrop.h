#pragma once
// The virtual framing's crop window, changed while the pipeline plays. videocrop reads a changed
// window as soon as it is set, possibly while its streaming thread is cropping a frame with the
// output size it negotiated for the old window: a larger left or top margin then copies rows
// past the end of the input frame. So the main thread only leaves the new window here, and a
// probe on the element's sink pad sets it in the streaming thread, before the next frame enters:
// the element renegotiates its output size before it crops that frame.
// Threads: set() from any thread; the probe runs in the element's streaming thread. The
// destructor removes the probe; the window it left, if not yet applied, is dropped with it.
#include <gst/gst.h>

#include <memory>

#include "eptz/crop.h"

namespace orvane::transmit {

class LiveCrop {
 public:
  // Installs the probe on `crop`'s sink pad (the element is referenced, not owned). Without an
  // element, or one without a sink pad, ok() is false and set() does nothing.
  explicit LiveCrop(GstElement* crop);
  ~LiveCrop();
  LiveCrop(const LiveCrop&) = delete;
  LiveCrop& operator=(const LiveCrop&) = delete;

  bool ok() const { return probe_ != 0; }
  // The window for the next frame; a later call before that frame replaces it.
  void set(const eptz::Margins& m);

  struct Pending;  // shared with the probe, which may outlive this object by one running call

 private:
  GstPad* pad_ = nullptr;
  gulong probe_ = 0;
  std::shared_ptr<Pending> pending_;
};

}  // namespace orvane::transmit
