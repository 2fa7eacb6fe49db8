#include "sdk/modules/velk_sdk/utils/velk_utils.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk/pipe/pipe_test_support.h"
#include "sdk/modules/velk_sdk/utils/velk_utils_pimpl.h"

namespace velk {
namespace {

class ImageRecorder : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t, EventBase* event) override {
    auto* e = static_cast<velk_event::VelkGetImageDataResult*>(event);
    results.push_back(e->result);
    bytes.push_back(e->image_data.size());
    descriptors.push_back(e->image_data_descriptor);
  }
  std::vector<int32_t> results;
  std::vector<uint32_t> bytes;
  std::vector<VelkImageDataDescriptor> descriptors;
};

class VelkUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VelkUtils::Pimpl::Outside outside;
    outside.http_get = [this](const std::string& url, std::string* body) {
      urls.push_back(url);
      auto it = pages.find(url);
      if (it == pages.end()) return 404;
      *body = it->second;
      return 200;
    };
    outside.post = [this](std::function<void()> task) {
      ++posted;
      task();
    };
    outside.wall_seconds = [this] { return wall; };
    outside.monotonic_ms = [this] { return mono; };
    outside.tick = [] { return 123456u; };
    outside.offline = [this] { return offline; };
    pimpl = std::make_shared<VelkUtils::Pimpl>(outside, kTimeUrl);
    utils = std::make_unique<VelkUtils>(pimpl);
    CallbackMgr::Instance().AddCallback(kVelkEventUtilsGetImageDataResult,
                                        &images);
  }
  void TearDown() override {
    CallbackMgr::Instance().RemoveCallback(kVelkEventUtilsGetImageDataResult,
                                           &images);
  }
  std::string WritePng(int w, int h) {
    std::string path = ::testing::TempDir() + "/velk_utils_" +
                       std::to_string(w) + "x" + std::to_string(h) + ".png";
    std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4, 200);
    stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4);
    return path;
  }

  static constexpr const char* kTimeUrl =
      "https://127.0.0.1/web/server/unix_time";
  std::map<std::string, std::string> pages;
  std::vector<std::string> urls;
  int posted = 0;
  uint32_t wall = 5000;
  uint64_t mono = 0;
  bool offline = false;
  ImageRecorder images;
  std::shared_ptr<VelkUtils::Pimpl> pimpl;
  std::unique_ptr<VelkUtils> utils;
};

TEST_F(VelkUtilsTest, ServerTimeFollowsTheMonotonicClockAfterAFetch) {
  EXPECT_EQ(utils->GetTimeFromServer(), 5000u);  // never fetched: local
  pages[kTimeUrl] = "1000000\n";
  utils->Update(0);
  mono += 90000;
  EXPECT_EQ(utils->GetTimeFromServer(), 1000090u);
  // A zero or empty answer keeps the last good time.
  for (const char* bad : {"0", "", "abc"}) {
    pages[kTimeUrl] = bad;
    pimpl->DoQueryServerTime(kTimeUrl);
    EXPECT_EQ(utils->GetTimeFromServer(), 1000090u) << bad;
  }
}

TEST_F(VelkUtilsTest, RefreshEveryThreeHoursAndOnANewAddress) {
  utils->Update(0);
  utils->Update(10799999);
  EXPECT_EQ(posted, 1);
  utils->Update(10800000);
  EXPECT_EQ(posted, 2);
  utils->SetQueryServerTimeUrl(kTimeUrl);
  utils->SetQueryServerTimeUrl("");
  EXPECT_EQ(posted, 2);
  utils->SetQueryServerTimeUrl("https://127.0.0.1/other");
  EXPECT_EQ(posted, 3);
  EXPECT_EQ(urls.back(), "https://127.0.0.1/other");
}

TEST(VelkUtilsDefaultTest, ServerTimeAddressIsHttpsUnlessSet) {
  unsetenv("VELK_SERVER_TIME_URL");
  std::string url = VelkUtils::Pimpl::LibraryServerTimeUrl();
  EXPECT_EQ(url.rfind("https://", 0), 0u);
  EXPECT_NE(url.find("/web/server/unix_time"), std::string::npos);
  setenv("VELK_SERVER_TIME_URL", "https://127.0.0.1:9/web/server/unix_time", 1);
  EXPECT_EQ(VelkUtils::Pimpl::LibraryServerTimeUrl(),
            "https://127.0.0.1:9/web/server/unix_time");
  unsetenv("VELK_SERVER_TIME_URL");
}

