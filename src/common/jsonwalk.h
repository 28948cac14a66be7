#pragma once
// Reading JSON objects member by member, exactly by the grammar (RFC 8259): the control
// datagrams, the recorder's request files and its inventory lines. The walker hands each
// top-level member over in the order written (duplicates included) with its decoded name, the
// kind of its value and the value's exact bytes; nested values are validated but never built,
// and numbers are checked by the grammar only (1e400 is a number) and converted on request.
// The text is exactly the bytes given: a NUL byte is an ordinary byte, invalid outside a string.
// Strings decode the forgiving way: invalid UTF-8 bytes and lone surrogates become U+FFFD.
// Member values go into fields the standard way: null leaves the field as it was, a value of
// another kind refuses the object.
// Pure; any thread. One pass over the bytes; no allocation unless a member name holds escapes or
// bytes beyond ASCII (one buffer per walk) or containers nest more than 15 deep.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace orvane::json {

enum class Kind { Null, Bool, Number, String, Object, Array };

// Incomplete: the text ended before the object did (a reader of a growing file may wait for
// more). Invalid: a byte the grammar does not allow before that, or a member refused.
enum class Scan { Ok, Incomplete, Invalid };

// Containers nested deeper than this (the walked object counts as one) are refused, so a
// hostile file costs neither the stack nor the heap.
inline constexpr size_t MaxDepth = 10000;

// The first position at or after `pos` that is not JSON white space (space, tab, CR, LF).
size_t skipSpace(std::string_view text, size_t pos);

namespace detail {
using MemberCall = bool (*)(void* ctx, std::string_view name, Kind kind, std::string_view raw);
Scan walkObject(std::string_view text, size_t& pos, MemberCall call, void* ctx);
}  // namespace detail

// Walks the object that starts at text[pos] (white space before it already skipped; anything
// but '{' there is Invalid), calling onMember(name, kind, raw) for each of its members in turn.
// `raw` is the value's exact text, a string's with its quotes. onMember returns false to refuse
// the object: the walk stops there with Invalid. On Ok, pos is just after the closing brace;
// otherwise pos is unchanged.
template <class F>
Scan walkObject(std::string_view text, size_t& pos, F&& onMember) {
  using Fn = std::remove_reference_t<F>;
  auto call = [](void* ctx, std::string_view name, Kind kind, std::string_view raw) -> bool {
    return (*static_cast<Fn*>(ctx))(name, kind, raw);
  };
  return detail::walkObject(text, pos, call, const_cast<void*>(static_cast<const void*>(std::addressof(onMember))));
}

// A whole text that is one object, with white space around it allowed and nothing else.
template <class F>
Scan walkWholeObject(std::string_view text, F&& onMember) {
  size_t pos = skipSpace(text, 0);
  const Scan s = walkObject(text, pos, onMember);
  if (s != Scan::Ok) return s;
  return skipSpace(text, pos) == text.size() ? Scan::Ok : Scan::Invalid;
}

// Which of `names` a member name stands for: the exact name first, else the first one equal
// without regard to ASCII letter case; -1 for none.
int matchField(std::string_view name, std::initializer_list<std::string_view> names);

// The text of a String value (`raw` with its quotes): escapes decoded, a \u surrogate pair
// joined, a lone surrogate and every byte that is not part of valid UTF-8 made U+FFFD.
std::string decodeString(std::string_view raw);
// A Number value that is a whole number within 64 bits, written without fraction or exponent.
std::optional<int64_t> decodeInt64(std::string_view raw);
// A Bool value.
bool decodeBool(std::string_view raw);

// One member's value into its field: null leaves the field as it was; a value of the field's
// kind is decoded into it; anything else (or a number beyond the field) returns false.
bool assignString(std::string& field, Kind kind, std::string_view raw);
bool assignBool(bool& field, Kind kind, std::string_view raw);
bool assignInt64(int64_t& field, Kind kind, std::string_view raw);

}  // namespace orvane::json
