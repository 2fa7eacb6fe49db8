// The description of each cloud file (size, time stamp, change and upload
// marks, the blocks of a stream file) and the JSON document
// "files_description.json" that keeps them beside the files folder.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_STORAGE_FILE_DESCRIPTION_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_STORAGE_FILE_DESCRIPTION_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velk {

struct StorageFileBlock {
  uint64_t start_pos = 0;
  uint64_t end_pos = 0;
  std::u16string file_name;
  uint32_t index = 0;
  bool modify = false;
};

// Texts as the document holds them: `modify` "1" changed since the last
// synchronisation, "0" in step; `remove` empty or "0" present; `no_upload`
// "1" never uploaded. `version`, `md5` and `remove` are not written.
struct StorageFileDescription {
  std::u16string size;
  std::u16string version;
  std::u16string modify;
  std::u16string md5;
  std::u16string remove;
  std::u16string no_upload;
  std::u16string file_name;
  std::u16string timestamp;
  bool is_stream_file = false;
  std::vector<StorageFileBlock> file_blocks;
};

// Keyed by `file_name`, in UTF-16 code-unit order.
using StorageFileDescriptionMap =
    std::map<std::u16string, StorageFileDescription>;

// Adds the document's records to `map`, a later record replacing one of the
// same name. A record whose file or block name would leave the files folder
// is dropped. False for a text that is not JSON or has no "DescriptionList";
// `map` is then as it was. Any thread; the caller guards `map`.
bool ParseDescriptionJson(const std::string& text,
                          StorageFileDescriptionMap* map);

// The document of `map`: compact, members in byte order, ending in a line
// feed.
std::string WriteDescriptionJson(const StorageFileDescriptionMap& map);

// The journal beside the document: lines that each carry one record's new
// state, appended as files close so that a close costs one line, not the
// whole document. A line is "{"Set":RECORD}" or "{"Remove":NAME}" (RECORD
// as the document writes it), compact and ending in a line feed.
std::string WriteDescriptionJournalLine(const std::u16string& name,
                                        const StorageFileDescription* record);

// Applies the journal's lines to `map` in their order (a null record
// removes). A line cut short or unreadable ends the replay there: it was the
// last one written when the writer died. A record whose names would leave
// the files folder is dropped. The count of lines applied or dropped.
size_t ReplayDescriptionJournal(const std::string& lines,
                                StorageFileDescriptionMap* map);

// The section names of the older INI form "files_description.conf", one
// section a file: empties `out`, then fills it in file order. A missing
// file has no sections; false for one that cannot be read or parsed.
bool ReadIniSectionNames(const std::u16string& path,
                         std::vector<std::u16string>* out);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_STORAGE_FILE_DESCRIPTION_H_
