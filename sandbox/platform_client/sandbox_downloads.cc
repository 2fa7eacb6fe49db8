/*
 * Carries out a game's download requests, with one thread for each accepted transfer. OnMessage
 * turns a message into a checked command; Start answers it and launches Run, which fetches into a
 * temporary file and lets Finish rename it into place and send the result. `lock_` guards the task
 * map and the counters, while each task's own lock decides whether a cancel or the finish comes
 * first. The two locks are not held together here. Finished tasks stay in the map until the next
 * Start reaps them or the destructor joins them.
 */
#include "sandbox/platform_client/sandbox_downloads.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

namespace velk::sandbox {
namespace {

using velk_game_protocol::VelkGameMessage;
using Clock = std::chrono::steady_clock;

// More transfers at once than any game asks for: the rest are refused
// rather than given a thread each.
constexpr size_t kMaxTasks = 256;
constexpr size_t kMaxPathBytes = 4096;
// Progress goes out at most this often during a transfer (and once at its
// end).
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

bool HasBlankOrControl(const std::string& text) {
  // Unsigned, because bytes from 0x80 up would be negative in a signed char and count as control
  // characters.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool SplitUrl(const std::string& url, std::string* origin, std::string* target,
              bool* https) {
  // The target is later sent without encoding, so a blank or line break in it would break up the
  // request line.
  if (HasBlankOrControl(url)) return false;
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return false;
  std::string scheme = url.substr(0, scheme_end);
  for (char& c : scheme) c = static_cast<char>(std::tolower(c));
  if (scheme != "http" && scheme != "https") return false;
  const size_t authority_begin = scheme_end + 3;
  const size_t authority_end = url.find_first_of("/?#", authority_begin);
  const std::string authority =
      url.substr(authority_begin, authority_end == std::string::npos
                                      ? std::string::npos
                                      : authority_end - authority_begin);
  if (authority.empty() || authority.find('@') != std::string::npos) {
    return false;
  }
  const size_t colon = authority.rfind(':');
  // Without a colon, rfind gives npos and substr takes the whole authority as the host.
  const std::string host = authority.substr(0, colon);
  if (host.empty()) return false;
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    // The length and digit tests come before stoul, so it neither throws nor overflows. Ports 1 to
    // 65535 pass.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) == 0 || std::stoul(port) > 65535) {
      return false;
    }
  }
  *https = scheme == "https";
  *origin = scheme + "://" + authority;
  *target =
      authority_end == std::string::npos ? "/" : url.substr(authority_end);
  if ((*target)[0] != '/') *target = "/" + *target;
  return true;
}

// "\" counts as a separator, as everywhere in outside input.
bool CleanLocalPath(std::string* path, std::string* why) {
  for (char& c : *path) {
    if (c == '\\') c = '/';
  }
  if (path->empty() || (*path)[0] != '/') {
    *why = "local_path is not absolute";
    return false;
  }
  if (path->size() > kMaxPathBytes || path->find('\0') != std::string::npos) {
    *why = "local_path is too long or holds a NUL";
    return false;
  }
  if (path->back() == '/') {
    *why = "local_path names a folder";
    return false;
  }
  size_t begin = 1;
  // Walks the parts between slashes: "/a/../b" yields "a" and then "..", which is refused. A name
  // that merely contains dots, such as "a..b", passes.
  while (begin <= path->size()) {
    size_t end = path->find('/', begin);
    if (end == std::string::npos) end = path->size();
    const std::string part = path->substr(begin, end - begin);
    if (part == "." || part == "..") {
      *why = "local_path holds a \".\" or \"..\" part";
      return false;
    }
    begin = end + 1;
  }
  return true;
}

}  // namespace

