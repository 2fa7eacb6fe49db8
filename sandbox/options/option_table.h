// A sandbox program's options as one table: each row names an option and
// takes its value, and one walk over the command line serves every program,
// so "--help", unknown options and bad values are handled alike everywhere.
#ifndef VELK_SANDBOX_OPTIONS_OPTION_TABLE_H_
#define VELK_SANDBOX_OPTIONS_OPTION_TABLE_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/options/command_line.h"

namespace velk::sandbox {

// One option: its name ("--port") and what reads its value through the line
// (Text, Number or Flag) into the program's settings. `take` answers false
// to refuse the command line, with the reason in line.error() or, for a
// check of the program's own, in `*reason`.
using OptionTake = std::function<bool(CommandLine& line, std::string* reason)>;

struct OptionRow {
  std::string_view name;
  OptionTake take;
};

// Takes of the kinds of value most rows read: the option's value goes into
// `*value`, a number only from `low` to `high`.
OptionTake TextInto(std::string* value);
OptionTake NumberInto(uint64_t low, uint64_t high, uint64_t* value);
OptionTake CountInto(uint64_t low, uint64_t high, uint32_t* value);

enum class ParsedLine {
  kRun,      // every argument taken
  kHelp,     // "--help" or "-h": the program prints its usage, exits 0
  kRefused,  // `*reason` says why: the program prints it, exits 2
};

// Walks argv once against `rows`. Arguments after "--" land in `*rest` (or
// refuse the line when `rest` is null); so do arguments that do not start
// with "-" when `positional` is set.
ParsedLine ParseOptions(int argc, char** argv, std::span<const OptionRow> rows,
                        std::string* reason,
                        std::vector<std::string>* rest = nullptr,
                        bool positional = false);

// The usual ending of a program's option walk: kHelp prints `usage` on
// standard output, kRefused prints "`program`: reason" on standard error.
// Answers the exit status (0, 2), or -1 when the program goes on to run.
int FinishOptions(ParsedLine parsed, std::string_view program,
                  std::string_view usage, const std::string& reason);

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_OPTIONS_OPTION_TABLE_H_
