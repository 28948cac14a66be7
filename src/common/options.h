#pragma once
// Command-line options with the programs' common rules: one or two leading hyphens; the value
// after '=' or as the next argument; parsing stops at the first non-option or after "--";
// -h / -help (either hyphen form) asks for the help; an unknown option, a missing value or a
// value that does not convert is an error. Runs once on the main thread at start.
#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

class OptionSet {
 public:
  explicit OptionSet(std::string program) : program_(std::move(program)) {}

  // Each option is bound to a field that already holds its default; registration order is
  // kept for nothing but the help, which lists options sorted by name.
  void addString(std::string name, std::string* target, std::string usage);
  // Integer values may carry a base prefix (0x, 0o or leading 0, 0b) and a sign.
  void addInt(std::string name, int64_t* target, std::string usage);
  // Float values follow num::parseNumber.
  void addDouble(std::string name, double* target, std::string usage);

  enum class Outcome { Ok, Help, Error };
  struct Result {
    Outcome outcome = Outcome::Ok;
    std::string message;             // the error, for Outcome::Error
    std::vector<std::string> rest;   // arguments after the options
  };
  Result parse(const std::vector<std::string>& args);

  // The option list: name, type, usage text and default of each option.
  std::string help() const;

  // parse(), then: help on standard error and _exit(0) for Help; message, help and
  // _exit(2) for Error. Returns the remaining arguments.
  std::vector<std::string> parseOrExit(int argc, char** argv);

 private:
  enum class Kind { String, Int, Double };
  struct Option {
    std::string name;
    Kind kind;
    void* target;
    std::string usage;
    std::string defaultText;
  };
  const Option* find(const std::string& name) const;
  std::string program_;
  std::vector<Option> options_;
};

}  // namespace orvane
