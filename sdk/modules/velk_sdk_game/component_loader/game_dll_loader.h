// Optional component libraries loaded into the game process: the loader of
// one library tried in its folders in order, and the one component the
// library knows today ("WNM").
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_COMPONENT_LOADER_GAME_DLL_LOADER_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_COMPONENT_LOADER_GAME_DLL_LOADER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/module.h"

namespace velk {

// Where a component is looked for and whom it is given to; the library's
// own answers come from `LibraryComponentPlaces`.
struct ComponentPlaces {
  // Folder of kind 0 (the SDK library's), 1 (the executable's) or 2 (the
  // platform's application folder); empty when unknown.
  std::function<std::string(int kind)> folder;
  // The player's velk id, handed to the component.
  std::function<uint64_t()> velk_id;
};
ComponentPlaces LibraryComponentPlaces();

// Game thread only; no lock.
class IComponentLoader {
 public:
  virtual bool Load() = 0;
  virtual bool Unload() = 0;
  virtual bool IsLoaded() = 0;

  const std::u16string& name() const { return name_; }

 protected:
  explicit IComponentLoader(std::u16string name) : name_(std::move(name)) {}
  ~IComponentLoader() = default;

  const std::vector<int> folder_kinds_ = {0, 1, 2};
  std::u16string name_;
};

class IGameDllLoader : public IComponentLoader {
 public:
  bool Load() override;
  bool Unload() override;
  bool IsLoaded() override { return module_ != nullptr; }

 protected:
  IGameDllLoader(std::u16string name, std::string file_32, std::string file_64,
                 ComponentPlaces places)
      : IComponentLoader(std::move(name)),
        file_32_(std::move(file_32)),
        file_64_(std::move(file_64)),
        places_(std::move(places)) {}
  ~IGameDllLoader() = default;

  virtual void Init() = 0;
  virtual void UnInit() = 0;

  // This build's file name: the 64-bit one.
  const std::string& FileName() const { return file_64_; }

  const std::string file_32_;
  const std::string file_64_;
  const ComponentPlaces places_;
  platform::ModuleHandle module_ = nullptr;
};

class WNMDllLoader final : public IGameDllLoader {
 public:
  explicit WNMDllLoader(ComponentPlaces places);
  ~WNMDllLoader();

 protected:
  void Init() override;
  void UnInit() override;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_COMPONENT_LOADER_GAME_DLL_LOADER_H_
