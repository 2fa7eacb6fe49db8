// Writes a cloud save and reads it back: the storage helper (velk_storage.h).
// A save is written beside its file and renamed into place at Close.
#include <cstdio>
#include <cstring>

#include "example_loop.h"
#include "sdk/public/velk_storage.h"

int main(int argc, char** argv) {
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  velk::IVelkStorageHelper* storage = VelkFactory()->VelkStorageHelper();
  velk::VelkResult result = velk::kFailure;
  velk::IVelkFile* file = storage->CreateFile("saves/slot1.sav", &result);
  if (file != nullptr) {
    const char kSave[] = "level=3";
    file->Write(kSave, static_cast<uint32_t>(std::strlen(kSave)), &result);
    file->Close();
    file->Release();
  }
  std::printf("cloud_save: write %s\n", velk::VelkResultName(result));
  file = storage->OpenFile("saves/slot1.sav", &result);
  if (file != nullptr) {
    char buffer[64] = {};
    uint32_t read = file->Read(buffer, sizeof(buffer) - 1, &result);
    std::printf("cloud_save: read %u bytes: %s\n", read, buffer);
    file->Close();
    file->Release();
  }
  example::RunFrames(&watch, [] { return false; });
  example::Stop(&watch);
  return 0;
}
