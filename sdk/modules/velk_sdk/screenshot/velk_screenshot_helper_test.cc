/*
 * Checks the screenshot helper and the publication of its pictures without a real platform client.
 * The fixture's Route records pipe messages in memory and puts files in a temporary folder, while
 * a listener copies the events that the callback manager delivers. Tests feed packages in through
 * ReceivePackageFromPlatform and then pump events to see the outcome. Later tests cover the
 * metadata texts, the PNG and thumbnail files, and one whole publication against the sandbox
 * backend and object store.
 */
#include "sdk/modules/velk_sdk/screenshot/velk_screenshot_helper.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/object_store/sandbox_object_store.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/screenshot/velk_screenshot_pimpl.h"
#include "sdk/modules/velk_share/service/service_test_support.h"
#include "sdk/public/velk_space_work_types.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using velk_game_protocol::VelkGameMessage;

// The packages written as text below repeat this id as 2100, and it gives the pipe id 1500002100.
constexpr uint64_t kGame = 2100;
constexpr uint64_t kPlayer = 77;

// A copy of every screenshot event, in arrival order.
class ScreenshotEvents : public IVelkEvent {
 public:
  // Holds copies of the strings, so an entry stays valid after the callback has returned.
  struct Entry {
    int32_t id = 0;
    int32_t result = 0;
    std::string user_data, image, thumbnail;
    uint32_t image_size = 0, thumbnail_size = 0;
  };
  ScreenshotEvents() {
    for (int32_t id : kIds) CallbackMgr::Instance().AddCallback(id, this);
  }
  // The callback manager is shared by the whole process and would otherwise keep a pointer to a
  // destroyed listener.
  ~ScreenshotEvents() {
    for (int32_t id : kIds) CallbackMgr::Instance().RemoveCallback(id, this);
  }
  void OnVelkEvent(int32_t id, EventBase* event) override {
    Entry e;
    e.id = id;
    e.result = event->result;
    e.user_data = event->user_data.c_str();
    // Only this id carries a TakeScreenshotResult, so only then may the event be cast to it. The
    // request event has just the common fields, and its entry keeps empty paths and zero sizes.
    if (id == kVelkEventScreenshotTakeScreenshotFinished) {
      auto* r = static_cast<velk_event::TakeScreenshotResult*>(event);
      e.image = r->image_file_path.c_str();
      e.thumbnail = r->thumbnail_filepath.c_str();
      e.image_size = r->image_file_size;
      e.thumbnail_size = r->thumbnail_file_size;
    }
    entries.push_back(e);
  }
  // Clears first, so the result holds only what these passes deliver. Events are delivered from
  // PeekEvents, which is why a test sees nothing until it pumps.
  std::vector<Entry> Pump() {
    entries.clear();
    for (int i = 0; i < 5; ++i) CallbackMgr::Instance().PeekEvents();
    return entries;
  }
  std::vector<Entry> entries;

 private:
  static constexpr int32_t kIds[] = {kVelkEventScreenshotTakeScreenshotFinished,
                                     kVelkEventScreenshotTakeScreenshotRequest};
};

// The route's functions capture the fixture, so a helper made from route_ must not be used after
// the test ends. Each test makes its helpers as locals.
class ScreenshotHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = fs::temp_directory_path().string() + "/velk_shot_XXXXXX";
    // mkdtemp replaces the six X characters in place, hence the writable dir.data().
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    route_.game_id = [] { return kGame; };
    route_.velk_id = [] { return kPlayer; };
    // Records every pipe id asked for and reads pipe_up_ at call time, so a test can bring the
    // pipe down between cases.
    route_.pipe_available = [this](uint32_t id) {
      asked_.push_back(id);
      return pipe_up_;
    };
    // Sending succeeds whenever it is reached; the failure these tests simulate is a pipe that is
    // not available.
    route_.send_pipe = [this](uint32_t, const VelkGameMessage& m) {
      sent_.push_back(m);
      return true;
    };
    // Only named here, not created, so the helper has to make it with the right permissions
    // itself.
    route_.private_root = dir_ + "/private";
  }
  void TearDown() override {
    // The error_code form does not throw, so a failed cleanup does not fail the test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);  // our own mkdtemp folder
  }

  // A typing error in the text form fails the test with the text itself as the message.
  VelkGameMessage Package(const std::string& text_form) {
    VelkGameMessage m;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text_form, &m))
        << text_form;
    return m;
  }

  std::string dir_;
  VelkScreenshotHelper::Route route_;
  bool pipe_up_ = true;
  std::vector<uint32_t> asked_;
  std::vector<VelkGameMessage> sent_;
  ScreenshotEvents events_;
};

