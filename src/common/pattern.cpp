#include "common/pattern.h"

#include <cstdio>
#include <cstdlib>

namespace orvane {

namespace {

// PCRE's \s also takes the vertical tab; the tool's white space does not, so the class is
// spelled out before compiling. None of the sources holds an escaped backslash, so a plain
// replacement of the two characters is exact.
std::string narrowWhiteSpace(std::string_view source) {
  std::string out;
  for (size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\\' && i + 1 < source.size() && source[i + 1] == 's') {
      out += "[\\t\\n\\r\\f ]";
      ++i;
    } else {
      out += source[i];
    }
  }
  return out;
}

}  // namespace

Pattern::Pattern(const char* source) {
  GError* error = nullptr;
  // RAW: byte semantics and ASCII-only classes (without it GRegex makes \d and \w Unicode-wide).
  // NEWLINE_LF: only "\n" ends a line, so "." also takes a carriage return.
  re_ = g_regex_new(narrowWhiteSpace(source).c_str(),
                    static_cast<GRegexCompileFlags>(G_REGEX_RAW | G_REGEX_NEWLINE_LF | G_REGEX_OPTIMIZE),
                    static_cast<GRegexMatchFlags>(0), &error);
  if (re_ == nullptr) {
    // The sources are constants of this program: a failure is a build defect, not an input.
    std::fprintf(stderr, "regular expression %s: %s\n", source, error ? error->message : "?");
    std::abort();
  }
}

std::optional<Pattern::Groups> Pattern::search(std::string_view text) const {
  GMatchInfo* info = nullptr;
  GError* error = nullptr;
  const bool found = g_regex_match_full(re_, text.data(), static_cast<gssize>(text.size()), 0,
                                        static_cast<GRegexMatchFlags>(0), &info, &error);
  if (error != nullptr) g_error_free(error);
  std::optional<Groups> result;
  if (found) {
    Groups groups(static_cast<size_t>(g_regex_get_capture_count(re_)) + 1);
    for (size_t n = 0; n < groups.size(); ++n) {
      gint start = -1;
      gint end = -1;
      if (g_match_info_fetch_pos(info, static_cast<gint>(n), &start, &end) && start >= 0 && end >= start) {
        groups[n] = std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
      }
    }
    result = std::move(groups);
  }
  g_match_info_free(info);
  return result;
}

}  // namespace orvane
