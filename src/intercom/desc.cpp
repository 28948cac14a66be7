/*
 * Fills fixed GStreamer pipeline templates with configuration values and builds the table of
 * wanted units. A value reaches a template only after wantedUnits has checked it with isSafeName
 * or isUsableHost. refusedValues reports the values turned away, escaped for the log. Port and
 * latency are widened to long long to match %lld.
 */
#include "intercom/desc.h"

#include <string_view>

#include "common/format.h"
#include "common/hostcheck.h"
#include "common/log.h"

namespace orvane::intercom {

namespace {

using ll = long long;

// Conversions in order: ALSA device, PCR host, port, PUD name, latency. The argument order in
// upDesc must follow it.
constexpr const char* UpTemplate =
    "alsasrc device=%s provide-clock=false ! audioconvert ! audioresample ! "
    "audio/x-raw,rate=48000,channels=1 ! volume name=ptt mute=true ! opusenc bitrate=32000 ! "
    "mpegtsmux alignment=7 ! queue leaky=downstream max-size-time=2000000000 max-size-bytes=0 "
    "max-size-buffers=0 ! srtsink uri=\"srt://%s:%lld?streamid=publish:%s_MIC\" latency=%lld "
    "wait-for-connection=false auto-reconnect=true sync=false";
// Conversions in order: host, port, canal, latency, canal again for the volume name, ALSA device.
constexpr const char* DownTemplate =
    "srtsrc uri=\"srt://%s:%lld?streamid=read:intercom_%s\" latency=%lld wait-for-connection=false "
    "auto-reconnect=false ! tsdemux ! opusparse ! opusdec name=sink plc=true ! audioconvert ! "
    "audioresample ! volume name=duck_%s ! alsasink name=asink device=%s sync=false";

// The literal part of each template (the conversions taken out) guards against an accidental
// edit of the texts the control room and the tests rely on.
static_assert(std::string_view(UpTemplate).size() == 386 + 4);    // two "%lld" instead of "%d"
static_assert(std::string_view(DownTemplate).size() == 255 + 4);

bool isSafeNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// The value goes through escapeControl, so its control characters print escaped instead of acting
// on the log output.
std::string refusal(const char* key, const std::string& value, const char* why) {
  return strprintf("⚠ %s « %s » refusé (%s) — pas d'unité", key, log::escapeControl(value).c_str(), why);
}

}  // namespace

std::string upDesc(const Config& c, const std::string& alsaDev) {
  return strprintf(UpTemplate, alsaDev.c_str(), c.Pcr.c_str(), ll(c.Port), c.Pud.c_str(), ll(c.Latency));
}

std::string downDesc(const Config& c, const std::string& canal, const std::string& alsaDev) {
  return strprintf(DownTemplate, c.Pcr.c_str(), ll(c.Port), canal.c_str(), ll(c.Latency), canal.c_str(),
                   alsaDev.c_str());
}

// The empty name is refused. Any byte outside the ASCII set, multi-byte UTF-8 included, fails the
// character test.
bool isSafeName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!isSafeNameChar(c)) return false;
  return true;
}

std::vector<std::string> refusedValues(const Config& c) {
  std::vector<std::string> out;
  if (!c.Pcr.empty() && !isUsableHost(c.Pcr))
    out.push_back(refusal("PCR", c.Pcr, "caractère non permis dans un nom d'hôte"));
  if (!c.Pud.empty() && !isSafeName(c.Pud)) out.push_back(refusal("PUD", c.Pud, "lettres, chiffres, « . _ - » seulement"));
  for (const std::string& canal : c.Listen)
    if (!isSafeName(canal)) out.push_back(refusal("LISTEN", canal, "lettres, chiffres, « . _ - » seulement"));
  return out;
}

std::map<std::string, std::string> wantedUnits(const Config& c, const std::string& alsaDev) {
  std::map<std::string, std::string> wanted;
  // Without a usable PCR host or a headset device the table stays empty, whatever the other keys
  // hold.
  if (!isUsableHost(c.Pcr) || alsaDev.empty()) return wanted;
  // TALK only has to be non-empty; its names never enter the text.
  if (!c.Pud.empty() && isSafeName(c.Pud) && !c.Talk.empty()) wanted["up"] = upDesc(c, alsaDev);
  for (const std::string& canal : c.Listen) {
    // An unsafe canal is skipped, while the other canals still get their own "down_<canal>" units.
    if (isSafeName(canal)) wanted["down_" + canal] = downDesc(c, canal, alsaDev);
  }
  return wanted;
}

}  // namespace orvane::intercom
