/* Stand-in camera: a live moving test picture behind a "src" pad, in the raw or
 * JPEG form that the element linked downstream asks for. */
#include "standins.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

/* A GStreamer bin that stands in for a camera. It hands a live test picture to whatever is linked
   to its ghost "src" pad, as raw video or as JPEG depending on what that peer accepts. Going from
   NULL to READY checks that the device path exists and derives a ".freeze" and an ".error"
   control-file path from it. Going from READY to PAUSED asks the downstream peer what it accepts,
   then builds or reuses an internal videotestsrc, capsfilter and optional jpegenc chain and points
   the ghost pad at its end. A buffer probe on the test source checks the control files on every
   buffer: ".error" posts one element error, and ".freeze" drops frames while it exists. */
typedef enum {
  CHAIN_NONE = 0,
  CHAIN_RAW,
  CHAIN_JPEG,
} ChainKind;

typedef struct {
  GstBin parent;

  GstPad *srcpad; /* ghost pad, present from creation so descriptions can link it */
  gchar *device;  /* guarded by the object lock */

  /* Set before streaming starts (NULL->READY) and freed after it stopped
   * (READY->NULL), so the streaming thread reads them without a lock. */
  gchar *freeze_path;
  gchar *error_path;
  gint error_posted; /* atomic; one error per element instance */

  /* Internal chain, owned by the bin; built when the element first goes to
   * PAUSED, because only then is the downstream element certainly linked. */
  ChainKind chain;
  /* The videotestsrc, whose src pad carries the control-file probe. All three chain pointers are
     NULL whenever chain is CHAIN_NONE. */
  GstElement *source;
  GstElement *rate;    /* capsfilter holding the frame rate */
  GstElement *encoder; /* jpegenc, JPEG chain only */
} OrvaneStandinCamera;

typedef struct {
  GstBinClass parent_class;
} OrvaneStandinCameraClass;

/* PROP_0 takes the value zero, which GObject does not accept as a property id, so PROP_DEVICE
   starts at one. */
enum { PROP_0, PROP_DEVICE };

/* Serves both as the property's declared default and as the value set in instance init, so reading
   the property before setting it gives this path. */
#define DEFAULT_DEVICE "/dev/video0"

/* Also defines orvane_standin_camera_parent_class, which change_state and finalize chain up to. */
G_DEFINE_TYPE(OrvaneStandinCamera, orvane_standin_camera, GST_TYPE_BIN)

static GstStaticPadTemplate camera_src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/x-raw; image/jpeg"));

/* Raw output unless the downstream side accepts JPEG and no raw picture. */
static ChainKind chain_for_caps(const GstCaps *caps) {
  /* Caps that are NULL, ANY or empty express no preference, so the raw chain is chosen. */
  if (caps == NULL || gst_caps_is_any(caps) || gst_caps_is_empty(caps)) {
    return CHAIN_RAW;
  }
  gboolean jpeg = FALSE;
  /* A raw structure anywhere decides at once: "image/jpeg; video/x-raw" gives RAW, "image/jpeg"
     alone gives JPEG, and caps naming only other media such as video/x-h264 fall through to RAW. */
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure *s = gst_caps_get_structure(caps, i);
    if (gst_structure_has_name(s, "video/x-raw")) {
      return CHAIN_RAW;
    }
    if (gst_structure_has_name(s, "image/jpeg")) {
      jpeg = TRUE;
    }
  }
  return jpeg ? CHAIN_JPEG : CHAIN_RAW;
}

/* A camera asked for a range of rates delivers its nominal rate, the middle of
 * the range (29..31 gives 30), where the test source alone would take the bound
 * nearest to 30. Other forms are left to ordinary negotiation. */
