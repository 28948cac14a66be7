/* Stand-in sound card: a paced live test tone as the microphone (alsasrc) and a
 * sink that swallows what it is given (alsasink). */
#include "standins.h"

#include <gst/base/gstbasesink.h>
#include <stdio.h>
#include <string.h>

/* Devices listed here, one per line, are treated as absent by the microphone. */
#define REFUSE_LIST "/dev/snd/standin-refuse"
/* Both elements start with this device name, and their "device" properties report it as their
   default. */
#define DEFAULT_DEVICE "default"
/* When this file exists, every sink appends its device to it at its first rendered buffer. */
#define PLAYED_LIST "/dev/snd/standin-played"
/* When this file exists, every sink appends "<device> sound" or "<device> silent" to it at its
   first rendered buffer and whenever its buffers change between silence (all bytes zero) and
   sound. */
#define SOUND_LOG "/dev/snd/standin-sound"

/* ---------------------------------------------------------------- alsasrc */

typedef struct {
  GstBin parent;
  /* Set by init only when the tone chain is built, linked and behind the ghost pad; while it is
     false the change to READY fails with a missing-plugin error. */
  gboolean ready; /* the inner tone chain was built */
  /* guarded by the object lock */
  gchar *device;
  gboolean provide_clock;
} OrvaneStandinMic;

typedef struct {
  GstBinClass parent_class;
} OrvaneStandinMicClass;

enum { MIC_PROP_0, MIC_PROP_DEVICE, MIC_PROP_PROVIDE_CLOCK };

G_DEFINE_TYPE(OrvaneStandinMic, orvane_standin_mic, GST_TYPE_BIN)

static GstStaticPadTemplate mic_src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-raw"));

/* Read at every start so a test can mark a device absent between two starts. */
static gboolean mic_device_refused(const gchar *device) {
  /* A missing or unreadable refuse list refuses nothing. */
  gchar *text = NULL;
  if (!g_file_get_contents(REFUSE_LIST, &text, NULL, NULL)) {
    return FALSE;
  }
  gboolean refused = FALSE;
  gchar **lines = g_strsplit(text, "\n", -1);
  for (gchar **line = lines; *line != NULL && !refused; ++line) {
    /* g_strstrip trims the line in place, so a line with spaces around "hw:1,0" still matches, and
       the check on the first byte keeps blank lines from matching an empty device name. */
    refused = strcmp(g_strstrip(*line), device) == 0 && **line != '\0';
  }
  g_strfreev(lines);
  g_free(text);
  return refused;
}

static GstStateChangeReturn mic_change_state(GstElement *element, GstStateChange transition) {
  OrvaneStandinMic *self = (OrvaneStandinMic *)element;
  /* Only the first start is checked; every other transition goes straight to the bin. */
  if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
    if (!self->ready) {
      GST_ELEMENT_ERROR(self, CORE, MISSING_PLUGIN, ("audiotestsrc or capsfilter is not installed"), (NULL));
      return GST_STATE_CHANGE_FAILURE;
    }
    GST_OBJECT_LOCK(self);
    /* The name is copied under the lock so the file read and error posting run unlocked; a NULL
       device becomes "", which no list line can match. */
    gchar *device = g_strdup(self->device != NULL ? self->device : "");
    GST_OBJECT_UNLOCK(self);
    gboolean refused = mic_device_refused(device);
    if (refused) {
      GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("Could not open audio device '%s' for recording.", device),
                        ("listed in %s", REFUSE_LIST));
    }
    g_free(device);
    /* The refusal is acted on only after the copy is freed, so no path leaks it. */
    if (refused) {
      return GST_STATE_CHANGE_FAILURE;
    }
  }
  /* The parent bin carries the state change to the inner tone source and filter. */
  return GST_ELEMENT_CLASS(orvane_standin_mic_parent_class)->change_state(element, transition);
}