// Three pixels give a 9-byte row, padded to 12; two rows and the 54 header bytes make 78.
TEST_F(ScreenshotHelperTest, BmpRowsArePaddedToFourBytes) {
  const unsigned char pixels[18] = {1,  2,  3,  4,  5,  6,  7,  8,  9,
                                    10, 11, 12, 13, 14, 15, 16, 17, 18};
  const std::string bmp = ScreenshotBmpBytes(pixels, sizeof(pixels), 3, 2);
  ASSERT_EQ(bmp.size(), 78u);
  // Puts four bytes together, lowest first. The cast to unsigned char matters: a plain char of
  // 0x80 or more may be negative and would fill the upper bits with ones.
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bmp[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bmp[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bmp[at + 2]))
               << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bmp[at + 3])) << 24;
  };
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(u32(2), 78u);
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), 3u);
  EXPECT_EQ(u32(22), 2u);
  // The image size in the header counts the padding: 2 × 12, not the 18 bytes passed in.
  EXPECT_EQ(u32(34), 24u);
  // Each 9-byte row is followed by 3 bytes of padding.
  EXPECT_EQ(bmp.substr(54, 12), std::string("\1\2\3\4\5\6\7\x8\x9\0\0\0", 12));
  // The second row starts at 54 + 12. The length 12 is given explicitly because the expected text
  // contains zero bytes, which would otherwise end it early.
  EXPECT_EQ(bmp.substr(66, 12),
            std::string("\xa\xb\xc\xd\xe\xf\x10\x11\x12\0\0\0", 12));
}

// Apart from the overflow cases the image is 3 × 2, which needs 18 bytes, so 17 is the nearest
// length that must fail. In the last case 0x55555556 × 3 is 0x100000002; kept in 32 bits that
// would be 2, and the 64 bytes on offer would seem plenty.
TEST_F(ScreenshotHelperTest, BmpRefusesPixelsThatDoNotCoverTheImage) {
  const std::vector<char> pixels(64, 0);
  struct Case {
    const char* name;
    const void* data;
    uint64_t len;
    uint32_t width, height;
  } const kCases[] = {
      {"one byte short", pixels.data(), 17, 3, 2},
      {"no data", nullptr, 18, 3, 2},
      {"no width", pixels.data(), 18, 0, 2},
      {"no height", pixels.data(), 18, 3, 0},
      // The product of the sizes passes 64 bits; a 32-bit product would
      // have wrapped to a small number.
      {"sizes overflow", pixels.data(), 64, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"wraps in 32 bits", pixels.data(), 64, 0x55555556u, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScreenshotBmpBytes(c.data, c.len, c.width, c.height), "");
  }
}

TEST_F(ScreenshotHelperTest, RawPixelsBecomeAFileInAPrivateFolder) {
  VelkScreenshotHelper helper(route_);
  const unsigned char pixels[18] = {};
  IVelkScreenshot* shot = helper.CreateScreenshotWithRawData(pixels, 18, 3, 2);
  ASSERT_NE(shot, nullptr);
  // Released before the folder is examined: the BMP file stays on disk after the object is gone.
  shot->Release();
  const fs::path folder = fs::path(route_.private_root) /
                          std::to_string(kGame) / std::to_string(kPlayer);
  std::vector<fs::path> bmps;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // The player's folder also holds the publish folder made for this screenshot, so entries are
    // picked by extension.
    if (entry.path().extension() == ".bmp") bmps.push_back(entry.path());
  }
  ASSERT_EQ(bmps.size(), 1u);
  EXPECT_EQ(fs::file_size(bmps[0]), 78u);
  // Root, game folder and player folder must each be open to their owner alone, not just the
  // innermost one.
  for (const fs::path& p :
       {fs::path(route_.private_root), folder.parent_path(), folder}) {
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  // One byte short of 3 × 2 pixels, so the call is refused before a file is written.
  EXPECT_EQ(helper.CreateScreenshotWithRawData(pixels, 17, 3, 2), nullptr);
  EXPECT_EQ(helper.CreateScreenshotWithLocalImage(
                VelkString((dir_ + "/missing.png").c_str()), VelkString("")),
            nullptr);
}

