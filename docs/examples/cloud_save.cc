// Writes a cloud save and reads it back: the storage helper (velk_storage.h).
// A save is written beside its file and renamed into place at Close. The
// frame-safe way: AsyncWrite hands the bytes to the file's worker, which
// also carries them to the disk, while the game's frames run on; on its
// event 6004 the Close puts the save in place, and that is all the frame
// pays. Write and Close alone (the synchronous way) wait for the disk twice
// on the game's thread.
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
    bool written = false;
    example::Listener on_written(
        velk::kVelkEventStorageAsyncWriteFileResult,
        [&](velk::EventBase* event) {
          result = event->result;
          written = true;
        });
    // The bytes are copied at the call: the buffer may go at once.
    const char kSave[] = "level=3";
    result = file->AsyncWrite(kSave, static_cast<uint32_t>(std::strlen(kSave)),
                              "slot1");
    if (result == velk::kSuccess) {
      example::RunFrames(&watch, [&] { return written; });
    }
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
