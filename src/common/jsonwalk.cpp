/*
 * Walks one JSON object and hands each top-level member to a callback without building any values.
 * The scanners check the grammar in place: each takes the text and a position, moves the position
 * past what it accepted, and returns Ok, Incomplete when the text ran out, or Invalid. Nested
 * containers are checked by skipContainer, which keeps its own stack instead of recursing.
 * detail::walkObject strings scanName, scanValue and the callback together per member;
 * appendDecoded, decodeString and the assign helpers then turn a member's raw bytes into field
 * values.
 */
#include "common/jsonwalk.h"

#include <charconv>

namespace orvane::json {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// A string from its opening quote; pos ends after the closing one. `plain` tells whether its
// bytes are already its text (no escape, nothing beyond ASCII).
Scan scanString(std::string_view t, size_t& pos, bool& plain) {
  const size_t n = t.size();
  // Every byte is ORed in, and a backslash also sets 0x80, so one test at the end tells whether
  // any escape or non-ASCII byte appeared; for "abc" the result stays below 0x80 and the string is
  // plain.
  unsigned seen = 0;
  for (size_t i = pos + 1; i < n; ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '"') {
      pos = i + 1;
      plain = (seen & 0x80) == 0;
      return Scan::Ok;
    }
    // Raw bytes below 0x20, NUL included, must be escaped inside a JSON string, so they are
    // refused.
    if (c < 0x20) return Scan::Invalid;
    seen |= c;
    if (c != '\\') continue;
    seen |= 0x80;
    // A backslash as the last byte means the text may simply not have arrived yet, hence
    // Incomplete rather than Invalid.
    if (++i == n) return Scan::Incomplete;
    switch (t[i]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        break;
      case 'u':
        // The four hex digits are only checked here; surrogate pairing happens later, in
        // appendDecoded.
        for (int k = 0; k < 4; ++k) {
          if (++i == n) return Scan::Incomplete;
          if (hexValue(t[i]) < 0) return Scan::Invalid;
        }
        break;
      default:
        return Scan::Invalid;
    }
  }
  return Scan::Incomplete;
}

