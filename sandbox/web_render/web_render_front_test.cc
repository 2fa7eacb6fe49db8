// The front's failed start: a page's sink is told with no lock of the front's
// held, so it may call the page and the front back, from the front's thread
// or from the call that set it; the page's end and a change of its sink wait
// for a report on another thread to end.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "sdk/modules/velk_sdk/browser/web_render_api.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

constexpr FlarexRect kContent = {0, 0, 320, 200};

// Records the failed loads; `inside` runs within each report.
class Sink : public IFlarexWebBrowserEvent {
 public:
  void OnJsCallBack(uint32_t, const char16_t*, const char16_t*) override {}
  void OnBitmapUpdate(uint32_t, const FlarexBitmap*, int32_t,
                      int32_t) override {}
  void OnBitmapUpdatePart(uint32_t, const void*, const FlarexRect*,
                          const FlarexRect*) override {}
  void OnBeforeNavigate(uint32_t, const char16_t*) override {}
  void OnNavigateComplete(uint32_t, const char16_t*) override {}
  void OnNavigateError(uint32_t web_id, const char16_t*, const char16_t*,
                       const char16_t* url, int32_t) override {
    if (inside) inside();
    std::lock_guard<std::mutex> hold(lock_);
    errors_.push_back({web_id, url, std::this_thread::get_id()});
    changed_.notify_all();
  }
  void OnTitleChange(uint32_t, const char16_t*) override {}
  void OnCommandStateChange(uint32_t, int32_t, int32_t) override {}
  void OnDocumentComplete(uint32_t, const char16_t*) override {}
  void OnCrashed(uint32_t, int32_t) override {}

  struct Error {
    uint32_t web_id;
    std::u16string url;
    std::thread::id thread;
  };
  // The reports once there are `n`, within 10 s; what came by then.
  std::vector<Error> WaitForErrors(size_t n) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::seconds(10),
                      [&] { return errors_.size() >= n; });
    return errors_;
  }

  std::function<void()> inside;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Error> errors_;
};

// A flag that one thread sets and another waits for, up to 10 s.
class Flag {
 public:
  void Set() {
    std::lock_guard<std::mutex> hold(lock_);
    set_ = true;
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(10),
                             [&] { return set_; });
  }
  bool IsSet() {
    std::lock_guard<std::mutex> hold(lock_);
    return set_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool set_ = false;
};

// A copy of the front in a folder of its own (so each test has a front of
// its own), beside an engine that is a FIFO: the engine's load waits until
// FailTheEngine writes to it, and fails then, as what it reads is no
// library.
class WebRenderFrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(VELK_WEB_RENDER_FRONT)) {
      GTEST_SKIP() << "the front is not built";
    }
    std::string pattern = platform::TempDir() + "/velk_front_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    fs::copy_file(VELK_WEB_RENDER_FRONT, folder_ / "libvelk_web_render.so");
    engine_ = folder_ / "libvelk_web_render_engine.so";
    ASSERT_EQ(mkfifo(engine_.c_str(), 0600), 0);
    // The front makes pages only where there is a display; this one is
    // never reached, as the engine never loads.
    setenv("DISPLAY", ":velk-front-test", 1);
    // Loaded for the process's life, as the browser helper keeps it.
    void* library = dlopen((folder_ / "libvelk_web_render.so").c_str(),
                           RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using GetInterface = IFlarexWebSystem* (*)();
    auto get =
        reinterpret_cast<GetInterface>(dlsym(library, "GetWebRenderInterface"));
    ASSERT_NE(get, nullptr);
    system_ = get();
    ASSERT_NE(system_, nullptr);
  }
  void TearDown() override {
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  void FailTheEngine() {
    // Opens once the front's load has opened its end.
    const int fd = open(engine_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "no library", 10), 10);
    close(fd);
  }

  // Waits until the front has taken the failure: it then makes no page.
  bool WaitForTheFailure() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      IFlarexWebRender* page =
          system_->CreateRender(99, u"https://c.test/", kContent, 0, 0);
      if (page == nullptr) return true;
      delete page;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  fs::path folder_;
  fs::path engine_;
  IFlarexWebSystem* system_ = nullptr;
};

// Where the report ran under the front's lock, each of these calls waited for
// that lock on the thread that held it.
TEST_F(WebRenderFrontTest, ASinkToldOnTheFrontsThreadMayCallTheFrontBack) {
  IFlarexWebRender* page =
      system_->CreateRender(7, u"https://a.test/", kContent, 0, 0);
  ASSERT_NE(page, nullptr);
  Sink sink;
  IFlarexWebRender* made_inside = page;
  bool navigated = false;
  sink.inside = [&] {
    navigated = page->Navigate(u"https://b.test/");
    made_inside = system_->CreateRender(8, u"https://b.test/", kContent, 0, 0);
    page->SetEventSink(nullptr);
  };
  page->SetEventSink(&sink);
  FailTheEngine();
  std::vector<Sink::Error> errors = sink.WaitForErrors(1);
  ASSERT_EQ(errors.size(), 1u) << "the report never ended";
  EXPECT_EQ(errors[0].web_id, 7u);
  EXPECT_EQ(errors[0].url, u"https://a.test/");
  EXPECT_NE(errors[0].thread, std::this_thread::get_id());
  // A failed page answers as the page it stands for; the front makes none.
  EXPECT_TRUE(navigated);
  EXPECT_EQ(made_inside, nullptr);
  delete page;
}

// The sink set after the failure is told by that call, which may end the
// page from inside the report.
TEST_F(WebRenderFrontTest, ASinkToldByItsOwnSettingMayEndThePage) {
  IFlarexWebRender* page =
      system_->CreateRender(7, u"https://a.test/", kContent, 0, 0);
  ASSERT_NE(page, nullptr);
  FailTheEngine();
  ASSERT_TRUE(WaitForTheFailure());
  Sink sink;
  sink.inside = [&] {
    page->SetEventSink(nullptr);
    delete page;
  };
  // On a thread of its own, so a call that never comes back fails the test
  // instead of holding it.
  auto set = std::make_shared<Flag>();
  std::thread::id setter;
  std::thread([set, page, &sink, &setter] {
    setter = std::this_thread::get_id();
    page->SetEventSink(&sink);
    set->Set();
  }).detach();
  ASSERT_TRUE(set->Wait()) << "setting the sink never came back";
  std::vector<Sink::Error> errors = sink.WaitForErrors(1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].web_id, 7u);
  EXPECT_EQ(errors[0].thread, setter);
}

// Another thread's change of the sink and the page's end come back only once
// the report to the old sink has ended, so the game may let that sink go.
TEST_F(WebRenderFrontTest, ThePagesEndWaitsForAReportOnTheFrontsThread) {
  IFlarexWebRender* page =
      system_->CreateRender(7, u"https://a.test/", kContent, 0, 0);
  ASSERT_NE(page, nullptr);
  Sink sink;
  Flag entered;
  Flag release;
  sink.inside = [&] {
    entered.Set();
    release.Wait();
  };
  page->SetEventSink(&sink);
  FailTheEngine();
  ASSERT_TRUE(entered.Wait());
  Flag unset;
  Flag ended;
  std::thread closer([&] {
    page->SetEventSink(nullptr);
    unset.Set();
    delete page;
    ended.Set();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(unset.IsSet()) << "the sink was replaced inside its report";
  release.Set();
  closer.join();
  EXPECT_TRUE(unset.IsSet());
  EXPECT_TRUE(ended.IsSet());
  EXPECT_EQ(sink.WaitForErrors(1).size(), 1u);
}

}  // namespace
}  // namespace velk
