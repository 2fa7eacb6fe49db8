// The binary interface of the outside text-filter module: the records the
// library hands it and the plain C entries it exports. Inside one process
// pointers are native, so the records hold them at their own width.
#ifndef VELK_SDK_MODULES_VELK_SDK_UTILS_QSIFT_SDK_API_H_
#define VELK_SDK_MODULES_VELK_SDK_UTILS_QSIFT_SDK_API_H_

#include <cstdint>

extern "C" {

struct QsiftCommInitRecord {
  uint32_t process_id;
  const char* conf_path;  // the module's configuration file
};

// Called by the module with its own notices; the library ignores them.
typedef int (*QsiftCallback)(void* context, int code, const char* text);

struct QsiftUicInitRecord {
  QsiftCallback callback;
  const uint8_t* database;  // kept by the module while it is loaded
  uint32_t database_size;
};

#pragma pack(push, 1)
// Zeroed before it is filled. The module rewrites `buffer` in place when it
// replaces words, and always sets `result_level` when it judged the text.
struct QsiftJudgeRequest {
  uint32_t buffer_size;  // terminator included
  char* buffer;
  uint32_t always_one;
  uint8_t replace;  // 1: replace sensitive words
  uint32_t result_level;
  uint8_t reserved[4];
};
#pragma pack(pop)
static_assert(sizeof(QsiftJudgeRequest) == 17 + sizeof(char*),
              "the judge request is packed without padding");

// The table the "uic" entry answers; the library calls only
// `judge_user_input_name`, which answers 0 when it judged the text.
struct QsiftUicInterface {
  int (*get_version)(void);
  int (*judge_user_input_name)(QsiftJudgeRequest* request);
};

typedef void* (*QsiftGetCommInterf)(const QsiftCommInitRecord* record);
typedef QsiftUicInterface* (*QsiftGetUicInterfV4)(
    const QsiftUicInitRecord* record);
typedef void (*QsiftReleaseBusiInterf)(void);

}  // extern "C"

// Result levels the library gives a meaning of its own.
inline constexpr uint32_t kQsiftLevelPass = 0;
inline constexpr uint32_t kQsiftLevelReported = 2;

inline constexpr char kQsiftGetCommInterf[] = "qsift_sdk_get_comm_interf";
inline constexpr char kQsiftGetUicInterfV4[] = "qsift_sdk_get_uic_interf_v4";
inline constexpr char kQsiftReleaseBusiInterf[] =
    "qsift_sdk_release_busi_interf";

#endif  // VELK_SDK_MODULES_VELK_SDK_UTILS_QSIFT_SDK_API_H_
