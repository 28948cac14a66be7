#pragma once
// Camera format probing with the V4L2 tool and the choice of the capture mode. The parsing and
// the choice are pure (any thread); the probes run the tool synchronously on the supervisor
// thread, each blocking it for up to 5 s. Nothing is cached: every start attempt asks again.
// Not on the media path.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::transmit {

// fourcc -> size text ("1920x1080") -> distinct rates (whole frames/s > 0) in order first seen.
using OfferTable = std::map<std::string, std::map<std::string, std::vector<int64_t>>>;
// fourcc -> its size texts.
using SizeTable = std::map<std::string, std::set<std::string>>;

// The preferred fourccs, in order.
extern const std::vector<std::string> formatPreference;

// Parses the tool's "--list-formats-ext" output.
OfferTable parseOffer(std::string_view output);
SizeTable sizesOf(const OfferTable& offer);

// Runs `v4l2-ctl -d <device> --list-formats-ext` (5 s limit); nothing when it fails.
std::optional<OfferTable> probeFormatsFps(const std::string& device);
std::optional<SizeTable> probeFormats(const std::string& device);

struct CaptureChoice {
  std::string fourcc;  // empty when nothing usable is offered
  int64_t width = 0;
  int64_t height = 0;
  int64_t capFps = 0;  // 0 = the target rate
  bool operator==(const CaptureChoice&) const = default;
};

// Pure choice from an offer (absent offer = tool failed).
CaptureChoice chooseFromOffer(const std::optional<OfferTable>& offer, int64_t w, int64_t h, int64_t fps,
                              const std::string& forced);
// The warning line's message (without colour) for a choice that differs from the target.
std::string captureWarning(int64_t w, int64_t h, int64_t fps, const CaptureChoice& c, const std::string& summary);

// Probes the device, chooses, and logs the warning (probing a second time for the summary)
// when the choice differs from the target.
CaptureChoice chooseCapture(const std::string& device, int64_t w, int64_t h, int64_t fps, const std::string& forced);

// Pure: first preferred (or forced) fourcc offering exactly w x h.
std::string chooseFormatExactFrom(const std::optional<SizeTable>& sizes, int64_t w, int64_t h,
                                  const std::string& forced);
std::string chooseFormatExact(const std::string& device, int64_t w, int64_t h, const std::string& forced);

// One line summarising a size table (absent = empty text).
std::string summarize(const std::optional<SizeTable>& sizes);

}  // namespace orvane::transmit
