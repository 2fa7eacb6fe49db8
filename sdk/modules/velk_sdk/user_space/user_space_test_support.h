// Test set-up of the user-space helper: the sandbox backend on loopback with
// a signed-in game, a private application folder for the platform's settings
// files and the item cache files, posted tasks that run when the test says,
// a tick the test sets, and the QoS records, events and log lines that went
// out.
#ifndef VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "sandbox/backend/test_backend.h"
#include "sdk/common/common_info.h"
#include "sdk/common/log_test_support.h"
#include "sdk/common/string_util.h"
#include "sdk/common/task_recorder_test_support.h"
#include "sdk/common/velk_settings.h"
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper_pimpl.h"
#include "sdk/modules/velk_share/auth/ticket_slots.h"
#include "sdk/modules/velk_share/service/service_test_support.h"
#include "velk/share/proto/cs/user_space_message.pb.h"

namespace velk::user_space_test {

inline constexpr uint64_t kGame = 4201;
inline constexpr uint64_t kPlayer = 0x0100000000000042ull;
inline constexpr uint64_t kCreator = 0x0100000000000077ull;

struct Outside : testing::TaskRecorder {
  std::atomic<uint32_t> tick{1000};
  std::vector<std::pair<int, std::string>> lines;
  std::atomic<bool> offline{false};
  std::atomic<int32_t> sdk_type{1};

  // A task left unrun may hold the last reference to an object that logs or
  // reports as it goes: those go before the lists they write to.
  ~Outside() {
    for (;;) {
      std::vector<std::function<void()>> tasks;
      {
        std::lock_guard<std::mutex> hold(lock);
        tasks.swap(posted);
      }
      if (tasks.empty()) break;
    }
  }

  UserSpaceOutside Make() {
    UserSpaceOutside o;
    Wire(o);
    o.tick_ms = [this] { return tick.load(); };
    o.offline = [this] { return offline.load(); };
    o.sdk_type = [this] { return sdk_type.load(); };
    o.log = [this](int level, const std::string& line) {
      std::lock_guard<std::mutex> hold(lock);
      lines.emplace_back(level, line);
    };
    return o;
  }

  // Event `index` as `Event`; null when there is none or it is of another
  // kind.
  template <typename Event>
  Event* At(size_t index) {
    std::lock_guard<std::mutex> hold(lock);
    if (index >= events.size()) return nullptr;
    return dynamic_cast<Event*>(events[index].get());
  }
  std::vector<qos::QosRecord> Qos() {
    std::lock_guard<std::mutex> hold(lock);
    return qos;
  }
  // Every line logged so far, joined.
  std::string Log() {
    std::lock_guard<std::mutex> hold(lock);
    std::string all;
    for (const auto& [level, line] : lines) all += line + "\n";
    return all;
  }
};

inline SpaceWorkItem Work(uint64_t id, const std::string& name,
                          int type = SPACE_WORK_TYPE_MOD) {
  SpaceWorkItem item;
  item.set_sw_id(id);
  item.set_type(static_cast<SpaceWorkType>(type));
  item.set_name(name);
  item.set_game_id(kGame);
  item.add_creator_velk_ids(kCreator);
  item.set_preview_url("https://cdn.test/" + std::to_string(id) + ".png");
  item.mutable_detail()->set_description("about " + name);
  return item;
}

inline UserSpaceRequiredDatas Datas() {
  UserSpaceRequiredDatas datas;
  datas.velk_id = kPlayer;
  datas.game_id = kGame;
  datas.user_data_path = "/u";
  return datas;
}

template <typename T>
VelkArray<T> ArrayOf(const std::vector<T>& values) {
  VelkArray<T> out;
  for (const T& v : values) out.push_back(v);
  return out;
}

inline VelkArray<SpaceWorkID> IdsOf(const std::vector<uint64_t>& ids) {
  VelkArray<SpaceWorkID> out;
  for (uint64_t id : ids) out.push_back(SpaceWorkID(id));
  return out;
}

template <typename T>
std::vector<uint64_t> IdList(const VelkArray<T>& array) {
  std::vector<uint64_t> out;
  for (uint32_t i = 0; i < array.size(); ++i) out.push_back(array.Item(i).id);
  return out;
}

inline std::vector<uint64_t> DescriptorIds(
    const VelkArray<VelkSpaceWorkDescriptor>& descriptors) {
  std::vector<uint64_t> out;
  for (uint32_t i = 0; i < descriptors.size(); ++i) {
    out.push_back(descriptors.Item(i).id.id);
  }
  return out;
}

// The backend on loopback with the game signed in for kPlayer, a fresh
// application folder and a fresh helper.
class BackendTest : public testing::SignedInBackendTest<kPlayer, kGame> {
 protected:
  void SetUp() override {
    SignedInBackendTest::SetUp();
    if (HasFatalFailure()) return;
    CommonInfo::Instance().SetWStringValue(common_info_key::kAppPath,
                                           Utf8ToWide(app_.path()));
    pimpl_ = std::make_shared<UserSpaceBaseHelper::Pimpl>(outside_.Make());
  }
  void TearDown() override {
    SignedInBackendTest::TearDown();
    CommonInfo::Instance().SetWStringValue(common_info_key::kAppPath, u"");
  }

  void Seed(const SpaceWorkItem& item) {
    backend_->SeedSpaceWork(item.SerializeAsString());
  }
  void SeedInReview(const SpaceWorkItem& item) {
    backend_->SeedSpaceWorkInReview(item.SerializeAsString());
  }
  // Works first to last of `type`, named "w<id>".
  void SeedRange(uint64_t first, uint64_t last,
                 int type = SPACE_WORK_TYPE_MOD) {
    for (uint64_t id = first; id <= last; ++id) {
      Seed(Work(id, "w" + std::to_string(id), type));
    }
  }

  // Writes a settings file where the platform client would.
  void WriteSettings(const std::string& name, const Json::Value& document) {
    const std::string path = platform::WidePathToNative(
        VelkSettings::MakeSettingsPath(kPlayer, kGame, name));
    std::filesystem::create_directories(
        std::filesystem::path(path).parent_path());
    testing::WriteFile(path, Json::FastWriter().write(document));
  }
  static Json::Value IdTexts(const std::vector<std::string>& texts) {
    Json::Value list(Json::arrayValue);
    for (const auto& t : texts) list.append(t);
    return list;
  }

  // The requests of "UserSpaceServer.`method`" the backend received.
  template <typename Request>
  std::vector<Request> Sent(const std::string& method) {
    std::vector<Request> sent;
    for (const auto& call : backend_->Calls()) {
      if (call.method != "UserSpaceServer." + method) continue;
      Request& r = sent.emplace_back();
      EXPECT_TRUE(r.ParseFromString(call.body)) << method;
    }
    return sent;
  }
  size_t CallCount(const std::string& method) {
    size_t n = 0;
    for (const auto& call : backend_->Calls()) {
      n += call.method == "UserSpaceServer." + method ? 1 : 0;
    }
    return n;
  }

  testing::ScopedTempDir app_;
  Outside outside_;
  std::shared_ptr<UserSpaceBaseHelper::Pimpl> pimpl_;
};

}  // namespace velk::user_space_test

#endif  // VELK_SDK_MODULES_VELK_SDK_USER_SPACE_USER_SPACE_TEST_SUPPORT_H_
