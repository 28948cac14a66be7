/* Stand-in hardware H.264 encoders: a bin over the x264 software encoder that
 * takes the hardware encoder's properties and forwards what x264 understands. */
#include "standins.h"

/* A software H.264 encoder that wears a hardware encoder's properties: an abstract bin over
   videoconvert, x264enc and a capsfilter fixing byte-stream, access-unit output, with two concrete
   subclasses that differ only in metadata. Property writes are stored under the object lock and
   then forwarded to x264enc outside it. Bitrate is forwarded when non-zero, B frames are capped at
   x264's limit, and the kbit buffer size becomes vbv milliseconds once both size and bitrate are
   known. Rate control is stored and reported but never forwarded. If an inner element cannot be
   made or linked, the bin still gets targetless pads and its NULL->READY transition fails with a
   missing-plugin error. */
typedef enum {
  RATE_CONTROL_CQP = 1,
  RATE_CONTROL_CBR = 2,
  RATE_CONTROL_VBR = 3,
} RateControl;

/* g_once_init_enter and g_once_init_leave register the enum exactly once, even with concurrent
   first calls. Strings such as "cbr" are the value nicks. */
GType orvane_standin_rate_control_get_type(void) {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    static const GEnumValue values[] = {
        {RATE_CONTROL_CQP, "Constant quantizer", "cqp"},
        {RATE_CONTROL_CBR, "Constant bitrate", "cbr"},
        {RATE_CONTROL_VBR, "Variable bitrate", "vbr"},
        {0, NULL, NULL},
    };
    g_once_init_leave(&type, g_enum_register_static("OrvaneStandinRateControl", values));
  }
  return (GType)type;
}

typedef struct {
  GstBin parent;

  GstElement *x264; /* owned by the bin; NULL when x264enc is not installed */

  /* guarded by the object lock */
  guint bitrate;
  guint key_int_max;
  guint b_frames;
  guint cpb_size;
  /* Kept only to answer reads; no code passes it to x264enc. */
  gint rate_control;
} OrvaneStandinH264Enc;

typedef struct {
  GstBinClass parent_class;
} OrvaneStandinH264EncClass;

/* PROP_0 fills the zero id, which GObject does not accept for properties. */
enum { PROP_0, PROP_BITRATE, PROP_RATE_CONTROL, PROP_KEY_INT_MAX, PROP_B_FRAMES, PROP_CPB_SIZE };

/* The upper bound of the bitrate property, in kbit/s. */
#define MAX_BITRATE 2048000u
#define MAX_B_FRAMES 16u        /* x264's limit */
#define MAX_VBV_MS 10000u       /* x264enc's limit for vbv-buf-capacity */

/* Abstract, so it cannot be instantiated itself; only the two subclasses at the end can. */
G_DEFINE_ABSTRACT_TYPE(OrvaneStandinH264Enc, orvane_standin_h264_enc, GST_TYPE_BIN)

static GstStaticPadTemplate enc_sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));

/* The inner capsfilter takes these caps, which makes x264enc emit byte-stream, AU-aligned output. */
static GstStaticPadTemplate enc_src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-h264, stream-format=(string)byte-stream, alignment=(string)au"));

/* The hardware encoder sizes its buffer in kbit; x264 in milliseconds at the
 * target rate. Nothing is forwarded until both are known. */
static void enc_apply_vbv(OrvaneStandinH264Enc *self, guint cpb_size, guint bitrate) {
  /* Zero in either value means auto or unset, and x264enc keeps its own buffer setting. */
  if (self->x264 == NULL || cpb_size == 0 || bitrate == 0) {
    return;
  }
  /* kbit times 1000 divided by kbit/s gives ms: 1600 kbit at 800 kbit/s gives 2000 ms, and 1 kbit
     at 2048000 kbit/s gives 0, raised to 1. Widening to 64 bits keeps the product from overflowing
     for any guint size. */
  guint64 ms = (guint64)cpb_size * 1000u / bitrate;
  if (ms < 1) {
    ms = 1;
  }
  if (ms > MAX_VBV_MS) {
    ms = MAX_VBV_MS;
  }
  g_object_set(self->x264, "vbv-buf-capacity", (guint)ms, NULL);
}

