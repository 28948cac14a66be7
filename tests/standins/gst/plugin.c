/* Registration of the stand-in elements under the names of the real device
 * elements, ranked above them so they win wherever both are present. */
/* GST_PLUGIN_DEFINE records the source package under this name. */
#define PACKAGE "orvane-standins"

#include "standins.h"

#include <string.h>

#define STANDIN_RANK (GST_RANK_PRIMARY + 1)
#define ENCODERS_ENV "ORVANE_STANDIN_ENCODERS"

/* Unset: every encoder; otherwise only the comma-separated names (empty: none). */
static gboolean encoder_wanted(const gchar *list, const gchar *name) {
  if (list == NULL) {
    return TRUE;
  }
  gboolean wanted = FALSE;
  gchar **names = g_strsplit(list, ",", -1);
  for (gchar **n = names; *n != NULL && !wanted; ++n) {
    wanted = strcmp(g_strstrip(*n), name) == 0;
  }
  g_strfreev(names);
  return wanted;
}

static gboolean plugin_init(GstPlugin *plugin) {
  /* The registry re-reads the plugin when the variable changes, so a cached
   * registry never hides an encoder choice. */
  gst_plugin_add_dependency_simple(plugin, ENCODERS_ENV, NULL, NULL, GST_PLUGIN_DEPENDENCY_FLAG_NONE);

  gboolean ok = TRUE;
  ok &= gst_element_register(plugin, "v4l2src", STANDIN_RANK, orvane_standin_camera_get_type());
  ok &= gst_element_register(plugin, "alsasrc", STANDIN_RANK, orvane_standin_mic_get_type());
  ok &= gst_element_register(plugin, "alsasink", STANDIN_RANK, orvane_standin_speaker_get_type());

  const gchar *encoders = g_getenv(ENCODERS_ENV);
  if (encoder_wanted(encoders, "vah264enc")) {
    ok &= gst_element_register(plugin, "vah264enc", STANDIN_RANK, orvane_standin_va_h264_enc_get_type());
  }
  if (encoder_wanted(encoders, "vah264lpenc")) {
    ok &= gst_element_register(plugin, "vah264lpenc", STANDIN_RANK, orvane_standin_va_h264_lp_enc_get_type());
  }
  return ok;
}

/* The macro leaves the descriptor's reserved padding implicitly zeroed. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, orvanestandins,
                  "Stand-in camera, sound card and H.264 encoder elements for the tests", plugin_init, "1.0",
                  "LGPL", "orvane-standins", "https://localhost/orvane")
#pragma GCC diagnostic pop