static GstCaps *rate_caps_for(const GstCaps *caps) {
  /* The result carries at least bare video/x-raw, which limits nothing beyond the media type. The
     caller may add a format to it. */
  GstCaps *out = gst_caps_new_empty_simple("video/x-raw");
  if (caps == NULL || gst_caps_is_any(caps) || gst_caps_is_empty(caps)) {
    return out;
  }
  /* Only the first structure is looked at. A fixed rate, a list of rates or no rate leaves the
     capsfilter without a framerate field. */
  const GValue *rate = gst_structure_get_value(gst_caps_get_structure(caps, 0), "framerate");
  if (rate == NULL || !GST_VALUE_HOLDS_FRACTION_RANGE(rate)) {
    return out;
  }
  const GValue *lo = gst_value_get_fraction_range_min(rate);
  const GValue *hi = gst_value_get_fraction_range_max(rate);
  gint sum_n = 0, sum_d = 1, mid_n = 0, mid_d = 1;
  /* The midpoint is (lo + hi) / 2. For example, 29/1 + 31/1 = 60/1, halved to 30/1, and 15/1..30/1
     gives 45/2. If either fraction call reports overflow, or the result is zero as with 0/1..0/1,
     no framerate is set. */
  if (gst_util_fraction_add(gst_value_get_fraction_numerator(lo), gst_value_get_fraction_denominator(lo),
                            gst_value_get_fraction_numerator(hi), gst_value_get_fraction_denominator(hi),
                            &sum_n, &sum_d) &&
      gst_util_fraction_multiply(sum_n, sum_d, 1, 2, &mid_n, &mid_d) && mid_n > 0) {
    gst_caps_set_simple(out, "framerate", GST_TYPE_FRACTION, mid_n, mid_d, NULL);
  }
  return out;
}

/* Runs in the streaming thread for each buffer or buffer list leaving the test source. It reads
   the two paths without the lock because they stay fixed while streaming. */
static GstPadProbeReturn camera_probe(GstPad *pad G_GNUC_UNUSED, GstPadProbeInfo *info G_GNUC_UNUSED,
                                      gpointer user_data) {
  OrvaneStandinCamera *self = user_data;
  struct stat st;
  /* The plain atomic read skips the stat once the error has been posted. The compare-and-exchange
     lets only one caller post the error for this instance. */
  if (self->error_path != NULL && !g_atomic_int_get(&self->error_posted) &&
      stat(self->error_path, &st) == 0 &&
      g_atomic_int_compare_and_exchange(&self->error_posted, 0, 1)) {
    /* Posting the error does not stop the buffer here: it still passes on unless the freeze file
       also exists. */
    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("stand-in camera error"),
                      ("control file %s is present", self->error_path));
  }
  /* The source is live, so frames dropped during a freeze are lost rather than held. Output
     resumes with the first buffer after the file is removed. */
  if (self->freeze_path != NULL && stat(self->freeze_path, &st) == 0) {
    return GST_PAD_PROBE_DROP;
  }
  return GST_PAD_PROBE_OK;
}

/* Clears the ghost target first, so the pad stops pointing into elements about to be removed. With
   no chain every pointer is NULL and only the reset happens. */
static void camera_drop_chain(OrvaneStandinCamera *self) {
  gst_ghost_pad_set_target(GST_GHOST_PAD(self->srcpad), NULL);
  GstElement *parts[] = {self->encoder, self->rate, self->source};
  for (gsize i = 0; i < G_N_ELEMENTS(parts); ++i) {
    if (parts[i] != NULL) {
      /* Each element goes to NULL before gst_bin_remove drops the bin's reference, since GStreamer
         requires an element to be in NULL before it is disposed. */
      gst_element_set_state(parts[i], GST_STATE_NULL);
      gst_bin_remove(GST_BIN(self), parts[i]);
    }
  }
  self->encoder = NULL;
  self->rate = NULL;
  self->source = NULL;
  self->chain = CHAIN_NONE;
}

