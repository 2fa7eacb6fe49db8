// The builder's template tool as setup starts it: records the name it was
// started under and its current folder in "started.json" beside itself.
#include <unistd.h>

#include <climits>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/paths.h"

int main(int, char** argv) {
  char folder[PATH_MAX] = {0};
  if (getcwd(folder, sizeof(folder)) == nullptr) folder[0] = '\0';
  nlohmann::json record = {{"argv0", argv[0]}, {"folder", folder}};
  std::ofstream(velk::platform::ExecutableDir() + "/started.json")
      << record.dump() << "\n";
  return 0;
}
