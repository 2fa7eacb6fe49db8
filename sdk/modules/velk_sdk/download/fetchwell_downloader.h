// The binary interface of the outside downloader library: its one export, the
// download object it hands out and the callback it calls. The library is
// compiled elsewhere against the same layout, so the order of the operations
// is the contract; placeholders keep the positions this system never calls.
#ifndef VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_FETCHWELL_DOWNLOADER_H_
#define VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_FETCHWELL_DOWNLOADER_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace velk::downloader {

// The export that hands out the download object (the library's first
// ordinal). Answers null when it has none.
inline constexpr char kFetchwellExportName[] = "GetFetchwellDownloader";

// Statuses of OnDownloadTaskProgress that mean something to us.
inline constexpr uint32_t kFetchwellStatusProgress = 3;
inline constexpr uint32_t kFetchwellStatusFinished = 4;

// Options of SetOption.
inline constexpr int32_t kFetchwellOptionSpeedLimit = 0;
inline constexpr int32_t kFetchwellOptionPeerUpload = 1;

// The record handed to Init: two words, zeros, and the init option in the
// last four bytes; little-endian.
inline constexpr size_t kFetchwellInitRecordSize = 832;
inline constexpr size_t kFetchwellInitOptionOffset = 828;
inline constexpr uint32_t kFetchwellInitRecordTag = 2098;
inline constexpr uint32_t kFetchwellInitRecordVersion = 1;
using FetchwellInitRecord = std::array<uint8_t, kFetchwellInitRecordSize>;

FetchwellInitRecord BuildFetchwellInitRecord(uint32_t init_option);

// Called by the library on threads of its own.
class IDownloadCallBack {
 public:
  // `values` points at downloaded bytes, total bytes and speed.
  virtual void OnDownloadTaskProgress(int32_t task_id, uint32_t status,
                                      const uint32_t* values) = 0;
  virtual void OnDownloadTaskFail(int32_t task_id, uint32_t error_code) = 0;
  virtual void OnDownloadTaskSwitch(uint32_t first, uint32_t second) = 0;

 protected:
  ~IDownloadCallBack() = default;
};

// The library's download object. Where an answer is a number, nonzero is
// success unless the comment says otherwise. The object is given up with
// Release, never deleted by the caller.
class IFetchwellDownloader {
 public:
  virtual int32_t Init(const uint8_t* record) = 0;            // 0
  virtual void SetCallback(IDownloadCallBack* callback) = 0;  // 1
  virtual void Reserved2() = 0;                               // 2
  // The library's task id, -1 on failure.
  virtual int32_t CreateTask(const char* url, const char* path) = 0;  // 3
  virtual int32_t StartTask(int32_t task_id) = 0;                     // 4
  virtual int32_t StopTask(int32_t task_id) = 0;                      // 5
  virtual int32_t DelTask(int32_t task_id) = 0;                       // 6
  virtual void ApplyStartupSetting(int32_t value) = 0;                // 7
  // 1 on success.
  virtual int32_t SetOption(int32_t option, int32_t value) = 0;  // 8
  virtual void Reserved9() = 0;                                  // 9
  virtual void Uninit() = 0;                                     // 10
  virtual void Release() = 0;                                    // 11
  virtual int32_t SetConcurrent(int32_t max_running) = 0;        // 12
  virtual void Reserved13() = 0;                                 // 13
  virtual void Reserved14() = 0;                                 // 14
  virtual void ApplyStartupSwitch(int32_t value) = 0;            // 15
  virtual void Reserved16() = 0;                                 // 16
  virtual void Reserved17() = 0;                                 // 17
  // 1 on success.
  virtual int32_t SetTaskSpeedLimit(int32_t task_id, int32_t limit) = 0;  // 18

 protected:
  ~IFetchwellDownloader() = default;
};

using GetFetchwellDownloaderFn = IFetchwellDownloader* (*)();

}  // namespace velk::downloader

#endif  // VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_FETCHWELL_DOWNLOADER_H_
