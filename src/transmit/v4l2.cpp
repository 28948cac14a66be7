/*
 * Probes a camera's offered formats by running v4l2-ctl, parses the listing into fourcc, size and
 * rate tables, and picks the capture mode for a target width, height and rate. parseOffer walks
 * the output line by line and remembers the current fourcc and size, so each rate line is filed
 * under the last headings seen. chooseFromOffer makes one candidate per offered size of the
 * preferred or forced fourccs, ranks them with betterCandidate and sets the rate through
 * captureRate. chooseCapture wraps that choice with the probe and a warning line. The exact-size
 * chooser and summarize work on the sizes-only table built by sizesOf.
 */
#include "transmit/v4l2.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include "common/format.h"
#include "common/log.h"
#include "common/subprocess.h"
#include "transmit/patterns.h"

namespace orvane::transmit {

// Order matters: both choosers keep the earliest fourcc of this list among equally good
// candidates.
const std::vector<std::string> formatPreference = {"NV12", "MJPG", "YUYV"};

namespace {

// Each tool run may take at most 5 s before it counts as failed.
constexpr std::chrono::milliseconds ProbeLimit{5000};

// Whole decimal digits within int64 (the patterns guarantee digits only).
std::optional<int64_t> digitsValue(std::string_view s) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Rejects overflow beyond int64, trailing characters and empty text. For example, "1920" gives
  // 1920 and "19a" gives nothing.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// "<w>x<h>" with both numbers above zero.
std::optional<std::pair<int64_t, int64_t>> parseSize(std::string_view text) {
  // Splits at the first 'x': "1920x1080" gives 1920 and 1080, while "0x480" and "640x" are
  // refused.
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto w = digitsValue(text.substr(0, x));
  const auto h = digitsValue(text.substr(x + 1));
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  return std::pair{*w, *h};
}

// One offered size of one fourcc, with its ranking keys computed once.
struct Cand {
  std::string f;
  int64_t w = 0;
  int64_t h = 0;
  // Same aspect ratio, tested by cross-multiplying so that no division is needed.
  bool sameRatio = false;
  bool geqTarget = false;
  const std::vector<int64_t>* rates = nullptr;  // the offer's list for this fourcc and size text
};

// Products of two int64 values never overflow in 128 bits.
__int128 product(int64_t a, int64_t b) { return static_cast<__int128>(a) * static_cast<__int128>(b); }

// A strict order: a size covering the target beats one that does not, then the same aspect ratio
// wins, then area decides. For a 1280x720 target, 1920x1080 and 1280x960 both cover it, and
// 1920x1080 wins on ratio despite its larger area.
bool betterCandidate(const Cand& a, const Cand& b) {
  if (a.geqTarget != b.geqTarget) return a.geqTarget;
  if (a.sameRatio != b.sameRatio) return a.sameRatio;
  if (a.geqTarget) return product(a.w, a.h) < product(b.w, b.h);  // the smallest that covers
  return product(a.w, a.h) > product(b.w, b.h);                   // the largest below
}

// 0 = the target rate; else the rate to capture at.
int64_t captureRate(const std::vector<int64_t>& rates, int64_t fps) {
  // The bounds are computed in 128 bits, so fps ± 1 cannot overflow at the int64 limits.
  const __int128 lo = static_cast<__int128>(fps) - 1;
  const __int128 hi = static_cast<__int128>(fps) + 1;
  if (rates.empty()) return 0;
  // Any listed rate within one of the target counts as the target. For example, target 30 with
  // rates {60, 30} gives 0.
  if (std::any_of(rates.begin(), rates.end(), [&](int64_t r) { return lo <= r && r <= hi; })) return 0;
  std::optional<int64_t> below;
  for (int64_t r : rates) {
    // Otherwise the highest rate not above fps + 1 is chosen. Target 30 with {60, 15, 24} gives
    // 24. With only {60, 50}, none qualifies and the smallest, 50, is taken.
    if (r <= hi && (!below || r > *below)) below = r;
  }
  if (below) return *below;
  return *std::min_element(rates.begin(), rates.end());
}

// A forced fourcc replaces the whole preference list, so no other fourcc is ever considered.
std::vector<std::string> orderOf(const std::string& forced) {
  if (forced.empty()) return formatPreference;
  return {forced};
}

}  // namespace

OfferTable parseOffer(std::string_view output) {
  OfferTable table;
  std::string fourcc;
  std::string size;
  size_t pos = 0;
  // The `<=` lets a last line without a newline be parsed. Output that ends with a newline adds
  // one empty line, which matches nothing.
  while (pos <= output.size()) {
    size_t nl = output.find('\n', pos);
    if (nl == std::string_view::npos) nl = output.size();
    const std::string_view line = output.substr(pos, nl - pos);
    pos = nl + 1;

    if (const auto m = reFmt().search(line)) {
      fourcc = *(*m)[1];
      table[fourcc].clear();  // a fourcc listed twice keeps only its last listing
      // The size is reset so that rate lines before this fourcc's first size are not filed under
      // the previous fourcc's size.
      size.clear();
      continue;
    }
    // Size lines before any fourcc are ignored. try_emplace keeps rates already gathered when a
    // size is listed again under the same fourcc.
    if (const auto m = reSize().search(line); m && !fourcc.empty()) {
      size = *(*m)[1];
      table[fourcc].try_emplace(size);
      continue;
    }
    if (const auto m = reFps().search(line); m && !fourcc.empty() && !size.empty()) {
      auto rate = digitsValue(*(*m)[1]);
      if (!rate) continue;  // beyond any camera's rate
      const auto& frac = (*m)[2];
      // When the second group begins with a digit of 5 or more, the whole rate is rounded up, so a
      // rate shown as 29.97 is filed as 30.
      if (frac && !frac->empty() && (*frac)[0] >= '5') {
        if (*rate == std::numeric_limits<int64_t>::max()) continue;
        ++*rate;
      }
      auto& rates = table[fourcc][size];
      // Zero rates and repeats are dropped, and the order of first appearance is kept.
      if (*rate > 0 && std::find(rates.begin(), rates.end(), *rate) == rates.end()) rates.push_back(*rate);
    }
  }
  return table;
}

SizeTable sizesOf(const OfferTable& offer) {
  SizeTable sizes;
  for (const auto& [fourcc, bySize] : offer) {
    auto& set = sizes[fourcc];
    for (const auto& entry : bySize) set.insert(entry.first);
  }
  return sizes;
}

std::optional<OfferTable> probeFormatsFps(const std::string& device) {
  // A failed run gives no table at all, which the callers keep apart from an offer that lists
  // nothing.
  const auto run = runTool({"v4l2-ctl", "-d", device, "--list-formats-ext"}, ProbeLimit);
  if (!run) return std::nullopt;
  return parseOffer(run->out);
}

std::optional<SizeTable> probeFormats(const std::string& device) {
  const auto offer = probeFormatsFps(device);
  if (!offer) return std::nullopt;
  return sizesOf(*offer);
}

CaptureChoice chooseFromOffer(const std::optional<OfferTable>& offer, int64_t w, int64_t h, int64_t fps,
                              const std::string& forced) {
  // An absent offer and an offer with nothing usable both give the empty CaptureChoice.
  if (!offer) return {};
  std::vector<Cand> cands;
  for (const std::string& f : orderOf(forced)) {
    const auto it = offer->find(f);
    if (it == offer->end()) continue;
    for (const auto& entry : it->second) {
      const auto size = parseSize(entry.first);
      if (!size) continue;
      const auto [cw, ch] = *size;
      // Holds the address of the rate list inside `offer`, which outlives `cands` within this
      // call.
      cands.push_back(Cand{f, cw, ch, product(cw, h) == product(ch, w), cw >= w && ch >= h, &entry.second});
    }
  }
  if (cands.empty()) return {};

  // Starting at the first candidate and replacing it only on a strictly better one keeps the
  // earliest among ties: the preferred fourcc, then the first size text in map order.
  const Cand* best = &cands.front();
  for (const Cand& c : cands) {
    if (betterCandidate(c, *best)) best = &c;
  }
  return CaptureChoice{best->f, best->w, best->h, captureRate(*best->rates, fps)};
}

std::string captureWarning(int64_t w, int64_t h, int64_t fps, const CaptureChoice& c, const std::string& summary) {
  using ll = long long;
  // When capFps is 0, only the target rate is printed.
  const std::string rate = c.capFps != 0 ? strprintf("%lld (cible %lld indisponible)", ll(c.capFps), ll(fps))
                                         : strprintf("%lld", ll(fps));
  return strprintf("⚠ %lldx%lld@%lld non offert — capture %s %lldx%lld@%s → scale %lldx%lld (offre : %s)", ll(w),
                   ll(h), ll(fps), c.fourcc.c_str(), ll(c.width), ll(c.height), rate.c_str(), ll(w), ll(h),
                   summary.c_str());
}

CaptureChoice chooseCapture(const std::string& device, int64_t w, int64_t h, int64_t fps, const std::string& forced) {
  const CaptureChoice choice = chooseFromOffer(probeFormatsFps(device), w, h, fps, forced);
  // When nothing is usable, no warning is logged and the empty fourcc is passed on.
  if (choice.fourcc.empty()) return choice;
  // The exact size at the target rate is returned without a warning.
  if (choice.width == w && choice.height == h && choice.capFps == 0) return choice;
  // The summary comes from a fresh run of the tool, so that the line shows what the camera
  // offers right now.
  logf(log::Yellow, "%s", captureWarning(w, h, fps, choice, summarize(probeFormats(device))).c_str());
  return choice;
}

std::string chooseFormatExactFrom(const std::optional<SizeTable>& sizes, int64_t w, int64_t h,
                                  const std::string& forced) {
  if (!sizes) return {};
  // Builds the same key text the listing uses: 1280 and 720 give "1280x720".
  const std::string want = strprintf("%lldx%lld", static_cast<long long>(w), static_cast<long long>(h));
  for (const std::string& f : orderOf(forced)) {
    const auto it = sizes->find(f);
    if (it != sizes->end() && it->second.count(want) != 0) return f;
  }
  return {};
}

std::string chooseFormatExact(const std::string& device, int64_t w, int64_t h, const std::string& forced) {
  return chooseFormatExactFrom(probeFormats(device), w, h, forced);
}

std::string summarize(const std::optional<SizeTable>& sizes) {
  if (!sizes) return {};
  std::vector<std::string> parts;
  for (const auto& [fourcc, set] : *sizes) {
    std::string part = fourcc + ":";
    size_t n = 0;
    for (const std::string& s : set) {  // a std::set of text is in byte order already
      // Keeps at most three sizes per fourcc, in byte order, so "1280x720" comes before "640x480".
      if (n == 3) break;
      if (n != 0) part += ",";
      part += s;
      ++n;
    }
    parts.push_back(std::move(part));
  }
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const std::string& p : parts) {
    // Two spaces separate fourccs, for example "MJPG:1280x720,1920x1080  YUYV:640x480".
    if (!out.empty()) out += "  ";
    out += p;
  }
  return out;
}

}  // namespace orvane::transmit
