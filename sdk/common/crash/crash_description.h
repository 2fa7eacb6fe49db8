// Packs a crash description into its shared-memory area: the header and the
// 21 text blocks at install, a block per extra file and data item as they are
// added, and the crash-time refresh of the configuration text and the data
// bytes. Only the thread that installs, adds or reports writes it.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_DESCRIPTION_H_
#define VELK_SDK_COMMON_CRASH_CRASH_DESCRIPTION_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sdk/common/crash/crash_data_item.h"
#include "sdk/common/crash/crash_shared_memory.h"

namespace velk::crash {

// An extra file: its source path (or pattern), the name it gets in the
// report and a description.
struct CrashFileItem {
  std::u16string source;
  std::u16string destination;
  std::u16string description;
};

// A data item as the handler keeps it: the buffer behind the item and the
// offset of the "CPB" block that describes it in the current area (0: none).
struct CrashDataSlot {
  std::vector<uint8_t> buffer;
  CrashDataItem item;
  uint32_t cpb_offset = 0;
};

// The handler's settings that go into the header and the text blocks.
struct CrashDescriptionSettings {
  uint32_t flags = 0;
  uint32_t mail_recipient_port = 25;
  uint32_t mail_relay_port = 25;
  uint32_t passthrough_numbers[3] = {0, 0, 0};
  uint32_t dump_type = 0;
  int32_t passthrough_number = 60;
  uint32_t process_id = 0;
  uint64_t project_id = 0;
  uint64_t uin = 0;
  int32_t log_level = 0;
  std::u16string app_name;
  std::u16string app_version;
  std::u16string image_path;
  std::u16string language_file;
  std::u16string dbghelp_path;
  std::u16string passthrough_text_1;
  std::u16string passthrough_text_2;
  std::u16string passthrough_text_3;
  std::u16string passthrough_text_4;
  std::u16string passthrough_text_5;
  std::u16string passthrough_text_6;
  std::u16string unsent_reports_folder;
  std::u16string custom_icon;
  std::u16string mail_recipient;
  std::u16string report_title;
  std::u16string mail_relay;
  std::u16string config_url;
  std::u16string meta_upload_url;
  std::u16string file_upload_url;
  // Always kConfigTextUnits units, zero-padded.
  std::u16string config_text = std::u16string(10240, u'\0');
};

using CrashFileMap = std::map<std::u16string, CrashFileItem>;
using CrashDataMap = std::map<std::u16string, CrashDataSlot>;

// The area's name: the crash GUID, with "-tmp" for a resend.
std::u16string CrashDescriptionName(const std::u16string& crash_guid,
                                    bool resend);

class CrashDescription {
 public:
  CrashDescription() = default;
  ~CrashDescription();
  CrashDescription(const CrashDescription&) = delete;
  CrashDescription& operator=(const CrashDescription&) = delete;

  // Creates the area when `shared_mem` has none (named after `crash_guid`,
  // sized for `detail_info_max_size`), writes the header and every block and
  // answers the mapped header; null with `*error` set on failure. Each data
  // item's CPB offset is set to its block in this area.
  uint8_t* PackCrashInfoIntoSharedMem(CCrashSharedMemory* shared_mem,
                                      bool resend,
                                      const std::u16string& crash_guid,
                                      uint64_t detail_info_max_size,
                                      const CrashDescriptionSettings& settings,
                                      const CrashFileMap& files,
                                      CrashDataMap* data, uint32_t* error);

  // Block writers: each appends at the used size and answers the block's
  // offset, or 0 (with a log line) when there is no area or the block would
  // not fit it or its size field.
  uint32_t PackString(const std::u16string& text);
  uint32_t PackFileItem(const CrashFileItem& item);
  uint32_t PackDataItem(const std::u16string& name, const CrashDataItem& item);
  uint32_t PackBinary(const uint8_t* data, uint32_t capacity,
                      uint32_t valid_length);

  // Appends a text and stores its offset in the header field at
  // `field_offset` (the invalid-parameter texts of a crash).
  bool PackHeaderText(uint32_t field_offset, const std::u16string& text);
  // Writes one u32 header field.
  void SetHeaderU32(uint32_t field_offset, uint32_t value);

  // Maps the whole area once, so that the crash-time refresh needs no new
  // view: it then allocates nothing and may run inside a signal handler.
  bool KeepWholeView();

  // The crash-time refresh: the configuration text again (when loaded) and
  // the valid bytes of every data item whose block is still where it was.
  void RefreshAtCrash(const std::u16string* config_text,
                      const CrashDataMap& data);

  uint8_t* header() const { return header_; }
  // Unmaps the header; the area itself belongs to its CCrashSharedMemory.
  void Close();

 private:
  uint32_t UsedSize() const;
  bool Fits(uint64_t block_size) const;
  uint32_t Reserve(uint32_t size);
  // A view of `length` bytes at `offset`: inside the whole view when there
  // is one, else a view of its own that Release unmaps.
  uint8_t* Acquire(uint32_t offset, uint32_t length);
  void Release(uint8_t* view);

  CCrashSharedMemory* target_ = nullptr;
  uint8_t* header_ = nullptr;
  uint8_t* whole_ = nullptr;
};

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_DESCRIPTION_H_
