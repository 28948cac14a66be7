/*
 * Each double quote or backslash gets a backslash before it; every other byte passes through
 * unchanged.
 */
#include "common/pipequote.h"

namespace orvane {

std::string escapeForQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace orvane