// Owned jointly by the task map and by the thread's lambda, so erasing the map entry does not free
// a task its thread still uses.
struct SandboxDownloads::Task {
  uint32_t id = 0;
  DownloadCommand command;
  bool stall = false;
  bool fail = false;
  // Orders the task's end (rename, 126) against a cancel; guards `ended`,
  // `socket` and the progress sends.
  std::mutex lock;
  std::condition_variable woken;
  // Set under `lock`, but atomic so that the fetch can poll it without locking.
  std::atomic<bool> stopped{false};  // cancelled: nothing more is written
  bool ended = false;                // the result went out
  // A descriptor of the fetch's connection, the task's own, while the fetch
  // runs (-1 before and after): a cancel shuts the connection down through
  // it. Being ours, its number cannot pass to a file opened elsewhere once
  // the HTTP client closes its own.
  int socket = -1;
  std::atomic<bool> done{false};  // the thread has returned
  uint64_t downloaded = 0;        // the task's thread only
  uint64_t total = 0;
  std::thread thread;
};

// Drops everything from the first "?sign=" on; a URL without one comes back whole.
std::string UrlWithoutSignature(const std::string& url) {
  return url.substr(0, url.find("?sign="));
}

// Blanks each signature up to the next double quote, or to the end of the text if none follows. In
// `a?sign=xy"` the value spans positions 7 to 9, and the search resumes at 17, after the ten
// characters put in its place.
std::string TextWithoutSignatures(std::string text) {
  static constexpr char kSign[] = "?sign=";
  static constexpr char kRedacted[] = "<redacted>";
  size_t at = 0;
  while ((at = text.find(kSign, at)) != std::string::npos) {
    const size_t begin = at + sizeof(kSign) - 1;
    size_t end = text.find('"', begin);
    if (end == std::string::npos) end = text.size();
    text.replace(begin, end - begin, kRedacted);
    at = begin + sizeof(kRedacted) - 1;
  }
  return text;
}

DownloadCommand ReadDownloadCommand(const VelkGameMessage& message) {
  DownloadCommand command;
  if (message.cmd() == velk_game_protocol::VELK_GX_DOWNLOAD_CANCEL_REQUEST) {
    const auto& r = message.download_cancel_request();
    command.kind = DownloadCommand::Kind::kCancel;
    command.game_id = r.game_id();
    command.uuid = r.uuid();
    command.task_id = r.task_id();
    return command;
  }
  if (message.cmd() != velk_game_protocol::VELK_GX_DOWNLOAD_START_REQUEST) {
    return command;
  }
  const auto& r = message.download_start_request();
  // Counts as a bad start until every check has passed, so each early return below leaves a
  // refusal with its reason in `why`.
  command.kind = DownloadCommand::Kind::kBadStart;
  command.game_id = r.game_id();
  command.uuid = r.uuid();
  command.remote_url = r.remote_url();
  command.local_path = r.local_path();
  command.download_type = r.download_type();
  if (command.uuid.empty()) {
    command.why = "no uuid";
    return command;
  }
  if (!SplitUrl(command.remote_url, &command.origin, &command.target,
                &command.https)) {
    command.why = "remote_url is not an http or https address";
    return command;
  }
  if (!CleanLocalPath(&command.local_path, &command.why)) return command;
  command.kind = DownloadCommand::Kind::kStart;
  return command;
}

SandboxDownloads::SandboxDownloads(std::string ca_path,
                                   DownloadSwitches switches, Send send,
                                   Note note)
    : ca_path_(std::move(ca_path)),
      switches_(switches),
      send_(std::move(send)),
      note_(std::move(note)) {}

SandboxDownloads::~SandboxDownloads() {
  std::map<uint32_t, std::shared_ptr<Task>> tasks;
  {
    std::lock_guard<std::mutex> hold(lock_);
    tasks.swap(tasks_);
  }
  // Stops every task before joining any, so the transfers wind down side by side instead of one
  // after another. The joins must finish before the members go, because the threads use `send_`
  // and `note_`.
  for (auto& [id, task] : tasks) {
    std::lock_guard<std::mutex> hold(task->lock);
    StopLocked(*task);
  }
  for (auto& [id, task] : tasks) {
    if (task->thread.joinable()) task->thread.join();
  }
}

