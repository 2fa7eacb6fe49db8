// libFetchwell.so: the stand-in for the outside downloader library. It hands
// out the download object of the shared header, downloads with libcurl on a
// thread per started task, and calls back with status 3 while bytes arrive,
// status 4 when a transfer finished and OnDownloadTaskFail otherwise. Tests
// steer it through two extra exports: FetchwellSandboxSet makes operations
// fail or tasks hold, FetchwellSandboxJournal reads back every call it got.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/modules/velk_sdk/download/fetchwell_downloader.h"

namespace velk::sandbox {
namespace {

using downloader::IDownloadCallBack;
using downloader::IFetchwellDownloader;

// What tests asked for, and the journal; one lock for both.
struct Control {
  std::mutex lock;
  // A key that is missing counts as 0, so a fresh process and a reset one behave alike, with no
  // switch on.
  std::map<std::string, int64_t> settings;
  std::vector<std::string> journal;
};

Control& TheControl() {
  static Control* control = new Control;  // used until the process ends
  return *control;
}

// Each call looks the value up again, so a test can turn a switch on between two operations. The
// lock is not recursive: neither this nor Note may be called while c.lock is held.
int64_t Setting(const char* key) {
  Control& c = TheControl();
  std::lock_guard<std::mutex> hold(c.lock);
  auto it = c.settings.find(key);
  return it == c.settings.end() ? 0 : it->second;
}

void Note(const std::string& line) {
  Control& c = TheControl();
  std::lock_guard<std::mutex> hold(c.lock);
  c.journal.push_back(line);
}

// Puts the word together byte by byte, low byte first, so the record needs no alignment. Bytes 2C
// 01 00 00 give 44 + 256 = 300.
uint32_t ReadWord(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) |
         static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 |
         static_cast<uint32_t>(bytes[3]) << 24;
}

// libcurl counts in signed 64 bits, the callback in unsigned 32. An unknown length of -1 becomes
// 0, and 5368709120 bytes become 4294967295 instead of wrapping round to 1073741824.
uint32_t Clamp32(curl_off_t value) {
  return value < 0            ? 0
         : value > 0xFFFFFFFF ? 0xFFFFFFFFu
                              : static_cast<uint32_t>(value);
}

// Owned jointly by the task map and the worker's lambda, so the worker's reference stays valid
// when the map lets go of the task.
struct Task {
  int32_t id = 0;
  std::string url;
  std::string path;
  std::thread worker;
  // Atomic because OnProgress and Run read it without the lock; Halt still writes it under the
  // lock for the sake of the waiting worker.
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable woken;
  // Written before the worker thread is created, so the worker can read it without a lock.
  std::chrono::steady_clock::time_point started;
};

class SandboxDownloader final : public IFetchwellDownloader {
 public:
  // Reads eight bytes at the start of the record and four at the option offset, so the record must
  // reach that far. The call is journaled before the switch is looked at, so failed calls show up
  // too.
  int32_t Init(const uint8_t* record) override {
    Note("Init " + std::to_string(ReadWord(record)) + " " +
         std::to_string(ReadWord(record + 4)) + " " +
         std::to_string(
             ReadWord(record + downloader::kFetchwellInitOptionOffset)));
    return Setting("fail_init") != 0 ? 0 : 1;
  }
  void SetCallback(IDownloadCallBack* callback) override {
    Note("SetCallback");
    // Kept as a plain pointer and called from the worker threads without a lock: set it before the
    // first StartTask, and keep the callback alive until the tasks have been halted.
    callback_ = callback;
  }
  void Reserved2() override { Note("Reserved2"); }
  // Only registers the task; the network and the file are first touched by the worker that
  // StartTask creates. Answers the new id, or -1.
  int32_t CreateTask(const char* url, const char* path) override {
    // Building a std::string from a null pointer is undefined, so a null argument is journaled as
    // empty text before the check below refuses it.
    Note(std::string("CreateTask ") + (url ? url : "") + " " +
         (path ? path : ""));
    if (Setting("fail_create_task") != 0 || url == nullptr || path == nullptr) {
      return -1;
    }
    std::lock_guard<std::mutex> hold(lock_);
    // Far from the manager's own ids, so a mix-up of the two shows.
    int32_t id = next_id_++;
    auto task = std::make_shared<Task>();
    task->id = id;
    task->url = url;
    task->path = path;
    tasks_[id] = task;
    return id;
  }
  // The answer 1 means that a worker was started, not that the download works; the outcome arrives
  // later through the callback.
  int32_t StartTask(int32_t task_id) override {
    Note("StartTask " + std::to_string(task_id));
    if (Setting("fail_start_task") != 0) return 0;
    std::shared_ptr<Task> task = Find(task_id);
    if (!task) return 0;
    // Even a worker that has finished stays joinable until it is joined, and assigning a new
    // thread over a joinable one would end the process.
    if (task->worker.joinable()) {
      // A stopped task starts again from the first byte.
      task->worker.join();
    }
    // Cleared after the join; any earlier, the old worker could miss its stop request and run on.
    task->stop = false;
    task->started = std::chrono::steady_clock::now();
    // The lambda copies the shared pointer but holds a bare `this`, so the downloader must outlive
    // its workers.
    task->worker = std::thread([this, task] { Run(*task); });
    return 1;
  }
  // The task stays in the map, so its id can be started again. With "fail_stop_task" set the
  // worker is left running.
  int32_t StopTask(int32_t task_id) override {
    Note("StopTask " + std::to_string(task_id));
    if (Setting("fail_stop_task") != 0) return 0;
    std::shared_ptr<Task> task = Find(task_id);
    if (!task) return 0;
    Halt(*task);
    return 1;
  }
  int32_t DelTask(int32_t task_id) override {
    Note("DelTask " + std::to_string(task_id));
    if (Setting("fail_del_task") != 0) return 0;
    std::shared_ptr<Task> task = Find(task_id);
    if (!task) return 0;
    // Halted before lock_ is taken: the join may wait for a callback that itself calls into this
    // object and needs lock_.
    Halt(*task);
    std::lock_guard<std::mutex> hold(lock_);
    tasks_.erase(task_id);
    return 1;
  }
  void ApplyStartupSetting(int32_t value) override {
    Note("ApplyStartupSetting " + std::to_string(value));
  }
  int32_t SetOption(int32_t option, int32_t value) override {
    Note("SetOption " + std::to_string(option) + " " + std::to_string(value));
    return 1;
  }
  void Reserved9() override { Note("Reserved9"); }
  void Uninit() override {
    Note("Uninit");
    HaltAll();
  }
  // The object deletes itself, so the caller's pointer is dead afterwards. The journal lives
  // outside the object and can still be read.
  void Release() override {
    Note("Release");
    HaltAll();
    delete this;
  }
  // Moves the tasks out under the lock and joins them without it. Afterwards the old ids are
  // unknown, and a second call, as in Uninit followed by Release, finds an empty map.
  void HaltAll() {
    std::map<int32_t, std::shared_ptr<Task>> tasks;
    {
      std::lock_guard<std::mutex> hold(lock_);
      tasks.swap(tasks_);
    }
    for (auto& [id, task] : tasks) Halt(*task);
  }
  int32_t SetConcurrent(int32_t max_running) override {
    Note("SetConcurrent " + std::to_string(max_running));
    return Setting("fail_set_concurrent") != 0 ? 0 : 1;
  }
  void Reserved13() override { Note("Reserved13"); }
  void Reserved14() override { Note("Reserved14"); }
  void ApplyStartupSwitch(int32_t value) override {
    Note("ApplyStartupSwitch " + std::to_string(value));
  }
  void Reserved16() override { Note("Reserved16"); }
  void Reserved17() override { Note("Reserved17"); }
  // The limit is journaled but not applied to the transfer; the answer just tells whether the id
  // is known.
  int32_t SetTaskSpeedLimit(int32_t task_id, int32_t limit) override {
    Note("SetTaskSpeedLimit " + std::to_string(task_id) + " " +
         std::to_string(limit));
    return Find(task_id) ? 1 : 0;
  }

