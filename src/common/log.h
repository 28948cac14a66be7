#pragma once
// The log line shared by the three programs: colour, "[HH:MM:SS] ", message, reset, newline,
// written to standard output with one write(2) so that lines from several threads never mix.
// Any thread. Not on the media path.
#include <ctime>
#include <string>
#include <string_view>

#include "common/format.h"

namespace orvane::log {

// Transmitter colours.
inline constexpr std::string_view Plain = "";
inline constexpr std::string_view Bold = "\x1b[1m";
inline constexpr std::string_view Red = "\x1b[31m";
inline constexpr std::string_view Green = "\x1b[32m";
inline constexpr std::string_view Yellow = "\x1b[33m";
// Recorder and intercom colours (bright).
inline constexpr std::string_view BrightRed = "\x1b[91m";
inline constexpr std::string_view BrightGreen = "\x1b[92m";
inline constexpr std::string_view BrightYellow = "\x1b[93m";
inline constexpr std::string_view BrightCyan = "\x1b[96m";

// The complete line for a message at the given local time (pure).
std::string formatLine(std::string_view color, std::string_view message, const std::tm& local);

// Formats with the current local time and writes the line to standard output in one write.
void writeLine(std::string_view color, std::string_view message);

// Text from outside (file names, organ names) with control characters escaped as \xNN,
// so that it cannot forge or break log lines.
std::string escapeControl(std::string_view text);

}  // namespace orvane::log

namespace orvane {
// logf(colour, printf-format, values...): one log line.
template <typename... Args>
void logf(std::string_view color, const char* fmt, Args... args) {
  if constexpr (sizeof...(Args) == 0) {
    log::writeLine(color, fmt);
  } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
    log::writeLine(color, strprintf(fmt, args...));
#pragma GCC diagnostic pop
  }
}
}  // namespace orvane
