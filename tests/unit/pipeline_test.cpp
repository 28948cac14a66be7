/*
 * Tests buildPipelineDesc, which joins a Config, the capture format, an ALSA device name and a
 * Registry lookup into one pipeline text, plus its helpers monitorPort, captureSize, initialCrop,
 * rawFormatName, pickElement and gstRegistry. A Registry answers whether a factory name exists.
 * FakeRegistry answers from a fixed set and logs every question, so tests can pin which factories
 * are asked and in what order. Most cases start from baseConfig, change a field and look for
 * fragments that must be present or absent. The last test asks the real GStreamer registry after
 * gst_init.
 */
#include "transmit/pipeline.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace orvane::transmit {
namespace {

// The extreme values show that products and rate bounds are printed exactly, without int64
// overflow.
constexpr int64_t I64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t I64Min = std::numeric_limits<int64_t>::min();

// A registry holding exactly the given factory names, counting the questions it is asked.
struct FakeRegistry {
  // std::less<> allows lookup by string_view without building a std::string.
  std::set<std::string, std::less<>> names;
  // Shared, so the callable handed out and this struct append to and read the same log.
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
  Registry fn() const {
    // names is copied into the callable, so it keeps answering after the FakeRegistry is gone.
    return [names = names, asked = asked](std::string_view n) {
      asked->emplace_back(n);
      return names.count(n) > 0;
    };
  }
};

// For tests that need answers but not the question log.
Registry regOf(std::set<std::string, std::less<>> names) { return FakeRegistry{std::move(names)}.fn(); }

// The configuration of a typical channel: defaults, channel cam1.
Config baseConfig() {
  // Every other field keeps its Config default, the values the worked example shows.
  Config c;
  c.Device = "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0";
  c.Host = "regie.local";
  c.StreamID = "publish:PCCAM1";
  c.Chan = "cam1";
  return c;
}

TEST(BuildPipelineDesc, WorkedExample) {
  // From the defaults: mux latency 5000000000 is MuxLatency times 1000000, the opus bitrate 128000
  // is AudioBitrate times 1000, and the framerate range is the capture rate plus or minus one. The
  // monitor port 9001 comes from channel cam1.
  const std::string want =
      "mpegtsmux name=mux alignment=7 latency=5000000000 ! tee name=mtee mtee. ! queue name=srtq "
      "leaky=downstream max-size-time=2000000000 max-size-bytes=0 max-size-buffers=0 ! srtsink "
      "name=srt uri=\"srt://regie.local:8890\" streamid=\"publish:PCCAM1\" latency=200 "
      "wait-for-connection=false auto-reconnect=true sync=false  v4l2src "
      "device=/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0 ! "
      "image/jpeg,width=1920,height=1080,framerate=[ 29/1, 31/1 ] ! vajpegdec ! vapostproc ! "
      "video/x-raw(memory:VAMemory),width=1920,height=1080 ! vah264enc name=venc bitrate=6000 "
      "rate-control=cbr key-int-max=15 b-frames=0 ! h264parse config-interval=-1 ! tee name=vtee "
      "vtee. ! queue max-size-time=200000000 ! mux."
      "  alsasrc device=hw:2,0 provide-clock=false ! audioconvert ! audioresample ! "
      "audio/x-raw,rate=48000,channels=2 ! volume name=again volume=1.0000 ! opusenc "
      "bitrate=128000 ! queue max-size-time=200000000 ! mux."
      "  mtee. ! queue leaky=downstream max-size-time=2000000000 max-size-bytes=0 "
      "max-size-buffers=0 ! srtsink uri=\"srt://127.0.0.1:9001?mode=listener\" "
      "wait-for-connection=false sync=false ";
  // vapostproc is not registered, yet it appears: on the MJPG path it follows the va JPEG decoder.
  const auto reg = regOf({"vah264enc", "vajpegdec", "opusenc"});
  EXPECT_EQ(buildPipelineDesc(baseConfig(), "MJPG", "hw:2,0", reg), want);
}

// The text is empty, and the log shows the two H.264 encoders are asked first, full encoder before
// low-power, before any other factory.
TEST(BuildPipelineDesc, NoHardwareEncoderGivesEmptyAndAsksNothingElse) {
  FakeRegistry fake{{"vajpegdec", "vapostproc", "opusenc", "x264enc"}};
  EXPECT_EQ(buildPipelineDesc(baseConfig(), "MJPG", "hw:2,0", fake.fn()), "");
  EXPECT_EQ(*fake.asked, (std::vector<std::string>{"vah264enc", "vah264lpenc"}));
}

// tweak edits the base config; contains and absent list fragments the text must or must not hold.
struct DescCase {
  const char* name;
  std::set<std::string, std::less<>> reg;
  std::string fmt;
  std::string audio;
  std::function<void(Config&)> tweak;
  std::vector<std::string> contains;
  std::vector<std::string> absent;
};

const std::set<std::string, std::less<>> AllVa = {"vah264enc", "vajpegdec", "vapostproc", "opusenc"};
// No-op tweak for cases that vary only the registry, format or sound device.
void same(Config&) {}

// Fragments run from a neighbouring element to the next one, so they also pin the joints.
const DescCase DescCases[] = {
    {"only low-power encoder", {"vah264lpenc", "vajpegdec"}, "MJPG", "", same,
     {"! vah264lpenc name=venc bitrate=6000 rate-control=cbr key-int-max=15 b-frames=0 ! h264parse"},
     {"vah264enc"}},
    {"full encoder preferred", {"vah264lpenc", "vah264enc"}, "NV12", "", same,
     {"! vah264enc name=venc "}, {"vah264lpenc"}},
    {"mjpg with va decoder, no post-processor", {"vah264enc", "vajpegdec"}, "MJPG", "", same,
     {" ! image/jpeg,width=1920,height=1080,framerate=[ 29/1, 31/1 ] ! vajpegdec ! vapostproc ! "
      "video/x-raw(memory:VAMemory),width=1920,height=1080 ! vah264enc name=venc"},
     {"! jpegdec", "videoconvert"}},
    {"mjpg without va decoder", {"vah264enc", "vapostproc"}, "MJPG", "", same,
     {" ! image/jpeg,width=1920,height=1080,framerate=[ 29/1, 31/1 ] ! jpegdec ! videoconvert ! "
      "videoscale ! video/x-raw,width=1920,height=1080 ! vah264enc name=venc"},
     {"VAMemory", "vapostproc", "vajpegdec"}},
    {"raw with post-processor", {"vah264enc", "vapostproc"}, "NV12", "", same,
     {" ! video/x-raw,format=NV12,width=1920,height=1080,framerate=[ 29/1, 31/1 ] ! vapostproc ! "
      "video/x-raw(memory:VAMemory),width=1920,height=1080 ! vah264enc"},
     {"image/jpeg", "videoconvert"}},
    {"raw without post-processor", {"vah264enc", "vajpegdec"}, "NV12", "", same,
     {" ! video/x-raw,format=NV12,width=1920,height=1080,framerate=[ 29/1, 31/1 ] ! videoconvert "
      "! videoscale ! video/x-raw,width=1920,height=1080 ! vah264enc"},
     {"VAMemory", "vapostproc", "jpegdec"}},
    {"forced lower-case mjpg is raw", AllVa, "mjpg", "", same,
     {"! video/x-raw,format=mjpg,width=1920,height=1080,framerate=[ 29/1, 31/1 ] ! vapostproc ! "},
     {"image/jpeg", "jpegdec"}},
    {"YUYV written as GStreamer's YUY2", AllVa, "YUYV", "", same,
     {"! video/x-raw,format=YUY2,width=1920,height=1080,framerate=[ 29/1, 31/1 ] ! vapostproc"},
     {"YUYV"}},
    {"capture rate differs", AllVa, "NV12", "", [](Config& c) { c.CapFPS = 25; },
     {"framerate=[ 24/1, 26/1 ]"}, {}},
    {"rate 1 unclamped", AllVa, "NV12", "", [](Config& c) { c.FPS = 1; },
     {"framerate=[ 0/1, 2/1 ]"}, {}},
    {"capture mode larger than output", AllVa, "MJPG", "",
     [](Config& c) { c.CapW = 3840; c.CapH = 2160; },
     {"! image/jpeg,width=3840,height=2160,framerate=[ 29/1, 31/1 ] ! vajpegdec ! vapostproc ! "
      "video/x-raw(memory:VAMemory),width=1920,height=1080 ! "},
     {"videocrop"}},
    {"framing at zoom 0 on the default capture", AllVa, "NV12", "",
     [](Config& c) { c.Eptz = true; },
     {"! video/x-raw,format=NV12,width=3840,height=2160,framerate=[ 29/1, 31/1 ] ! videocrop "
      "name=crop left=0 top=0 right=0 bottom=0 ! vapostproc ! "
      "video/x-raw(memory:VAMemory),width=1920,height=1080 ! vah264enc"},
     {}},
    {"framing at zoom 200", AllVa, "NV12", "", [](Config& c) { c.Eptz = true; c.PtzZoom = 200; },
     {" ! videocrop name=crop left=960 top=540 right=960 bottom=540 ! vapostproc"}, {}},
    {"framing on the va jpeg path", AllVa, "MJPG", "",
     [](Config& c) { c.Eptz = true; c.CaptureWidth = 2560; c.CaptureHeight = 1440; c.PtzPan = 100; c.PtzZoom = 200; },
     {"! image/jpeg,width=2560,height=1440,framerate=[ 29/1, 31/1 ] ! vajpegdec ! videocrop "
      "name=crop left=1280 top=360 right=0 bottom=360 ! vapostproc ! video/x-raw(memory:VAMemory)"},
     {}},
    {"framing on the software jpeg path", {"vah264enc"}, "MJPG", "", [](Config& c) { c.Eptz = true; },
     {"! jpegdec ! videocrop name=crop left=0 top=0 right=0 bottom=0 ! videoconvert ! videoscale "
      "! video/x-raw,width=1920,height=1080 ! "},
     {"VAMemory"}},
    {"framing on the software raw path", {"vah264enc"}, "NV12", "", [](Config& c) { c.Eptz = true; },
     {"framerate=[ 29/1, 31/1 ] ! videocrop name=crop left=0 top=0 right=0 bottom=0 ! "
      "videoconvert ! videoscale ! video/x-raw,width=1920,height=1080 ! "},
     {"VAMemory"}},
    {"no cpb size", AllVa, "NV12", "", [](Config& c) { c.CPBSize = 0; },
     {"key-int-max=15 b-frames=0 ! h264parse"}, {"cpb-size"}},
    {"negative cpb size", AllVa, "NV12", "", [](Config& c) { c.CPBSize = -1; },
     {"key-int-max=15 b-frames=0 ! h264parse"}, {"cpb-size"}},
    {"cpb size", AllVa, "NV12", "", [](Config& c) { c.CPBSize = 1500; },
     {"key-int-max=15 b-frames=0 cpb-size=1500 ! h264parse"}, {}},
    {"values written as they are", AllVa, "NV12", "",
     [](Config& c) { c.Bitrate = -5; c.GOP = 0; c.Width = 0; c.Latency = -1; c.Port = 70000; },
     {"uri=\"srt://regie.local:70000\" streamid=\"publish:PCCAM1\" latency=-1 ",
      "vah264enc name=venc bitrate=-5 rate-control=cbr key-int-max=0 ",
      "video/x-raw(memory:VAMemory),width=0,height=1080 "},
     {}},
    {"mux latency 0", AllVa, "NV12", "", [](Config& c) { c.MuxLatency = 0; },
     {"mpegtsmux name=mux alignment=7 latency=0 ! tee"}, {}},
    {"largest mux latency, exact product", AllVa, "NV12", "", [](Config& c) { c.MuxLatency = I64Max; },
     {"mpegtsmux name=mux alignment=7 latency=9223372036854775807000000 ! tee"}, {}},
    {"smallest mux latency, exact product", AllVa, "NV12", "", [](Config& c) { c.MuxLatency = I64Min; },
     {"mpegtsmux name=mux alignment=7 latency=-9223372036854775808000000 ! tee"}, {}},
    {"largest rate", AllVa, "NV12", "", [](Config& c) { c.FPS = I64Max; },
     {"framerate=[ 9223372036854775806/1, 9223372036854775808/1 ]"}, {}},
    {"smallest rate", AllVa, "NV12", "", [](Config& c) { c.FPS = I64Min; },
     {"framerate=[ -9223372036854775809/1, -9223372036854775807/1 ]"}, {}},
    {"upper-case AAC is opus", {"vah264enc", "opusenc", "avenc_aac"}, "NV12", "hw:1,0",
     [](Config& c) { c.AudioCodec = "AAC"; },
     {" volume=1.0000 ! opusenc bitrate=128000 ! queue max-size-time=200000000 ! mux."}, {"aac"}},
    {"opus", {"vah264enc", "opusenc", "avenc_aac"}, "NV12", "hw:1,0",
     [](Config& c) { c.AudioCodec = "opus"; }, {"! opusenc bitrate=128000 ! queue"}, {"aac"}},
    {"empty codec is opus", {"vah264enc", "opusenc", "avenc_aac"}, "NV12", "hw:1,0",
     [](Config& c) { c.AudioCodec = ""; }, {"! opusenc bitrate=128000 ! queue"}, {"aac"}},
    {"aac picks the first registered", {"vah264enc", "faac", "voaacenc", "avenc_aac"}, "NV12", "hw:1,0",
     [](Config& c) { c.AudioCodec = "aac"; }, {"! avenc_aac bitrate=128000 ! aacparse ! queue"}, {"faac", "voaacenc"}},
    {"aac with only faac", {"vah264enc", "faac"}, "NV12", "hw:1,0",
     [](Config& c) { c.AudioCodec = "aac"; },
     {" volume=1.0000 ! faac bitrate=128000 ! aacparse ! queue max-size-time=200000000 ! mux."}, {}},
    {"aac without any encoder", {"vah264enc", "opusenc"}, "NV12", "hw:1,0",
     [](Config& c) { c.AudioCodec = "aac"; }, {" volume=1.0000 !  bitrate=128000 ! aacparse ! queue"}, {"opusenc"}},
    {"opus without its encoder", {"vah264enc"}, "NV12", "hw:1,0", same,
     {" volume=1.0000 !  bitrate=128000 ! queue"}, {}},
    {"largest sound bitrate, exact product", {"vah264enc", "opusenc"}, "NV12", "hw:1,0",
     [](Config& c) { c.AudioBitrate = I64Max; }, {"! opusenc bitrate=9223372036854775807000 ! queue"}, {}},
    {"sound device named verbatim", {"vah264enc", "opusenc"}, "NV12", "plughw:CARD=Mic,DEV=0", same,
     {"mux.  alsasrc device=plughw:CARD=Mic,DEV=0 provide-clock=false ! audioconvert ! "
      "audioresample ! audio/x-raw,rate=48000,channels=2 ! volume name=again volume=1.0000 ! "},
     {}},
    {"no sound device", AllVa, "NV12", "", [](Config& c) { c.Audio = "auto"; }, {},
     {"again", "alsasrc", "opusenc"}},
    {"fixed monitor port", AllVa, "NV12", "", [](Config& c) { c.MonitorPort = 9100; },
     {"srt://127.0.0.1:9100?mode=listener"}, {"9001"}},
    {"monitor off", AllVa, "NV12", "", [](Config& c) { c.MonitorPort = -1; }, {}, {"127.0.0.1", "mode=listener"}},
    {"channel without monitor", AllVa, "NV12", "", [](Config& c) { c.Chan = "cam0"; }, {},
     {"127.0.0.1"}},
};

// Every case's registry holds an H.264 encoder, so an empty text is a failure, and ASSERT ends the
// whole loop on it.
TEST(BuildPipelineDesc, Cases) {
  for (const DescCase& dc : DescCases) {
    SCOPED_TRACE(dc.name);
    Config c = baseConfig();
    dc.tweak(c);
    // The cases show, among other things: lower-case "mjpg" is treated as a raw format name; YUYV
    // becomes YUY2; CPBSize at or below zero drops cpb-size; out-of-range numbers are written as
    // given; a missing audio encoder leaves an empty element name between the separators; any
    // AudioCodec other than lower-case "aac" gives opus; an empty device argument drops the sound
    // leg.
    const std::string desc = buildPipelineDesc(c, dc.fmt, dc.audio, regOf(dc.reg));
    ASSERT_FALSE(desc.empty());
    for (const auto& s : dc.contains) EXPECT_NE(desc.find(s), std::string::npos) << "missing: " << s << "\nin: " << desc;
    for (const auto& s : dc.absent) EXPECT_EQ(desc.find(s), std::string::npos) << "present: " << s << "\nin: " << desc;
  }
}

// The memory feature follows the post-processor exactly, over every combination of factories.
TEST(BuildPipelineDesc, MemoryFeatureExactlyWithPostProcessor) {
  // For MJPG the post-processor follows the va JPEG decoder, whatever vapostproc's registration;
  // for raw formats it follows vapostproc's registration. The VAMemory caps appear exactly when
  // vapostproc does.
  for (const char* fmt : {"MJPG", "NV12", "YUYV"}) {
    for (bool dec : {false, true}) {
      for (bool pp : {false, true}) {
        std::set<std::string, std::less<>> names = {"vah264enc"};
        if (dec) names.insert("vajpegdec");
        if (pp) names.insert("vapostproc");
        const std::string desc = buildPipelineDesc(baseConfig(), fmt, "", regOf(names));
        const bool hasPp = desc.find("vapostproc") != std::string::npos;
        const bool wantPp = std::string(fmt) == "MJPG" ? dec : pp;
        SCOPED_TRACE(testing::Message() << fmt << " vajpegdec " << dec << " vapostproc " << pp);
        EXPECT_EQ(hasPp, wantPp);
        EXPECT_EQ(desc.find("video/x-raw(memory:VAMemory),width=1920,height=1080 ") != std::string::npos, wantPp);
      }
    }
  }
}

// The volume is 10^(dB/20) with four decimals: +6 dB gives about 1.9953 and -20 dB gives 0.1000.
// Anything above 20 dB, infinity included, stops at 10.0000; very negative gains round to 0.0000;
// NaN gives 1.0000, as 0 dB does.
TEST(BuildPipelineDesc, GainFactor) {
  const struct {
    double db;
    const char* volume;
  } cases[] = {
      {0, "1.0000"},      {6, "1.9953"},     {-6, "0.5012"},    {-20, "0.1000"},
      {20, "10.0000"},    {40, "10.0000"},   {1e300, "10.0000"}, {-400, "0.0000"},
      {std::numeric_limits<double>::quiet_NaN(), "1.0000"},
      {std::numeric_limits<double>::infinity(), "10.0000"},
      {-std::numeric_limits<double>::infinity(), "0.0000"},
  };
  for (const auto& gc : cases) {
    SCOPED_TRACE(testing::Message() << gc.db << " dB");
    Config c = baseConfig();
    c.AudioGainDb = gc.db;
    const std::string desc = buildPipelineDesc(c, "NV12", "hw:1,0", regOf(AllVa));
    EXPECT_NE(desc.find(std::string("volume name=again volume=") + gc.volume + " ! opusenc"), std::string::npos)
        << desc;
  }
}

// Order of the parts: main text, sound leg, monitor leg, the latter ending in one blank.
TEST(BuildPipelineDesc, MonitorLegCloses) {
  // The port 9012 comes from channel cam12.
  const std::string monitor =
      "  mtee. ! queue leaky=downstream max-size-time=2000000000 max-size-bytes=0 "
      "max-size-buffers=0 ! srtsink uri=\"srt://127.0.0.1:9012?mode=listener\" "
      "wait-for-connection=false sync=false ";
  Config c = baseConfig();
  c.Chan = "cam12";
  const std::string video = buildPipelineDesc(c, "NV12", "", regOf(AllVa));
  EXPECT_EQ(video.substr(video.size() - monitor.size()), monitor);
  // With no sound leg, the four characters just before the monitor leg are the "mux." that ends
  // the video leg.
  EXPECT_EQ(video.substr(video.size() - monitor.size() - 4, 4), "mux.");
  const std::string withSound = buildPipelineDesc(c, "NV12", "hw:1,0", regOf(AllVa));
  EXPECT_EQ(withSound.substr(withSound.size() - monitor.size()), monitor);
  // The sound leg sits between the main text and the monitor leg.
  EXPECT_LT(withSound.find("alsasrc"), withSound.find("mtee. ! queue leaky"));
}

// A positive MonitorPort is used as given and a negative one switches the monitor off. At 0 the
// decimal digits of the channel name, gathered across letters ("2b4" gives 24), form n, and only n
// from 1 to 99 yields 9000 + n. Any other n, or a name without digits, gives 0.
TEST(MonitorPort, Rules) {
  const struct {
    int64_t monitorPort;
    const char* chan;
    int64_t want;
  } cases[] = {
      {0, "cam1", 9001},   {0, "cam12", 9012},     {0, "cam05", 9005},   {0, "2b4", 9024},
      {0, "cam0", 0},      {0, "cam100", 0},       {0, "studio", 0},     {0, "", 0},
      {0, "cam-7", 9007},  {0, "cam0000099", 9099}, {0, "caméra\u0663", 0},
      {0, "cam99999999999999999999999999999", 0},
      {9100, "cam1", 9100}, {9100, "", 9100},      {70000, "cam1", 70000},
      {-1, "cam1", 0},     {I64Min, "cam1", 0},
  };
  for (const auto& mc : cases) {
    SCOPED_TRACE(testing::Message() << mc.monitorPort << " " << mc.chan);
    Config c;
    c.MonitorPort = mc.monitorPort;
    c.Chan = mc.chan;
    EXPECT_EQ(c.monitorPort(), mc.want);
  }
}

// CapW and CapH win only when both are set. Otherwise the size is 1920x1080 without Eptz; with
// Eptz it is CaptureWidth by CaptureHeight when both are set, else 3840x2160.
TEST(CaptureSize, Rules) {
  const struct {
    int64_t capW, capH;
    bool eptz;
    int64_t framingW, framingH;
    std::pair<int64_t, int64_t> want;
  } cases[] = {
      {0, 0, false, 0, 0, {1920, 1080}},
      {1280, 720, false, 0, 0, {1280, 720}},
      {1280, 0, false, 0, 0, {1920, 1080}},
      {0, 0, true, 0, 0, {3840, 2160}},
      {0, 0, true, 2560, 1440, {2560, 1440}},
      {0, 0, true, 2560, 0, {3840, 2160}},
      {1280, 720, true, 2560, 1440, {1280, 720}},
      {0, 0, false, 2560, 1440, {1920, 1080}},
  };
  for (const auto& cc : cases) {
    SCOPED_TRACE(testing::Message() << cc.capW << "x" << cc.capH << " eptz " << cc.eptz << " " << cc.framingW
                                    << "x" << cc.framingH);
    Config c;
    c.CapW = cc.capW;
    c.CapH = cc.capH;
    c.Eptz = cc.eptz;
    c.CaptureWidth = cc.framingW;
    c.CaptureHeight = cc.framingH;
    EXPECT_EQ(c.captureSize(), cc.want);
  }
}

// Zoom 200 halves the window: 1920x1080 centred in 3840x2160 leaves 960 and 540 on each side. Zoom
// 500 leaves a 768-wide window, so 3072 goes to the right at pan -100. Pan and tilt beyond the
// window's travel push it fully to one side.
TEST(InitialCrop, ZoomAtOrBelowZeroIsOneTimes) {
  const struct {
    double pan, tilt, zoom;
    eptz::Margins want;
  } cases[] = {
      {0, 0, 0, {0, 0, 0, 0}},
      {100, 100, -5, {0, 0, 0, 0}},
      {0, 0, 200, {960, 540, 960, 540}},
      {300, -300, 200, {1920, 1080, 0, 0}},
      {-100, 100, 500, {0, 0, 3072, 1728}},
  };
  for (const auto& ic : cases) {
    SCOPED_TRACE(testing::Message() << ic.pan << " " << ic.tilt << " " << ic.zoom);
    Config c;
    c.PtzPan = ic.pan;
    c.PtzTilt = ic.tilt;
    c.PtzZoom = ic.zoom;
    EXPECT_EQ(initialCrop(c, 3840, 2160), ic.want);
  }
}

// What the live framing refuses cannot reach the start text either: values that are not
// finite count as not set, and the window is never below 2 x 2.
TEST(InitialCrop, NonFiniteValuesAreUnsetAndTheWindowStaysUsable) {
  // Each expected value is computed from the finite equivalent of the row's inputs, so the rows
  // check equivalence rather than fixed margins.
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    int64_t cw, ch;
    double pan, tilt, zoom;
    eptz::Margins same;  // what the finite, set equivalent gives
  } cases[] = {
      {3840, 2160, 0, 0, nan, initialCrop(Config{}, 3840, 2160)},
      {3840, 2160, inf, -inf, 200, eptz::Crop(3840, 2160, 0, 0, 200)},
      {3840, 2160, nan, 300, inf, eptz::Crop(3840, 2160, 0, 300, 100)},
  };
  for (const auto& ic : cases) {
    SCOPED_TRACE(testing::Message() << ic.pan << " " << ic.tilt << " " << ic.zoom);
    Config c;
    c.PtzPan = ic.pan;
    c.PtzTilt = ic.tilt;
    c.PtzZoom = ic.zoom;
    EXPECT_EQ(initialCrop(c, ic.cw, ic.ch), ic.same);
  }
  // Even an extreme zoom on a 6x4 frame keeps the window at least 2x2 and no margin negative.
  for (const double zoom : {500.0, 1e9, 1e300}) {
    SCOPED_TRACE(zoom);
    Config c;
    c.PtzZoom = zoom;
    const eptz::Margins m = initialCrop(c, 6, 4);
    EXPECT_GE(6 - m.l - m.r, 2);
    EXPECT_GE(4 - m.t - m.b, 2);
    EXPECT_TRUE(m.l >= 0 && m.r >= 0 && m.t >= 0 && m.b >= 0);
  }
}

