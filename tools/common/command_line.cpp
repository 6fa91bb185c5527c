/*
 * Matches a tool's arguments against the options it has registered and answers help, version and
 * usage errors itself. A tool adds its options first and then calls Parse, which has Read go
 * through the arguments once. Results leave through the pointers and callbacks given at
 * registration, so what they refer to must still exist during Parse; whatever is not an option
 * collects in operands_.
 */
#include "tools/common/command_line.h"

#include <charconv>
#include <cstdio>

#include "zidiz_version.h"

namespace zidiz {

std::optional<unsigned long long> WholeNumber(std::string_view text, unsigned long long low, unsigned long long high) {
  unsigned long long number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, number);
  // Each test stops something else: `failure` catches signs, spaces and overflow, `stop` catches a
  // tail as in "8x". With a range of 1 to 64, "8" and "08" give 8 and "65" gives nothing.
  if (text.empty() || failure != std::errc() || stop != end || number < low || number > high) return std::nullopt;
  return number;
}

CommandLine::CommandLine(std::string program, std::string usage)
    : program_(std::move(program)), usage_(std::move(usage)) {
  // These entries point at this object's own members, so Parse must run on the object that
  // registered them.
  Flag("-h", &help_);
  Flag("--help", &help_);
  Flag("--version", &version_);
}

// The null `take` is what marks an option as a flag in Read.
void CommandLine::Flag(std::string name, bool* given) { options_.push_back({std::move(name), {}, nullptr, given}); }

void CommandLine::Value(std::string name, std::string needs, std::function<bool(const std::string&)> take) {
  options_.push_back({std::move(name), std::move(needs), std::move(take)});
}

void CommandLine::Text(std::string name, std::string needs, std::optional<std::string>* value) {
  Value(std::move(name), std::move(needs), [value](const std::string& text) {
    *value = text;
    return true;
  });
}

const CommandLine::Option* CommandLine::Find(std::string_view name) const {
  for (const Option& option : options_) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

std::string CommandLine::Read(const std::vector<std::string>& args) {
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if (arg == "--") {
      operands_.insert(operands_.end(), args.begin() + static_cast<long>(k) + 1, args.end());
      break;
    }
    // A lone "-" or an empty argument is an operand.
    if (arg.size() < 2 || arg[0] != '-') {
      operands_.push_back(arg);
      continue;
    }
    std::string name = arg;
    std::optional<std::string> joined;
    // Only the first '=' splits, so --name=a=b has the value "a=b", and --name= has an empty
    // value, not a missing one.
    if (const size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
      name = arg.substr(0, equals);
      joined = arg.substr(equals + 1);
    } else if (arg[1] != '-' && arg.size() > 2) {
      // -j8 becomes "-j" with "8". Short flags therefore cannot be run together.
      name = arg.substr(0, 2);
      joined = arg.substr(2);
    }
    const Option* option = Find(name);
    // A flag given a value, as in --json=yes or -qx, is no option either.
    if (option == nullptr || (option->take == nullptr && joined)) return "unknown option " + arg;
    if (option->take == nullptr) {
      *option->given = true;
      continue;
    }
    if (!joined && k + 1 == args.size()) return name + " needs " + option->needs;
    // The next argument is taken whatever it looks like, even "--", and ++k keeps it from being
    // read again as an option.
    const std::string value = joined ? *joined : args[++k];
    if (!option->take(value)) return name + " takes " + option->needs + ", not '" + value + "'";
  }
  return {};
}

std::optional<int> CommandLine::Parse(int argc, char** argv) {
  // The program's name is skipped only if there is one; argc may be 0.
  const std::string complaint = Read(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (!complaint.empty()) return UsageError(complaint);
  // Looked at only after the whole line has parsed, so --help beside an unknown option is still a
  // usage error. Help goes before version when both are given.
  if (help_) {
    std::fputs(usage_.c_str(), stdout);
    return 0;
  }
  if (version_) {
    std::printf("%s %s\n", program_.c_str(), ZIDIZ_VERSION);
    return 0;
  }
  return std::nullopt;
}

int CommandLine::UsageError(const std::string& what, const std::string& hint) const {
  std::fprintf(stderr, "%s: %s\n", program_.c_str(), what.c_str());
  if (!hint.empty()) std::fprintf(stderr, "%s: %s\n", program_.c_str(), hint.c_str());
  std::fprintf(stderr, "Try '%s --help'.\n", program_.c_str());
  return kExitUsage;
}

}  // namespace zidiz
