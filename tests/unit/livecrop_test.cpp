// The live framing window against the real videocrop element, with frames flowing while the
// window keeps changing (what an operator's joystick does to the transmitter).
#include "transmit/livecrop.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/gst_ptr.h"

using orvane::ElementPtr;
using orvane::eptz::Margins;
using orvane::transmit::LiveCrop;

namespace {

class LiveCropTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  // 640x480 NV12 frames through the crop element and a scaler to a fixed size, as the
  // transmitter's software path does.
  static ElementPtr pipeline(int frames) {
    GError* err = nullptr;
    const std::string text = "videotestsrc num-buffers=" + std::to_string(frames) +
                             " ! video/x-raw,format=NV12,width=640,height=480,framerate=30/1 ! videocrop name=crop "
                             "left=160 top=120 right=160 bottom=120 ! videoconvert ! videoscale ! "
                             "video/x-raw,width=320,height=240 ! fakesink name=out sync=false";
    ElementPtr p(gst_parse_launch(text.c_str(), &err));
    if (err != nullptr) {
      ADD_FAILURE() << err->message;
      g_error_free(err);
    }
    return p;
  }

  static ElementPtr byName(GstElement* p, const char* name) {
    return ElementPtr(gst_bin_get_by_name(GST_BIN(p), name));
  }

  static Margins current(GstElement* crop) {
    gint l = 0, t = 0, r = 0, b = 0;
    g_object_get(G_OBJECT(crop), "left", &l, "top", &t, "right", &r, "bottom", &b, nullptr);
    return Margins{l, t, r, b};
  }

  // Runs the pipeline to its end; the error text when it ends in an error.
  static std::string runToEnd(GstElement* p) {
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(p);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    std::string error;
    if (msg == nullptr) {
      error = "no end within 60 s";
    } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
      GError* e = nullptr;
      gst_message_parse_error(msg, &e, nullptr);
      error = e != nullptr ? e->message : "error";
      if (e != nullptr) g_error_free(e);
    }
    if (msg != nullptr) gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
    return error;
  }
};

TEST_F(LiveCropTest, WithoutElementDoesNothing) {
  LiveCrop none(nullptr);
  EXPECT_FALSE(none.ok());
  none.set(Margins{1, 2, 3, 4});  // must not crash
}

TEST_F(LiveCropTest, WindowIsSetWhenTheNextFrameEnters) {
  ElementPtr p = pipeline(5);
  ASSERT_TRUE(p);
  ElementPtr crop = byName(p.get(), "crop");
  LiveCrop live(crop.get());
  ASSERT_TRUE(live.ok());
  live.set(Margins{0, 0, 320, 240});
  live.set(Margins{320, 240, 0, 0});  // the later window wins
  // Nothing has flowed yet: the element still has its window from the description.
  EXPECT_EQ(current(crop.get()), (Margins{160, 120, 160, 120}));
  EXPECT_EQ(runToEnd(p.get()), "");
  EXPECT_EQ(current(crop.get()), (Margins{320, 240, 0, 0}));
}

// The window moves between the corners and zooms in and out as fast as another thread can ask,
// while frames flow: every frame must be cropped inside its input (the sanitizer build checks
// each copy) and the stream must end without an error.
TEST_F(LiveCropTest, WindowChangedWhileFramesFlow) {
  ElementPtr p = pipeline(200);
  ASSERT_TRUE(p);
  ElementPtr crop = byName(p.get(), "crop");
  LiveCrop live(crop.get());
  ASSERT_TRUE(live.ok());
  const Margins windows[] = {
      {0, 0, 480, 360},     // small, top left
      {480, 360, 0, 0},     // small, bottom right
      {0, 0, 0, 0},         // whole frame
      {160, 120, 160, 120}, // centre
      {638, 0, 0, 478},     // the smallest window, top right
      {0, 478, 638, 0},     // the smallest window, bottom left
  };
  std::atomic<bool> done{false};
  long changes = 0;
  std::thread joystick([&] {
    for (size_t i = 0; !done; ++i, ++changes) {
      live.set(windows[i % std::size(windows)]);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  const std::string error = runToEnd(p.get());
  done = true;
  joystick.join();
  EXPECT_EQ(error, "");
  EXPECT_GT(changes, 100);
}

}  // namespace
