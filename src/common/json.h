#pragma once
// Compact JSON writer for the small state files. Keys come out in the order the caller
// writes them. Numbers: shortest text that reads back as the same double, in ECMAScript's
// form (no exponent from 1e-6 up to below 1e21, whole values without fraction). Strings:
// the usual escapes, '<' '>' '&' as \u003c \u003e \u0026, invalid UTF-8 as U+FFFD.
// Pure; any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::json {

// ECMAScript number text of a finite double; the caller must reject non-finite values.
std::string numberText(double v);
// Quoted, escaped JSON string.
std::string quote(std::string_view s);

class Writer {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view k);
  void string(std::string_view s);
  void integer(int64_t v);
  // Returns false (and marks the writer failed) for NaN or infinity: JSON has no such number.
  bool number(double v);
  void boolean(bool v);
  void null();
  bool ok() const { return ok_; }
  const std::string& text() const { return out_; }

 private:
  void separator();
  std::string out_;
  bool needComma_ = false;
  bool ok_ = true;
};

}  // namespace orvane::json