TEST_F(ScreenshotHelperTest, AFolderOpenToOthersIsRefused) {
  fs::create_directories(route_.private_root);
  // Set in a separate step because the mode given at creation is narrowed by the process's umask.
  fs::permissions(route_.private_root, fs::perms::all);
  VelkScreenshotHelper helper(route_);
  const unsigned char pixels[18] = {};
  // The pixels are valid, so the null answer comes from the folder: a root that others can enter
  // is refused, not repaired.
  EXPECT_EQ(helper.CreateScreenshotWithRawData(pixels, 18, 3, 2), nullptr);
}

// With the pipe up the request is sent and no event follows yet, since no answer has come. With
// the pipe down nothing is sent and the failure event is there on the first pump.
TEST_F(ScreenshotHelperTest, TakeRequestGoesToThePlatformOrFailsAtOnce) {
  struct Case {
    const char* name;
    bool pipe_up;
    size_t sent;
    size_t events;
  } const kCases[] = {{"pipe up", true, 1, 0}, {"pipe down", false, 0, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    pipe_up_ = c.pipe_up;
    sent_.clear();
    asked_.clear();
    VelkScreenshotHelper helper(route_);
    EXPECT_EQ(helper.AsyncTakeScreenshot(VelkString("mine")), c.pipe_up);
    // Comparing the whole list also proves that the pipe was asked about exactly once.
    EXPECT_EQ(asked_, std::vector<uint32_t>{1500002100u});
    ASSERT_EQ(sent_.size(), c.sent);
    if (c.sent) {
      EXPECT_EQ(sent_[0].cmd(),
                velk_game_protocol::VELK_GX_TAKE_SCREENSHOT_REQUEST);
      const auto& r = sent_[0].take_screenshot_request();
      EXPECT_EQ(r.game_id(), kGame);
      EXPECT_EQ(r.velk_id(), kPlayer);
      EXPECT_EQ(r.screenshot_id(), 0u);
      EXPECT_TRUE(r.take_screenshot());
      EXPECT_EQ(r.user_data(), "mine");
    }
    auto got = events_.Pump();
    ASSERT_EQ(got.size(), c.events);
    if (c.events) {
      EXPECT_EQ(got[0].id, kVelkEventScreenshotTakeScreenshotFinished);
      EXPECT_EQ(got[0].result, kFailure);
      EXPECT_EQ(got[0].user_data, "mine");
      EXPECT_EQ(got[0].image, "");
    }
  }
}

TEST_F(ScreenshotHelperTest, HotKeyPressFollowsWhoTakesTheScreenshot) {
  struct Case {
    const char* name;
    bool hooked;
    bool take;
    size_t request_events;
  } const kCases[] = {{"platform takes it", false, true, 0},
                      {"game hooked it", true, false, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    VelkScreenshotHelper helper(route_);
    // Setting the hook sends a state notice of its own, which is why sent_ is cleared before the
    // press.
    helper.HookScreenshotHotKey(c.hooked);
    EXPECT_EQ(helper.IsScreenshotHotKeyHooked(), c.hooked);
    sent_.clear();
    VelkGameMessage press = Package(
        "cmd: VELK_XG_SCREENSHOT_HOTKEY_PRESSED screenshot_hotkey_pressed { "
        "game_id: 2100 screenshot_id: 9 }");
    helper.ReceivePackageFromPlatform(&press);
    // Either way one answer goes to the platform, carrying the id of the press; what differs is
    // the take flag and whether the game gets a request event.
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].take_screenshot_request().take_screenshot(), c.take);
    EXPECT_EQ(sent_[0].take_screenshot_request().screenshot_id(), 9u);
    auto got = events_.Pump();
    ASSERT_EQ(got.size(), c.request_events);
    if (c.request_events) {
      EXPECT_EQ(got[0].id, kVelkEventScreenshotTakeScreenshotRequest);
      EXPECT_EQ(got[0].result, kSuccess);
    }
  }
}

