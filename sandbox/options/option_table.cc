/*
 * Runs a program's options from a table of rows. The walk finds the row named by each argument and
 * calls its take, which reads the value through the same CommandLine and stores it; the small
 * makers here build such takes. The first refusal or help request ends the walk, and the ending
 * turns the result into output and an exit status.
 */
#include "sandbox/options/option_table.h"

#include <cstdio>

namespace velk::sandbox {

OptionTake TextInto(std::string* value) {
  // The take keeps only the pointer, so the target must outlive the table.
  return [value](CommandLine& line, std::string*) { return line.Text(value); };
}

OptionTake NumberInto(uint64_t low, uint64_t high, uint64_t* value) {
  return [=](CommandLine& line, std::string*) {
    return line.Number(low, high, value);
  };
}

OptionTake CountInto(uint64_t low, uint64_t high, uint32_t* value) {
  return [=](CommandLine& line, std::string*) {
    // Read into 64 bits first, so the range check sees the whole number. `high` has to fit 32
    // bits, or the cast would cut the value.
    uint64_t n = 0;
    if (!line.Number(low, high, &n)) return false;
    *value = static_cast<uint32_t>(n);
    return true;
  };
}

ParsedLine ParseOptions(int argc, char** argv, std::span<const OptionRow> rows,
                        std::string* reason, std::vector<std::string>* rest,
                        bool positional) {
  CommandLine line(argc, argv);
  while (line.Next()) {
    if (line.Is("--help") || line.Is("-h")) return ParsedLine::kHelp;
    if (positional && rest != nullptr && !line.arg().starts_with("-")) {
      rest->push_back(line.arg());
      continue;
    }
    const OptionRow* row = nullptr;
    for (const OptionRow& candidate : rows) {
      if (line.Is(candidate.name)) row = &candidate;
    }
    std::string own;
    // Unknown always answers false, so an argument without a row is refused with the line's error.
    if (row == nullptr ? !line.Unknown() : !row->take(line, &own)) {
      *reason = own.empty() ? line.error() : own;
      return ParsedLine::kRefused;
    }
  }
  if (!line.rest().empty()) {
    if (rest == nullptr) {
      *reason = "no arguments are taken after --";
      return ParsedLine::kRefused;
    }
    rest->insert(rest->end(), line.rest().begin(), line.rest().end());
  }
  return ParsedLine::kRun;
}

int FinishOptions(ParsedLine parsed, std::string_view program,
                  std::string_view usage, const std::string& reason) {
  switch (parsed) {
    case ParsedLine::kHelp:
      std::fwrite(usage.data(), 1, usage.size(), stdout);
      return 0;
    case ParsedLine::kRefused:
      std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()),
                   program.data(), reason.c_str());
      return 2;
    case ParsedLine::kRun:
      break;
  }
  return -1;
}

}  // namespace velk::sandbox
