#pragma once
// The intercom's pipeline texts and the table of wanted units. Pure text building: the
// reconcile pass (main thread) calls it once a second and compares the texts whole with the
// running units', so an unchanged configuration costs no pipeline work.
#include <map>
#include <string>
#include <vector>

#include "intercom/config.h"

namespace orvane::intercom {

// The talk text: headset microphone, muted volume `ptt`, Opus, MPEG-TS, SRT caller publishing
// "publish:<PUD>_MIC" to PCR:PORT.
std::string upDesc(const Config& c, const std::string& alsaDev);
// The listening text for `canal`: SRT caller reading "read:intercom_<canal>", Opus decoded,
// volume `duck_<canal>`, played by `asink` on the headset.
std::string downDesc(const Config& c, const std::string& canal, const std::string& alsaDev);

// Whether a name may enter a pipeline text and an SRT stream id: letters, digits, '.', '_', '-'.
bool isSafeName(const std::string& name);

// One line per configured value that may not enter a pipeline text (PCR that is no host name
// or address literal, PUD or a LISTEN name outside the safe characters), values escaped.
std::vector<std::string> refusedValues(const Config& c);

// Unit name -> text: "up" when PCR, PUD, the headset and at least one TALK name are there;
// "down_<canal>" for each LISTEN name when PCR and the headset are there. Values refused by
// refusedValues() make no unit.
std::map<std::string, std::string> wantedUnits(const Config& c, const std::string& alsaDev);

}  // namespace orvane::intercom
