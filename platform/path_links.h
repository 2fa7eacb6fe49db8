// Whether a path passes through a link, for the places where a peer names a
// file to be written and must not reach elsewhere through a linked folder.
#ifndef VELK_PLATFORM_PATH_LINKS_H_
#define VELK_PLATFORM_PATH_LINKS_H_

#include <string>

namespace velk::platform {

// True when a component of the absolute `path` that exists (the folders and
// the file itself) is a symbolic link. Components not made yet are none.
bool PathHasLink(const std::string& path);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_PATH_LINKS_H_
