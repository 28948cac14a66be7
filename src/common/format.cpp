#include "common/format.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

namespace orvane {

namespace {

// One "C" locale object for the whole process; locale objects are read-only once made, so
// every thread may install it. Made on first use, never freed.
locale_t cLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// Installs the "C" locale for the calling thread only (other threads and the global locale
// are untouched) and puts the previous one back on the way out.
class CLocaleScope {
 public:
  CLocaleScope() {
    if (locale_t loc = cLocale(); loc != static_cast<locale_t>(nullptr)) {
      previous_ = uselocale(loc);
    }
  }
  ~CLocaleScope() {
    if (previous_ != static_cast<locale_t>(nullptr)) uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

}  // namespace

std::string strprintf(const char* fmt, ...) {
  CLocaleScope cLocaleHere;

  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);

  // Most lines fit on the stack; a longer one is formatted a second time at its exact size.
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);

  std::string out;
  if (n > 0) {
    const auto len = static_cast<size_t>(n);
    if (len < sizeof small) {
      out.assign(small, len);
    } else {
      out.resize(len);
      std::vsnprintf(out.data(), len + 1, fmt, again);
    }
  }
  va_end(again);
  return out;
}

}  // namespace orvane
