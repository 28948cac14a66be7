/*
 * Looks up one member of a JSON object by name: an exact key match wins, otherwise the last key
 * that matches with ASCII letters folded to lower case; a non-object gives null.
 */
#include "rec/jsonfields.h"

namespace orvane::rec {

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
}  // namespace

const nlohmann::ordered_json* findMember(const nlohmann::ordered_json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const nlohmann::ordered_json* folded = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == name) return &it.value();
    // Not returned here: an exact key later in the object still wins, and each later folded match
    // replaces this one.
    if (sameIgnoringCase(it.key(), name)) folded = &it.value();
  }
  return folded;
}

}  // namespace orvane::rec