void SandboxDownloads::OnMessage(const VelkGameMessage& message) {
  const DownloadCommand command = ReadDownloadCommand(message);
  switch (command.kind) {
    case DownloadCommand::Kind::kStart:
      Start(command);
      break;
    case DownloadCommand::Kind::kCancel:
      Cancel(command);
      break;
    case DownloadCommand::Kind::kBadStart:
      StartAnswer(command, 1, 0);
      note_("download_refused", 0, command.why);
      break;
    case DownloadCommand::Kind::kNotDownload:
      break;
  }
}

// A refusal carries only the game id, the uuid and the result; the task id, URL and path are
// filled in for result 0 alone.
void SandboxDownloads::StartAnswer(const DownloadCommand& command,
                                   uint32_t result, uint32_t task_id) {
  VelkGameMessage answer;
  answer.set_cmd(velk_game_protocol::VELK_XG_DOWNLOAD_START_RESPONSE);
  auto* r = answer.mutable_download_start_response();
  r->set_game_id(command.game_id);
  r->set_uuid(command.uuid);
  r->set_result(result);
  if (result == 0) {
    r->set_task_id(task_id);
    r->set_remote_url(command.remote_url);
    r->set_local_path(command.local_path);
  }
  send_(answer);
}

void SandboxDownloads::Start(const DownloadCommand& command) {
  ReapFinished();
  std::string why;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Counts every well-formed start, refused ones included, whereas `accepted_` below counts only
    // those that get a task. So `refuse_start` picks by request, and `stall` and `fail_transfer`
    // pick by accepted transfer.
    const uint32_t place = ++starts_;
    if (place == switches_.refuse_start) {
      why = "refused by --download_refuse_start";
    } else if (tasks_.size() >= kMaxTasks) {
      why = "too many transfers at once";
    }
  }
  if (why.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(
        std::filesystem::path(command.local_path).parent_path(), ec);
    if (ec) why = "cannot make the folder: " + ec.message();
  }
  if (!why.empty()) {
    StartAnswer(command, 1, 0);
    note_("download_refused", 0, why);
    return;
  }
  auto task = std::make_shared<Task>();
  task->command = command;
  // Held until `task->thread` is assigned, so neither a reap nor the destructor can find a task
  // whose thread is still missing. `send_` and `note_` run under it here and must not call back
  // into OnMessage with a start or cancel.
  std::lock_guard<std::mutex> hold(lock_);
  task->id = next_task_id_++;
  const uint32_t place = ++accepted_;
  task->stall = place == switches_.stall;
  task->fail = place == switches_.fail_transfer;
  // The start answer goes out before the thread exists, so no progress or
  // result of the task can overtake it.
  StartAnswer(command, 0, task->id);
  note_("download_started", task->id,
        UrlWithoutSignature(command.remote_url) + " -> " + command.local_path);
  tasks_[task->id] = task;
  task->thread = std::thread([this, task] { Run(task); });
}

// Result 0 means this call stopped the transfer; an unknown, ended or already cancelled task gives
// 1. The shared pointer keeps the task alive once `lock_` is released.
void SandboxDownloads::Cancel(const DownloadCommand& command) {
  std::shared_ptr<Task> task;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = tasks_.find(command.task_id);
    if (found != tasks_.end()) task = found->second;
  }
  uint32_t result = 1;
  if (task != nullptr) {
    std::lock_guard<std::mutex> hold(task->lock);
    // Under the task's lock exactly one side wins: either Finish has set `ended` and the cancel is
    // refused, or `stopped` is set and Finish sends no result.
    if (!task->ended && !task->stopped) {
      StopLocked(*task);
      result = 0;
    }
  }
  VelkGameMessage answer;
  answer.set_cmd(velk_game_protocol::VELK_XG_DOWNLOAD_CANCEL_RESPONSE);
  auto* r = answer.mutable_download_cancel_response();
  r->set_game_id(command.game_id);
  r->set_uuid(command.uuid);
  r->set_task_id(command.task_id);
  r->set_result(result);
  send_(answer);
  note_(result == 0 ? "download_cancelled" : "download_cancel_refused",
        command.task_id, "");
}

