#include "transmit/livecrop.h"

#include <mutex>
#include <optional>

#include "common/numparse.h"

namespace orvane::transmit {

struct LiveCrop::Pending {
  Pending() = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    if (crop != nullptr) gst_object_unref(crop);
  }
  std::mutex mu;
  std::optional<eptz::Margins> next;
  GstElement* crop = nullptr;  // referenced: the probe may still run after the owner is gone
};

namespace {

GstPadProbeReturn applyPending(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto& p = **static_cast<std::shared_ptr<LiveCrop::Pending>*>(data);
  std::optional<eptz::Margins> m;
  {
    std::lock_guard<std::mutex> lock(p.mu);
    m.swap(p.next);
  }
  if (m) {
    // One call for the four sides: the element never sees half a window.
    g_object_set(G_OBJECT(p.crop), "left", num::clampTo<gint>(m->l), "top", num::clampTo<gint>(m->t), "right",
                 num::clampTo<gint>(m->r), "bottom", num::clampTo<gint>(m->b), nullptr);
  }
  return GST_PAD_PROBE_OK;
}

void dropShared(gpointer data) { delete static_cast<std::shared_ptr<LiveCrop::Pending>*>(data); }

}  // namespace

LiveCrop::LiveCrop(GstElement* crop) {
  if (crop == nullptr) return;
  pad_ = gst_element_get_static_pad(crop, "sink");
  if (pad_ == nullptr) return;
  pending_ = std::make_shared<Pending>();
  pending_->crop = GST_ELEMENT(gst_object_ref(crop));
  // The probe holds its own share; the element's reference goes with the last share.
  auto* share = new std::shared_ptr<Pending>(pending_);
  probe_ = gst_pad_add_probe(pad_, GST_PAD_PROBE_TYPE_BUFFER, applyPending, share, dropShared);
}

LiveCrop::~LiveCrop() {
  if (probe_ != 0) gst_pad_remove_probe(pad_, probe_);
  if (pad_ != nullptr) gst_object_unref(pad_);
}

void LiveCrop::set(const eptz::Margins& m) {
  if (!pending_) return;
  std::lock_guard<std::mutex> lock(pending_->mu);
  pending_->next = m;
}

}  // namespace orvane::transmit
