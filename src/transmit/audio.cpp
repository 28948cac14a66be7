#include "transmit/audio.h"

namespace orvane::transmit {

std::string resolveAudio(const std::string& videoByPath, const std::string& spec, const std::string& root) {
  const std::string_view s = spec;
  if (s.empty() || s == "none") return {};
  if (s.starts_with("id:")) return AlsaFromByID(std::string(s.substr(3)), root);
  if (s.starts_with("path:")) return AlsaFromByPath(std::string(s.substr(5)), root);
  if (s != "auto") return spec;
  // The camera's own microphone: the sound interface on the same USB port. The colon after
  // the port keeps port 0:2 from also taking 0:21 or a hub behind 0:2.
  const auto m = reUsbPort().search(lastPathElement(videoByPath));
  if (!m || !(*m)[1]) return {};
  return AlsaFromByPath(*(*m)[1] + ":", root);
}

}  // namespace orvane::transmit