void SandboxDownloads::Run(const std::shared_ptr<Task>& task) {
  if (task->stall) {
    std::unique_lock<std::mutex> hold(task->lock);
    // A stalled task sends nothing and waits for a cancel or the destructor. The predicate also
    // covers a stop that came before the wait began.
    task->woken.wait(hold, [&] { return task->stopped.load(); });
    task->done = true;
    return;
  }
  if (task->fail) {
    Finish(task, kDownloadTransferFailed, "");
    return;
  }
  const std::filesystem::path local(task->command.local_path);
  // The temporary file sits beside its target, since rename cannot cross file systems. For
  // "/d/a.bin" the pattern is "/d/.a.bin.part-XXXXXX".
  std::string temp =
      (local.parent_path() / ("." + local.filename().string() + ".part-XXXXXX"))
          .string();
  // Replaces the X's inside `temp`, which then holds the real name for the rename or unlink. The
  // file is created readable by its owner only, hence the change of mode below.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    Finish(task, kDownloadWriteFailed, "");
    return;
  }
  ::fchmod(fd, 0644);
  uint32_t result = Fetch(task, fd);
  // Closing can report a late write error. It replaces only a success, so an earlier cause of
  // failure is kept.
  if (::close(fd) != 0 && result == 0) result = kDownloadWriteFailed;
  Finish(task, result, temp);
}

// Returns 0 for a complete body, one of the kDownload codes, or the HTTP status itself when that
// is not 200, such as 404.
uint32_t SandboxDownloads::Fetch(const std::shared_ptr<Task>& task, int fd) {
  const DownloadCommand& command = task->command;
  // Only the sandbox's own CA is trusted: without it no HTTPS peer is.
  if (command.https && ca_path_.empty()) return kDownloadTransferFailed;
  httplib::Client client(command.origin);
  if (command.https) {
    client.set_ca_cert_path(ca_path_.c_str());
    client.enable_server_certificate_verification(true);
  }
  // The path goes out as the game encoded it.
  client.set_url_encode(false);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  // Runs on this thread for each socket the client makes, before it
  // connects. A cancel ends the transfer by shutting the connection down,
  // not through the client, which is this thread's alone; one that came
  // before the socket existed shuts it down here, so the connect's first
  // send fails and nothing waits for an answer.
  client.set_socket_options([&task](int made) {
    std::lock_guard<std::mutex> hold(task->lock);
    // The client may make more than one socket in a fetch; the copy of the earlier one is closed
    // before it is replaced.
    if (task->socket >= 0) ::close(task->socket);
    task->socket = ::fcntl(made, F_DUPFD_CLOEXEC, 0);
    if (task->stopped) ::shutdown(made, SHUT_RDWR);
  });
  if (task->stopped) return kDownloadTransferFailed;
  int status = 0;
  bool write_failed = false;
  // Counting from before the request means a transfer shorter than 100 ms reports progress only
  // once, from Finish.
  Clock::time_point reported = Clock::now();
  auto answer = client.Get(
      command.target,
      [&](const httplib::Response& response) {
        status = response.status;
        const std::string length = response.get_header_value("Content-Length");
        if (!length.empty())
          task->total = std::strtoull(length.c_str(), nullptr, 10);
        // Returning false here ends the request before any body is read, so an error page never
        // reaches the file.
        return status == 200 && !task->stopped;
      },
      [&](const char* data, size_t size) {
        if (task->stopped) return false;
        while (size > 0) {
          // One write may take only part of the data, so the loop goes on from where it stopped,
          // and an interrupted call is simply repeated.
          ssize_t written = ::write(fd, data, size);
          if (written < 0 && errno == EINTR) continue;
          if (written <= 0) {
            write_failed = true;
            return false;
          }
          data += written;
          size -= static_cast<size_t>(written);
          task->downloaded += static_cast<uint64_t>(written);
        }
        if (Clock::now() - reported >= kProgressEvery) {
          reported = Clock::now();
          Progress(*task);
        }
        return true;
      });
  {
    // Closed and reset under the lock, so a later cancel cannot shut down an unrelated descriptor
    // that got the same number.
    std::lock_guard<std::mutex> hold(task->lock);
    if (task->socket >= 0) ::close(task->socket);
    task->socket = -1;
  }
  // The handlers end the request by returning false, which also makes `answer` an error. The more
  // exact causes, a failed write and then the status, are therefore checked before it.
  if (write_failed) return kDownloadWriteFailed;
  if (status != 0 && status != 200) return static_cast<uint32_t>(status);
  if (!answer) return kDownloadTransferFailed;
  // Without a Content-Length the total is still 0 and the received count stands in for it. With
  // one, 1000 of 1024 bytes is a failure.
  if (task->total == 0) task->total = task->downloaded;
  return task->downloaded == task->total ? 0 : kDownloadTransferFailed;
}

