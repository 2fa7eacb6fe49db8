// Per-user folders that hold files other processes of the same user open by
// name (pipes, shared segments, bus channels): created 0700, and refused when
// another user owns them or others may enter, since a planted file there would
// be trusted as our own.
#ifndef VELK_PLATFORM_PRIVATE_DIR_H_
#define VELK_PLATFORM_PRIVATE_DIR_H_

#include <string>

namespace velk::platform {

// $XDG_RUNTIME_DIR/velk/`leaf` when XDG_RUNTIME_DIR is set, else
// /tmp/velk-$UID/`leaf`.
std::string DefaultPrivateDir(const std::string& leaf);

// The user's default folder in the shared /tmp: /tmp/velk-$UID.
std::string SharedTempPrivateRoot();

// Creates `dir` and the folders above it that are missing (mode 0700) and
// checks that `dir` itself is a folder of this user with mode 0700, and so is
// every folder between it and SharedTempPrivateRoot() when it lies there (a
// folder the user named elsewhere is theirs to arrange). On failure `*error`
// says why.
bool EnsurePrivateDir(const std::string& dir, std::string* error);

// EnsurePrivateDir with `root` in place of SharedTempPrivateRoot(). Below
// `root` every folder that is there is checked before anything is made
// inside it, so a refused folder never receives ours.
bool EnsurePrivateDirFrom(const std::string& root, const std::string& dir,
                          std::string* error);

// True when `dir` lies outside `root`, or when `root` and every folder below
// it down to `dir` is a real folder (no link) of this user that no one else
// may enter. On failure `*error` says why.
bool CheckPrivateFoldersFrom(const std::string& root, const std::string& dir,
                             std::string* error);

// A fresh folder of this run, DefaultPrivateDir(`prefix` + six characters
// made unique), mode 0700, its parents checked as EnsurePrivateDir does. It
// lies under $XDG_RUNTIME_DIR/velk or /tmp/velk-$UID whatever TMPDIR is, so
// pipe paths inside it stay within a socket address. Empty on failure, with
// `*error` saying why.
std::string MakeRunPrivateDir(const std::string& prefix, std::string* error);

// Creates the folders of `path` that are missing, each with mode 0700, and
// leaves existing ones as they are; true when `path` is then a folder. On
// failure `*error` says why.
bool CreateMissingFolders(const std::string& path, std::string* error);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_PRIVATE_DIR_H_
