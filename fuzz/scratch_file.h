// For a target whose parser reads only paths: scratch files in a private
// folder of the run (below the temporary folder), made at the first call and
// removed at exit.
#ifndef VELK_FUZZ_SCRATCH_FILE_H_
#define VELK_FUZZ_SCRATCH_FILE_H_

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velk::fuzz {

// The run's folder.
inline const std::string& ScratchFolder() {
  struct Folder {
    Folder() {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "velk_fuzz_XXXXXX")
              .string();
      if (mkdtemp(pattern.data()) == nullptr) std::abort();
      path = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  };
  static const Folder folder;
  return folder.path;
}

// The path of the file `name` in the run's folder.
inline std::string ScratchPath(const std::string& name) {
  return ScratchFolder() + "/" + name;
}

}  // namespace velk::fuzz

#endif  // VELK_FUZZ_SCRATCH_FILE_H_
