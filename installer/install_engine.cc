/*
 * Carries an install from the start-up check to the finished folder, leaving the file work to a
 * core library reached by numbered commands. Initialize loads that library and fills the records,
 * kind and selection that the other operations read. StartInstall then marks the target folder,
 * runs ProcessFileRecords on a worker thread and keeps the window's messages going until it ends.
 * The threads share stop_, by which the window ends the work early, and refused_pack_, by which
 * the worker reports a pack that failed. The mark file and Uninstall.dat let a later run tell
 * installed files from the player's.
 */
#include "installer/install_engine.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "installer/install_progress.h"
#include "installer/kit/folder_chooser.h"
#include "installer/kit/journal.h"
#include "installer/kit/message_box.h"
#include "installer/module_lookup.h"
#include "installer/template_fields.h"
#include "platform/exclusive_file.h"
#include "platform/paths.h"
#include "platform/thread.h"

namespace setup {
namespace {

namespace fs = std::filesystem;

// The engine's operation that the worker thread's thunk enters:
// ProcessFileRecords.
constexpr int kProcessFileRecordsOperation = 3;
constexpr char kNoRecordsText[] = "程序无法执行下一步";
constexpr char kFolderTakenText[] = "不能安装在有内容的目录下！";
constexpr char kFolderTakenTitle[] = "无法安装";
constexpr char kChooseTitleDefault[] = "请选择一个文件夹";
constexpr char kUninstallListName[] = "Uninstall.dat";
constexpr char kRefusedChoiceHelp[] =
    "\r\n所选目录已有内容，没有安装任何文件："
    "请点击安装路径，选择一个空的或不存在的目录。";
constexpr char kUnwritableText[] = "无法写入安装目录：";
constexpr char kUnwritableHelp[] =
    "\r\n没有安装任何文件：请点击安装路径，选择一个可以写入的目录。";
constexpr char kDamagedPackText[] = "文件已损坏：";
constexpr char kDamagedPackHelp[] =
    "\r\n安装包已损坏或不完整：请重新下载完整的安装包后再安装。";
constexpr uint32_t kNewDialogStyle = 0x40;
constexpr uint32_t kWaitStepMs = 50;
constexpr intptr_t kIntegrityKind = 2;  // the product is setup's own file
constexpr intptr_t kPackFilesKind = 1;
// The most an existing folder without the unfinished mark may hold and still be installed into.
constexpr double kLargestKeptFolderKiB = 1024;

std::atomic<PreviewChannelStarter> preview_channel_starter{nullptr};

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Removes spaces only; tabs and line ends stay. A text of nothing but spaces becomes empty, which
// is how callers test for a blank path.
std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// The search goes on behind each replacement, so a `to` that contains `from` cannot loop. `from`
// must not be empty: an empty text is found at every position and the loop would not end.
std::string ReplaceAll(std::string text, std::string_view from,
                       std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The error code keeps an unreadable path from throwing; it counts as no folder.
bool IsFolder(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_directory(path, error);
}

// The shell's folder browser: the chosen folder with spaces trimmed at both
// ends, or empty.
std::string ChooseFolder(const std::string& title, uint64_t owner,
                         const std::string& initial) {
  std::optional<std::string> chosen =
      kit::ShowFolderChooser(title.empty() ? kChooseTitleDefault : title, owner,
                             kNewDialogStyle, initial);
  return chosen ? Trimmed(*chosen) : std::string();
}

void FreeModule(uintptr_t base) {
  if (base != 0) FreeLibraryByBase(base);
}

// Appends the files of `folder` in name order, then those of its subfolders, each name relative to
// the folder the walk began at. Links are listed as files and not walked into, so a link to a
// parent folder cannot make the recursion endless.
void ListFolder(const std::string& folder, const std::string& prefix,
                std::vector<std::string>* out) {
  std::vector<std::pair<std::string, bool>> entries;  // name, walk into
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    fs::file_status status = it->symlink_status(error);
    if (error) break;
    std::string name = it->path().filename().string();
    if (fs::is_directory(status)) {
      entries.emplace_back(name, true);
    } else if (fs::is_regular_file(status) || fs::is_symlink(status)) {
      entries.emplace_back(name, false);
    }
  }
  // Directory iteration has no set order; sorting makes two lists of the same tree equal.
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, walk] : entries) {
    if (!walk) out->push_back(prefix + name);
  }
  for (const auto& [name, walk] : entries) {
    if (!walk) continue;
    ListFolder(folder + "/" + name, prefix + name + "/", out);
    // Lets waiting messages run between subfolders, since a large tree takes time.
    DrainMessages();
  }
}

