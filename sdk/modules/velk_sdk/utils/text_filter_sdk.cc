/*
 * Keeps one load of the filter module for the whole process and hands out its entries.
 * LoadAndGetHandle has to succeed in loading before GetExport finds anything, and
 * UnloadTextFilterSdk returns the shared state to its start, so that a later call loads again. The
 * state has no lock.
 */
#include "sdk/modules/velk_sdk/utils/text_filter_sdk.h"

#include <cerrno>
#include <cstdio>

#include "platform/module.h"
#include "platform/paths.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"

namespace velk {

namespace {

constexpr char kModuleName[] = "qsift_sdk";

// Both fields are set by a successful load and cleared together by the unload; a failed load
// leaves both unset, so the next call tries again.
struct LoaderState {
  bool loaded = false;
  platform::ModuleHandle module = nullptr;
};

LoaderState& State() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static LoaderState* const state = new LoaderState;
  return *state;
}

}  // namespace

// The path is checked even when the module is already loaded, but the folder then no longer
// chooses the file. A null answer from the comm entry leaves the module loaded.
void* TextFilterSdk::LoadAndGetHandle(const std::u16string* folder,
                                      const QsiftCommInitRecord* record) {
  if (folder == nullptr || record == nullptr) return nullptr;
  std::u16string wide_path =
      *folder + u"/" + Utf8ToWide(platform::ModuleFileName(kModuleName));
  std::string path;
  // A path that does not fit is refused, never cut to another file's name.
  if (wide_path.size() >= kMaxModulePath ||
      !WideToUtf8Strict(wide_path, &path)) {
    VELK_LOGF_ERROR("[VelkUtils]LoadAndGetHandle, module path is invalid: %s",
                    WideToUtf8(wide_path).c_str());
    return nullptr;
  }
  LoaderState& state = State();
  if (!state.loaded) {
    if (state.module == nullptr) {
      // Cleared so that the code printed below cannot be left over from an earlier call.
      errno = 0;
      std::string why;
      state.module = platform::LoadModule(path, &why);
      if (state.module == nullptr) {
        std::fprintf(stderr, "Open DLL %s failed, error code is %d.\n",
                     path.c_str(), errno);
        VELK_LOGF_ERROR("[VelkUtils]LoadAndGetHandle, %s", why.c_str());
        return nullptr;
      }
    }
    state.loaded = true;
  }
  auto get_comm =
      reinterpret_cast<QsiftGetCommInterf>(GetExport(kQsiftGetCommInterf));
  return get_comm != nullptr ? get_comm(record) : nullptr;
}

void* TextFilterSdk::GetExport(const char* name) {
  LoaderState& state = State();
  if (!state.loaded || state.module == nullptr) return nullptr;
  void* entry = platform::GetModuleExport(state.module, name);
  if (entry == nullptr) {
    std::fprintf(stderr, "GetProcAddress failed, error code is %d.\n", -1);
  }
  return entry;
}

// The release entry is looked up and called while the module is still mapped, since its code lives
// there. Entries obtained earlier must not be called afterwards.
int TextFilterSdk::UnloadTextFilterSdk() {
  auto release = reinterpret_cast<QsiftReleaseBusiInterf>(
      GetExport(kQsiftReleaseBusiInterf));
  if (release != nullptr) release();
  LoaderState& state = State();
  platform::FreeModule(state.module);
  state.loaded = false;
  state.module = nullptr;
  std::fprintf(stdout, "Unload QSIFT SDK OK.\n");
  // Flushed at once, so the line does not wait in the stdout buffer.
  std::fflush(stdout);
  return 0;
}

}  // namespace velk