// The caller holds `task.lock`. Shutting the connection down wakes a blocked read but leaves the
// descriptor open for Fetch to close; the notify wakes a stalled task.
void SandboxDownloads::StopLocked(Task& task) {
  task.stopped = true;
  if (task.socket >= 0) ::shutdown(task.socket, SHUT_RDWR);
  task.woken.notify_all();
}

// Runs on the task's own thread, which is why the byte counts are read without the lock.
void SandboxDownloads::Progress(Task& task) {
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_DOWNLOAD_PROGRESS);
  auto* p = message.mutable_download_progress();
  p->set_game_id(task.command.game_id);
  p->set_task_id(task.id);
  p->set_downloaded_bytes(task.downloaded);
  p->set_total_bytes(task.total);
  std::lock_guard<std::mutex> hold(task.lock);
  // Checked and sent under the lock, so no progress can follow the answer to a cancel.
  if (!task.stopped) send_(message);
}

// Sends the single result of a task, or none if it was cancelled. An empty `temp_path` means no
// file was made, so there is nothing to remove.
void SandboxDownloads::Finish(const std::shared_ptr<Task>& task,
                              uint32_t result, const std::string& temp_path) {
  // Comes before the lock is taken, because Progress locks the same non-recursive mutex.
  if (result == 0) Progress(*task);
  {
    std::lock_guard<std::mutex> hold(task->lock);
    if (task->stopped) {
      if (!temp_path.empty()) ::unlink(temp_path.c_str());
      task->done = true;
      return;
    }
    // The target name appears only with a complete file behind it. A failed rename turns the
    // success into a write failure, and the temporary file is then removed.
    if (result == 0 &&
        ::rename(temp_path.c_str(), task->command.local_path.c_str()) != 0) {
      result = kDownloadWriteFailed;
    }
    if (result != 0 && !temp_path.empty()) ::unlink(temp_path.c_str());
    task->ended = true;
    VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_XG_DOWNLOAD_RESULT);
    auto* r = message.mutable_download_result();
    r->set_game_id(task->command.game_id);
    r->set_task_id(task->id);
    r->set_result(result);
    r->set_remote_url(task->command.remote_url);
    r->set_local_path(task->command.local_path);
    r->set_downloaded_bytes(result == 0 ? task->downloaded : 0);
    r->set_total_bytes(task->total);
    r->set_is_canceled(false);
    send_(message);
  }
  note_("download_finished", task->id,
        "result " + std::to_string(result) + ", " +
            std::to_string(task->downloaded) + " bytes");
  // Set last, since it tells ReapFinished that joining this thread will not wait long.
  task->done = true;
}

// Only Start calls this. The entries leave the map under `lock_`, but the joins happen after it is
// released, so a cancel is not held up by them.
void SandboxDownloads::ReapFinished() {
  std::vector<std::shared_ptr<Task>> finished;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->second->done) {
        finished.push_back(it->second);
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& task : finished) {
    if (task->thread.joinable()) task->thread.join();
  }
}

}  // namespace velk::sandbox