static void enc_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  OrvaneStandinH264Enc *self = (OrvaneStandinH264Enc *)object;
  GST_OBJECT_LOCK(self);
  switch (prop_id) {
    case PROP_BITRATE:
      self->bitrate = g_value_get_uint(value);
      break;
    case PROP_RATE_CONTROL:
      self->rate_control = g_value_get_enum(value);
      break;
    case PROP_KEY_INT_MAX:
      self->key_int_max = g_value_get_uint(value);
      break;
    case PROP_B_FRAMES:
      self->b_frames = g_value_get_uint(value);
      break;
    case PROP_CPB_SIZE:
      self->cpb_size = g_value_get_uint(value);
      break;
    default:
      /* Releases the lock before the warning because this path returns early and skips the unlock
         below. */
      GST_OBJECT_UNLOCK(self);
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      return;
  }
  /* A snapshot taken under the lock, so the forwarding below works from a consistent bitrate and
     cpb_size pair. */
  guint bitrate = self->bitrate;
  guint key_int_max = self->key_int_max;
  /* The property accepts up to 31, but only the forwarded copy is capped. A read still returns the
     stored, unclamped value. */
  guint b_frames = MIN(self->b_frames, MAX_B_FRAMES);
  guint cpb_size = self->cpb_size;
  GST_OBJECT_UNLOCK(self);

  /* Forwarded outside the lock: x264enc takes its own. */
  if (self->x264 == NULL) {
    /* With no x264enc the values stay stored and readable, but nothing is forwarded. */
    return;
  }
  switch (prop_id) {
    case PROP_BITRATE:
      /* Zero means "encoder default" and is not forwarded, so after an earlier non-zero value
         x264enc keeps that earlier bitrate. */
      if (bitrate > 0) {
        g_object_set(self->x264, "bitrate", bitrate, NULL);
      }
      /* The vbv duration depends on the bitrate, so a bitrate change recomputes it with the
         current cpb_size. */
      enc_apply_vbv(self, cpb_size, bitrate);
      break;
    case PROP_KEY_INT_MAX:
      g_object_set(self->x264, "key-int-max", key_int_max, NULL);
      break;
    case PROP_B_FRAMES:
      g_object_set(self->x264, "bframes", b_frames, NULL);
      break;
    case PROP_CPB_SIZE:
      enc_apply_vbv(self, cpb_size, bitrate);
      break;
    /* Rate control lands here and is not forwarded. */
    default:
      break;
  }
}

