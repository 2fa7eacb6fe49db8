/*
 * Brings the downloader library up in one pass and remembers whether the whole pass succeeded.
 * is_ready drives it: init picks a path, loads the file with one fallback, asks the export for the
 * download object and sets it up, and only then does get_downloader hand the object out. A failed
 * step leaves the module not ready, and the next is_ready starts over after giving back what the
 * failed attempt left. The object's code lives in the library, so the object must be released
 * before the library is freed.
 */
#include "sdk/modules/velk_sdk/download/fetchwell_module.h"

#include "sdk/common/common_info.h"
#include "sdk/common/path_util.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_share/service/service_log.h"

namespace velk::downloader {

const char Fetchwell_module::kInstallRelativePath[] =
    "/plch/Fetchw/Fetchwell/libFetchwell.so";
const char Fetchwell_module::kExeRelativePath[] =
    "/../../plch/Fetchw/Fetchwell/libFetchwell.so";
const char Fetchwell_module::kFallbackRelativePath[] =
    "/Fetchwell/libFetchwell.so";

FetchwellInitRecord BuildFetchwellInitRecord(uint32_t init_option) {
  FetchwellInitRecord record{};
  auto put = [&record](size_t offset, uint32_t value) {
    // Written byte by byte, so the layout is little-endian on any host: 2098 is 0x0832 and becomes
    // 0x32, 0x08, 0, 0. The caller must keep offset + 4 within the record; the option at 828 ends
    // exactly at 832.
    for (size_t i = 0; i < 4; ++i) {
      record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
  };
  put(0, kFetchwellInitRecordTag);
  put(4, kFetchwellInitRecordVersion);
  put(kFetchwellInitOptionOffset, init_option);
  return record;
}

Fetchwell_module::Outside Fetchwell_module::LibraryOutside() {
  Outside outside;
  outside.platform_install_path = [] {
    return CommonInfo::Instance().GetWStringValue(
        common_info_key::kPlatformInstallPath);
  };
  outside.exe_directory = [](std::u16string* out) {
    return GetExeDirectory(out);
  };
  // A refused path and a failed load both answer null, so init treats them alike and goes on to
  // the fallback.
  outside.load = [](const std::string& path) -> platform::ModuleHandle {
    // A name searched on the library path, or a folder or device at the
    // path, could hand us code nobody meant to run.
    if (path.empty() || path[0] != '/' || !platform::IsRegularFile(path)) {
      VELK_SERVICE_ERROR(
          "[Fetchwell_module::init] not an absolute path of a file: %s",
          path.c_str());
      return nullptr;
    }
    std::string error;
    platform::ModuleHandle handle = platform::LoadModule(path, &error);
    if (handle == nullptr) {
      VELK_SERVICE_ERROR("[Fetchwell_module::init] load failed: %s",
                         error.c_str());
    }
    return handle;
  };
  return outside;
}

Fetchwell_module::Fetchwell_module(uint32_t concurrency,
                                   std::shared_ptr<IDownloadCallBack> callback,
                                   Outside outside)
    : concurrency_(concurrency),
      callback_(std::move(callback)),
      outside_(std::move(outside)) {}

// uninit handles only an initialised object, and ReleaseDownloader then gives back one that a
// failed attempt left behind. The library is freed after both, and the callback goes last because
// the object was handed a plain pointer to it.
Fetchwell_module::~Fetchwell_module() {
  uninit();
  ReleaseDownloader();
  if (library_ != nullptr) platform::FreeModule(library_);
  callback_.reset();
}

// While the module is not ready, each call makes a full new attempt, including the load.
bool Fetchwell_module::is_ready() {
  init();
  return initialised_;
}

IFetchwellDownloader* Fetchwell_module::get_downloader() {
  // After a failed Init or SetConcurrent downloader_ is still set, so the flag decides and not the
  // pointer.
  return initialised_ ? downloader_ : nullptr;
}

// Has no effect while the module is initialised, because init then returns before it reads the
// path. An empty path brings the normal resolution back.
void Fetchwell_module::SetFetchwellPath(const std::u16string& path) {
  VELK_SERVICE_ERROR("[Fetchwell_module::SetFetchwellPath] fetchwell path: %s",
                     WideToUtf8(path).c_str());
  library_path_ = path;
}

void Fetchwell_module::set_init_option(uint32_t option) {
  init_option_ = option;
}

// The executable's folder is used only when no install folder is known. If the install folder is
// known but its file does not load, init goes straight to the fallback beside the executable.
std::string Fetchwell_module::ResolveLibraryPath() {
  std::u16string install = outside_.platform_install_path
                               ? outside_.platform_install_path()
                               : std::u16string();
  if (!install.empty()) return WideToUtf8(install) + kInstallRelativePath;
  std::u16string exe;
  if (outside_.exe_directory && outside_.exe_directory(&exe)) {
    return WideToUtf8(exe) + kExeRelativePath;
  }
  return std::string();
}

std::string Fetchwell_module::FallbackLibraryPath() {
  std::u16string exe;
  if (outside_.exe_directory && outside_.exe_directory(&exe)) {
    return WideToUtf8(exe) + kFallbackRelativePath;
  }
  return std::string();
}

// An object whose Init or SetConcurrent failed is ours to give back before
// the next attempt hands out another.
void Fetchwell_module::ReleaseDownloader() {
  if (downloader_ == nullptr) return;
  downloader_->Release();
  downloader_ = nullptr;
}

void Fetchwell_module::init() {
  if (initialised_) return;
  ReleaseDownloader();
  std::string path =
      library_path_.empty() ? ResolveLibraryPath() : WideToUtf8(library_path_);
  VELK_SERVICE_ERROR("[Fetchwell_module::init] fetchwell path: %s",
                     path.c_str());
  VELK_SERVICE_TRACE("%s", path.c_str());
  platform::ModuleHandle loaded =
      path.empty() || !outside_.load ? nullptr : outside_.load(path);
  if (loaded == nullptr) {
    VELK_SERVICE_ERROR("cannot load fetchwell.dll! Try current path");
    path = FallbackLibraryPath();
    VELK_SERVICE_TRACE("%s", path.c_str());
    loaded = path.empty() || !outside_.load ? nullptr : outside_.load(path);
    if (loaded == nullptr) {
      VELK_SERVICE_ERROR(
          "[Fetchwell_module::init] cannot load fetchwell.dll!!!!");
      return;
    }
  }
  // Each attempt loads the file anew; one reference is enough to keep.
  if (library_ != nullptr) platform::FreeModule(library_);
  // The new handle is taken before the old one is given back, so a library loaded twice in a row
  // is not unloaded in between.
  library_ = loaded;

  auto get_downloader = reinterpret_cast<GetFetchwellDownloaderFn>(
      platform::GetModuleExport(library_, kFetchwellExportName));
  IFetchwellDownloader* downloader =
      get_downloader != nullptr ? get_downloader() : nullptr;
  if (downloader == nullptr) {
    VELK_SERVICE_ERROR(
        "[Fetchwell_module::init] cannot create download object");
    return;
  }
  // Stored before Init, so that after a failure the next attempt or the destructor can still find
  // the object and release it.
  downloader_ = downloader;
  downloader_->SetCallback(callback_.get());
  FetchwellInitRecord record = BuildFetchwellInitRecord(init_option_);
  if (downloader_->Init(record.data()) == 0) {
    VELK_SERVICE_ERROR("cannot init fetchwell");
    return;
  }
  if (downloader_->SetConcurrent(static_cast<int32_t>(concurrency_)) == 0) {
    // Init has succeeded by now and has to be undone here: uninit does nothing while initialised_
    // is false, and ReleaseDownloader calls only Release.
    downloader_->Uninit();
    VELK_SERVICE_ERROR(
        "[Fetchwell_module::init] cannot set concurrent of fetchwell.");
    return;
  }
  downloader_->ApplyStartupSetting(2);
  downloader_->ApplyStartupSwitch(1);
  // Peer upload stays off for as long as we hold the object.
  downloader_->SetOption(kFetchwellOptionPeerUpload, 0);
  // Set after the last step, so a failure at Init or SetConcurrent can never show as ready.
  initialised_ = true;
  VELK_SERVICE_ERROR("[Fetchwell_module::init] fetchwell init success");
}

void Fetchwell_module::uninit() {
  // This check makes a second call, or a call before initialisation, do nothing. Afterwards
  // library_ is kept and the next is_ready builds a new object.
  if (!initialised_ || downloader_ == nullptr) return;
  VELK_SERVICE_TRACE("[Fetchwell_module::uninit]");
  downloader_->Uninit();
  downloader_->Release();
  downloader_ = nullptr;
  initialised_ = false;
}

}  // namespace velk::downloader
