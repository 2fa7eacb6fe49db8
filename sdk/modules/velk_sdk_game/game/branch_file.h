// The branch file the platform leaves in a game's folder: a JSON document
// whose "content" member holds, as a text, the JSON of the branch installed.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_BRANCH_FILE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_BRANCH_FILE_H_

#include <string>

#include "sdk/public/velk_game.h"

namespace velk {

// Fills the members of `info` that the file names (a missing one is logged
// and left as it was). kFailure, with a log line, when the document or its
// content is no JSON, or the document has no "content".
VelkResult ReadBranchFile(const std::string& text, VelkBranchInfo* info);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_BRANCH_FILE_H_
