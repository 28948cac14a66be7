#include "pttevent/message.h"

#include <nlohmann/json.hpp>

#include <cstddef>

namespace orvane::pttevent {

namespace {

using json = nlohmann::json;

bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Walks the parser's events so that member order, duplicates and types are seen as written
// (a parsed object would have merged duplicates and sorted the names). Only the top-level
// object's two members are kept; anything nested is skipped whatever it holds.
class MessageSax : public nlohmann::json_sax<json> {
 public:
  Message msg;
  bool sawObject = false;

  bool null() override { return scalar(nullptr); }
  bool boolean(bool) override { return scalar(nullptr, false); }
  bool number_integer(number_integer_t) override { return scalar(nullptr, false); }
  bool number_unsigned(number_unsigned_t) override { return scalar(nullptr, false); }
  bool number_float(number_float_t, const string_t&) override { return scalar(nullptr, false); }
  bool string(string_t& val) override { return scalar(&val); }
  bool binary(binary_t&) override { return scalar(nullptr, false); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      if (sawObject) return false;
      sawObject = true;
    } else if (!container()) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;  // the message must be an object
    if (!container()) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& val) override {
    if (depth_ != 1) return true;
    // An exact name is its own field; a name that differs only in letter case falls back on it.
    if (val == "organ" || asciiEqualFold(val, "organ")) {
      target_ = &msg.Organ;
    } else if (val == "event" || asciiEqualFold(val, "event")) {
      target_ = &msg.Event;
    } else {
      target_ = nullptr;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A scalar value: kept when it is a member of the top-level object that names a field.
  bool scalar(const string_t* text, bool isNull = true) {
    if (depth_ == 0) return false;  // not an object
    if (depth_ != 1 || target_ == nullptr) return true;
    std::string* field = target_;
    target_ = nullptr;
    if (text != nullptr) {
      *field = *text;
      return true;
    }
    if (isNull) {
      field->clear();
      return true;
    }
    return false;  // a number or a boolean where a text belongs
  }
  // An object or array value: allowed only where no field is named.
  bool container() {
    if (depth_ == 1 && target_ != nullptr) return false;
    if (depth_ == 1) target_ = nullptr;
    return true;
  }

  int depth_ = 0;
  std::string* target_ = nullptr;
};

}  // namespace

std::pair<pttstate::Kind, bool> KindOf(std::string_view event) {
  using pttstate::Kind;
  if (event == "toggle") return {Kind::Toggle, true};
  if (event == "holdStart") return {Kind::HoldStart, true};
  if (event == "holdEnd") return {Kind::HoldEnd, true};
  if (event == "open") return {Kind::Open, true};
  if (event == "close") return {Kind::Close, true};
  if (event == "kill") return {Kind::Kill, true};
  return {Kind::Toggle, false};
}

std::optional<Message> decodeMessage(std::string_view bytes) {
  MessageSax sax;
  const bool ok = json::sax_parse(bytes.begin(), bytes.end(), &sax, nlohmann::detail::input_format_t::json,
                                  /*strict=*/true);
  if (!ok || !sax.sawObject) return std::nullopt;
  return std::move(sax.msg);
}

}  // namespace orvane::pttevent
