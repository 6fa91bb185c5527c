// The tools' command lines, read one way and answered in one style. Options
// may stand anywhere among the operands; a value follows its option as the
// next argument or joined to it (--format=png, -j8); "--" ends the options.
// -h/--help and --version answer on standard output, and a usage error is
// "PROGRAM: what is wrong" then "Try 'PROGRAM --help'.", exit status 2.
// Portable C++ alone: spihost is built with it for Windows too.
#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zidiz {

constexpr int kExitUsage = 2;

// A whole decimal number from `low` to `high` and nothing else: no sign, no
// spaces, no other base.
std::optional<unsigned long long> WholeNumber(std::string_view text, unsigned long long low, unsigned long long high);

class CommandLine {
 public:
  // `usage` is what --help prints.
  CommandLine(std::string program, std::string usage);

  // An option without a value, such as "-q" or "--json".
  void Flag(std::string name, bool* given);
  // An option with a value, which `take` accepts or refuses; `needs` says
  // what it must be ("a directory"), for the usage error.
  void Value(std::string name, std::string needs, std::function<bool(const std::string&)> take);
  void Text(std::string name, std::string needs, std::optional<std::string>* value);
  // A whole number from `low` to `high`; `noun` says what it counts ("a count").
  template <std::integral Number>
  void Count(std::string name, const std::string& noun, Number low, Number high, std::optional<Number>* value) {
    const auto lowest = static_cast<unsigned long long>(low);
    const auto highest = static_cast<unsigned long long>(high);
    Value(std::move(name), noun + " from " + std::to_string(low) + " to " + std::to_string(high),
          [=](const std::string& text) {
            const std::optional<unsigned long long> number = WholeNumber(text, lowest, highest);
            if (number) *value = static_cast<Number>(*number);
            return number.has_value();
          });
  }

  // Reads the arguments after the program's name. Returns the exit status
  // when the program is done, 0 after --help or --version and kExitUsage
  // after a usage error; nothing when it goes on with operands().
  std::optional<int> Parse(int argc, char** argv);
  const std::vector<std::string>& operands() const { return operands_; }

  // Reports a usage error, with `hint` as a line of its own when given, and
  // returns kExitUsage.
  int UsageError(const std::string& what, const std::string& hint = {}) const;

 private:
  struct Option {
    std::string name;
    std::string needs;                                // empty for a flag
    std::function<bool(const std::string&)> take;     // null for a flag
    bool* given = nullptr;                            // a flag's
  };
  const Option* Find(std::string_view name) const;
  // Empty when the arguments parse; otherwise the complaint.
  std::string Read(const std::vector<std::string>& args);

  std::string program_;
  std::string usage_;
  std::vector<Option> options_;
  std::vector<std::string> operands_;
  bool help_ = false;
  bool version_ = false;
};

}  // namespace zidiz