TEST_F(ScreenshotHelperTest, HookStateIsReportedWhenSetAndWhenAsked) {
  VelkScreenshotHelper helper(route_);
  helper.HookScreenshotHotKey(true);
  VelkGameMessage ask = Package(
      "cmd: VELK_XG_SCREENSHOT_HOTKEY_INFO_REQUEST screenshot_hotkey_request "
      "{ game_id: 2100 }");
  helper.ReceivePackageFromPlatform(&ask);
  // One notice comes from setting the hook and one from the platform's question; making the helper
  // sends none.
  ASSERT_EQ(sent_.size(), 2u);
  for (const auto& m : sent_) {
    EXPECT_EQ(m.cmd(), velk_game_protocol::VELK_GX_SCREENSHOT_HOTKEY_INFO);
    EXPECT_TRUE(m.screenshot_hotkey_info().hook());
    EXPECT_TRUE(m.screenshot_hotkey_info().enable());
    EXPECT_EQ(m.screenshot_hotkey_info().hotkey(), 0x7Bu);
    // False if a required protobuf field had been left unset.
    EXPECT_TRUE(m.IsInitialized());
  }
}

TEST_F(ScreenshotHelperTest, PlatformAnswerBecomesTheResultEvent) {
  const std::string image = dir_ + "/shot.png";
  const std::string thumb = dir_ + "/shot_thumb.png";
  // The files get different lengths, 300 and 40 bytes, so swapped sizes in the event would be
  // noticed.
  std::ofstream(image, std::ios::binary) << std::string(300, 'i');
  std::ofstream(thumb, std::ios::binary) << std::string(40, 't');
  // Both answers name the same two files. With ret 7 the event must still leave paths and sizes
  // empty, though the user data comes through.
  struct Case {
    uint32_t ret;
    int32_t result;
    std::string image, thumbnail;
    uint32_t image_size, thumbnail_size;
  } const kCases[] = {{0, kSuccess, image, thumb, 300, 40},
                      {7, kFailure, "", "", 0, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.ret);
    VelkScreenshotHelper helper(route_);
    VelkGameMessage answer = Package(
        "cmd: VELK_XG_TAKE_SCREENSHOT_RESPONSE take_screenshot_response { "
        "ret: " +
        std::to_string(c.ret) +
        " game_id: 2100 screenshot_id: 0 user_data: \"u\" image_path: \"" +
        image + "\" thumbnail_path: \"" + thumb + "\" }");
    helper.ReceivePackageFromPlatform(&answer);
    auto got = events_.Pump();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, c.result);
    EXPECT_EQ(got[0].user_data, "u");
    EXPECT_EQ(got[0].image, c.image);
    EXPECT_EQ(got[0].thumbnail, c.thumbnail);
    EXPECT_EQ(got[0].image_size, c.image_size);
    EXPECT_EQ(got[0].thumbnail_size, c.thumbnail_size);
  }
}

// Ids are written as quoted texts, so even the largest 64-bit value keeps all its digits in
// readers that hold numbers as doubles. An empty list gives an empty text rather than "[]", and a
// single 0 makes the whole list fail.
TEST(ScreenshotMetadataTest, IdListsAreCompactJsonTexts) {
  struct Case {
    std::vector<uint64_t> ids;
    bool ok;
    std::string text;
  } const kCases[] = {
      {{10, 20}, true, "[\"10\",\"20\"]\n"},
      {{}, true, ""},
      {{18446744073709551615ull}, true, "[\"18446744073709551615\"]\n"},
      {{10, 0, 20}, false, "untouched"},
  };
  for (const auto& c : kCases) {
    // The starting text shows whether the output was written: it must survive a refused list but
    // be replaced by an empty one.
    std::string text = "untouched";
    EXPECT_EQ(ScreenshotIdListText(c.ids, &text), c.ok);
    EXPECT_EQ(text, c.text);
  }
}

