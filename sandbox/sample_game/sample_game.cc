// velk_sample_game: the smallest game on the SDK. It uses only the public
// headers and the C entry points: it prepares, initializes, keeps one cloud
// save (written on its first run, read back on the next), downloads the
// player's achievements and then unlocks and stores the first one its game
// defines, lists the player's friends with their names once the friend list
// has arrived, runs frames and prints every event it receives, and finalizes
// when the platform says it is exiting (or after 30 seconds). With
// --sample_tour it also reads what a seed file gives the backend (the
// store's products, the board "high_scores", the zones) and joins the first
// room of zone 1, asking for its members until another player is there too.
//
//   velk_sample_game [--sample_game_id=N] [--sample_tour]
//                    [switches the platform passes...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sandbox/options/command_line.h"
#include "sdk/public/velk_achievement.h"
#include "sdk/public/velk_friends.h"
#include "sdk/public/velk_in_game_purchase.h"
#include "sdk/public/velk_leaderboard.h"
#include "sdk/public/velk_room.h"
#include "sdk/public/velk_sdk.h"
#include "sdk/public/velk_zone.h"

namespace {

constexpr uint64_t kSampleGameId = 2100;
constexpr char kUsage[] =
    "Usage: velk_sample_game [--sample_game_id N] [--sample_tour]\n"
    "                        [platform switches...]\n"
    "\n"
    "The smallest game on the SDK, started by the platform (see\n"
    "velk_sandbox_run). N is its game id, 1 or more (2100). --sample_tour\n"
    "also lists the products, the board \"high_scores\" and the zones, and\n"
    "joins the first room of zone 1 (velk_sandbox_run --seed share/velk/\n"
    "sample_seed.json seeds them).\n";
constexpr int kFrameMs = 16;
constexpr int kMaxFrames = 30000 / kFrameMs;
// The tour's zone, and how often it asks again for the room's members while
// it is alone there.
constexpr uint64_t kTourZone = 1;
constexpr int kMembersAgainFrames = 250 / kFrameMs;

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
    if (Tour(event_id, event)) return;
    if (event_id == velk::kVelkEventAchievementPlayerAchievementStored) {
      auto* stored =
          static_cast<velk::velk_event::PlayerAchievementStored*>(event);
      std::printf(", achievement %s", stored->achievement_name.c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  // Starts the tour's calls; their events come to Tour.
  void StartTour() {
    VelkFactory()->VelkInGamePurchase()->AsyncRequestAllProducts("tour");
    board =
        VelkFactory()->VelkLeaderboardHelper()->OpenLeaderboard("high_scores");
    if (board != nullptr) board->AsyncGetLeaderboard("tour");
    VelkFactory()->VelkZoneHelper()->AsyncGetZoneList("tour");
    VelkFactory()->VelkZoneHelper()->AsyncGetRoomListInZone(
        velk::VelkID(kTourZone), 0, 10,
        velk::VelkArray<velk::RoomInfoListSorter>(),
        velk::VelkArray<velk::RoomInfoListFilter>(), "tour");
  }

  // Once a frame: asks again for the members while the player is alone in
  // the room.
  void Frame(int frame) {
    if (room != nullptr && members_again_at != 0 && frame >= members_again_at) {
      members_again_at = 0;
      room->AsyncGetRoomMembers("tour");
    }
    current_frame = frame;
  }

  void Release() {
    if (achievements != nullptr) achievements->Release();
    if (board != nullptr) board->Release();
    if (room != nullptr) room->Release();
  }

  bool exiting = false;
  velk::IVelkPlayerAchievement* achievements = nullptr;

 private:
  // Prints a tour event and makes the next call; false for other events.
  bool Tour(int32_t event_id, velk::EventBase* event) {
    using namespace velk::velk_event;  // NOLINT: the event classes
    switch (event_id) {
      case velk::kVelkEventInGamePurchaseAllProductsInfoReceived: {
        const auto& products =
            static_cast<VelkInGamePurchaseRequestAllProductsResponse*>(event)
                ->all_products;
        std::printf(", products %u\n", products.size());
        for (uint32_t i = 0; i < products.size(); ++i) {
          std::printf("[sample_game] product %u: %s\n",
                      products.Item(i).product_id,
                      products.Item(i).name.c_str());
        }
        return true;
      }
      case velk::kVelkEventLeaderboardReceived: {
        auto* found = static_cast<LeaderboardReceived*>(event);
        std::printf(", board %s %s, %d entries\n",
                    found->leaderboard_name.c_str(),
                    found->does_exist ? "found" : "not found",
                    board != nullptr ? board->GetTotalEntriesCount() : 0);
        return true;
      }
      case velk::kVelkEventRoomZoneListResult: {
        const auto& zones = static_cast<ZoneInfoList*>(event)->zone_info;
        std::printf(", zones %u\n", zones.size());
        for (uint32_t i = 0; i < zones.size(); ++i) {
          std::printf("[sample_game] zone %llu: %s\n",
                      static_cast<unsigned long long>(zones.Item(i).zone_id),
                      zones.Item(i).name.c_str());
        }
        return true;
      }
      case velk::kVelkEventRoomListResult: {
        const auto& rooms = static_cast<RoomInfoList*>(event)->room_info;
        std::printf(", rooms %u\n", rooms.size());
        if (rooms.size() == 0 || room != nullptr) return true;
        velk::VelkResult opened = velk::kFailure;
        room = VelkFactory()->VelkRoomHelper()->OpenRoom(
            velk::VelkID(rooms.Item(0).zone_id),
            velk::VelkID(rooms.Item(0).room_id), &opened);
        if (room == nullptr) {
          std::printf("[sample_game] room %llu cannot be opened (result %d)\n",
                      static_cast<unsigned long long>(rooms.Item(0).room_id),
                      static_cast<int>(opened));
          return true;
        }
        room->AsyncJoinRoom("", "tour");
        return true;
      }
      case velk::kVelkEventRoomJoinRoomResult:
        std::printf(", joined room %llu\n",
                    static_cast<unsigned long long>(
                        static_cast<JoinRoomInfo*>(event)->room_id));
        if (room != nullptr && event->result == velk::kSuccess) {
          room->AsyncGetRoomMembers("tour");
        }
        return true;
      case velk::kVelkEventRoomGotRoomMembers: {
        auto* members = static_cast<RoomMembersInfo*>(event);
        std::printf(", room %llu members:",
                    static_cast<unsigned long long>(members->room_id));
        for (uint32_t i = 0; i < members->member_info.size(); ++i) {
          std::printf(" %llu", static_cast<unsigned long long>(
                                   members->member_info.Item(i).member_id));
        }
        std::printf("\n");
        if (members->member_info.size() < 2) {
          members_again_at = current_frame + kMembersAgainFrames;
        }
        return true;
      }
      default:
        return false;
    }
  }

  velk::IVelkLeaderboard* board = nullptr;
  velk::IVelkRoom* room = nullptr;
  int current_frame = 0;
  int members_again_at = 0;
};

// The tour's events: the store, the board, the zones, the room.
constexpr int32_t kTourEvents[] = {
    velk::kVelkEventInGamePurchaseAllProductsInfoReceived,
    velk::kVelkEventLeaderboardReceived,
    velk::kVelkEventRoomZoneListResult,
    velk::kVelkEventRoomListResult,
    velk::kVelkEventRoomJoinRoomResult,
    velk::kVelkEventRoomGotRoomMembers,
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
  bool tour = false;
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
    if (line.Is("--sample_tour")) tour = true;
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
  if (tour) {
    for (int32_t id : kTourEvents) VelkRegisterEvent(id, &handler);
  }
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
  if (tour && initialized) handler.StartTour();

  int frames = 0;
  for (; frames < kMaxFrames && !handler.exiting; ++frames) {
    handler.Frame(frames);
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
  if (tour) {
    for (int32_t id : kTourEvents) VelkUnregisterEvent(id, &handler);
  }
  handler.Release();
  VelkFinalize();
  std::printf("[sample_game] VelkFinalize: clean shut-down\n");
  return 0;
}