Scan scanDigits(std::string_view t, size_t& i) {
  // At the end of the text a digit could still follow, so "1." there is Incomplete while "1.x" is
  // Invalid.
  if (i == t.size()) return Scan::Incomplete;
  if (!isDigit(t[i])) return Scan::Invalid;
  while (i < t.size() && isDigit(t[i])) ++i;
  return Scan::Ok;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? — never converted here.
Scan scanNumber(std::string_view t, size_t& pos) {
  size_t i = pos;
  if (t[i] == '-') ++i;
  // A leading 0 takes no further integer digits, so "01" scans as "0" and the caller then meets
  // '1' where a comma or closer belongs, which is Invalid.
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (Scan s = scanDigits(t, i); s != Scan::Ok) {
    return s;
  }
  if (i < t.size() && t[i] == '.') {
    if (Scan s = scanDigits(t, ++i); s != Scan::Ok) return s;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (Scan s = scanDigits(t, i); s != Scan::Ok) return s;
  }
  pos = i;
  return Scan::Ok;
}

Scan scanLiteral(std::string_view t, size_t& pos, std::string_view word) {
  const std::string_view have = t.substr(pos, word.size());
  // Compares only the bytes present: "tr" at the end of the text is Incomplete, "tx" is Invalid.
  if (have != word.substr(0, have.size())) return Scan::Invalid;
  if (have.size() < word.size()) return Scan::Incomplete;
  pos += word.size();
  return Scan::Ok;
}

// A value that is not a container, from its first byte (t[pos] exists).
Scan scanScalar(std::string_view t, size_t& pos, Kind& kind) {
  switch (t[pos]) {
    case '"': {
      kind = Kind::String;
      bool plain = false;
      return scanString(t, pos, plain);
    }
    case 't':
      kind = Kind::Bool;
      return scanLiteral(t, pos, "true");
    case 'f':
      kind = Kind::Bool;
      return scanLiteral(t, pos, "false");
    case 'n':
      kind = Kind::Null;
      return scanLiteral(t, pos, "null");
    default:
      if (t[pos] != '-' && !isDigit(t[pos])) return Scan::Invalid;
      kind = Kind::Number;
      return scanNumber(t, pos);
  }
}

// From a member's name (at its opening quote) past the colon to the first byte of its value;
// `inner` is the name's bytes between its quotes.
Scan scanName(std::string_view t, size_t& i, std::string_view& inner, bool& plain) {
  if (t[i] != '"') return Scan::Invalid;
  const size_t at = i;
  if (Scan s = scanString(t, i, plain); s != Scan::Ok) return s;
  // i is just past the closing quote, so both quotes are dropped: for "ab" at 0, i is 4 and inner
  // is the two bytes at 1.
  inner = t.substr(at + 1, i - at - 2);
  i = skipSpace(t, i);
  if (i == t.size()) return Scan::Incomplete;
  if (t[i] != ':') return Scan::Invalid;
  i = skipSpace(t, i + 1);
  return i == t.size() ? Scan::Incomplete : Scan::Ok;
}

char closerOf(char open) { return open == '{' ? '}' : ']'; }

// A container value nested `depth` deep, validated without recursion: the containers still open
// are kept as their opening bytes, innermost last.
Scan skipContainer(std::string_view t, size_t& pos, size_t depth) {
  const size_t n = t.size();
  std::string open;
  size_t i = pos;
  std::string_view name;
  bool plain = false;
  for (;;) {
    // i is at the first byte of a value.
    const char c = t[i];
    if (c == '{' || c == '[') {
      // depth counts the containers outside this one, so with the walked object at depth 1 a
      // member value can open up to 9999 levels.
      if (depth + open.size() + 1 > MaxDepth) return Scan::Invalid;
      open.push_back(c);
      i = skipSpace(t, i + 1);
      if (i == n) return Scan::Incomplete;
      // For a non-empty object its first name and colon are consumed, and for an array i already
      // sits at the first element; either way the loop restarts at a value.
      if (t[i] != closerOf(c)) {
        if (c == '{') {
          if (Scan s = scanName(t, i, name, plain); s != Scan::Ok) return s;
        }
        continue;
      }
      // An empty container closes at once and goes straight to the after-value handling below.
      ++i;
      open.pop_back();
    } else {
      Kind kind{};
      if (Scan s = scanScalar(t, i, kind); s != Scan::Ok) return s;
    }
    // A value has just ended: a comma leads to the next one, or containers close.
    for (;;) {
      // The stack empties only when the outermost container has closed, so pos lands just after
      // it.
      if (open.empty()) {
        pos = i;
        return Scan::Ok;
      }
      i = skipSpace(t, i);
      if (i == n) return Scan::Incomplete;
      if (t[i] == closerOf(open.back())) {
        ++i;
        open.pop_back();
        continue;
      }
      // Only a comma or the innermost container's own closer may follow a value, so ']' closing an
      // object is Invalid, and so is "[1,]", because ']' cannot start a value.
      if (t[i] != ',') return Scan::Invalid;
      i = skipSpace(t, i + 1);
      if (i == n) return Scan::Incomplete;
      if (open.back() == '{') {
        if (Scan s = scanName(t, i, name, plain); s != Scan::Ok) return s;
      }
      break;
    }
  }
}

Scan scanValue(std::string_view t, size_t& pos, size_t depth, Kind& kind) {
  // The caller guarantees t[pos] exists: scanName returns Incomplete when nothing follows the
  // colon.
  if (t[pos] == '{' || t[pos] == '[') {
    kind = t[pos] == '{' ? Kind::Object : Kind::Array;
    return skipContainer(t, pos, depth);
  }
  return scanScalar(t, pos, kind);
}

// Length of the valid UTF-8 sequence at s[i], 0 when the byte there starts none (the rules of
// RFC 3629: no overlong forms, no surrogates, nothing beyond U+10FFFF).
size_t utf8Length(std::string_view s, size_t i) {
  // Past the end it yields 0, which fails every continuation range, so a truncated sequence counts
  // as invalid.
  const auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned c = at(0);
  const auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return at(k) >= lo && at(k) <= hi; };
  if (c < 0x80) return 1;
  // 0x80..0xC1 are continuation bytes or overlong two-byte leads.
  if (c < 0xC2) return 0;
  if (c < 0xE0) return cont(1) ? 2 : 0;
  if (c < 0xF0) {
    // E0 needs a second byte of A0..BF to avoid overlong forms, and ED needs 80..9F to avoid
    // surrogates; E2 82 AC passes and gives 3.
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c < 0xF5) {
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

void appendUtf8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

constexpr uint32_t Replacement = 0xFFFD;

// The four hex digits of a \u escape starting at s[i] (the backslash), -1 when there is none.
int32_t escapedUnit(std::string_view s, size_t i) {
  // Six bytes are needed: the backslash, 'u' and four hex digits.
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int32_t v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int h = hexValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The text between a string's quotes, decoded onto `out`.
void appendDecoded(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // A run of plain ASCII goes over in one piece.
    size_t j = i;
    while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80 && s[j] != '\\') ++j;
    out.append(s, i, j - i);
    i = j;
    if (i == s.size()) break;
    // A backslash as the last byte matches no escape and is copied below as an ordinary byte.
    if (s[i] == '\\' && i + 1 < s.size()) {
      char simple = 0;
      switch (s[i + 1]) {
        case '"': case '\\': case '/': simple = s[i + 1]; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        default: break;
      }
      if (simple != 0) {
        out.push_back(simple);
        i += 2;
        continue;
      }
      if (int32_t r = escapedUnit(s, i); r >= 0) {
        i += 6;
        if (r >= 0xD800 && r <= 0xDFFF) {
          const int32_t low = r <= 0xDBFF ? escapedUnit(s, i) : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          } else {
            r = Replacement;  // a lone half; whatever follows is read on its own
          }
        }
        appendUtf8(out, static_cast<uint32_t>(r));
        continue;
      }
      // Not an escape: only text that did not come from the walker gets here; kept as it is.
    }
    if (const size_t len = utf8Length(s, i); len > 0) {
      out.append(s, i, len);
      i += len;
    } else {
      appendUtf8(out, Replacement);  // one per invalid byte
      ++i;
    }
  }
}

}  // namespace

