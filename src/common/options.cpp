/*
 * Registers options bound to caller-owned fields, keeping each field's current value as its help
 * default. parse walks the arguments left to right and writes each converted value straight into
 * its target, so values stored before an error stay stored. help lists the options sorted by name,
 * and parseOrExit turns a Help or Error outcome into text on standard error and an exit.
 */
#include "common/options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "common/format.h"
#include "common/numparse.h"

namespace orvane {

namespace {

// A double in its shortest exact digits, in %g's layout (exponent below 1e-4 and from 1e6).
std::string doubleText(double v) {
  char buf[64];
  // The scientific form is made only to learn the decimal exponent: 1.5 gives "1.5e+00" and is
  // printed fixed as "1.5", 1e6 gives "1e+06" and is kept, and 0.0001 gives "1e-04" and is printed
  // fixed as "0.0001".
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc()) return "?";
  const std::string_view sci(buf, static_cast<size_t>(end - buf));
  const size_t e = sci.find('e');
  if (e != std::string_view::npos) {
    int exp10 = 0;
    std::string_view expText = sci.substr(e + 1);
    // from_chars accepts a leading '-' but not '+', so the plus is removed before the exponent is
    // read.
    if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
    if (exp10 < -4 || exp10 >= 6) return std::string(sci);
  } else {
    return std::string(sci);  // inf, nan
  }
  const auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (fixed.ec != std::errc()) return "?";
  return std::string(buf, static_cast<size_t>(fixed.ptr - buf));
}

// A text as a double-quoted literal, for the help's defaults.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      // Control bytes and DEL become two-digit hex escapes, so a tab shows as \x09.
      out += strprintf("\\x%02x", c);
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

// Puts the continuation lines of a usage text under its first one.
std::string indentUsage(std::string_view usage) {
  std::string out;
  for (char c : usage) {
    out += c;
    // The blanks and tab match the prefix help() writes before the first usage line, so every line
    // of the usage starts in the same column.
    if (c == '\n') out += "    \t";
  }
  return out;
}

}  // namespace

void OptionSet::addString(std::string name, std::string* target, std::string usage) {
  // An empty string default is not shown in the help; a zero int (addInt) is hidden the same way.
  std::string def = target->empty() ? std::string() : quoted(*target);
  options_.push_back({std::move(name), Kind::String, target, std::move(usage), std::move(def)});
}

void OptionSet::addInt(std::string name, int64_t* target, std::string usage) {
  std::string def = *target == 0 ? std::string() : std::to_string(*target);
  options_.push_back({std::move(name), Kind::Int, target, std::move(usage), std::move(def)});
}

void OptionSet::addDouble(std::string name, double* target, std::string usage) {
  std::string def = doubleText(*target);
  // 0.0 prints as "0" and is hidden; -0.0 prints as "-0" and stays.
  if (def == "0") def.clear();
  options_.push_back({std::move(name), Kind::Double, target, std::move(usage), std::move(def)});
}

// Linear scan; with a name registered twice, the first registration receives the value.
const OptionSet::Option* OptionSet::find(const std::string& name) const {
  for (const Option& o : options_) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

OptionSet::Result OptionSet::parse(const std::vector<std::string>& args) {
  Result result;
  size_t i = 0;
  // The returned copy carries an empty rest, and values already stored in earlier targets stay
  // stored.
  auto fail = [&](std::string message) {
    result.outcome = Outcome::Error;
    result.message = std::move(message);
    return result;
  };

  while (i < args.size()) {
    const std::string& arg = args[i];
    // A lone "-" or anything not starting with '-' ends the options and is kept.
    if (arg.size() < 2 || arg[0] != '-') break;
    // One or two hyphens are equivalent: "-gain" and "--gain" name the same option.
    size_t hyphens = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--": ends the options and is itself dropped
        ++i;
        break;
      }
      hyphens = 2;
    }
    std::string name = arg.substr(hyphens);
    // Three hyphens, or a name starting with '=' such as "-=3", is a syntax error.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }
    ++i;

    std::string value;
    bool hasValue = false;
    // Split at the first '=': "-tag=a=b" gives the value "a=b", and "-tag=" gives an empty value
    // that does not take the next argument.
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }

    const Option* opt = find(name);
    if (opt == nullptr) {
      // Only when no option of that name was registered; a registered "h" or "help" is parsed like
      // any other option.
      if (name == "h" || name == "help") {
        result.outcome = Outcome::Help;
        return result;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (!hasValue) {
      // The next argument is the value whatever it looks like, so "-gain -3" works.
      if (i >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[i++];
    }

    switch (opt->kind) {
      case Kind::String:
        *static_cast<std::string*>(opt->target) = value;
        break;
      case Kind::Int: {
        const auto v = num::parseIntWithBase(value);
        if (!v) {
          return fail(strprintf("invalid value %s for flag -%s: not an integer within 64 bits",
                                quoted(value).c_str(), name.c_str()));
        }
        *static_cast<int64_t*>(opt->target) = *v;
        break;
      }
      case Kind::Double: {
        const auto v = num::parseNumber(value);
        if (!v) {
          return fail(strprintf("invalid value %s for flag -%s: not a decimal number",
                                quoted(value).c_str(), name.c_str()));
        }
        *static_cast<double*>(opt->target) = *v;
        break;
      }
    }
  }
  // i points past the last consumed argument; a "--" was already stepped over, so it is not in
  // rest.
  result.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return result;
}

std::string OptionSet::help() const {
  std::vector<const Option*> sorted;
  sorted.reserve(options_.size());
  for (const Option& o : options_) sorted.push_back(&o);
  // Stable, so options sharing a name stay in registration order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Option* a, const Option* b) { return a->name < b->name; });

  std::string out = "Usage of " + program_ + ":\n";
  for (const Option* o : sorted) {
    const char* type = o->kind == Kind::String ? "string" : o->kind == Kind::Int ? "int" : "float";
    out += "  -" + o->name + " " + type + "\n    \t" + indentUsage(o->usage);
    if (!o->defaultText.empty()) out += " (default " + o->defaultText + ")";
    out += '\n';
  }
  return out;
}

std::vector<std::string> OptionSet::parseOrExit(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  Result result = parse(args);
  if (result.outcome == Outcome::Ok) return std::move(result.rest);

  // _exit skips the stdio buffers, so whatever is pending goes out first.
  std::fflush(stdout);
  // A help request prints just the option list; an error puts its message on the line before it.
  std::string text = result.outcome == Outcome::Error ? result.message + "\n" : std::string();
  text += help();
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  // Status 0 after a help request, 2 after an error.
  _exit(result.outcome == Outcome::Help ? 0 : 2);
}

}  // namespace orvane
