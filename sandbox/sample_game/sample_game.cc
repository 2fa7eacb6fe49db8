// velk_sample_game: the smallest game on the SDK. It uses only the public
// headers and the C entry points: it prepares, initializes, keeps one cloud
// save (written on its first run, read back on the next), downloads the
// player's achievements and then unlocks and stores the first one its game
// defines, lists the player's friends with their names once the friend list
// has arrived, runs frames and prints every event it receives, and finalizes
// when the platform says it is exiting (or after 30 seconds).
//
//   velk_sample_game [--sample_game_id=N] [switches the platform passes...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sandbox/options/command_line.h"
#include "sdk/public/velk_achievement.h"
#include "sdk/public/velk_friends.h"
#include "sdk/public/velk_sdk.h"

namespace {

constexpr uint64_t kSampleGameId = 2100;
constexpr char kUsage[] =
    "Usage: velk_sample_game [--sample_game_id N] [platform switches...]\n"
    "\n"
    "The smallest game on the SDK, started by the platform (see\n"
    "velk_sandbox_run). N is its game id, 1 or more (2100).\n";
constexpr int kFrameMs = 16;
constexpr int kMaxFrames = 30000 / kFrameMs;

const char* EventName(int32_t event_id) {
  switch (event_id) {
    case velk::kVelkEventFinalize:
      return "VelkFinalize";
    case velk::kVelkEventSystemStateChanged:
      return "VelkSystemStateChanged";
    case velk::kVelkEventAchievementPlayerAchievementReceived:
      return "PlayerAchievementReceived";
    case velk::kVelkEventAchievementPlayerAchievementStored:
      return "PlayerAchievementStored";
    case velk::kVelkEventFriendsFriendsListChanged:
      return "FriendsListChanged";
    case velk::kVelkEventUsersGetUsersInfo:
      return "UsersInfo";
    default:
      return "event";
  }
}

const char* StateName(uint32_t state) {
  switch (state) {
    case 1:
      return "online";
    case 2:
      return "offline";
    case 3:
      return "exit";
    default:
      return "unknown";
  }
}

// Unlocks the first achievement the game defines and stores it; the
// platform shows its notice. Runs once the player's achievements have
// arrived, so the definitions are there and the frame does not wait.
void UnlockFirstAchievement(velk::IVelkPlayerAchievement* player) {
  velk::VelkArray<velk::VelkString> names;
  if (player->GetAllAchievementsName(&names) != velk::kSuccess ||
      names.size() == 0) {
    std::printf("[sample_game] the game defines no achievement\n");
    return;
  }
  const velk::VelkString& first = names.Item(0);
  const velk::VelkResult made = player->MakeAchievement(first);
  const velk::VelkResult stored = player->AsyncStoreAchievement("sample");
  std::printf(
      "[sample_game] achievement %s unlocked (result %d), storing "
      "(result %d)\n",
      first.c_str(), static_cast<int>(made), static_cast<int>(stored));
}

// Prints the friend list the start-up refresh brought and asks for the
// friends' names, which come with event 13501.
void ListFriends() {
  velk::IVelkFriends* friends = VelkFactory()->VelkFriends();
  velk::VelkArray<velk::VelkFriendInfo> list;
  if (friends == nullptr || friends->GetFriendsList(&list) != velk::kSuccess) {
    std::printf("[sample_game] the friend list cannot be read\n");
    return;
  }
  std::printf("[sample_game] friends: %u\n", list.size());
  velk::VelkArray<velk::VelkID> ids;
  for (uint32_t i = 0; i < list.size(); ++i) {
    const velk::VelkFriendInfo& info = list.Item(i);
    std::printf("[sample_game] friend %llu online state %d\n",
                static_cast<unsigned long long>(info.friend_velk_id.id),
                info.online_state.friend_online_state);
    ids.push_back(info.friend_velk_id);
  }
  if (ids.size() != 0) friends->AsyncGetPersonalInfo(ids, "sample");
}

void PrintFriendNames(const velk::velk_event::VelkUsersInfoData& data) {
  for (uint32_t i = 0; i < data.user_info_list.size(); ++i) {
    const velk::PlayerPersonalInfo& info = data.user_info_list.Item(i);
    std::printf("[sample_game] friend %llu: %s (level %d, result %d)\n",
                static_cast<unsigned long long>(info.velk_id.id),
                info.velk_name.c_str(), info.velk_level,
                static_cast<int>(info.error_code));
  }
}

class Handler : public velk::IVelkEvent {
 public:
  void OnVelkEvent(int32_t event_id, velk::EventBase* event) override {
    if (event == nullptr) return;
    std::printf("[sample_game] event %d %s: result %d", event_id,
                EventName(event_id), static_cast<int>(event->result));
    if (event_id == velk::kVelkEventSystemStateChanged) {
      auto* changed =
          static_cast<velk::velk_event::VelkSystemStateChanged*>(event);
      std::printf(", state %u (%s)", changed->state, StateName(changed->state));
      if (changed->state == 3) exiting = true;
    }
    if (event_id == velk::kVelkEventAchievementPlayerAchievementReceived &&
        event->result == velk::kSuccess && achievements != nullptr) {
      std::printf("\n");
      UnlockFirstAchievement(achievements);
      return;
    }
    if (event_id == velk::kVelkEventFriendsFriendsListChanged &&
        event->result == velk::kSuccess) {
      std::printf("\n");
      ListFriends();
      return;
    }
    if (event_id == velk::kVelkEventUsersGetUsersInfo) {
      std::printf("\n");
      PrintFriendNames(
          *static_cast<velk::velk_event::VelkUsersInfoData*>(event));
      return;
    }
    if (event_id == velk::kVelkEventAchievementPlayerAchievementStored) {
      auto* stored =
          static_cast<velk::velk_event::PlayerAchievementStored*>(event);
      std::printf(", achievement %s", stored->achievement_name.c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  bool exiting = false;
  velk::IVelkPlayerAchievement* achievements = nullptr;
};

constexpr char kSaveName[] = "saves/progress.sav";

// The first run finds no save and writes one; every later run reads it back
// and counts itself in it.
void KeepCloudSave() {
  velk::IVelkStorageHelper* storage = VelkFactory()->VelkStorageHelper();
  if (storage == nullptr) {
    std::printf("[sample_game] no storage helper\n");
    return;
  }
  velk::VelkResult result = velk::kFailure;
  velk::IVelkFile* file = storage->IsFileExist(kSaveName)
                              ? storage->OpenFile(kSaveName, &result)
                              : nullptr;
  std::string save;
  if (file != nullptr) {
    save.resize(file->GetSize());
    save.resize(file->Read(save.data(), static_cast<uint32_t>(save.size())));
    std::printf("[sample_game] cloud save read back: %s\n", save.c_str());
    file->Release();
  } else {
    std::printf("[sample_game] no cloud save yet\n");
  }
  int runs = save.rfind("runs ", 0) == 0 ? std::atoi(save.c_str() + 5) : 0;
  std::string next = "runs " + std::to_string(runs + 1);
  file = storage->CreateFile(kSaveName, &result);
  if (file == nullptr) {
    std::printf("[sample_game] cloud save cannot be written (result %d)\n",
                static_cast<int>(result));
    return;
  }
  file->Write(next.data(), static_cast<uint32_t>(next.size()), &result);
  file->Close();
  file->Release();
  std::printf("[sample_game] cloud save written: %s (result %d)\n",
              next.c_str(), static_cast<int>(result));
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t game_id = kSampleGameId;
  // Switches of its own are read here; every other one is the platform's and
  // goes to VelkPrepareEnvironment untouched.
  velk::sandbox::CommandLine line(argc, argv);
  while (line.Next()) {
    if (line.Is("--help") || line.Is("-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (line.Is("--sample_game_id") && !line.Number(1, UINT64_MAX, &game_id)) {
      std::fprintf(stderr, "velk_sample_game: %s\n", line.error().c_str());
      return 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  velk::VelkString version;
  VelkGetSdkVersion(&version, nullptr);
  std::printf("[sample_game] SDK version %s, game id %llu\n", version.c_str(),
              static_cast<unsigned long long>(game_id));

  if (!VelkPrepareEnvironment(game_id, argc, argv)) {
    std::printf(
        "[sample_game] VelkPrepareEnvironment: false (not started by the "
        "platform client?)\n");
    return 1;
  }
  std::printf("[sample_game] VelkPrepareEnvironment: true, handshake done\n");

  Handler handler;
  VelkRegisterEvent(velk::kVelkEventSystemStateChanged, &handler);
  VelkRegisterEvent(velk::kVelkEventFinalize, &handler);
  VelkRegisterEvent(velk::kVelkEventAchievementPlayerAchievementReceived,
                    &handler);
  VelkRegisterEvent(velk::kVelkEventAchievementPlayerAchievementStored,
                    &handler);
  VelkRegisterEvent(velk::kVelkEventFriendsFriendsListChanged, &handler);
  VelkRegisterEvent(velk::kVelkEventUsersGetUsersInfo, &handler);
  bool initialized = VelkInitialize();
  std::printf("[sample_game] VelkInitialize: %s\n",
              initialized ? "true" : "false");
  KeepCloudSave();
  if (velk::IVelkAchievementHelper* helper =
          VelkFactory()->VelkAchievementHelper()) {
    handler.achievements = helper->CreatePlayerAchievement(velk::VelkID(0));
    if (handler.achievements != nullptr) {
      handler.achievements->AsyncRequestAchievement("sample");
    }
  }

  int frames = 0;
  for (; frames < kMaxFrames && !handler.exiting; ++frames) {
    VelkFireEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(kFrameMs));
  }
  std::printf("[sample_game] ran %d frames\n", frames);

  VelkUnregisterEvent(velk::kVelkEventSystemStateChanged, &handler);
  VelkUnregisterEvent(velk::kVelkEventFinalize, &handler);
  VelkUnregisterEvent(velk::kVelkEventAchievementPlayerAchievementReceived,
                      &handler);
  VelkUnregisterEvent(velk::kVelkEventAchievementPlayerAchievementStored,
                      &handler);
  VelkUnregisterEvent(velk::kVelkEventFriendsFriendsListChanged, &handler);
  VelkUnregisterEvent(velk::kVelkEventUsersGetUsersInfo, &handler);
  if (handler.achievements != nullptr) handler.achievements->Release();
  VelkFinalize();
  std::printf("[sample_game] VelkFinalize: clean shut-down\n");
  return 0;
}
