// The platform's download role in the sandbox client: a start request (1016)
// is answered with 123 and fetched over HTTP(S) on a thread of its own into
// the path the game named, reported with 125 and ended with 126; a cancel
// (1017) stops its task and is answered with 124. HTTPS trusts one CA file
// only, the sandbox's test CA.
#ifndef VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_DOWNLOADS_H_
#define VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_DOWNLOADS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk::sandbox {

// Result codes of 126 besides an HTTP status other than 200.
inline constexpr uint32_t kDownloadTransferFailed = 1;  // connect, TLS, cut
inline constexpr uint32_t kDownloadWriteFailed = 2;     // the local file

// How the service bends its answers; each names one request by its place,
// counted from 1 (0: never).
struct DownloadSwitches {
  uint32_t refuse_start = 0;   // this start request is answered 123 with 1
  uint32_t fail_transfer = 0;  // this accepted transfer ends 126 with 1
  uint32_t stall = 0;          // this accepted transfer never reports
};

// A 1016 or 1017 as the service reads it.
struct DownloadCommand {
  enum class Kind {
    kNotDownload,  // another command: not the service's
    kStart,
    kCancel,
    kBadStart,  // a start that cannot be served: answered 123 with 1
  };
  Kind kind = Kind::kNotDownload;
  uint64_t game_id = 0;
  std::string uuid;
  uint32_t task_id = 0;
  uint32_t download_type = 0;
  std::string remote_url;
  std::string local_path;
  // The parts of `remote_url`: "https://host:port" and "/path?query".
  std::string origin;
  std::string target;
  bool https = false;
  std::string why;  // what makes a start bad
};

// Checks one envelope: the URL must be http or https with a host and no
// blank or control byte (they would end up in the request line), the path
// absolute without "." or ".." parts.
DownloadCommand ReadDownloadCommand(
    const velk_game_protocol::VelkGameMessage& message);

// The URL as it may be shown: cut before "?sign=".
std::string UrlWithoutSignature(const std::string& url);
// A message's text form as it may be shown: every signature of a quoted URL
// ("?sign=" up to the closing quote) becomes "<redacted>".
std::string TextWithoutSignatures(std::string text);

// OnMessage runs on the client's reader thread, each transfer on a thread of
// its own; `lock_` guards the task table and the counters, each task's own
// lock orders its end against a cancel.
class SandboxDownloads {
 public:
  using Send = std::function<bool(const velk_game_protocol::VelkGameMessage&)>;
  // A journal line: what happened to which task, with a detail.
  using Note = std::function<void(const std::string& event, uint32_t task_id,
                                  const std::string& detail)>;

  SandboxDownloads(std::string ca_path, DownloadSwitches switches, Send send,
                   Note note);
  // Stops every transfer still running and waits for its thread.
  ~SandboxDownloads();
  SandboxDownloads(const SandboxDownloads&) = delete;
  SandboxDownloads& operator=(const SandboxDownloads&) = delete;

  void OnMessage(const velk_game_protocol::VelkGameMessage& message);

 private:
  struct Task;

  void Start(const DownloadCommand& command);
  void Cancel(const DownloadCommand& command);
  void Run(const std::shared_ptr<Task>& task);
  // Fetches into `fd`; answers 0 or a result code of 126.
  uint32_t Fetch(const std::shared_ptr<Task>& task, int fd);
  // Marks the task cancelled and ends its transfer; under the task's lock.
  static void StopLocked(Task& task);
  void Progress(Task& task);
  // Ends the task with 126 unless a cancel came first; the temp file becomes
  // the local file only on success.
  void Finish(const std::shared_ptr<Task>& task, uint32_t result,
              const std::string& temp_path);
  void ReapFinished();
  void StartAnswer(const DownloadCommand& command, uint32_t result,
                   uint32_t task_id);

  const std::string ca_path_;
  const DownloadSwitches switches_;
  Send send_;
  Note note_;
  std::mutex lock_;
  std::map<uint32_t, std::shared_ptr<Task>> tasks_;
  uint32_t starts_ = 0;    // start requests seen
  uint32_t accepted_ = 0;  // transfers begun
  uint32_t next_task_id_ = 1;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_PLATFORM_CLIENT_SANDBOX_DOWNLOADS_H_
