// faultmail's reader of a crash description. The area comes from another
// process, so everything in it is checked here, once: the header's tag, size
// and version, and that every offset and block lies inside the used part of
// the area. What it produces is a copy that no longer refers to the area.
#ifndef VELK_SDK_COMMON_CRASH_FAULTMAIL_CRASH_DESCRIPTION_READER_H_
#define VELK_SDK_COMMON_CRASH_FAULTMAIL_CRASH_DESCRIPTION_READER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sdk/common/crash/crash_description.h"

namespace velk::crash {

struct CrashReportDataItem {
  std::u16string name;
  uint32_t capacity = 0;
  std::string bytes;  // the valid bytes
};

struct CrashReportDescription {
  uint32_t used_size = 0;
  uint32_t flags = 0;
  uint32_t mail_recipient_port = 0;
  uint32_t mail_relay_port = 0;
  uint32_t passthrough_numbers[3] = {0, 0, 0};
  uint32_t dump_type = 0;
  int32_t passthrough_number = 0;
  uint32_t process_id = 0;
  uint32_t thread_id = 0;
  uint64_t project_id = 0;
  uint64_t uin = 0;
  uint32_t exception_type = 0;
  uint32_t seh_code = 0;
  uint32_t invalid_param_line = 0;
  uint32_t fpe_subcode = 0;
  uint32_t resend_marker = 0;
  int32_t log_level = 0;
  // The texts by the header field that points at them; a field that points
  // nowhere (0) has no entry.
  std::map<uint32_t, std::u16string> texts;
  std::vector<CrashFileItem> files;
  std::vector<CrashReportDataItem> data;

  std::u16string Text(uint32_t field) const;
};

// False with a reason in `*error` for an area that is not a well-formed
// description; `*out` is then unspecified.
bool ReadCrashDescription(const uint8_t* area, size_t size,
                          CrashReportDescription* out, std::string* error);

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_FAULTMAIL_CRASH_DESCRIPTION_READER_H_