static void mic_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  OrvaneStandinMic *self = (OrvaneStandinMic *)object;
  switch (prop_id) {
    case MIC_PROP_DEVICE:
      /* The lock pairs with the copy taken in mic_change_state, so a start never reads a freed
         name. */
      GST_OBJECT_LOCK(self);
      g_free(self->device);
      self->device = g_value_dup_string(value);
      GST_OBJECT_UNLOCK(self);
      break;
    case MIC_PROP_PROVIDE_CLOCK:
      GST_OBJECT_LOCK(self);
      self->provide_clock = g_value_get_boolean(value);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void mic_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  OrvaneStandinMic *self = (OrvaneStandinMic *)object;
  switch (prop_id) {
    case MIC_PROP_DEVICE:
      GST_OBJECT_LOCK(self);
      g_value_set_string(value, self->device);
      GST_OBJECT_UNLOCK(self);
      break;
    case MIC_PROP_PROVIDE_CLOCK:
      GST_OBJECT_LOCK(self);
      g_value_set_boolean(value, self->provide_clock);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void mic_finalize(GObject *object) {
  g_free(((OrvaneStandinMic *)object)->device);
  G_OBJECT_CLASS(orvane_standin_mic_parent_class)->finalize(object);
}

static void orvane_standin_mic_class_init(OrvaneStandinMicClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);

  object_class->set_property = mic_set_property;
  object_class->get_property = mic_get_property;
  object_class->finalize = mic_finalize;

  /* The default given here matches what init stores. */
  g_object_class_install_property(
      object_class, MIC_PROP_DEVICE,
      g_param_spec_string("device", "Device", "ALSA device, as defined in an asound configuration file",
                          DEFAULT_DEVICE, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_property(
      object_class, MIC_PROP_PROVIDE_CLOCK,
      g_param_spec_boolean("provide-clock", "Provide Clock", "Provide a clock to be used as the global pipeline clock",
                           TRUE, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));

  element_class->change_state = mic_change_state;
  gst_element_class_add_static_pad_template(element_class, &mic_src_template);
  gst_element_class_set_static_metadata(element_class, "Stand-in audio source", "Source/Audio",
                                        "Live paced test tone", "orvane tests");
}

static void orvane_standin_mic_init(OrvaneStandinMic *self) {
  self->device = g_strdup(DEFAULT_DEVICE);
  self->provide_clock = TRUE;

  /* The ghost pad is added with no target first, so the element always exposes "src", even when
     the tone chain cannot be built. */
  GstPadTemplate *templ = gst_static_pad_template_get(&mic_src_template);
  GstPad *ghost = gst_ghost_pad_new_no_target_from_template("src", templ);
  gst_object_unref(templ);
  gst_element_add_pad(GST_ELEMENT(self), ghost);
  /* The flag marks the bin itself as a source. */
  GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SOURCE);

  GstElement *tone = gst_element_factory_make("audiotestsrc", NULL);
  GstElement *filter = gst_element_factory_make("capsfilter", NULL);
  /* If either factory is missing, the one that was made is sunk and dropped, and ready stays
     false. */
  if (tone == NULL || filter == NULL) {
    GstElement *made[] = {tone, filter};
    for (gsize i = 0; i < G_N_ELEMENTS(made); ++i) {
      if (made[i] != NULL) {
        gst_object_unref(gst_object_ref_sink(made[i]));
      }
    }
    return;
  }
  /* "is-live" makes audiotestsrc produce buffers at clock pace, as a real capture device does. */
  g_object_set(tone, "is-live", TRUE, "volume", 0.3, NULL);
  gst_util_set_object_arg(G_OBJECT(tone), "wave", "sine");
  /* What a USB microphone typically delivers; the channel count follows downstream. */
  GstCaps *caps = gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,layout=interleaved");
  g_object_set(filter, "caps", caps, NULL);
  gst_caps_unref(caps);
  /* The bin now owns both elements, so the early return below leaks nothing and only leaves ready
     false. */
  gst_bin_add_many(GST_BIN(self), tone, filter, NULL);
  if (!gst_element_link(tone, filter)) {
    return;
  }
  GstPad *target = gst_element_get_static_pad(filter, "src");
  /* ready becomes true only if the filter's src pad becomes the ghost pad's target. */
  self->ready = gst_ghost_pad_set_target(GST_GHOST_PAD(ghost), target);
  gst_object_unref(target);
}

/* --------------------------------------------------------------- alsasink */

typedef struct {
  GstBaseSink parent;
  gchar *device; /* guarded by the object lock */
  gboolean played; /* streaming thread only: the first buffer was noted */
  /* Starting at -1 means the first mapped buffer always differs, so it is always logged. */
  int heard;       /* streaming thread only: -1 nothing yet, 0 silence, 1 sound */
} OrvaneStandinSpeaker;

typedef struct {
  GstBaseSinkClass parent_class;
} OrvaneStandinSpeakerClass;

enum { SPK_PROP_0, SPK_PROP_DEVICE };

G_DEFINE_TYPE(OrvaneStandinSpeaker, orvane_standin_speaker, GST_TYPE_BASE_SINK)

static GstStaticPadTemplate speaker_sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-raw"));

/* Lists are opened for update and never created, so a test opts in by creating the file; a missing
   file records nothing. */
static void speaker_append(OrvaneStandinSpeaker *self, const char *path, const char *what) {
  FILE *f = fopen(path, "r+"); /* only an existing list, never a new file */
  if (f == NULL) return;
  /* The object lock is held while printing so a concurrent "device" change cannot free the name
     mid-write. */
  GST_OBJECT_LOCK(self);
  fseek(f, 0, SEEK_END);
  /* An empty what gives just the device, as in the played list; otherwise a space separates them.
     For example, device "hw:1,0" with "sound" gives "hw:1,0 sound". */
  fprintf(f, "%s%s%s\n", self->device ? self->device : "", what[0] ? " " : "", what);
  GST_OBJECT_UNLOCK(self);
  fclose(f);
}

static GstFlowReturn speaker_render(GstBaseSink *sink, GstBuffer *buffer) {
  OrvaneStandinSpeaker *self = (OrvaneStandinSpeaker *)sink;
  GstMapInfo map;
  /* A buffer that cannot be mapped skips the sound check but still counts as played. */
  if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    int heard = 0;
    /* A single nonzero byte counts as sound, and a zero-size buffer counts as silence. */
    for (gsize i = 0; i < map.size; ++i) {
      if (map.data[i] != 0) {
        heard = 1;
        break;
      }
    }
    gst_buffer_unmap(buffer, &map);
    /* Only changes are logged. For example, buffers that are silent, silent, sound, sound, silent
       write "silent", "sound", "silent". */
    if (heard != self->heard) {
      self->heard = heard;
      speaker_append(self, SOUND_LOG, heard ? "sound" : "silent");
    }
  }
  /* On the first buffer the sound entry is written before the played entry. */
  if (!self->played) {
    self->played = TRUE;
    speaker_append(self, PLAYED_LIST, "");
  }
  /* Every buffer is accepted and dropped. */
  return GST_FLOW_OK;
}

static void speaker_set_property(GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) {
  OrvaneStandinSpeaker *self = (OrvaneStandinSpeaker *)object;
  switch (prop_id) {
    case SPK_PROP_DEVICE:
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

static void speaker_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) {
  OrvaneStandinSpeaker *self = (OrvaneStandinSpeaker *)object;
  switch (prop_id) {
    case SPK_PROP_DEVICE:
      GST_OBJECT_LOCK(self);
      g_value_set_string(value, self->device);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
}

static void speaker_finalize(GObject *object) {
  g_free(((OrvaneStandinSpeaker *)object)->device);
  G_OBJECT_CLASS(orvane_standin_speaker_parent_class)->finalize(object);
}

static void orvane_standin_speaker_class_init(OrvaneStandinSpeakerClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  GstBaseSinkClass *sink_class = GST_BASE_SINK_CLASS(klass);

  object_class->set_property = speaker_set_property;
  object_class->get_property = speaker_get_property;
  object_class->finalize = speaker_finalize;

  /* "sync" (default true) comes from the base sink. */
  g_object_class_install_property(
      object_class, SPK_PROP_DEVICE,
      g_param_spec_string("device", "Device", "ALSA device, as defined in an asound configuration file",
                          DEFAULT_DEVICE, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));

  /* Only render is overridden; played and heard are set only at init, so they keep their values
     across restarts of the same element. */
  sink_class->render = speaker_render;
  gst_element_class_add_static_pad_template(element_class, &speaker_sink_template);
  gst_element_class_set_static_metadata(element_class, "Stand-in audio sink", "Sink/Audio",
                                        "Swallows the sound", "orvane tests");
}

static void orvane_standin_speaker_init(OrvaneStandinSpeaker *self) {
  self->device = g_strdup(DEFAULT_DEVICE);
  self->heard = -1;
  /* With sync on, the base sink holds each buffer until its clock time before render, so playback
     is consumed at real-time pace, as a sound card would take it. */
  gst_base_sink_set_sync(GST_BASE_SINK(self), TRUE);
}
