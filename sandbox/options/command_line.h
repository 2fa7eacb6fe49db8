// The command lines of the sandbox programs: --name=value and --name value
// read alike, numbers checked against their range, and every error names the
// option and the text it got, so that a developer sees what to change.
#ifndef VELK_SANDBOX_OPTIONS_COMMAND_LINE_H_
#define VELK_SANDBOX_OPTIONS_COMMAND_LINE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velk::sandbox {

// Walks argv once, on the program's main thread:
//
//   CommandLine line(argc, argv);
//   while (line.Next()) {
//     if (line.Is("--port")) {
//       if (!line.Number(0, 65535, &port)) return Fail(line.error());
//     } else ...
//   }
class CommandLine {
 public:
  CommandLine(int argc, char** argv);

  // Moves to the next argument. False at the end, and at "--", whose
  // followers are then in rest().
  bool Next();
  // The current argument's name: "--port" for "--port=80" and "--port".
  const std::string& name() const { return name_; }
  bool Is(std::string_view name) const { return name_ == name; }
  // The whole current argument as given.
  const std::string& arg() const { return arg_; }

  // The option's value: after "=" or the next argument.
  bool Text(std::string* value);
  // A whole decimal number within [low, high]; signs and blanks refused.
  bool Number(uint64_t low, uint64_t high, uint64_t* value);
  // A switch without a value: "--plain=yes" is an error.
  bool Flag();
  // Sets the error of an argument no option of the program takes.
  bool Unknown();

  const std::string& error() const { return error_; }
  const std::vector<std::string>& rest() const { return rest_; }

 private:
  std::vector<std::string> args_;
  size_t next_ = 0;
  std::string arg_;
  std::string name_;
  std::string inline_value_;
  bool has_inline_ = false;
  std::string error_;
  std::vector<std::string> rest_;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_OPTIONS_COMMAND_LINE_H_
