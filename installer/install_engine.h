// The install engine: the installer's side of the core installer library. It
// runs the start-up check, loads the template and the product records through
// the core library's numbered commands, keeps the selected record and the
// install path, and runs an installation on one worker thread while the
// window's thread keeps its messages flowing.
#ifndef VELK_INSTALLER_INSTALL_ENGINE_H_
#define VELK_INSTALLER_INSTALL_ENGINE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "installer/command_line_modes.h"
#include "installer/core_commands.h"
#include "installer/method_thunk.h"
#include "installer/startup_check.h"
#include "installer/value_cells.h"
#include "platform/message_window.h"

namespace setup {

// The preview channel's callback form: three words, all 0.
using PreviewCallback = void (*)(uintptr_t, uintptr_t, uintptr_t);
// Registers the builder's preview channel `name` with `callback` and hooks
// `owner`; in place once the preview channel exists. Null: no channel.
using PreviewChannelStarter = void (*)(velk::platform::WindowHandle owner,
                                       const std::string& name,
                                       PreviewCallback callback);
void SetPreviewChannelStarter(PreviewChannelStarter starter);

// The name of the installer's preview channel, before the token.
inline constexpr char kPreviewChannelPrefix[] = "Pack&forge_SystemMsg_";

// The default path's Windows folder, of which the first character is the
// drive: SETUP_WINDOWS_FOLDER, else "C:\Windows".
std::string WindowsFolder();

// A path as the template and the Windows defaults write it, as a folder of
// this system: a drive-letter path ("D:\MyPatch", "C:\Program Files\X")
// names the same folder below the user's data folder ($XDG_DATA_HOME, else
// ~/.local/share), its "\" read as "/"; any other text is kept.
std::string NativeInstallPath(std::string_view text);

// The file an install keeps in its folder from its start until it ended:
// it lists the files that were there before, one per line with "\r\n". A
// folder holding it was cut off mid-install (killed, or left by "Yes, exit").
inline constexpr char kUnfinishedMarkName[] = "Uninstall.unfinished";

// Whether `path` holds an install that never ended.
bool IsUnfinishedInstall(const std::string& path);

// The engine is made and used on the window's thread; only
// ProcessFileRecords runs on the worker, while the window's thread waits in
// StartInstall without touching the engine.
class InstallerEngine : public Bindable {
 public:
  InstallerEngine();
  // Frees the core library's module, then the helper's.
  ~InstallerEngine() override;
  InstallerEngine(const InstallerEngine&) = delete;
  InstallerEngine& operator=(const InstallerEngine&) = delete;

  // A deep copy of the header values, every record and the path (not the
  // loaded libraries).
  void CopyFrom(const InstallerEngine& other);

  // The worker's body: the file commands of the selected record from the
  // installer's folder, then 1024556 with the path. Nothing with an empty
  // path (StartInstall has asked for one already).
  void ProcessFileRecords();

  // Keeps `declare` for the template export, runs the start-up check (a
  // failed check shows "Error:0x00E1130" and ends the program, code 0),
  // loads the template (its refusal ends the program, code 0) and takes the
  // core library's records: copies into the engine and into
  // `window_records`, the three integers into the outputs. Then `read_fields`
  // runs, the core library gets `progress` (1024554) and the records
  // (1024553), and the default path is set. Answers 1024553's answer (1:
  // uninstall mode), or -1, with nothing copied, when the core library gave
  // a zero kind, selected index or value4 or no records.
  intptr_t Initialize(velk::platform::WindowHandle owner,
                      RecordList* window_records, intptr_t* value4,
                      intptr_t* kind, intptr_t* selected,
                      CoreProgressCallback progress,
                      DeclareFieldsRoutine declare, void (*read_fields)(),
                      PreviewCallback preview);

  // Selects record `index` when it is within the list; answers the selected
  // index.
  intptr_t SelectRecord(intptr_t index);

  // A preset: the path becomes preset + the English name (a drive letter
  // mapped by NativeInstallPath). Mode 1: the path as it is. No records:
  // "程序无法执行下一步". Otherwise the folder chooser asks; a chosen folder +
  // "/" + the English name becomes the path unless it exists as a folder
  // that holds no unfinished install ("不能安装在有内容的目录下！" is shown,
  // and StartInstall then refuses until a folder is chosen). Answers a copy
  // of the path.
  std::string ChooseInstallPath(std::optional<int> mode = std::nullopt,
                                std::string_view preset = {});

  // "1" for kind 2 without asking; otherwise the core library's text for the
  // selected record (1048267), empty for none.
  std::string CheckIntegrity(bool check);