size_t skipSpace(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    const char c = text[pos];
    // Only the four JSON white-space bytes count; vertical tab and form feed stop the skip.
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos;
  }
  return pos;
}

namespace detail {

Scan walkObject(std::string_view t, size_t& pos, MemberCall call, void* ctx) {
  const size_t n = t.size();
  // Empty text, or a position at its end, may still be waiting for its object.
  if (pos >= n) return Scan::Incomplete;
  if (t[pos] != '{') return Scan::Invalid;
  // All the work uses the local i; pos is written only on success, so a failed walk leaves it
  // unchanged.
  size_t i = skipSpace(t, pos + 1);
  if (i == n) return Scan::Incomplete;
  if (t[i] == '}') {
    pos = i + 1;
    return Scan::Ok;
  }
  // Declared outside the loop so that one buffer serves every member; a decoded name stays valid
  // only until the next member is decoded.
  std::string decodedName;
  for (;;) {
    std::string_view name;
    bool plain = false;
    if (Scan s = scanName(t, i, name, plain); s != Scan::Ok) return s;
    const size_t valueAt = i;
    Kind kind{};
    // Depth 1 makes the walked object itself count toward MaxDepth.
    if (Scan s = scanValue(t, i, 1, kind); s != Scan::Ok) return s;
    // A plain name is passed as a slice of the text itself, with no copy.
    if (!plain) {
      decodedName.clear();
      appendDecoded(decodedName, name);
      name = decodedName;
    }
    // raw runs from the value's first byte to just past its end, with no white space around it,
    // and a refusal from the callback turns into Invalid.
    if (!call(ctx, name, kind, t.substr(valueAt, i - valueAt))) return Scan::Invalid;
    i = skipSpace(t, i);
    if (i == n) return Scan::Incomplete;
    if (t[i] == '}') {
      pos = i + 1;
      return Scan::Ok;
    }
    if (t[i] != ',') return Scan::Invalid;
    i = skipSpace(t, i + 1);
    if (i == n) return Scan::Incomplete;
  }
}

}  // namespace detail

int matchField(std::string_view name, std::initializer_list<std::string_view> names) {
  int folded = -1;
  int k = 0;
  for (std::string_view field : names) {
    // An exact match wins even after a case-folded one: with names {"Id", "id"}, "id" gives 1
    // while "ID" gives 0.
    if (field == name) return k;
    if (folded < 0 && equalFoldAscii(field, name)) folded = k;
    ++k;
  }
  return folded;
}

std::string decodeString(std::string_view raw) {
  // Quotes are stripped only when both ends have one; any other text is decoded as it stands.
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
  std::string out;
  out.reserve(raw.size());
  appendDecoded(out, raw);
  return out;
}

std::optional<int64_t> decodeInt64(std::string_view raw) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  // from_chars for int64 takes '-' but not '+'; "1.0" and "1e3" stop before the whole text is
  // read, and values outside int64 give an error, so all of these are refused.
  if (ec != std::errc() || end != raw.data() + raw.size()) return std::nullopt;
  return v;
}

// Only the exact bytes "true" are true; whether the value is a Bool at all is checked by the
// caller, as assignBool does.
bool decodeBool(std::string_view raw) { return raw == "true"; }

bool assignString(std::string& field, Kind kind, std::string_view raw) {
  // Null is accepted without touching the field, so any value it held stays.
  if (kind == Kind::Null) return true;
  if (kind != Kind::String) return false;
  field = decodeString(raw);
  return true;
}

bool assignBool(bool& field, Kind kind, std::string_view raw) {
  if (kind == Kind::Null) return true;
  if (kind != Kind::Bool) return false;
  field = decodeBool(raw);
  return true;
}

bool assignInt64(int64_t& field, Kind kind, std::string_view raw) {
  if (kind == Kind::Null) return true;
  if (kind != Kind::Number) return false;
  const auto v = decodeInt64(raw);
  // A Number that is not a plain in-range integer, such as 1.5, 1e3 or 2^63, refuses the member.
  if (!v) return false;
  field = *v;
  return true;
}

}  // namespace orvane::json