static gboolean camera_build_chain(OrvaneStandinCamera *self) {
  /* The ghost pad's peer is the linked downstream pad. Its caps decide both the chain kind and the
     capsfilter rate. */
  GstCaps *peer = gst_pad_peer_query_caps(self->srcpad, NULL);
  GST_DEBUG_OBJECT(self, "downstream accepts %" GST_PTR_FORMAT, peer);
  ChainKind want = chain_for_caps(peer);
  GstCaps *rate_caps = rate_caps_for(peer);
  if (want == CHAIN_JPEG) {
    /* 4:2:0 keeps software JPEG coding cheap at large sizes. */
    gst_caps_set_simple(rate_caps, "format", G_TYPE_STRING, "I420", NULL);
  }
  if (peer != NULL) {
    gst_caps_unref(peer);
  }
  /* Entering PAUSED again with the same kind keeps the existing elements and their probe and only
     refreshes the rate caps. chain starts as CHAIN_NONE and chain_for_caps never returns
     CHAIN_NONE, so the first build always falls through. */
  if (want == self->chain) {
    g_object_set(self->rate, "caps", rate_caps, NULL);
    gst_caps_unref(rate_caps);
    return TRUE;
  }
  /* A different kind replaces the whole chain, so the old elements leave the bin before the new
     ones are made. */
  camera_drop_chain(self);

  GstElement *source = gst_element_factory_make("videotestsrc", NULL);
  GstElement *rate = gst_element_factory_make("capsfilter", NULL);
  GstElement *encoder = want == CHAIN_JPEG ? gst_element_factory_make("jpegenc", NULL) : NULL;
  /* If any factory is missing, the elements already made are still floating. Sinking and then
     unreffing each one frees it. The old chain is already gone, so the bin is left empty and the
     state change fails. */
  if (source == NULL || rate == NULL || (want == CHAIN_JPEG && encoder == NULL)) {
    GstElement *made[] = {source, rate, encoder};
    for (gsize i = 0; i < G_N_ELEMENTS(made); ++i) {
      if (made[i] != NULL) {
        gst_object_unref(gst_object_ref_sink(made[i]));
      }
    }
    gst_caps_unref(rate_caps);
    GST_ELEMENT_ERROR(self, CORE, MISSING_PLUGIN, ("videotestsrc, capsfilter or jpegenc is not installed"),
                      (NULL));
    return FALSE;
  }
  /* As a live source, videotestsrc produces frames at clock pace only while PLAYING, as a real
     camera would. */
  g_object_set(source, "is-live", TRUE, NULL);
  /* Noise: like a busy real scene, it makes the encoder spend the whole bit rate it is given,
   * so that rate changes show in the measured output. */
  gst_util_set_object_arg(G_OBJECT(source), "pattern", "snow");
  g_object_set(rate, "caps", rate_caps, NULL);
  gst_caps_unref(rate_caps);

  /* Recorded before linking so a failure below can take everything out again. */
  self->source = source;
  self->rate = rate;
  self->encoder = encoder;
  /* Adding the elements takes their floating references, so the bin owns them until
     camera_drop_chain removes them. */
  gst_bin_add_many(GST_BIN(self), source, rate, NULL);
  gboolean linked = gst_element_link(source, rate);
  GstElement *last = rate;
  if (encoder != NULL) {
    gst_bin_add(GST_BIN(self), encoder);
    /* linked accumulates the results: once one step fails, the later link calls are skipped. */
    linked = linked && gst_element_link(rate, encoder);
    last = encoder;
  }
  GstPad *target = gst_element_get_static_pad(last, "src");
  /* The ghost pad targets the last element's src pad, which is the capsfilter for raw output and
     jpegenc for JPEG. */
  linked = linked && gst_ghost_pad_set_target(GST_GHOST_PAD(self->srcpad), target);
  gst_object_unref(target);
  if (!linked) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("cannot assemble the test picture chain"), (NULL));
    camera_drop_chain(self);
    return FALSE;
  }
  /* chain is set only after success, so a failed build leaves CHAIN_NONE and the next attempt
     starts from scratch. */
  self->chain = want;

  /* The probe sits upstream of the capsfilter and encoder, so dropped frames never reach them. It
     is added only on this fresh-chain path, which gives one probe per source element. */
  GstPad *probe_pad = gst_element_get_static_pad(source, "src");
  gst_pad_add_probe(probe_pad, GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST, camera_probe, self,
                    NULL);
  gst_object_unref(probe_pad);
  return TRUE;
}

/* Copies the device under the object lock, then does the stat without holding it. */
static gboolean camera_open(OrvaneStandinCamera *self) {
  GST_OBJECT_LOCK(self);
  /* A NULL device becomes an empty path, which stat rejects, so the open fails with NOT_FOUND. */
  gchar *device = g_strdup(self->device != NULL ? self->device : "");
  GST_OBJECT_UNLOCK(self);

  struct stat st;
  /* Only the path's existence is checked; it is never opened. For "/dev/video0" the control files
     are "/dev/video0.freeze" and "/dev/video0.error". */
  if (stat(device, &st) != 0) {
    int err = errno;
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("Cannot identify device '%s'.", device),
                      ("stat: %s", g_strerror(err)));
    g_free(device);
    return FALSE;
  }
  g_free(self->freeze_path);
  g_free(self->error_path);
  self->freeze_path = g_strconcat(device, ".freeze", NULL);
  self->error_path = g_strconcat(device, ".error", NULL);
  g_free(device);
  return TRUE;
}

