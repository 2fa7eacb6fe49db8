// Test set-up of the achievement code: the sandbox backend on loopback with
// a signed-in game, a wall clock the test moves, posted tasks that run when
// the test says, and the QoS records and events that went out.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_ACHIEVEMENT_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_ACHIEVEMENT_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sdk/common/common_info.h"
#include "sdk/common/task_recorder_test_support.h"
#include "sdk/modules/velk_sdk_game/achievements/achievement_outside.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_achievement_meta_cache.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_offline_achievement_cache.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/invoke.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"
#include "sdk/modules/velk_share/service/service_test_support.h"

namespace velk::achievement_test {

inline constexpr uint64_t kGame = 3101;
inline constexpr uint64_t kPlayer = 8080;

// A settings file in memory whose reads and writes can be made to fail.
struct FakeFiles {
  struct File {
    Json::Value document{Json::objectValue};
    int read_code = 0;   // forced result of GetValue when not 0
    int write_code = 0;  // forced result of SetValue / ResetPendingAchv
    int writes = 0;
  };
  std::map<std::string, File> files;  // by "player/game/name"

  static std::string KeyOf(uint64_t player, uint64_t game,
                           const std::string& name) {
    return std::to_string(player) + "/" + std::to_string(game) + "/" + name;
  }

  AchievementSettingsOpener Opener() {
    return [this](uint64_t player, uint64_t game, const std::string& name) {
      struct Handle : AchievementSettingsFile {
        File* file;
        int GetValue(const std::string& key, Json::Value* out) override {
          if (file->read_code != 0) return file->read_code;
          if (!file->document.isMember(key)) return 2;
          *out = file->document[key];
          return 0;
        }
        int SetValue(const std::string& key, const Json::Value& v) override {
          if (file->write_code != 0) return file->write_code;
          ++file->writes;
          file->document[key] = v;
          return 0;
        }
        int ResetPendingAchv() override {
          if (file->write_code != 0) return file->write_code;
          ++file->writes;
          file->document.removeMember("pending_achv");
          return 0;
        }
      };
      auto handle = std::make_unique<Handle>();
      handle->file = &files[KeyOf(player, game, name)];
      return handle;
    };
  }
};

// What the code sent outside, and the clocks it reads.
struct Outside : testing::TaskRecorder {
  std::atomic<uint32_t> now{1700000000};
  std::atomic<uint32_t> tick{5000};
  std::function<void(EventBase*)> on_event;  // called as the event arrives
  bool offline = false;
  std::vector<std::string> notices;  // unlock notices' JSON texts
  VelkResult notice_answer = kSuccess;

  AchievementOutside Make() {
    AchievementOutside o;
    Wire(o);
    o.now_seconds = [this] { return now.load(); };
    o.tick_ms = [this] { return tick.load(); };
    o.invoke = [](const std::string& method,
                  const google::protobuf::MessageLite& request,
                  google::protobuf::MessageLite* response, int* status,
                  int* error) {
      return service::Invoke(method, request, response, status, error);
    };
    // In place of the recorder's: the hook sees each event as it arrives.
    o.fire_event = [this](int32_t, EventBase* e) {
      if (on_event) on_event(e);
      std::lock_guard<std::mutex> hold(lock);
      events.emplace_back(e);
    };
    o.offline = [this] { return offline; };
    o.show_unlock_notice = [this](const std::string& json) {
      std::lock_guard<std::mutex> hold(lock);
      notices.push_back(json);
      return notice_answer;
    };
    return o;
  }
};

// The backend on loopback with the game signed in for kPlayer.
class BackendTest : public testing::SignedInBackendTest<kPlayer, kGame> {
 protected:
  // Calls of `method` the backend received.
  int CallsOf(const std::string& method) {
    int n = 0;
    for (const auto& call : backend_->Calls()) n += call.method == method;
    return n;
  }

  Outside outside_;
  FakeFiles files_;
  VelkOfflineAchievementCache store_{CommonInfo::Instance(),
                                     [this] { return outside_.now.load(); },
                                     files_.Opener()};
};

inline sandbox::SeededAchievementMeta Meta(uint32_t id, std::string name) {
  sandbox::SeededAchievementMeta m;
  m.achievement_id = id;
  m.name = std::move(name);
  m.display_name = "Display " + m.name;
  return m;
}

// `count` definitions with ids 1.. and names "a0001"...
inline std::vector<sandbox::SeededAchievementMeta> ManyMeta(int count) {
  std::vector<sandbox::SeededAchievementMeta> list;
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "a%04d", i);
    list.push_back(Meta(static_cast<uint32_t>(i), name));
  }
  return list;
}

}  // namespace velk::achievement_test

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_ACHIEVEMENT_TEST_SUPPORT_H_
