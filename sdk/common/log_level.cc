/*
 * Finds a level's record by using the number as a table index.
 */
#include "sdk/common/log_level.h"

#include <iterator>

namespace g3log {
namespace {

constexpr LogLevel kLevels[] = {
    {0, "DEBUG"},     {50, "TRACE"},  {100, "INFO"},   {200, "NOTICE"},
    {500, "WARNING"}, {600, "ERROR"}, {1000, "FATAL"},
};
// Index of WARNING in kLevels; must follow it if entries move.
constexpr int kWarning = 4;

}  // namespace

const LogLevel& LevelOf(int level) {
  if (level < 0 || level >= static_cast<int>(std::size(kLevels))) {
    return kLevels[kWarning];
  }
  return kLevels[level];
}

}  // namespace g3log
