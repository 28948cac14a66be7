#pragma once
// Free text (a file path) placed between the double quotes of a GStreamer pipeline text. The
// parser reads `\"` as `"` and `\\` as `\` there and ends the value at the first bare `"`, so
// escaping exactly those two characters keeps any text inside its value: blanks, "!", "%" and
// the like stay as they are, and an ordinary path comes out unchanged. Pure; any thread.
#include <string>
#include <string_view>

namespace orvane {

// `text` escaped for use between the double quotes of a pipeline text (quotes not added).
std::string escapeForQuotes(std::string_view text);

}  // namespace orvane