TEST_F(VelkUtilsTest, ImageDataCases) {
  std::string png = WritePng(300, 200);
  struct Case {
    const char* name;
    std::string path;
    uint32_t w, h;
    int32_t returned;
    int32_t in_event;  // -1: no event
    uint32_t width, height, stride;
  } cases[] = {
      {"unchanged", png, 0, 0, 0, 0, 300, 200, 1200},
      {"width only", png, 100, 0, 0, 0, 100, 200, 400},
      {"empty path", "", 0, 0, 17001, -1, 0, 0, 0},
      {"neither file nor url", "/no/such/file.png", 0, 0, 17002, -1, 0, 0, 0},
      {"url 404", "https://127.0.0.1/missing.png", 0, 0, 0, 17003, 0, 0, 0},
      {"too large", png, 2000000000, 0, 0, 17011, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    images.results.clear();
    images.bytes.clear();
    images.descriptors.clear();
    EXPECT_EQ(utils->AsyncGetImageData(c.path.c_str(), c.w, c.h, "u"),
              c.returned);
    CallbackMgr::Instance().PeekEvents();
    if (c.in_event < 0) {
      EXPECT_TRUE(images.results.empty());
      continue;
    }
    ASSERT_EQ(images.results.size(), 1u);
    EXPECT_EQ(images.results[0], c.in_event);
    EXPECT_EQ(images.descriptors[0].image_width, c.width);
    EXPECT_EQ(images.descriptors[0].image_height, c.height);
    EXPECT_EQ(images.descriptors[0].stride_in_bytes, c.stride);
    EXPECT_EQ(images.bytes[0], c.in_event == 0 ? c.stride * c.height : 0u);
  }
  offline = true;
  EXPECT_EQ(utils->AsyncGetImageData(png.c_str(), 0, 0, "u"), 8);
}

TEST_F(VelkUtilsTest, NamesParametersLanguageAndCallbacks) {
  VelkString text;
  utils->GetErrorString(kErrorUtilsImagePathNull, &text);
  EXPECT_STREQ(text.c_str(), "kErrorUtilsImagePathNull");
  utils->GetErrorString(static_cast<VelkResult>(17017), &text);
  EXPECT_STREQ(text.c_str(), "the error code is: 17017");

  EXPECT_EQ(utils->GetLaunchAppParameters(1, &text), kSuccess);
  EXPECT_STREQ(text.c_str(), "");
  utils->SetLaunchCommandLine("--level=3");
  utils->SetLaunchCommandLine("");
  EXPECT_EQ(utils->GetLaunchAppParameters(1, &text), kSuccess);
  EXPECT_STREQ(text.c_str(), "--level=3");
  EXPECT_EQ(utils->GetLaunchAppParameters(3, &text), kFailure);
  EXPECT_EQ(utils->GetLaunchAppParameters(1, nullptr), kErrorInvalidParam);

  EXPECT_EQ(utils->GetPlatformLanguageCode(&text), kSuccess);
  EXPECT_STREQ(text.c_str(), "zh_CN");

  EXPECT_EQ(utils->RegisterCrashCallback(nullptr), 17018);
  EXPECT_EQ(utils->SetWarningMessageCallback(nullptr), kErrorInvalidParam);
  EXPECT_EQ(utils->SetWarningMessageCallback([](int32_t, const char*) {}),
            kSuccess);
  EXPECT_EQ(utils->GetVelkPlatformType(), 1);
  EXPECT_EQ(utils->GetTimeCountSinceComputerLaunch(), 123u);
}

TEST_F(VelkUtilsTest, CountryCodeNeverWaitsOnTheGameThread) {
  VelkString code;
  EXPECT_EQ(utils->GetCountryCodeOfCurrentLoggedInIP(nullptr),
            kErrorInvalidParam);
  EXPECT_EQ(utils->GetCountryCodeOfCurrentLoggedInIP(&code), kFailure);
  EXPECT_TRUE(urls.empty());
  offline = true;
  EXPECT_EQ(utils->GetCountryCodeOfCurrentLoggedInIP(&code), 8);
}

// App type 2 asks the process's dedicated-server launcher; the command line
// comes back also when the launch itself fails.
TEST_F(VelkUtilsTest, DedicatedServerParametersComeFromTheLauncher) {
  testing::PipeTestDir pipes;
  const uint64_t game_id = 770000000000ull + static_cast<uint64_t>(getpid());
  CommonInfo::Instance().SetLongValue(common_info_key::kGameId, game_id);
  auto line = [](uint32_t n) {
    return "--velk_platform_type=1 --velk_app_type=2 --velk_channel_id=" +
           std::to_string(1600000000u + 10000u * n +
                          static_cast<uint32_t>(getpid()));
  };
  VelkString text;
  EXPECT_EQ(utils->GetLaunchAppParameters(2, &text), kFailure);
  EXPECT_EQ(text.c_str(), line(1));
  std::string install = pipes.root() + "/game";
  CommonInfo::Instance().SetWStringValue(
      common_info_key::kGameInstallPath,
      std::u16string(install.begin(), install.end()));
  EXPECT_EQ(utils->GetLaunchAppParameters(2, &text), kSuccess);
  EXPECT_EQ(text.c_str(), line(2));
  utils->Update(0);
  NamedPipeMgr::Instance().Finalize();
}

TEST(VelkUtilsNoImplTest, NeutralAnswers) {
  VelkUtils utils(nullptr);
  EXPECT_EQ(utils.GetTimeFromServer(), 0u);
  EXPECT_EQ(utils.GetLaunchAppType(), 1u);
  EXPECT_EQ(utils.GetNamedPipeID(), 0u);
  EXPECT_EQ(utils.AsyncGetImageData("x", 0, 0, ""), kFailure);
}

}  // namespace
}  // namespace velk
