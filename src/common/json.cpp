#include "common/json.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace orvane::json {

namespace {

constexpr char Hex[] = "0123456789abcdef";
constexpr std::string_view Replacement = "\xef\xbf\xbd";  // U+FFFD

void appendUnicodeEscape(std::string& out, unsigned char c) {
  out += "\\u00";
  out += Hex[c >> 4];
  out += Hex[c & 0x0f];
}

bool inRange(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is ill-formed; in that case
// *bad is the length of its maximal subpart (at least 1), which becomes one U+FFFD.
size_t utf8Sequence(std::string_view s, size_t i, size_t* bad) {
  const auto lead = static_cast<unsigned char>(s[i]);
  size_t need = 0;
  unsigned char lo = 0x80;  // allowed range of the second byte
  unsigned char hi = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    need = 1;
  } else if (lead == 0xe0) {
    need = 2, lo = 0xa0;  // no overlong forms
  } else if (lead == 0xed) {
    need = 2, hi = 0x9f;  // no surrogates
  } else if (lead >= 0xe1 && lead <= 0xef) {
    need = 2;
  } else if (lead == 0xf0) {
    need = 3, lo = 0x90;  // no overlong forms
  } else if (lead == 0xf4) {
    need = 3, hi = 0x8f;  // nothing above U+10FFFF
  } else if (lead >= 0xf1 && lead <= 0xf3) {
    need = 3;
  } else {
    *bad = 1;  // a continuation byte, C0/C1 (always overlong) or F5..FF
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    const bool ok = i + k < s.size() &&
                    (k == 1 ? inRange(static_cast<unsigned char>(s[i + k]), lo, hi)
                            : inRange(static_cast<unsigned char>(s[i + k]), 0x80, 0xbf));
    if (!ok) {
      *bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::string numberText(double v) {
  if (!std::isfinite(v)) return "null";  // callers reject these first; never a broken text
  if (v == 0) return "0";                // -0 too
  if (v < 0) return "-" + numberText(-v);

  // Shortest digits that read back as v, in scientific form: d[.ddd]e(+|-)XX.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc()) return "0";  // cannot happen for a finite double and this buffer
  const std::string_view sci(buf, static_cast<size_t>(end - buf));
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  std::string_view expText = sci.substr(e + 1);
  if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
  int exp10 = 0;
  std::from_chars(expText.data(), expText.data() + expText.size(), exp10);

  // ECMAScript's layout, with v = 0.d1d2...dk x 10^n.
  const int k = static_cast<int>(digits.size());
  const int n = exp10 + 1;
  if (k <= n && n <= 21) return digits + std::string(static_cast<size_t>(n - k), '0');
  if (0 < n && n <= 21) {
    return digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
  }
  if (-6 < n && n <= 0) return "0." + std::string(static_cast<size_t>(-n), '0') + digits;
  std::string out(1, digits[0]);
  if (k > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += n - 1 >= 0 ? '+' : '-';
  out += std::to_string(std::abs(n - 1));
  return out;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // Kept out of the text so that it is safe wherever it ends up embedded (HTML, scripts).
        case '<':
        case '>':
        case '&': appendUnicodeEscape(out, c); break;
        default:
          if (c < 0x20) {
            appendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t bad = 0;
    if (const size_t len = utf8Sequence(s, i, &bad); len > 0) {
      out.append(s, i, len);
      i += len;
    } else {
      out += Replacement;
      i += bad;
    }
  }
  out += '"';
  return out;
}

void Writer::separator() {
  if (needComma_) out_ += ',';
}

void Writer::beginObject() {
  separator();
  out_ += '{';
  needComma_ = false;
}

void Writer::endObject() {
  out_ += '}';
  needComma_ = true;
}

void Writer::beginArray() {
  separator();
  out_ += '[';
  needComma_ = false;
}

void Writer::endArray() {
  out_ += ']';
  needComma_ = true;
}

void Writer::key(std::string_view k) {
  separator();
  out_ += quote(k);
  out_ += ':';
  needComma_ = false;
}

void Writer::string(std::string_view s) {
  separator();
  out_ += quote(s);
  needComma_ = true;
}

void Writer::integer(int64_t v) {
  separator();
  out_ += std::to_string(v);
  needComma_ = true;
}

bool Writer::number(double v) {
  if (!std::isfinite(v)) {
    ok_ = false;
    return false;
  }
  separator();
  out_ += numberText(v);
  needComma_ = true;
  return true;
}

void Writer::boolean(bool v) {
  separator();
  out_ += v ? "true" : "false";
  needComma_ = true;
}

void Writer::null() {
  separator();
  out_ += "null";
  needComma_ = true;
}

}  // namespace orvane::json
