/* Stand-in device elements for the tests: a camera source (v4l2src), two H.264
 * encoders (vah264enc, vah264lpenc), a microphone source (alsasrc) and a sound
 * sink (alsasink), built from GStreamer's own test and software elements so the
 * programs run unchanged on machines without camera, sound card or GPU.
 *
 * Threads: properties and state changes come from the application threads; the
 * camera's control-file check runs on its streaming thread, once per frame (two
 * stat() calls), which is the only cost these elements add to the media path. */
#ifndef ORVANE_STANDINS_H
#define ORVANE_STANDINS_H

#include <gst/gst.h>

G_BEGIN_DECLS

GType orvane_standin_camera_get_type(void);
GType orvane_standin_h264_enc_get_type(void);
GType orvane_standin_va_h264_enc_get_type(void);
GType orvane_standin_va_h264_lp_enc_get_type(void);
GType orvane_standin_rate_control_get_type(void);
GType orvane_standin_mic_get_type(void);
GType orvane_standin_speaker_get_type(void);

G_END_DECLS

#endif