 private:
  std::shared_ptr<Task> Find(int32_t task_id) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = tasks_.find(task_id);
    return it == tasks_.end() ? nullptr : it->second;
  }

  // Sets the flag, wakes a holding worker, then waits for the thread to end. On the worker's own
  // thread the join is left out, since a thread cannot join itself.
  static void Halt(Task& task) {
    {
      // Without the lock the flag could change between the worker's check and its sleep, and the
      // wake-up would be lost.
      std::lock_guard<std::mutex> hold(task.lock);
      task.stop = true;
    }
    task.woken.notify_all();
    if (task.worker.joinable() &&
        task.worker.get_id() != std::this_thread::get_id()) {
      task.worker.join();
    }
  }

  void Progress(Task& task, uint32_t status, uint32_t downloaded,
                uint32_t total) {
    if (callback_ == nullptr) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - task.started)
                  .count();
    // The third value is the average speed in bytes per millisecond since the start: 3000000 bytes
    // after 1500 ms give 2000. In the first millisecond the byte count stands in, which avoids
    // dividing by zero. The array is on the stack, so it is valid during the callback alone.
    uint32_t values[3] = {
        downloaded, total,
        ms > 0 ? static_cast<uint32_t>(downloaded / ms) : downloaded};
    callback_->OnDownloadTaskProgress(task.id, status, values);
  }

  struct Transfer {
    SandboxDownloader* self;
    Task* task;
    int fd;
    curl_off_t reported = -1;
  };

  // write may take part of the data, so the loop goes on from where it ended. Returning a count
  // other than the one received makes libcurl abort with CURLE_WRITE_ERROR.
  static size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    size_t done = 0;
    while (done < bytes) {
      ssize_t n = write(transfer->fd, data + done, bytes - done);
      if (n <= 0) return 0;
      done += static_cast<size_t>(n);
    }
    return bytes;
  }

  static int OnProgress(void* user, curl_off_t total, curl_off_t now,
                        curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    // A non-zero answer makes libcurl abort the transfer; this is how Halt ends a running
    // download.
    if (transfer->task->stop) return 1;
    // libcurl also calls when no new bytes came, so a count already reported is skipped.
    if (now > 0 && now != transfer->reported) {
      transfer->reported = now;
      transfer->self->Progress(*transfer->task,
                               downloader::kFetchwellStatusProgress,
                               Clamp32(now), Clamp32(total));
    }
    return 0;
  }

  void Run(Task& task) {
    // Checked first, so it wins over "hold", and no file is created for a task made to fail.
    if (int64_t code = Setting("fail_task_code"); code != 0) {
      if (callback_ != nullptr) {
        callback_->OnDownloadTaskFail(task.id, static_cast<uint32_t>(code));
      }
      return;
    }
    if (Setting("hold") != 0) {
      // Runs until it is stopped, having reported a first step.
      Progress(task, downloader::kFetchwellStatusProgress, 1, 100);
      std::unique_lock<std::mutex> hold(task.lock);
      // The condition is tested before sleeping, so a stop that came earlier ends the wait at
      // once.
      task.woken.wait(hold, [&] { return task.stop.load(); });
      return;
    }
    // The file itself is never reached through a link planted at its path.
    int fd = open(task.path.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (callback_ != nullptr) {
        callback_->OnDownloadTaskFail(task.id, CURLE_WRITE_ERROR);
      }
      return;
    }
    CURL* curl = curl_easy_init();
    Transfer transfer{this, &task, fd};
    curl_easy_setopt(curl, CURLOPT_URL, task.url.c_str());
    // Keeps libcurl from using signals for its timeouts, which does not go together with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Without this an HTTP error such as 404 would count as success and its error page would be
    // saved as the download.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    // Together with the next option: gives up after 10 seconds below one byte a second. A slow but
    // moving transfer has no overall time limit.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 10L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &SandboxDownloader::OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Progress calls are off by default; without this OnProgress would not run, and a stop could
    // not interrupt the transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION,
                     &SandboxDownloader::OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    if (const char* ca = std::getenv("VELK_CA_BUNDLE"); ca && ca[0] != '\0') {
      curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
    }
    CURLcode code = curl_easy_perform(curl);
    curl_off_t downloaded = 0;
    curl_off_t total = 0;
    // Both figures belong to the handle and must be read before the cleanup.
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &downloaded);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    curl_easy_cleanup(curl);
    // Closed before the finish is reported, so the receiver can open or move the file from within
    // its callback.
    close(fd);
    if (task.stop) return;  // a stopped task reports nothing
    if (code == CURLE_OK) {
      // Without a known length the total is -1, so the received size serves as both: 700 bytes are
      // reported as 700 of 700.
      Progress(task, downloader::kFetchwellStatusFinished, Clamp32(downloaded),
               Clamp32(total < 0 ? downloaded : total));
    } else if (callback_ != nullptr) {
      callback_->OnDownloadTaskFail(task.id, static_cast<uint32_t>(code));
    }
  }

  IDownloadCallBack* callback_ = nullptr;
  std::mutex lock_;  // guards next_id_ and tasks_
  int32_t next_id_ = 500;
  std::map<int32_t, std::shared_ptr<Task>> tasks_;
};

}  // namespace
}  // namespace velk::sandbox

