#pragma once
// A compiled regular expression (GRegex) with the programs' common syntax: leftmost-first Perl
// style with ASCII classes: \d is 0-9, \w is an ASCII letter, digit or underscore, \s is blank,
// tab, newline, carriage return or form feed, and "." is any byte but a newline. Texts are
// matched as bytes, so names that are not UTF-8 still match. Compiled once at program start and
// only read afterwards: any thread may match. Not on the media path.
#include <glib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class Pattern {
 public:
  // Group 0 is the whole match; a group that took no part in the match is nothing.
  using Groups = std::vector<std::optional<std::string>>;

  explicit Pattern(const char* source);
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The leftmost match in `text`, or nothing.
  std::optional<Groups> search(std::string_view text) const;

 private:
  GRegex* re_;  // owned for the life of the process
};

}  // namespace orvane
