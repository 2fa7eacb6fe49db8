/*
 * Walks the path one component longer at a time and asks lstat about each prefix, because lstat on
 * the whole path would follow linked folders above its end.
 */
#include "platform/path_links.h"

#include <sys/stat.h>

namespace velk::platform {

bool PathHasLink(const std::string& path) {
  size_t at = 0;
  while (at < path.size()) {
    size_t end = path.find('/', at + 1);
    if (end == std::string::npos) end = path.size();
    std::string prefix = path.substr(0, end);
    struct stat st {};
    if (!prefix.empty() && prefix != "/") {
      if (lstat(prefix.c_str(), &st) != 0) return false;  // not made yet
      if (S_ISLNK(st.st_mode)) return true;
    }
    at = end;
  }
  return false;
}

}  // namespace velk::platform