  // Installs into the path: after a refused folder choice nothing is done
  // (false, with a box); an empty path is asked for first (still empty:
  // false); a folder holding more than 1 MiB is refused (false, with a box)
  // unless it holds an unfinished install, which is installed over. The
  // folder gets its unfinished mark and a first uninstall list before the
  // worker runs; the window's thread waits in 50 ms steps with its messages
  // delivered. When the window's loop is asked to end meanwhile, the worker
  // stops after the pack in hand, the list is brought up to date and the
  // answer is false (the mark stays). When the core library refuses a pack,
  // the worker stops there, the list is brought up to date, the damage box
  // says what the library said of the pack and the answer is false (the mark
  // stays: the next run installs over it). Otherwise 1024557 follows, the
  // list is brought up to date and the answer is true: the install stays
  // unfinished until FinishInstall. False also when no worker could be
  // started.
  bool StartInstall(std::optional<intptr_t> start = std::nullopt);
  // Whether the last StartInstall put anything in the folder before it
  // answered false (a refused pack, a stop): false when it refused the
  // folder itself, which then holds nothing of this run.
  bool install_began() const { return install_began_; }

  // Rewrites the uninstall list of the path to what is in the folder now
  // (less what was there before the install): after every step that puts
  // files there. False when it cannot be written.
  bool UpdateUninstallList();

  // The install's last step: the unfinished mark goes and the list is
  // rewritten. False when either fails.
  bool FinishInstall();

  // 1024559 then 1024561 with the path, `pack` and the selected record's
  // password.
  void InstallLocalizationPack(const std::string& pack);

  static int32_t ComputePercent(int64_t value, int64_t maximum);

  std::span<const Operation> Operations() const override;

  const std::string& path() const { return path_; }
  // Whether the worker was told to stop (the window's loop is ending).
  bool stopping() const { return stop_.load(); }
  intptr_t kind() const { return kind_; }
  intptr_t selected() const { return selected_; }
  const RecordList& records() const { return records_; }
  uintptr_t core_module() const { return startup_.core_module; }

  // The start-up check's options; the process's own unless a test sets
  // others before Initialize.
  void set_startup_check_options(StartupCheckOptions options) {
    startup_options_ = std::move(options);
  }

 private:
  bool TakeStartupRecords(velk::platform::WindowHandle owner,
                          PreviewCallback preview);
  Cell SelectedRecord() const {
    return records_.record(static_cast<size_t>(selected_));
  }
  std::string SelectedText(InstallRecord::Field field) const {
    return RecordText(SelectedRecord(), static_cast<size_t>(field));
  }
  intptr_t SendFileCommand(int32_t code, const std::string& file);
  // 1024560 for `file` on the worker; false when the core library refused
  // it, which is then kept for the window's thread.
  bool InstallPackFile(const std::string& file);
  bool MarkUnfinished();
  static void ProcessFileRecordsThunk(InstallerEngine* self, uintptr_t);

  intptr_t value4_ = 0;
  intptr_t selected_ = 0;
  RecordList records_;
  intptr_t kind_ = 0;
  std::string path_;
  velk::platform::WindowHandle owner_ = 0;
  intptr_t start_flag_ = 0;

  bool choice_refused_ = false;
  std::set<std::string> earlier_;  // files in the path before the install
  std::atomic<bool> stop_{false};  // the worker stops before its next pack
  bool install_began_ = false;
  // The pack the core library refused and what it said: written by the
  // worker, read by the window's thread once the worker has been joined.
  std::optional<std::string> refused_pack_;
  std::string refused_text_;

  StartupState startup_;
  std::optional<StartupCheckOptions> startup_options_;
};

// The damage box's text for `pack`, which the core library refused:
// `reported`, what the library said of it, else that the pack is damaged;
// then the line saying to fetch the package again unless the text has a line
// of its own saying what to do.
std::string RefusedPackText(const std::string& pack,
                            const std::string& reported);
// The damage box (error icon, OK) with RefusedPackText.
void ShowRefusedPack(const std::string& pack, const std::string& reported);

// What the install leaves for the uninstaller: "<path>/Uninstall.dat" lists
// itself and every file below `path` that is not in `earlier` (paths relative
// to `path`), a folder's files before its subfolders, names in order, one per
// line with "\r\n". Links are listed, never followed. False when the list
// cannot be written.
bool WriteUninstallList(const std::string& path,
                        const std::set<std::string>& earlier);

// The files below `folder` as WriteUninstallList lists them, relative to it.
std::vector<std::string> ListFilesRecursive(const std::string& folder);

// The bytes of every file below `folder`, links not followed; -1 when it
// cannot be read.
int64_t FolderSize(const std::string& folder);

}  // namespace setup

#endif  // VELK_INSTALLER_INSTALL_ENGINE_H_