// Reads back the lists written here with "\r\n": the '\r' that getline leaves is cut off and empty
// lines are dropped. A file that cannot be opened gives an empty list.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool WriteText(const std::string& path, const std::string& text) {
  return velk::platform::ReplaceFileContents(
      path, std::span<const uint8_t>(
                reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

// Maps a drive-letter path below the user's data folder and returns any other text unchanged. The
// letter itself is dropped: "C:/Games" and "D:/Games" both become the data folder plus "/Games",
// and "D:" alone becomes the data folder itself.
std::string NativeInstallPath(std::string_view text) {
  bool drive = text.size() >= 2 && text[1] == ':' &&
               ((text[0] >= 'A' && text[0] <= 'Z') ||
                (text[0] >= 'a' && text[0] <= 'z'));
  if (!drive) return std::string(text);
  std::string rest =
      velk::platform::NormalizeSeparators(std::string(text.substr(2)));
  size_t first = rest.find_first_not_of('/');
  rest = first == std::string::npos ? "" : rest.substr(first);
  std::string base = velk::platform::LocalAppDataDir();
  return rest.empty() ? base : base + "/" + rest;
}

void SetPreviewChannelStarter(PreviewChannelStarter starter) {
  preview_channel_starter.store(starter);
}

// An empty variable counts as unset. Initialize uses only the first character of the answer, as
// the drive letter.
std::string WindowsFolder() {
  const char* folder = std::getenv("SETUP_WINDOWS_FOLDER");
  return folder != nullptr && folder[0] != '\0' ? folder : "C:\\Windows";
}

InstallerEngine::InstallerEngine() = default;

// The core entry is cleared only while it is still this engine's, as another engine may have set
// its own since. It goes before the modules are freed, so it never points into an unloaded
// library.
InstallerEngine::~InstallerEngine() {
  if (startup_.core_entry != 0 && CoreEntry() == startup_.core_entry)
    SetCoreEntry(0);
  FreeModule(startup_.core_module);
  FreeModule(startup_.helper_module);
}

// Leaves startup_ out: the destructor frees the modules named there, and a copy holding them too
// would free them a second time.
void InstallerEngine::CopyFrom(const InstallerEngine& other) {
  if (&other == this) return;
  value4_ = other.value4_;
  selected_ = other.selected_;
  records_.CopyFrom(other.records_);
  kind_ = other.kind_;
  path_ = other.path_;
  owner_ = other.owner_;
  start_flag_ = other.start_flag_;
}

// The worker's body must stay the third entry, because kProcessFileRecordsOperation names it by
// that place.
std::span<const Operation> InstallerEngine::Operations() const {
  static constexpr ArgKind kOneWord[] = {ArgKind::kWord};
  // In slot order; only the worker's body is bound.
  static const Operation kTable[] = {
      {nullptr, ArgKind::kWord, {}},  // destructor
      {nullptr, ArgKind::kWord, {}},  // copy
      {reinterpret_cast<const void*>(&InstallerEngine::ProcessFileRecordsThunk),
       ArgKind::kWord, kOneWord},
  };
  return kTable;
}

// A static function with a plain address, which the table can hold where a pointer to a member
// function could not be cast to one. The word it is passed is not used.
void InstallerEngine::ProcessFileRecordsThunk(InstallerEngine* self,
                                              uintptr_t) {
  self->ProcessFileRecords();
}

// Returns the core library's answer to the records, or -1 when the template left no usable record,
// in which case the output values are not written. A failed start-up check ends the program
// instead of returning.
intptr_t InstallerEngine::Initialize(
    velk::platform::WindowHandle owner, RecordList* window_records,
    intptr_t* value4, intptr_t* kind, intptr_t* selected,
    CoreProgressCallback progress, DeclareFieldsRoutine declare,
    void (*read_fields)(), PreviewCallback preview) {
  SetDeclareFieldsRoutine(declare);

  StartupCheckOptions options;
  if (startup_options_) {
    options = *startup_options_;
  } else {
    options = DefaultStartupCheckOptions();
    options.preview_mode = [] { return ParseCommandLineModes(); };
    options.installer_folder = CurrentModeInputs().installer_folder;
  }
  switch (LoadHelperAndCheckIntegrity(&startup_, options)) {
    // This case and the next have no break and count on EndProgram not coming back; the
    // replacement used in tests throws.
    case StartupOutcome::kCheckFailed:
      kit::ShowMessageBox(std::string(kCheckFailedText) + kDamagedBlocksHelp,
                          "", kit::kBoxOk | kit::kBoxIconError);
      EndProgram(0);
    case StartupOutcome::kEnded:
      EndProgram(0);
    case StartupOutcome::kPassed:
      break;
  }
  SetCoreEntry(startup_.core_entry);

  LoadTemplate(&startup_.res, &StartupValuesOfProcess());
  // Comes after LoadTemplate, which fills the start-up values read here, and before anything that
  // uses records_.
  if (!TakeStartupRecords(owner, preview)) return -1;

  if (window_records != nullptr) window_records->CopyFrom(records_);
  if (value4 != nullptr) *value4 = value4_;
  if (kind != nullptr) *kind = kind_;
  if (selected != nullptr) *selected = selected_;

  if (read_fields != nullptr) read_fields();
  CallCoreCommand(kSetProgressCallback,
                  {reinterpret_cast<uintptr_t>(progress)});
  intptr_t result =
      CallCoreCommand(kTakeRecords, {Address(records_.address())});

  std::string windows = WindowsFolder();
  // With "C:\\Windows" and the English name "TestGame" the text is "C:\\Program Files\\TestGame",
  // which NativeInstallPath then moves below the user's data folder.
  path_ = NativeInstallPath(windows.substr(0, 1) + ":\\Program Files\\" +
                            SelectedText(InstallRecord::Field::kEnglishName));
  return result;
}

// Takes the template's values over only as a whole: a zero kind, selection or value4, or an empty
// record list, gives false and leaves the members as they were.
bool InstallerEngine::TakeStartupRecords(velk::platform::WindowHandle owner,
                                         PreviewCallback preview) {
  StartupValues& startup = StartupValuesOfProcess();
  if (startup.kind == 0 || startup.selected == 0 || startup.value4 == 0 ||
      startup.records.count() == 0)
    return false;
  records_.CopyFrom(startup.records);
  value4_ = startup.value4;
  kind_ = startup.kind;
  selected_ = startup.selected;
  if (ParseCommandLineModes()) {
    owner_ = 0;
    if (PreviewChannelStarter start = preview_channel_starter.load(); start)
      start(owner, kPreviewChannelPrefix + PreviewToken(), preview);
  }
  return true;
}

// Indexes count from 1, so with 3 records 3 is taken, while 4 leaves the selection as it was. The
// answer is the selection now in force, which tells the caller whether the index was accepted.
intptr_t InstallerEngine::SelectRecord(intptr_t index) {
  if (index <= static_cast<intptr_t>(records_.count())) selected_ = index;
  return selected_;
}

// A preset wins over everything, mode 1 only reports the current path, and otherwise the chooser
// is shown. The answer is path_ except when there are no records; then it is a message for the
// player and not a path. A preset must end in its own separator, as the product's name is appended
// directly.
std::string InstallerEngine::ChooseInstallPath(std::optional<int> mode,
                                               std::string_view preset) {
  if (!preset.empty()) {
    // A drive letter means nothing here: the text names the user's data
    // folder, never a folder "D:\..." below the working folder.
    path_ = NativeInstallPath(std::string(preset) +
                              SelectedText(InstallRecord::Field::kEnglishName));
    return path_;
  }
  if (mode == 1) return path_;
  if (records_.count() == 0) return kNoRecordsText;
  // The chooser opens where the path on show would install: the folder the
  // product's own folder goes into, which the player then only confirms.
  std::string shown = fs::path(path_).parent_path().string();
  std::string chosen = ChooseFolder(
      "选择安装" + SelectedText(InstallRecord::Field::kName) + "目录：", owner_,
      shown);
  std::string candidate;
  if (!chosen.empty()) {
    // Joining doubles the slash when the root is chosen: "/" gives "//TestGame", which becomes
    // "/TestGame".
    candidate = ReplaceAll(
        chosen + "/" + SelectedText(InstallRecord::Field::kEnglishName), "//",
        "/");
  }
  // A cancelled chooser leaves the candidate empty, so neither branch runs and both the path and
  // an earlier refusal stay. A folder carrying the unfinished mark is let through, so that a
  // cut-off install can be taken up again.
  if (IsFolder(candidate) && !IsUnfinishedInstall(candidate)) {
    kit::ShowMessageBox(kFolderTakenText, kFolderTakenTitle,
                        kit::kBoxOk | kit::kBoxIconError);
    // The path on show is not what the player chose: nothing may go there
    // until a folder is chosen.
    choice_refused_ = true;
  } else if (!candidate.empty()) {
    path_ = candidate;
    choice_refused_ = false;
  }
  return path_;
}

// For a product inside setup's own file the answer is "1" at once, without a command to the core
// library.
std::string InstallerEngine::CheckIntegrity(bool check) {
  if (kind_ == kIntegrityKind) return "1";
  intptr_t text =
      CallCoreCommand(kCheckFiles, {static_cast<uintptr_t>(selected_),
                                    static_cast<uintptr_t>(check ? 1 : 0)});
  return TextOfBlock(static_cast<Cell>(text));
}

// True only when the worker ran to its end with no pack refused and the start command was sent.
// After false, install_began_ tells the two kinds of failure apart: still false when the folder
// was turned down, true once it has been marked.
bool InstallerEngine::StartInstall(std::optional<intptr_t> start) {
  install_began_ = false;
  if (choice_refused_) {
    kit::ShowMessageBox(std::string(kFolderTakenText) + kRefusedChoiceHelp,
                        kFolderTakenTitle, kit::kBoxOk | kit::kBoxIconError);
    return false;
  }
  // Asked here, on the window's thread: a chooser opened from the worker
  // would have no window to belong to.
  if (Trimmed(path_).empty()) ChooseInstallPath();
  // Asked again because the chooser may have been cancelled, which leaves the path empty.
  if (Trimmed(path_).empty()) return false;

  // Gathers the files that are the player's own and must stay off the uninstall list; names from a
  // former attempt may concern another folder.
  earlier_.clear();
  if (IsUnfinishedInstall(path_)) {
    // An install that was cut off: its files are ours, not the player's, and
    // what was there before it is what its mark kept.
    for (std::string& file : ReadLines(path_ + "/" + kUnfinishedMarkName))
      earlier_.insert(std::move(file));
    kit::Journal::Get().Record("UnfinishedInstallFound", {{"path", path_}});
  } else if (IsFolder(path_)) {
    int64_t size = FolderSize(path_);
    // Exactly 1048576 bytes are 1024 KiB, a difference of 0, and pass; one byte more gives about
    // 0.00098 and is refused. The small bound only absorbs rounding.
    if (static_cast<double>(size) / 1024 - kLargestKeptFolderKiB > 1e-7) {
      kit::ShowMessageBox(kFolderTakenText, kFolderTakenTitle,
                          kit::kBoxOk | kit::kBoxIconError);
      return false;
    }
    // A finished install of ours named its files: installed over, they stay
    // ours and on the list, or an uninstall would leave them behind.
    std::set<std::string> ours;
    for (std::string& file : ReadLines(path_ + "/" + kUninstallListName))
      ours.insert(std::move(file));
    for (std::string& file : ListFilesRecursive(path_)) {
      if (ours.count(file) == 0) earlier_.insert(std::move(file));
    }
  }
  // Done before the worker writes anything, so that an install cut off at any later point is
  // recognised by the next run. It also shows early whether the folder can be written.
  if (!MarkUnfinished()) {
    kit::ShowMessageBox(kUnwritableText + path_ + kUnwritableHelp,
                        kFolderTakenTitle, kit::kBoxOk | kit::kBoxIconError);
    return false;
  }
  start_flag_ = start.value_or(1);
  // Cleared so that a refusal from an earlier attempt does not fail this one.
  refused_pack_.reset();
  install_began_ = true;

  // Owns the code that `entry` points to, so it has to outlive the worker. Once the worker has
  // started, every way out of this method lies behind a successful Join.
  std::unique_ptr<MethodThunk> body =
      MakeMethodThunk(this, kProcessFileRecordsOperation, 1);
  if (body == nullptr) return false;
  velk::platform::Thread worker;
  uintptr_t entry = body->address();
  if (!worker.Start(
          [entry] { reinterpret_cast<void (*)(uintptr_t)>(entry)(0); }))
    return false;
  // A virtual clock spends no real time in the wait, so the poll gives the
  // worker a moment of its own instead of spinning.
  kit::WindowThread* window = kit::WindowThread::Current();
  uint32_t poll_ms =
      window != nullptr && window->clock().mode() != kit::Clock::Mode::kReal
          ? 1
          : 0;
  while (!worker.Join(poll_ms)) {
    // The wait of up to 50 ms runs window messages and answers true when the window is ending;
    // stop_ may also have been set elsewhere.
    if (stop_.load() || WaitWithMessages(kWaitStepMs)) {
      // The window is ending: the worker stops after the pack in hand, and
      // the wait for it blocks instead of turning the loop.
      stop_.store(true);
      while (!worker.Join(kWaitStepMs)) {
      }
      break;
    }
    DrainMessages();
  }
  if (stop_.load()) {
    // The mark stays in the folder, and the list names the files written so far.
    UpdateUninstallList();
    return false;
  }
  if (refused_pack_) {
    // The folder holds less than the package: it stays marked unfinished,
    // and the player hears why instead of meeting a finish page.
    UpdateUninstallList();
    ShowRefusedPack(*refused_pack_, refused_text_);
    return false;
  }

  DrainMessages();
  TextCell path(path_);
  uintptr_t flag = start_flag_ != 0 ? 1 : 0;
  // Sent only after every pack went in, since both a stop and a refusal have returned above.
  CallCoreCommand(kStartInstall,
                  {path.value(), 1, Address(records_.address()), flag, flag});
  DrainMessages();
  // Written once more, to take in files that appeared since the list made with the mark.
  UpdateUninstallList();
  DrainMessages();
  return true;
}

// The mark holds the names in earlier_, one per line, and StartInstall reads them back when it
// finds the mark; without them a resumed install would take the player's files for its own. A
// failure to create the folder is not looked at here, as writing the mark into it then fails.
bool InstallerEngine::MarkUnfinished() {
  // A preview installs nothing (its installing commands are refused): it
  // leaves no folder behind.
  if (ParseCommandLineModes()) return true;
  std::error_code error;
  fs::create_directories(path_, error);
  std::string earlier;
  for (const std::string& file : earlier_) earlier += file + "\r\n";
  return WriteText(path_ + "/" + kUnfinishedMarkName, earlier) &&
         UpdateUninstallList();
}

bool InstallerEngine::UpdateUninstallList() {
  return WriteUninstallList(path_, earlier_);
}

// The mark goes first, or the list written next would name it among the installed files. A mark
// that is already gone is no error, so a second call does no harm.
bool InstallerEngine::FinishInstall() {
  std::error_code error;
  fs::remove(path_ + "/" + kUnfinishedMarkName, error);
  return !error && UpdateUninstallList();
}

bool IsUnfinishedInstall(const std::string& path) {
  std::error_code error;
  return !path.empty() &&
         fs::is_regular_file(path + "/" + kUnfinishedMarkName, error);
}

// The cells are locals that live until the command has returned, so the addresses handed over are
// good for the length of the call and no longer.
intptr_t InstallerEngine::SendFileCommand(int32_t code,
                                          const std::string& file) {
  TextCell path(path_), pack(file),
      password(SelectedText(InstallRecord::Field::kPassword));
  return CallCoreCommand(code,
                         {Address(path.address()), Address(pack.address()),
                          Address(password.address())});
}

// The old text is forgotten first, so that what is read after a refusal belongs to this pack. The
// worker writes the two refused_ fields and the window's thread reads them only after the join, so
// they need no lock.
bool InstallerEngine::InstallPackFile(const std::string& file) {
  ForgetReportedText();
  if (!PackRefused(SendFileCommand(kInstallFile, file))) return true;
  refused_pack_ = file;
  refused_text_ = LastReportedText();
  return false;
}

// A reported text of several lines is shown as it is; a single line gets the download advice
// added. With nothing reported, a pack "/media/2.bin" is named by its file name alone, "2.bin",
// followed by the same advice.
std::string RefusedPackText(const std::string& pack,
                            const std::string& reported) {
  std::string text = reported;
  if (text.empty())
    text = kDamagedPackText + fs::path(pack).filename().string();
  // A text of more than one line says what to do itself: a folder that
  // cannot be written is no reason to fetch the package again.
  if (text.find("\r\n") == std::string::npos) text += kDamagedPackHelp;
  return text;
}

void ShowRefusedPack(const std::string& pack, const std::string& reported) {
  kit::ShowMessageBox(RefusedPackText(pack, reported), "",
                      kit::kBoxOk | kit::kBoxIconError);
}

// Body of the worker thread. Every pack is prepared before the first is installed, and stop_ is
// looked at between packs, so a stop never interrupts a command in hand. The closing command is
// reached only when nothing was stopped or refused.
void InstallerEngine::ProcessFileRecords() {
  if (Trimmed(path_).empty()) return;
  std::string folder = CurrentModeInputs().installer_folder;
  if (kind_ == kPackFilesKind) {
    intptr_t packs =
        RecordInteger(SelectedRecord(),
                      static_cast<size_t>(InstallRecord::Field::kPackCount));
    std::string pattern = SelectedText(InstallRecord::Field::kPackPattern);
    std::vector<std::string> files;
    for (intptr_t i = 1; i <= packs; ++i) {
      std::string name = pattern;
      // Only the first star is replaced: with "***.res_bin", pack 2 is looked for as
      // "2**.res_bin".
      if (size_t star = name.find('*'); star != std::string::npos)
        name.replace(star, 1, std::to_string(i));
      files.push_back(folder + "/" + name);
    }
    for (const std::string& file : files) {
      if (stop_.load()) return;
      // The answer is not looked at; only the install command below decides whether a pack is
      // refused.
      SendFileCommand(kPrepareFile, file);
      PumpPendingMessages();
    }
    for (const std::string& file : files) {
      if (stop_.load()) return;
      // A refused pack ends the install here: what follows would make a
      // folder that looks complete and is not.
      if (!InstallPackFile(file)) return;
      DrainMessages();
    }
    if (stop_.load()) return;
  } else if (kind_ == kIntegrityKind) {
    // This kind has a single pack, the installer's own file, so there is no loop and no stop to
    // look for between packs.
    std::string file = folder + "/" + CurrentModeInputs().installer_file;
    SendFileCommand(kPrepareFile, file);
    bool installed = InstallPackFile(file);
    DrainMessages();
    if (!installed) return;
  }
  TextCell path(path_);
  CallCoreCommand(kFinishFiles, {path.value()});
}

// Needs path_ to be settled, as both commands carry it. Preparation comes before installation, as
// for the other packs.
void InstallerEngine::InstallLocalizationPack(const std::string& pack) {
  SendFileCommand(kPrepareFile, pack);
  SendFileCommand(kInstallLocalization, pack);
}

int32_t InstallerEngine::ComputePercent(int64_t value, int64_t maximum) {
  // The qualifier reaches the free function; without it the method would call itself.
  return setup::ComputePercent(value, maximum);
}

std::vector<std::string> ListFilesRecursive(const std::string& folder) {
  std::vector<std::string> files;
  ListFolder(folder, "", &files);
  return files;
}

// Lists every file below `path` except those in `earlier`, one relative name per line. The list
// always names itself, even when `earlier` holds its name, so that an uninstall can remove it too.
bool WriteUninstallList(const std::string& path,
                        const std::set<std::string>& earlier) {
  std::string list_path = path + "/" + kUninstallListName;
  {
    // Creates the file before the folder is walked, as the walk finds only what exists. The block
    // closes it again before it is opened for the real text.
    std::ofstream empty(list_path, std::ios::binary | std::ios::trunc);
    if (!empty) return false;
  }
  std::string text;
  for (const std::string& file : ListFilesRecursive(path)) {
    if (file != kUninstallListName && earlier.count(file) != 0) continue;
    text += file + "\r\n";
  }
  std::ofstream out(list_path, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushed here because a full disk may show only when the buffer is written out, and the answer
  // must reflect it.
  return static_cast<bool>(out.flush());
}

// Adds up the sizes of regular files in bytes; links are neither counted nor followed. Any error,
// a missing folder included, gives -1 instead of a partial sum.
int64_t FolderSize(const std::string& folder) {
  std::error_code error;
  int64_t total = 0;
  fs::recursive_directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) {
    fs::file_status status = it->symlink_status(error);
    if (error) return -1;
    if (fs::is_regular_file(status)) {
      uintmax_t size = it->file_size(error);
      if (error) return -1;
      total += static_cast<int64_t>(size);
    }
  }
  return error ? -1 : total;
}

}  // namespace setup