/* g_clear_pointer leaves NULL behind, so a second call from finalize after READY->NULL does
   nothing. */
static void camera_close(OrvaneStandinCamera *self) {
  g_clear_pointer(&self->freeze_path, g_free);
  g_clear_pointer(&self->error_path, g_free);
}

/* Upward work (open, build) runs before chaining up. Path cleanup on the way down runs after the
   parent, by which point streaming, and so the probe, has already stopped. */
static GstStateChangeReturn camera_change_state(GstElement *element, GstStateChange transition) {
  OrvaneStandinCamera *self = (OrvaneStandinCamera *)element;
  switch (transition) {
    case GST_STATE_CHANGE_NULL_TO_READY:
      if (!camera_open(self)) {
        return GST_STATE_CHANGE_FAILURE;
      }
      break;
    /* The chain is built before chaining up so that the parent bin's transition carries the new
       children to PAUSED along with it. */
    case GST_STATE_CHANGE_READY_TO_PAUSED:
      if (!camera_build_chain(self)) {
        return GST_STATE_CHANGE_FAILURE;
      }
      break;
    default:
      break;
  }
  GstStateChangeReturn ret =
      GST_ELEMENT_CLASS(orvane_standin_camera_parent_class)->change_state(element, transition);
  /* When camera_open itself fails, the function returns earlier. This branch covers an open that
     succeeded followed by a failure in the parent's NULL->READY. */
  if (transition == GST_STATE_CHANGE_READY_TO_NULL ||
      (transition == GST_STATE_CHANGE_NULL_TO_READY && ret == GST_STATE_CHANGE_FAILURE)) {
    camera_close(self);
  }
  return ret;
}

/* A new device takes effect only at the next NULL->READY, because camera_open copies it there. */
static void camera_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  OrvaneStandinCamera *self = (OrvaneStandinCamera *)object;
  switch (prop_id) {
    case PROP_DEVICE:
      GST_OBJECT_LOCK(self);
      g_free(self->device);
      self->device = g_value_dup_string(value);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void camera_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  OrvaneStandinCamera *self = (OrvaneStandinCamera *)object;
  switch (prop_id) {
    case PROP_DEVICE:
      GST_OBJECT_LOCK(self);
      g_value_set_string(value, self->device);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

/* Frees the device and any control-file paths still set if the element is disposed without
   reaching NULL. */
static void camera_finalize(GObject *object) {
  OrvaneStandinCamera *self = (OrvaneStandinCamera *)object;
  g_free(self->device);
  camera_close(self);
  G_OBJECT_CLASS(orvane_standin_camera_parent_class)->finalize(object);
}

static void orvane_standin_camera_class_init(OrvaneStandinCameraClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);

  object_class->set_property = camera_set_property;
  object_class->get_property = camera_get_property;
  object_class->finalize = camera_finalize;

  g_object_class_install_property(
      object_class, PROP_DEVICE,
      g_param_spec_string("device", "Device", "Device location", DEFAULT_DEVICE,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));

  element_class->change_state = camera_change_state;
  gst_element_class_add_static_pad_template(element_class, &camera_src_template);
  gst_element_class_set_static_metadata(element_class, "Stand-in camera source", "Source/Video",
                                        "Live test picture in the raw or JPEG form asked downstream",
                                        "orvane tests");
}

/* The ghost pad has no target until the first READY->PAUSED. The SOURCE flag marks this bin as a
   source element. */
static void orvane_standin_camera_init(OrvaneStandinCamera *self) {
  self->device = g_strdup(DEFAULT_DEVICE);
  GstPadTemplate *templ = gst_static_pad_template_get(&camera_src_template);
  self->srcpad = gst_ghost_pad_new_no_target_from_template("src", templ);
  gst_object_unref(templ);
  gst_element_add_pad(GST_ELEMENT(self), self->srcpad);
  GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SOURCE);
}
