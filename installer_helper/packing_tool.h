// The installer builder's jobs from the command line: write a block, read a
// block, check a file, build an installer from a template executable.
#ifndef VELK_INSTALLER_HELPER_PACKING_TOOL_H_
#define VELK_INSTALLER_HELPER_PACKING_TOOL_H_

#include <ostream>
#include <string>
#include <vector>

namespace quarvel {

inline constexpr int kToolOk = 0;
inline constexpr int kToolFailed = 1;  // the job ran and did not succeed
inline constexpr int kToolUsage = 2;   // the command line was not understood

// Runs one job; `args` excludes the program name. Reports on `out` and `err`.
int RunPackingTool(const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err);

}  // namespace quarvel

#endif  // VELK_INSTALLER_HELPER_PACKING_TOOL_H_
