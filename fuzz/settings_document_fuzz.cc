// A settings document is a file in the player's application folder: another
// program, or a damaged disk, may leave any bytes there. The store reads it,
// walks keys through it and writes into it.
#include <json/value.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/scratch_file.h"
#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_settings.h"

namespace {

// A private folder made for this run and removed at exit: the target
// writes nothing outside it.
const std::string& Folder() { return velk::fuzz::ScratchFolder(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (Folder().empty()) return 0;
  velk::CommonInfo::Instance().SetWStringValue(velk::common_info_key::kAppPath,
                                               velk::Utf8ToWide(Folder()));
  // The store's own files, under the folder: <folder>/app_settings/7/42/.
  const std::filesystem::path store = Folder() + "/app_settings";
  const std::filesystem::path file = store / "7" / "42" / "fuzz_settings";
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data),
             static_cast<std::streamsize>(size));
  {
    velk::VelkSettings settings(42, 7, "fuzz_settings");
    Json::Value out;
    settings.GetValue("", &out);
    settings.GetValue("pending_achv/a", &out);
    settings.SetValue("pending_achv/a", Json::Value(1));
    settings.SetValue("", Json::Value(Json::objectValue));
    settings.ResetPendingAchv();
  }
  // What the store kept aside must not pile up across runs.
  std::filesystem::remove_all(store, error);
  return 0;
}