TEST(ScreenshotMetadataTest, APublishedVersionIsFollowedByTheNext) {
  struct Case {
    const char* published;
    const char* next;
  } const kCases[] = {
      {"", "1.0.0.0"}, {"1.0.0.0", "1.0.0.1"},     {"1.0.0.9", "1.0.0.10"},
      {"7", "8"},      {"1.0.beta", "1.0.beta.1"}, {"1.0.", "1.0..1"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(NextScreenshotVersion(c.published), c.next) << c.published;
  }
}

// The width a PNG file declares in its header.
uint32_t PngWidth(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The 8-byte signature, the length and type of the first chunk, then width and height make 24
  // bytes. The zero fill makes a missing file fail the signature test and give 0.
  std::string head(24, '\0');
  in.read(head.data(), 24);
  if (head.compare(1, 3, "PNG") != 0) return 0;
  uint32_t width = 0;
  // The width sits in bytes 16 to 19, highest byte first: 00 00 01 90 gives 400.
  for (int i = 16; i < 20; ++i) {
    width = width << 8 | static_cast<unsigned char>(head[i]);
  }
  return width;
}

TEST_F(ScreenshotHelperTest, PublishFolderHoldsThePngAndA200PixelThumbnail) {
  // Rows of 400 × 3 = 1200 bytes are already a multiple of 4, so this picture needs no padding.
  std::vector<unsigned char> pixels(400 * 300 * 3, 0x80);
  const std::string bmp =
      ScreenshotBmpBytes(pixels.data(), pixels.size(), 400, 300);
  const std::string bmp_path = dir_ + "/raw.bmp";
  std::ofstream(bmp_path, std::ios::binary) << bmp;
  struct Case {
    const char* name;
    std::string thumbnail;
    std::string preview;
  } const kCases[] = {
      {"none given", "", "thumbnail.png"},
      // A given thumbnail of another width is not used.
      {"400 wide", "wide", "thumbnail.png"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir_ + "/" + c.name + "/";
    fs::create_directories(folder);
    std::string thumbnail;
    if (!c.thumbnail.empty()) {
      thumbnail = dir_ + "/given.png";
      // This first run is only there to make a real PNG: it leaves original.png in dir_, and that
      // 400-wide file then serves as the given thumbnail. The preview path written to thumbnail
      // here is overwritten afterwards.
      ASSERT_EQ(VelkScreenshot::Pimpl::PrepareScreenshotForPublish(
                    bmp_path, "", dir_ + "/", &thumbnail),
                kSuccess);
      thumbnail = dir_ + "/original.png";  // 400 wide
    }
    std::string preview;
    ASSERT_EQ(VelkScreenshot::Pimpl::PrepareScreenshotForPublish(
                  bmp_path, thumbnail, folder, &preview),
              kSuccess);
    // In both cases the preview is the folder's own thumbnail.png, so the given file was passed
    // over and a 200-wide one made.
    EXPECT_EQ(preview, folder + c.preview);
    EXPECT_EQ(PngWidth(folder + "original.png"), 400u);
    EXPECT_EQ(PngWidth(preview), 200u);
  }
  std::string preview;
  // A source image that cannot be found is reported as a copy failure.
  EXPECT_EQ(VelkScreenshot::Pimpl::PrepareScreenshotForPublish(
                dir_ + "/missing.png", "", dir_ + "/", &preview),
            kScreenshotCopyFailed);
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// The screenshot's own work carries it: the metadata goes onto the work, the
// work is created and uploaded against the sandbox backend and store, and its
// own sync result comes back as 18003 with the work's id and the user data.
// Published again, even after the game released the screenshot, the same
// work gets a new version, and 18003 still arrives.
TEST_F(ScreenshotHelperTest, PublicationEndsWithItsOwnWorksResult) {
  std::string error;
  auto backend = testing::StartServiceBackend(&error);
  ASSERT_TRUE(backend) << error;
  // The credential is issued for the same player and game as the fixture's ids.
  share::SetGameTicketSlot(
      sandbox::GameTicketSlotOf(backend->IssueGameCredential(kPlayer, kGame)));
  const auto& pki = sandbox::SharedTestPki();
  sandbox::SandboxObjectStore::Options options;
  options.cert_path = pki.server.cert_path;
  options.key_path = pki.server.key_path;
  sandbox::SandboxObjectStore store(options);
  ASSERT_TRUE(store.Start(&error)) << error;
  backend->UseObjectStore(&store);
  // MakeImplementation takes no route, so the ids are also stored in CommonInfo, with the values
  // route_ returns.
  CommonInfo::Instance().SetLongValue(common_info_key::kGameId, kGame);
  CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, kPlayer);
  // Lies inside the fixture's folder, so TearDown removes it too.
  CommonInfo::Instance().SetWStringValue(common_info_key::kUserDataPath,
                                         Utf8ToWide(dir_ + "/udp"));
  VelkScreenshotHelper helper(route_);
  const unsigned char pixels[18] = {};
  IVelkScreenshot* shot = helper.CreateScreenshotWithRawData(pixels, 18, 3, 2);
  ASSERT_NE(shot, nullptr);
  VelkArray<VelkID> users;
  users.push_back(VelkID(10));
  users.push_back(VelkID(20));
  EXPECT_TRUE(shot->SetUsers(users));
  // Adding a 0 id to a list that was just accepted makes the whole call fail.
  users.push_back(VelkID(0));
  EXPECT_FALSE(shot->SetUsers(users));
  EXPECT_TRUE(shot->SetLocation("harbour"));

  struct Published : IVelkEvent {
    void OnVelkEvent(int32_t, EventBase* event) override {
      auto* e = static_cast<velk_event::PublishScreenshotResult*>(event);
      results.push_back({e->result, e->user_data.c_str(), e->work_id.id});
    }
    struct Result {
      int32_t result;
      std::string user_data;
      uint64_t work_id;
    };
    std::vector<Result> results;
    // Events arrive only while they are pumped, so waiting has to pump as well. It stops once
    // count results are in, or after 1500 rounds of 10 ms, about 15 seconds.
    bool Await(size_t count) {
      for (int i = 0; i < 1500 && results.size() < count; ++i) {
        CallbackMgr::Instance().PeekEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return results.size() >= count;
    }
  } published;
  CallbackMgr::Instance().AddCallback(
      kVelkEventScreenshotPublishScreenshotFinished, &published);
  VelkSDKGlobal::Instance().SetPlatformSystemState(kPlatformStateOffline);
  // Refused through the return value; the same call is accepted once the state is no longer
  // offline.
  EXPECT_EQ(shot->AsyncPublishScreenshot("harbour at dawn", "pub-1"),
            kResultOfflineMode);
  VelkSDKGlobal::Instance().SetPlatformSystemState(1);
  EXPECT_EQ(shot->AsyncPublishScreenshot("harbour at dawn", "pub-1"), kSuccess);
  // Another work's sync result, even with the same user data, is not ours.
  auto* foreign = new velk_event::SyncSpaceWorkResult();
  foreign->id = SpaceWorkID(12345);
  foreign->result = kSuccess;
  foreign->user_data = "pub-1";
  // Fired before the wait begins, so it is delivered while the screenshot's own publication is
  // still under way.
  CallbackMgr::Instance().FireEvent(kVelkEventUserSpaceSyncResult, foreign);
  ASSERT_TRUE(published.Await(1));
  // Exactly one result: neither the offline refusal nor the foreign sync result may have added
  // another.
  ASSERT_EQ(published.results.size(), 1u);
  EXPECT_EQ(published.results[0].result, kSuccess);
  EXPECT_EQ(published.results[0].user_data, "pub-1");
  const uint64_t id = published.results[0].work_id;
  ASSERT_NE(id, 0u);
  std::string png;
  // The upload is stored under the first content version. The source was a BMP file, so the
  // letters PNG in bytes 1 to 3 show that it was converted.
  EXPECT_TRUE(store.Object(id, "/content_1/original.png", &png));
  EXPECT_EQ(png.substr(1, 3), "PNG");

  ASSERT_EQ(shot->AsyncPublishScreenshot("harbour at noon", "pub-2"), kSuccess);
  // Released while the second publication is still running, which must therefore keep what it
  // needs alive without the game's object.
  shot->Release();
  ASSERT_TRUE(published.Await(2));
  EXPECT_EQ(published.results[1].result, kSuccess);
  EXPECT_EQ(published.results[1].user_data, "pub-2");
  // The second publication updates the first work instead of creating another.
  EXPECT_EQ(published.results[1].work_id, id);
  std::string description;
  ASSERT_TRUE(store.Object(id, "/description_2.json", &description));
  EXPECT_NE(description.find("\"1.0.0.1\""), std::string::npos);
  // The listener is a local object and must be taken off the list before it goes out of scope.
  CallbackMgr::Instance().RemoveCallback(
      kVelkEventScreenshotPublishScreenshotFinished, &published);
  // The backend is detached from the store before the store stops, so it is not left pointing to a
  // stopped one.
  backend->UseObjectStore(nullptr);
  store.Stop();
  // The ticket slot outlives this test, so an empty record replaces it and later tests do not run
  // with this player's credential.
  share::SetGameTicketSlot(share::GameTicketSlotRecord{});
}

}  // namespace
}  // namespace velk
