// Finds, loads, initialises and shuts down the outside downloader library,
// and holds its download object for the download manager.
#ifndef VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_FETCHWELL_MODULE_H_
#define VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_FETCHWELL_MODULE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/module.h"
#include "sdk/modules/velk_sdk/download/fetchwell_downloader.h"

namespace velk::downloader {

// No lock of its own: the download manager calls it under its lock. The
// library calls the callback on threads of its own.
class Fetchwell_module {
 public:
  // What the module asks of the rest of the process; tests hand in their own.
  struct Outside {
    // The platform client's folder (common information, wide text 1000).
    std::function<std::u16string()> platform_install_path;
    // The host executable's folder; false when it cannot be read.
    std::function<bool(std::u16string*)> exe_directory;
    // Loads the library file; null when it cannot.
    std::function<platform::ModuleHandle(const std::string& path)> load;
  };
  static Outside LibraryOutside();

  // Where the library file lies below the platform client's folder, below
  // the executable's folder, and beside the executable as the fallback.
  static const char kInstallRelativePath[];
  static const char kExeRelativePath[];
  static const char kFallbackRelativePath[];

  // Loads nothing yet.
  Fetchwell_module(uint32_t concurrency,
                   std::shared_ptr<IDownloadCallBack> callback,
                   Outside outside = LibraryOutside());
  ~Fetchwell_module();
  Fetchwell_module(const Fetchwell_module&) = delete;
  Fetchwell_module& operator=(const Fetchwell_module&) = delete;

  // Initialises the library when it is not, and answers whether the whole
  // initialisation has succeeded.
  bool is_ready();
  // Null unless is_ready answered true.
  IFetchwellDownloader* get_downloader();
  // Shuts the download object down; the library stays loaded.
  void uninit();
  // Replaces the path resolution from the next initialisation on.
  void SetFetchwellPath(const std::u16string& path);
  void set_init_option(uint32_t option);

 private:
  void init();
  std::string ResolveLibraryPath();
  std::string FallbackLibraryPath();
  void ReleaseDownloader();

  const uint32_t concurrency_;
  std::shared_ptr<IDownloadCallBack> callback_;
  Outside outside_;
  platform::ModuleHandle library_ = nullptr;
  IFetchwellDownloader* downloader_ = nullptr;
  bool initialised_ = false;
  uint32_t init_option_ = 0;
  std::u16string library_path_;
};

}  // namespace velk::downloader

#endif  // VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_FETCHWELL_MODULE_H_