extern "C" {

// Each call makes a new object that the caller owns and ends with Release; settings and journal
// are shared by all of them.
__attribute__((visibility("default"))) velk::downloader::IFetchwellDownloader*
GetFetchwellDownloader() {
  velk::sandbox::Note("GetFetchwellDownloader");
  if (velk::sandbox::Setting("fail_create_object") != 0) return nullptr;
  return new velk::sandbox::SandboxDownloader;
}

// "reset" clears every setting and the journal.
__attribute__((visibility("default"))) void FetchwellSandboxSet(const char* key,
                                                                int64_t value) {
  velk::sandbox::Control& c = velk::sandbox::TheControl();
  std::lock_guard<std::mutex> hold(c.lock);
  if (std::strcmp(key, "reset") == 0) {
    c.settings.clear();
    c.journal.clear();
    return;
  }
  c.settings[key] = value;
}

// The journal, one call a line; answers the length of the whole text, of
// which at most `size` bytes were copied.
__attribute__((visibility("default"))) int64_t FetchwellSandboxJournal(
    char* buffer, int64_t size) {
  velk::sandbox::Control& c = velk::sandbox::TheControl();
  std::lock_guard<std::mutex> hold(c.lock);
  std::string text;
  for (const std::string& line : c.journal) text += line + "\n";
  // With no buffer only the length is answered, so a caller can ask first and then allocate. No
  // terminating zero is written. For the lines Uninit and Release the text has 15 bytes; a size of
  // 10 copies "Uninit", the line break and "Rel", and still answers 15.
  if (buffer != nullptr && size > 0) {
    std::memcpy(buffer, text.data(),
                std::min<size_t>(text.size(), static_cast<size_t>(size)));
  }
  return static_cast<int64_t>(text.size());
}

}  // extern "C"
