// The byte layout of a crash description: a 256-byte header followed by
// tagged blocks, little-endian integers and UTF-16 texts, every offset counted
// from the start of the area. The handler writes it and faultmail reads it.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_DESC_LAYOUT_H_
#define VELK_SDK_COMMON_CRASH_CRASH_DESC_LAYOUT_H_

#include <cstdint>

namespace velk::crash::desc {

inline constexpr uint32_t kHeaderSize = 256;
inline constexpr uint32_t kVersion = 1002;
inline constexpr uint32_t kConfigTextUnits = 10240;
// A "STR" block's size field has 16 bits: 6 + 2 x 32,764 is the largest.
inline constexpr uint32_t kMaxTextUnits = 32764;

// Header fields.
inline constexpr uint32_t kTag = 0;
inline constexpr uint32_t kHeaderSizeField = 4;
inline constexpr uint32_t kUsedSize = 8;
inline constexpr uint32_t kVersionField = 12;
inline constexpr uint32_t kFileCount = 16;
inline constexpr uint32_t kRegCount = 20;
inline constexpr uint32_t kCprCount = 24;
inline constexpr uint32_t kCpbCount = 28;
inline constexpr uint32_t kFlags = 32;
inline constexpr uint32_t kMailRecipientPort = 36;
inline constexpr uint32_t kMailRelayPort = 40;
inline constexpr uint32_t kPassthroughNumbers = 44;  // three u32
inline constexpr uint32_t kDumpType = 56;
inline constexpr uint32_t kConstant95 = 68;
inline constexpr uint32_t kPassthroughText1 = 72;
inline constexpr uint32_t kAppName = 76;
inline constexpr uint32_t kAppVersion = 80;
inline constexpr uint32_t kLanguageFile = 84;
inline constexpr uint32_t kPassthroughText3 = 88;
inline constexpr uint32_t kPassthroughNumber = 92;
inline constexpr uint32_t kMailRecipient = 96;
inline constexpr uint32_t kSharedMemName = 100;
inline constexpr uint32_t kUnsentReportsFolder = 104;
inline constexpr uint32_t kPassthroughText2 = 108;
inline constexpr uint32_t kReportTitle = 112;
inline constexpr uint32_t kPassthroughText4 = 116;
inline constexpr uint32_t kMailRelay = 120;
inline constexpr uint32_t kDbghelpPath = 124;
inline constexpr uint32_t kCustomIcon = 128;
inline constexpr uint32_t kImagePath = 132;
inline constexpr uint32_t kProcessId = 136;
inline constexpr uint32_t kThreadId = 140;
inline constexpr uint32_t kProjectId = 144;  // u64
inline constexpr uint32_t kUin = 152;        // u64
inline constexpr uint32_t kExceptionType = 160;
inline constexpr uint32_t kSehCode = 164;
inline constexpr uint32_t kInvalidParamExpression = 168;
inline constexpr uint32_t kInvalidParamFunction = 172;
inline constexpr uint32_t kInvalidParamFile = 176;
inline constexpr uint32_t kInvalidParamLine = 180;
inline constexpr uint32_t kFpeSubcode = 184;
// An address in the crashing process: always 0 here, as every 32-bit
// address field of a record that crosses a process.
inline constexpr uint32_t kExceptionPointers = 188;
inline constexpr uint32_t kResendMarker = 192;
inline constexpr uint32_t kPassthroughText5 = 196;
inline constexpr uint32_t kPassthroughText6 = 200;
inline constexpr uint32_t kConfigUrl = 204;
inline constexpr uint32_t kMetaUploadUrl = 208;
inline constexpr uint32_t kFileUploadUrl = 212;
inline constexpr uint32_t kConfigText = 216;
inline constexpr uint32_t kSenderWaiting = 220;
inline constexpr uint32_t kReserved244 = 244;
inline constexpr uint32_t kReportUnderWay = 248;
inline constexpr uint32_t kLogLevel = 252;

// Blocks.
inline constexpr uint32_t kTextBlockHeader = 6;
inline constexpr uint32_t kFileBlockFixed = 28;
inline constexpr uint32_t kDataBlockFixed = 16;
inline constexpr uint32_t kBinaryBlockHeader = 12;

// Flags the sender acts on.
inline constexpr uint32_t kFlagDontSendReport = 0x8000;
inline constexpr uint32_t kFlagOffline = 0x100000;

// The area's size for a detail-info bound.
inline constexpr uint64_t CrashSharedMemorySize(uint64_t detail_info_max_size) {
  return detail_info_max_size < 0x500000 ? 0xA00000
                                         : detail_info_max_size + 0xA00000;
}

}  // namespace velk::crash::desc

#endif  // VELK_SDK_COMMON_CRASH_CRASH_DESC_LAYOUT_H_
