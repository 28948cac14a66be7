#include "common/log.h"

#include <unistd.h>

#include "common/files.h"

namespace orvane::log {

namespace {
constexpr std::string_view Reset = "\x1b[0m";

void appendHexEscape(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\x";
  out += hex[c >> 4];
  out += hex[c & 0x0f];
}
}  // namespace

std::string formatLine(std::string_view color, std::string_view message, const std::tm& local) {
  const std::string clock = strprintf("%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  std::string line;
  line.reserve(color.size() + clock.size() + message.size() + Reset.size() + 4);
  line += color;
  line += '[';
  line += clock;
  line += "] ";
  line += message;
  line += Reset;
  line += '\n';
  return line;
}

void writeLine(std::string_view color, std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string line = formatLine(color, message, local);

  // One write normally carries the whole line, which is what keeps lines of different threads
  // apart; writeAll only finishes the rare line cut short by a signal or a full pipe. When
  // standard output is gone, a log line has nowhere else to go.
  writeAll(STDOUT_FILENO, line);
}

std::string escapeControl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      appendHexEscape(out, c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080..U+009F in UTF-8: the C1 controls, which some terminals obey like ESC sequences.
      appendHexEscape(out, c);
      appendHexEscape(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace orvane::log