static void enc_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  OrvaneStandinH264Enc *self = (OrvaneStandinH264Enc *)object;
  GST_OBJECT_LOCK(self);
  switch (prop_id) {
    case PROP_BITRATE:
      g_value_set_uint(value, self->bitrate);
      break;
    case PROP_RATE_CONTROL:
      g_value_set_enum(value, self->rate_control);
      break;
    case PROP_KEY_INT_MAX:
      g_value_set_uint(value, self->key_int_max);
      break;
    case PROP_B_FRAMES:
      g_value_set_uint(value, self->b_frames);
      break;
    case PROP_CPB_SIZE:
      g_value_set_uint(value, self->cpb_size);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

static GstStateChangeReturn enc_change_state(GstElement *element, GstStateChange transition) {
  OrvaneStandinH264Enc *self = (OrvaneStandinH264Enc *)element;
  /* x264 is NULL both when an element was missing and when linking failed. Either way the failure
     shows up when the element starts rather than when it is created. */
  if (transition == GST_STATE_CHANGE_NULL_TO_READY && self->x264 == NULL) {
    GST_ELEMENT_ERROR(self, CORE, MISSING_PLUGIN, ("x264enc, videoconvert or capsfilter is not installed"),
                      (NULL));
    return GST_STATE_CHANGE_FAILURE;
  }
  return GST_ELEMENT_CLASS(orvane_standin_h264_enc_parent_class)->change_state(element, transition);
}

static void orvane_standin_h264_enc_class_init(OrvaneStandinH264EncClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  const GParamFlags rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS;

  object_class->set_property = enc_set_property;
  object_class->get_property = enc_get_property;

  /* Bitrate and cpb-size are flagged changeable while PLAYING; the other properties only up to
     READY. */
  g_object_class_install_property(
      object_class, PROP_BITRATE,
      g_param_spec_uint("bitrate", "Bitrate (kbps)", "Target bit rate in kbit/s (0: encoder default)", 0,
                        MAX_BITRATE, 0, rw | GST_PARAM_MUTABLE_PLAYING));
  g_object_class_install_property(
      object_class, PROP_RATE_CONTROL,
      g_param_spec_enum("rate-control", "Rate control", "Rate control mode",
                        orvane_standin_rate_control_get_type(), RATE_CONTROL_CBR, rw | GST_PARAM_MUTABLE_READY));
  g_object_class_install_property(
      object_class, PROP_KEY_INT_MAX,
      g_param_spec_uint("key-int-max", "Key frame interval", "Maximal distance between two key frames (0: auto)",
                        0, 1024, 0, rw | GST_PARAM_MUTABLE_READY));
  g_object_class_install_property(
      object_class, PROP_B_FRAMES,
      g_param_spec_uint("b-frames", "B frames", "Number of B frames between I and P frames", 0, 31, 0,
                        rw | GST_PARAM_MUTABLE_READY));
  g_object_class_install_property(
      object_class, PROP_CPB_SIZE,
      g_param_spec_uint("cpb-size", "CPB size", "Coded picture buffer size in kbit (0: auto)", 0, G_MAXUINT,
                        0, rw | GST_PARAM_MUTABLE_PLAYING));

  element_class->change_state = enc_change_state;
  gst_element_class_add_static_pad_template(element_class, &enc_sink_template);
  gst_element_class_add_static_pad_template(element_class, &enc_src_template);
}

static GstPad *enc_ghost(OrvaneStandinH264Enc *self, const char *name, GstElement *inner,
                         GstStaticPadTemplate *static_templ) {
  GstPadTemplate *templ = gst_static_pad_template_get(static_templ);
  GstPad *pad;
  if (inner != NULL) {
    /* The template's direction picks the inner pad: "src" for the src template, "sink" for the
       sink template. */
    GstPad *target = gst_element_get_static_pad(inner, static_templ->direction == GST_PAD_SRC ? "src" : "sink");
    pad = gst_ghost_pad_new_from_template(name, target, templ);
    /* The ghost pad keeps its own link to the target, so the local reference is dropped. */
    gst_object_unref(target);
  } else {
    pad = gst_ghost_pad_new_no_target_from_template(name, templ);
  }
  gst_object_unref(templ);
  /* The element takes the pad's floating reference; the returned pointer is borrowed. */
  gst_element_add_pad(GST_ELEMENT(self), pad);
  return pad;
}

static void orvane_standin_h264_enc_init(OrvaneStandinH264Enc *self) {
  /* Matches the enum property's declared default, so reading rate-control before any write gives
     CBR. */
  self->rate_control = RATE_CONTROL_CBR;

  GstElement *convert = gst_element_factory_make("videoconvert", NULL);
  GstElement *x264 = gst_element_factory_make("x264enc", NULL);
  GstElement *filter = gst_element_factory_make("capsfilter", NULL);
  if (convert == NULL || x264 == NULL || filter == NULL) {
    GstElement *made[] = {convert, x264, filter};
    for (gsize i = 0; i < G_N_ELEMENTS(made); ++i) {
      if (made[i] != NULL) {
        /* Each element made is still floating; sinking and then unreffing frees it. */
        gst_object_unref(gst_object_ref_sink(made[i]));
      }
    }
    /* The pads still exist so descriptions parse; the start then fails. */
    enc_ghost(self, "sink", NULL, &enc_sink_template);
    enc_ghost(self, "src", NULL, &enc_src_template);
    return;
  }

  /* Zero-latency tuning and the fastest preset configure x264enc for low delay and little CPU. */
  gst_util_set_object_arg(G_OBJECT(x264), "tune", "zerolatency");
  gst_util_set_object_arg(G_OBJECT(x264), "speed-preset", "ultrafast");
  /* The capsfilter reuses the src template's caps, so the pad description and the real output
     agree. */
  GstCaps *caps = gst_static_caps_get(&enc_src_template.static_caps);
  g_object_set(filter, "caps", caps, NULL);
  gst_caps_unref(caps);

  /* The bin owns all three from here on; after a link failure they stay inside it, unlinked. */
  gst_bin_add_many(GST_BIN(self), convert, x264, filter, NULL);
  if (!gst_element_link_many(convert, x264, filter, NULL)) {
    /* Left unlinked, the element refuses to start instead of streaming garbage. */
    enc_ghost(self, "sink", NULL, &enc_sink_template);
    enc_ghost(self, "src", NULL, &enc_src_template);
    return;
  }
  /* Recorded only once linking succeeds, so a NULL value signals both failure cases to
     enc_change_state. */
  self->x264 = x264;
  /* The sink ghost targets videoconvert, so any raw format accepted is converted before it reaches
     x264enc. */
  enc_ghost(self, "sink", convert, &enc_sink_template);
  enc_ghost(self, "src", filter, &enc_src_template);
}

/* The two hardware encoder names the programs look for; identical here. */

typedef struct {
  OrvaneStandinH264Enc parent;
} OrvaneStandinVaH264Enc;
typedef struct {
  OrvaneStandinH264EncClass parent_class;
} OrvaneStandinVaH264EncClass;

/* Inherits all properties, pads and the inner chain; only the class metadata is its own. */
G_DEFINE_TYPE(OrvaneStandinVaH264Enc, orvane_standin_va_h264_enc, orvane_standin_h264_enc_get_type())

static void orvane_standin_va_h264_enc_class_init(OrvaneStandinVaH264EncClass *klass) {
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Stand-in H.264 hardware encoder",
                                        "Codec/Encoder/Video/Hardware",
                                        "Software H.264 encoding behind the hardware encoder's properties",
                                        "orvane tests");
}

/* Empty because the parent's instance init has already built the inner chain. */
static void orvane_standin_va_h264_enc_init(OrvaneStandinVaH264Enc *self G_GNUC_UNUSED) {}

typedef struct {
  OrvaneStandinH264Enc parent;
} OrvaneStandinVaH264LpEnc;
typedef struct {
  OrvaneStandinH264EncClass parent_class;
} OrvaneStandinVaH264LpEncClass;

/* Like the other subclass, it differs only in its metadata. */
G_DEFINE_TYPE(OrvaneStandinVaH264LpEnc, orvane_standin_va_h264_lp_enc, orvane_standin_h264_enc_get_type())

static void orvane_standin_va_h264_lp_enc_class_init(OrvaneStandinVaH264LpEncClass *klass) {
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Stand-in H.264 low-power hardware encoder",
                                        "Codec/Encoder/Video/Hardware",
                                        "Software H.264 encoding behind the hardware encoder's properties",
                                        "orvane tests");
}

/* Empty for the same reason: the parent's init does all the construction. */
static void orvane_standin_va_h264_lp_enc_init(OrvaneStandinVaH264LpEnc *self G_GNUC_UNUSED) {}