// Only the exact upper-case "YUYV" is renamed; every other string, the empty one included, passes
// through unchanged.
TEST(RawFormatName, OnlyYuyvDiffers) {
  EXPECT_EQ(rawFormatName("YUYV"), "YUY2");
  for (const char* same : {"NV12", "MJPG", "YUY2", "yuyv", "UYVY", ""}) EXPECT_EQ(rawFormatName(same), same);
}

// The list is walked in order and stops at the first registered name, so faac is never asked. The
// log shows nothing is cached between calls. No match, an empty list or a default-constructed
// Registry all give an empty name.
TEST(PickElement, FirstRegisteredInListOrderAskedEveryTime) {
  FakeRegistry fake{{"faac", "voaacenc"}};
  const Registry reg = fake.fn();
  const std::vector<std::string> aac = {"avenc_aac", "voaacenc", "faac"};
  EXPECT_EQ(pickElement(reg, aac), "voaacenc");
  EXPECT_EQ(pickElement(reg, aac), "voaacenc");
  EXPECT_EQ(*fake.asked, (std::vector<std::string>{"avenc_aac", "voaacenc", "avenc_aac", "voaacenc"}));
  EXPECT_EQ(pickElement(reg, {"x", "y"}), "");
  EXPECT_EQ(pickElement(reg, {}), "");
  EXPECT_EQ(pickElement(Registry{}, aac), "");
}

TEST(GstRegistry, AnswersFromTheRealRegistry) {
  // The real registry is only filled after gst_init; tee comes before queue in the list, so it is
  // the one picked.
  gst_init(nullptr, nullptr);
  const Registry reg = gstRegistry();
  EXPECT_TRUE(reg("queue"));
  EXPECT_TRUE(reg("videoconvert"));
  EXPECT_FALSE(reg("no-such-element-here"));
  EXPECT_EQ(pickElement(reg, {"no-such-element-here", "tee", "queue"}), "tee");
}

}  // namespace
}  // namespace orvane::transmit
