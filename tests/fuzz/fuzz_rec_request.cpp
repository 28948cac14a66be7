// A recording request as the recording controller leaves it in <channel>.rec, and the request
// file name. An accepted request names one of the two modes; the controller's own spellings
// (a bare word, a JSON object) always decode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "rec/config.h"

using namespace orvane::rec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto want = parseRequest(text)) {
    if (want->Mode != "project" && want->Mode != "coupure") __builtin_trap();
    // Written back as the controller writes it, the request reads the same.
    orvane::json::Writer w;
    w.beginObject();
    w.key("mode");
    w.string(want->Mode);
    w.key("audio");
    w.boolean(want->Audio);
    w.key("take");
    w.string(want->Take);
    w.endObject();
    const auto again = parseRequest(w.text());
    if (!again || again->Mode != want->Mode || again->Audio != want->Audio) __builtin_trap();
    // The take came from decoded JSON or is empty, so it is valid UTF-8 and survives the writer.
    if (again->Take != want->Take) __builtin_trap();
  }
  if (const auto chan = channelOfRequestFile(text)) {
    if (chan->size() + 4 != text.size() || text.compare(0, chan->size(), *chan) != 0) __builtin_trap();
  }
  const int64_t port = localPortOf(text);
  if (port != 0 && (port < 9001 || port > 65535)) __builtin_trap();
  return 0;
}
