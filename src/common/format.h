#pragma once
// printf-style formatting into a std::string, always in the "C" locale, so that "%.1f" never
// writes a decimal comma whatever locale the process was given. Any thread; allocation only.
#include <string>

namespace orvane {

std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orvane
