// Files written by one writer at a time: an append handle that refuses a file
// another writer holds, exclusive creation of fresh files, and whole-file
// replacement that never leaves a half-written file at the target path.
#ifndef VELK_PLATFORM_EXCLUSIVE_FILE_H_
#define VELK_PLATFORM_EXCLUSIVE_FILE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace velk::platform {

// Write access to an existing file, held against every other writer that asks
// the same way (an advisory lock, taken without waiting). Not thread-safe.
class ExclusiveFile {
 public:
  // Opens an existing regular file for writing; never creates one. Nothing
  // when the file is missing, not writable or held by another writer.
  static std::optional<ExclusiveFile> OpenExisting(const std::string& path);
  // Creates the regular file at `path`, or empties the one there once it is
  // held; a link at `path` is not followed. Nothing (the system error in
  // `*error`) when it cannot be opened or another writer holds it.
  static std::optional<ExclusiveFile> CreateOrReplace(const std::string& path,
                                                      int* error);

  ExclusiveFile(ExclusiveFile&& other) noexcept;
  ExclusiveFile& operator=(ExclusiveFile&& other) noexcept;
  ExclusiveFile(const ExclusiveFile&) = delete;
  ExclusiveFile& operator=(const ExclusiveFile&) = delete;
  ~ExclusiveFile();

  // Current length in bytes; nothing when it cannot be read.
  std::optional<uint64_t> Size() const;

  // Appends every byte or reports failure; a short write is a failure.
  bool Append(std::span<const uint8_t> bytes);

  // Cuts the file back to `length` bytes.
  bool Truncate(uint64_t length);

  // Puts the bytes written so far, and the length, on the disk.
  bool Sync();

 private:
  explicit ExclusiveFile(int fd) : fd_(fd) {}

  int fd_ = -1;
};

// Creates a new, empty file in `dir` whose name starts with `prefix`, with a
// random part no other user can predict; it fails rather than open a file that
// exists already. Returns the path, or nothing.
std::optional<std::string> CreateUniqueFile(const std::string& dir,
                                            const std::string& prefix);

// The start of the name of a fresh copy that replaces the file at `path`
// (".NAME."); CreateUniqueFile adds the random part.
std::string ReplacementPrefix(const std::string& path);

// Removes from `dir` the fresh copies that replacements left when their
// process died before the rename: regular files of this user named by
// ReplacementPrefix and six characters, that no live writer holds. With a
// `base_name` only the copies of that file, else those of any file (for a
// folder that holds only our own files). The count removed.
int RemoveLeftOverReplacements(const std::string& dir,
                               const std::string& base_name = "");
// The same for the copies of each file `base_names` names, in one read of
// `dir`.
int RemoveLeftOverReplacements(const std::string& dir,
                               std::span<const std::string> base_names);
// The same for the copies of any file, in `dir` and every folder below it
// (links to folders not followed), but never a file whose path below `dir`
// ("name", "folder/name") `keep` holds to: a tree of files named by others
// (a game's saves) may hold a file whose name has a copy's form.
int RemoveLeftOverReplacements(
    const std::string& dir,
    const std::function<bool(const std::string& path)>& keep);

// Writes all of `bytes` to the file at `path`. The bytes go to a fresh file
// beside it first, which takes the old file's permissions and is renamed over
// it only once complete, so a failure leaves the old file as it was. The
// copy is held (flock) while it is written.
enum class Durability {
  // On disk before the rename: a power cut leaves the old file or the new.
  kSynced,
  // Only a kill is covered: a power cut may leave an empty file. For files
  // whose loss costs nothing but a record (telemetry), where a sync on a
  // busy disk would cost a game hundreds of milliseconds.
  kAtomicOnly,
};
bool ReplaceFileContents(const std::string& path,
                         std::span<const uint8_t> bytes,
                         Durability durability = Durability::kSynced);

// How ReplaceFileContents makes the fresh file, for a copy that brings
// permissions of its own (an installed file takes its pack's).
struct Replacement {
  Durability durability = Durability::kSynced;
  // The fresh file's permission bits; without them the old file's (0600
  // where there was none).
  std::optional<uint32_t> mode;
};
// ReplaceFileContents as `how` says; on failure `*error` holds the system
// error of the step that failed (ENOSPC for a full disk, EFBIG past the
// process's file size limit).
bool ReplaceFileContents(const std::string& path,
                         std::span<const uint8_t> bytes, const Replacement& how,
                         int* error);

}  // namespace velk::platform

#endif  // VELK_PLATFORM_EXCLUSIVE_FILE_H_
