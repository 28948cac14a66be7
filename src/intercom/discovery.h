#pragma once
// Headset discovery: finds the USB duplex headset (a card with both capture and playback PCM
// nodes) and its input nodes, from scratch at every reconcile pass, skipping in automatic mode
// the cards that the camera transmitters' files claim. No state, no log lines. Main thread
// (alsaCard also from volume threads). Not on the media path: one directory listing, a link
// read and a few pattern matches per candidate, once a second.
#include <set>
#include <string>
#include <vector>

namespace orvane::intercom {

// `root` prefixes the fixed paths ("" in production; a test directory in unit tests).

// The ALSA devices ("hw:N,0") that the lines "AUDIO=id:..." and "AUDIO=path:..." of the
// transmitters' files /etc/zelv-transmit/cam*.env name.
std::set<std::string> claimedCards(const std::string& root = "");

struct Duplex {
  std::string alsaDev;    // "hw:N,0", or empty when no headset was found
  std::string eventDev;   // /dev/input/by-id/<base>*event*, or empty
  std::string hidrawDev;  // /dev/input/by-id/<base>*hidraw*, or empty
  bool operator==(const Duplex&) const = default;
};

// The headset that the `AUDIO` selector `spec` asks for: "" or "auto" is the first unclaimed
// duplex card in by-id name order; "id:X" or any other text X the first duplex card whose by-id
// name contains X (case-sensitive), claimed or not.
Duplex resolveDuplex(const std::string& spec, const std::string& root = "");

// The card number of an ALSA device text: "hw:2,0" and "hw:2" give "2"; other texts "".
std::string alsaCard(const std::string& alsaDev);

// Paths matching the shell-style `pattern`, in ascending byte order; a malformed pattern or no
// match gives none.
std::vector<std::string> globSorted(const std::string& pattern);

// `text` with every glob character escaped, so that it matches only itself in a pattern.
std::string globEscape(const std::string& text);

}  // namespace orvane::intercom
