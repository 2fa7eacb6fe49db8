#include "installer/installer_window.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "installer/command_line_modes.h"
#include "installer/core_commands.h"
#include "installer/globals.h"
#include "installer/install_engine.h"
#include "installer/install_progress.h"
#include "installer/kit/journal.h"
#include "installer/kit/kit_settings.h"
#include "installer/kit/message_box.h"
#include "installer/preview_channel.h"
#include "installer/template_fields.h"
#include "platform/code_file.h"
#include "platform/process.h"
#include "platform/registered_message.h"

namespace setup {
namespace {

InstallerWindow* current_window = nullptr;

constexpr uintptr_t kStartupTimerId = 1;
constexpr char kUninstallQuestion[] = "是否卸载？";
constexpr char kUninstallTitle[] = "卸载：";
constexpr char kIntegrityStepText[] = "校验安装文件完整性：";
constexpr char kTemplateToolArgv0[] = "jtfgivtriqjo";
constexpr double kLastStep = 1e-7;
// How often, and for how long, a scripted click waits for a disabled window.
constexpr uint64_t kDisabledPollMs = 10;
constexpr uint64_t kDisabledWaitLimitMs = 120000;

struct Design {
  const char* name;
  const char* kind;
  const char* parent;
  kit::Rect place;
  const char* text;
  int page;  // of 选择夹EX1; 0: every page
};

// The window design, parents before their children.
const Design kDesign[] = {
    {kWindowSkin, "window skin", "", {0, 0, 48, 48}, "", 0},
    {kMusicButton, "picture button", "", {400, 16, 32, 32}, "", 0},
    {kPages, "tab box", "", {8, 8, 440, 592}, "", 0},
    {kInnerTabs, "tab box", kPages, {0, 56, 440, 296}, "", 2},
    {kDescriptionLabel, "label", kInnerTabs, {0, 8, 432, 296}, "", 2},
    {kPackList, "super list box", kInnerTabs, {0, 8, 435, 280}, "", 2},
    {kTitle1, "label", kPages, {0, 0, 312, 48}, "", 2},
    {kLocalizationBox,
     "check box",
     kPages,
     {0, 352, 216, 24},
     "安装汉化文件",
     2},
    {kIntegrityBox,
     "check box",
     kPages,
     {0, 384, 216, 24},
     "检查文件完整性",
     2},
    {kPathCaption, "label", kPages, {0, 416, 312, 32}, "安装路径:", 2},
    {kPathField, "label", kPages, {0, 448, 440, 32}, "", 2},
    {kStartButton, "label", kPages, {0, 488, 152, 48}, "开始安装", 2},
    {kExitButton, "label", kPages, {0, 536, 160, 32}, "退出安装", 2},
    {kStepLabel, "label", kPages, {8, 496, 424, 40}, "安装：", 3},
    {kPercentLabel, "label", kPages, {2, 553, 422, 24}, "", 3},
    {kProgressBar, "progress bar", kPages, {0, 552, 432, 26}, "", 3},
    {kFinishTitle, "label", kPages, {8, 16, 264, 40}, "", 4},
    {kFinishText, "label", kPages, {8, 64, 424, 416}, "", 4},
    {kFinishButton, "label", kPages, {8, 528, 288, 48}, "完成安装", 4},
    {kHomeTitle, "label", kPages, {72, 488, 368, 56}, "", 1},
    {kAuthorLabel, "label", kPages, {72, 560, 368, 22}, "", 1},
    {kGroupLabel, "label", kPages, {72, 432, 368, 40}, "VNR游戏小组", 1},
    {kStartupTimer, "timer", "", {368, 8, 0, 0}, "", 0},
};

const std::vector<const char*> kHomeLabels = {kGroupLabel, kAuthorLabel,
                                              kHomeTitle};
const std::vector<const char*> kSelectionGroup = {
    kDescriptionLabel, kPackList,  kLocalizationBox, kIntegrityBox,
    kTitle1,           kInnerTabs, kPathCaption,     kStartButton,
    kPathField,        kExitButton};
const std::vector<const char*> kInstallGroup = {kPercentLabel, kProgressBar,
                                                kStepLabel};
const std::vector<const char*> kFinishGroup = {kFinishTitle, kFinishText,
                                               kFinishButton};

TweenCallback Address(auto* function) {
  return reinterpret_cast<TweenCallback>(function);
}

std::string Text(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

std::string ReplaceAll(std::string text, std::string_view from) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at))
    text.erase(at, from.size());
  return text;
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

TweenAnimator& Animator() { return *TheGlobals().window_animator; }

// The tween callbacks: plain code the animator calls with the step's value.
void MoveHomeLabelsStep(double x) { current_window->MoveHomeLabels(x); }
void HideHomeLabelsDone() { current_window->HideHomeLabels(); }
void ShowHomeLabelsDone() { current_window->ShowHomeLabels(); }
void RestoreBackgroundDone() { current_window->RestoreBackground(); }
void ShowSelectionPageDone() { current_window->ShowSelectionPage(); }
void SlideInSelectionPageDone() { current_window->SlideInSelectionPage(); }
void StepSelectionPageInStep(double x, double s) {
  current_window->StepSelectionPageIn(x, s);
}
void StepSelectionPageOutStep(double x) {
  current_window->StepGroup(kSelectionGroup, x, 255 + 2.55 * x);
}
void ShowInstallPageDone() { current_window->ShowInstallPage(); }
void StepInstallPageStep(double x) {
  current_window->StepGroup(kInstallGroup, x, 255 + 2.55 * x);
}
void RunInstallProcedureDone() { current_window->RunInstallProcedure(); }
void ShowFinishPageDone() { current_window->ShowFinishPage(); }
void StepFinishPageInStep(double x) {
  current_window->StepGroup(kFinishGroup, x, 255 + 2.55 * x);
}
void NothingDone() {}

// The window's own procedure: the close box is the one message it takes,
// from this process or through the window's pipe.
intptr_t InstallerWindowProc(velk::platform::WindowHandle window,
                             uint32_t message, uintptr_t wparam,
                             intptr_t lparam) {
  if (message == kCloseMessage && current_window != nullptr) {
    current_window->OnCloseQuery();
    return 0;
  }
  return velk::platform::DefaultWindowProc(window, message, wparam, lparam);
}

void OnStartupTimerProc(velk::platform::WindowHandle, uint32_t, uintptr_t,
                        uint32_t) {
  if (current_window != nullptr) current_window->OnStartupTimer();
}

}  // namespace

std::vector<PackRow> ParsePackList(std::string_view text) {
  std::vector<PackRow> rows;
  size_t start = 0;
  bool header = true;
  while (start <= text.size()) {
    size_t end = text.find("\r\n", start);
    std::string_view line = text.substr(start, end == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : end - start);
    if (!header && !line.empty()) {
      size_t bar = line.find('|');
      PackRow row;
      row.file = std::string(line.substr(0, bar));
      if (bar != std::string_view::npos) {
        std::string_view rest = line.substr(bar + 1);
        row.description = std::string(rest.substr(0, rest.find('|')));
      }
      rows.push_back(std::move(row));
    }
    header = false;
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return rows;
}

InstallerWindow* InstallerWindow::Current() { return current_window; }

InstallerWindow::InstallerWindow(kit::WindowThread* thread)
    : thread_(thread), kit_("setup", {50, 50, kWindowWidth, kWindowHeight}) {
  current_window = this;
  CreateComponents();
  // The pointer and the keyboard reach the same handler as scripted events.
  kit_.SetEventSink([this](const std::string& component, int event, intptr_t a,
                           intptr_t b) { OnEvent(component, event, a, b); });
  SetProgressWindow(thread_, &kit_.tree());
}

InstallerWindow::~InstallerWindow() {
  SetProgressWindow(nullptr, nullptr);
  thread_->KillTimer(kStartupTimerId);
  if (current_window == this) current_window = nullptr;
}

void InstallerWindow::CreateComponents() {
  for (const Design& d : kDesign) {
    kit_.tree().Create(d.name, d.kind, d.parent, d.place);
    if (*d.text != '\0') kit_.Set(d.name, kCaptionProperty, d.text);
    if (d.page != 0) kit_.SetPageOf(d.name, kPages, d.page);
  }
  kit_.Set(kPages, "pages", "首页|说明|安装|完成");
  kit_.SetNumber(kMusicButton, kCheckedProperty, 1);
}

std::string InstallerWindow::LocalizationPackPath() const {
  return CurrentModeInputs().installer_folder + "/" + kLocalizationPackName;
}

void InstallerWindow::OnCreated() {
  Globals& g = TheGlobals();
  InstallerEngine& engine = *g.engine;
  intptr_t answer =
      engine.Initialize(thread_->window(), &records_, &value4_, &kind_,
                        &selected_, &OnCoreProgress, &DeclareTemplateFields,
                        &ReadTemplateFields, &OnPreviewMessage);
  if (answer == 1) {
    std::string name = RecordText(records_.record(1), 0);
    if (kit::ShowMessageBox(name + kUninstallQuestion, kUninstallTitle,
                            kit::kBoxOkCancel | kit::kBoxIconInformation) ==
        kit::kAnswerOk)
      CallCoreCommand(kUninstall, {1});
    EndProgram(0);
  }
  // Without a record list nothing below has a record to show.
  if (answer == -1 || records_.count() == 0) {
    kit::ShowMessageBox(kInitializeFailedText, "", kit::kBoxOk);
    EndProgram(0);
  }

  kit_.SetEnabled(false);
  kit_.SetAccent(3, 1000, 0, 0);
  Cell record = records_.record(static_cast<size_t>(selected_));
  std::string name = RecordText(record, 0);
  kit_.SetCaption(name + " 安装程序");
  for (const char* title : {kFinishTitle, kTitle1, kHomeTitle})
    kit_.Set(title, kCaptionProperty, name);
  const kit::Component* description = kit_.tree().Find(kDescriptionLabel);
  kit::Rect place = description->place;
  place.y = 0;
  kit_.tree().Move(kDescriptionLabel, place);
  kit_.Set(kDescriptionLabel, kCaptionProperty, RecordText(record, 10));
  kit_.Set(kAuthorLabel, kCaptionProperty,
           "by：" + RecordText(record, 8) + "  /  " +
               ReplaceAll(RecordText(record, 9), "http:\\\\"));
  TemplateFieldValues& fields = TheTemplateFields();
  kit_.Set(kFinishText, kCaptionProperty, Text(fields.finish_text));
  kit_.Set(kPathField, kCaptionProperty,
           engine.ChooseInstallPath(std::nullopt, "D:\\"));
  heights_ = {kWindowHeight, kWindowHeight};
  kit_.SwitchPage(kPages, 1);
  kit_.Set(kPages, "16", "");
  kit_.SetNumber(kPages, "12", 0);
  kit_.SetNumber(kPages, "11", 0);
  kit_.AddColumn(kPackList, 32, "");
  kit_.AddColumn(kPackList, 380, "补丁");
  kit_.AddColumn(kPackList, 0, "");
  LoadPackList();

  velk::platform::WindowHandle window = thread_->window();
  g.background->Create(
      window, 0, 0, kWindowWidth, kWindowHeight, fields.background_picture,
      static_cast<int32_t>(LeadingInteger(Text(fields.picture_left))),
      static_cast<int32_t>(LeadingInteger(Text(fields.picture_top))), heights_);
  if (!g.carousel_pictures->empty()) {
    g.carousel->LoadImages(window, 0, 0, kWindowWidth, kWindowHeight,
                           *g.carousel_pictures, false);
    kit_.DrawnElementCommand(g.carousel->GetControlHandle(), 'A', -1);
    kit_.DrawnElementCommand(g.carousel->GetControlHandle(), 'B', 1);
  }
  kit_.ElementCommand(kPages, 'A', 1);
  kit_.ElementCommand(kMusicButton, 'A', 1);
  if (FileExists(LocalizationPackPath()))
    kit_.SetNumber(kLocalizationBox, "14", 1);
  // The music goes where the carried code goes, never a shared folder that
  // another user could plant a file in.
  std::optional<std::string> music;
  if (!fields.music.empty())
    music = velk::platform::WriteCodeFile(fields.music, "temp");
  if (music) {
    kit_.PlayMp3(*music);
  } else {
    kit_.SetNumber(kMusicButton, "11", 0);
  }
  kit_.WindowEffect(kWindowSkin, 20019, -3, 1);
  thread_->SetTimer(kStartupTimerId, 100, &OnStartupTimerProc);
  kit::Journal::Get().Record("TimerPeriod",
                             {{"name", kStartupTimer}, {"period", 100}});
  Snapshot();
}

void InstallerWindow::LoadPackList() {
  std::vector<uint8_t>& list = TheTemplateFields().pack_list;
  list = Rc4CryptInstaller(list, PackListKey());
  for (const PackRow& row : ParsePackList(Text(list))) {
    int index = kit_.AddRow(kPackList);
    kit_.SetCell(kPackList, index, 2, row.description);
    kit_.SetCell(kPackList, index, 3, row.file);
  }
}

void InstallerWindow::Snapshot() {
  kit_.SnapshotPage(kPages, "page" + std::to_string(kit_.Page(kPages)));
}

void InstallerWindow::OnStartupTimer() {
  thread_->KillTimer(kStartupTimerId);
  kit::Journal::Get().Record("TimerPeriod",
                             {{"name", kStartupTimer}, {"period", 0}});
  heights_ = {kWindowHeight, 290};
  TheGlobals().background->Redraw(heights_, Address(&ShowHomeLabelsDone));
}

void InstallerWindow::MoveHomeLabels(double x) {
  for (const char* label : kHomeLabels)
    kit_.SetNumber(label, kLeftProperty, static_cast<int64_t>(x));
}

void InstallerWindow::ShowHomeLabels() {
  for (const char* label : kHomeLabels) {
    kit_.SetNumber(label, kLeftProperty, 440);
    kit_.SetNumber(label, "15", 1);
  }
  Animator().Start(440, 72, 32, Address(&MoveHomeLabelsStep),
                   Address(&HideHomeLabelsDone));
}

void InstallerWindow::HideHomeLabels() {
  Snapshot();
  // The window's thread is blocked meanwhile, as a sleep would block it.
  thread_->clock().Sleep(2000);
  DrainMessages();
  if (ended_) return;
  Animator().Start(72, 440, 4, Address(&MoveHomeLabelsStep),
                   Address(&RestoreBackgroundDone));
}

void InstallerWindow::RestoreBackground() {
  heights_ = {kWindowHeight, kWindowHeight};
  TheGlobals().background->Redraw(heights_, Address(&ShowSelectionPageDone));
}

void InstallerWindow::ShowSelectionPage() {
  TheGlobals().background->StartTransition(Address(&SlideInSelectionPageDone));
  kit_.SwitchPage(kPages, 2);
  kit_.ElementCommand(kPages, 'B', 1);
}

void InstallerWindow::SlideInSelectionPage() {
  DrainMessages();
  Animator().Start(100, 0, 9, Address(&StepSelectionPageInStep), 0);
}

void InstallerWindow::StepGroup(const std::vector<const char*>& group, double x,
                                double transparency) {
  for (const char* name : group) {
    kit_.SetNumber(name, kLeftProperty, static_cast<int64_t>(x));
    kit_.SetNumber(name, kTransparencyProperty,
                   static_cast<int64_t>(transparency));
  }
}

void InstallerWindow::StepSelectionPageIn(double x, double s) {
  StepGroup(kSelectionGroup, x, 255 - 2.55 * x);
  if (std::fabs(s - 1) <= kLastStep) {
    kit_.SetEnabled(true);
    Snapshot();
  }
}

void InstallerWindow::ShowInstallPage() {
  DrainMessages();
  kit_.SwitchPage(kPages, 3);
  Animator().Start(100, 0, 9, Address(&StepInstallPageStep),
                   Address(&RunInstallProcedureDone));
}

void InstallerWindow::RunInstallProcedure() {
  Globals& g = TheGlobals();
  InstallerEngine& engine = *g.engine;
  Snapshot();
  installing_ = true;
  kit_.Set(kStepLabel, kCaptionProperty, kIntegrityStepText);
  bool carousel = !g.carousel_pictures->empty();
  if (carousel) {
    kit_.DrawnElementCommand(g.carousel->GetControlHandle(), 'C', 1);
    g.carousel->Start(1, static_cast<int32_t>(g.carousel_pictures->size()));
  }
  std::string checked =
      engine.CheckIntegrity(kit_.Number(kIntegrityBox, kCheckedProperty) != 0);
  if (checked != "1") {
    kit::ShowMessageBox(checked, "", kit::kBoxOk | kit::kBoxIconError);
    EndProgram(0);
  }
  // A refused folder ends the sequence after its box, no pack going into
  // it; the box tells the player to choose another, so the selection page
  // comes back for that. An install cut short (a refused pack) ends the
  // program after its box, the folder left marked for the next run.
  bool started = engine.StartInstall();
  if (!started || ended_) {
    installing_ = false;
    if (ended_) return;
    if (engine.install_began()) {
      EndProgram(0);
    } else {
      ReturnToSelectionPage(carousel);
    }
    return;
  }
  // The uninstall list follows every step that puts files in the folder, so
  // it names all of them whichever step comes last or is cut short.
  if (kit_.Number(kLocalizationBox, kCheckedProperty) != 0 &&
      FileExists(LocalizationPackPath())) {
    engine.InstallLocalizationPack(LocalizationPackPath());
    engine.UpdateUninstallList();
  }
  DrainMessages();
  std::string folder = CurrentModeInputs().installer_folder;
  for (int row = 1; row <= kit_.RowCount(kPackList) && !ended_; ++row) {
    if (!kit_.Tick(kPackList, row)) continue;
    TextCell path(kit_.Text(kPathField, kCaptionProperty));
    TextCell pack(folder + "/" + kit_.Cell(kPackList, row, 3));
    TextCell password(RecordText(records_.record(1), 6));
    ForgetReportedText();
    intptr_t answer = CallCoreCommand(
        kInstallFile, {reinterpret_cast<uintptr_t>(path.address()),
                       reinterpret_cast<uintptr_t>(pack.address()),
                       reinterpret_cast<uintptr_t>(password.address()),
                       reinterpret_cast<uintptr_t>(&OnCoreProgress)});
    engine.UpdateUninstallList();
    if (PackRefused(answer)) {
      // As a refused pack of the engine's: the box, no finish page, and the
      // mark stays so that the next run installs over the cut install.
      installing_ = false;
      ShowRefusedPack(pack.text(), LastReportedText());
      EndProgram(0);
      return;
    }
    PumpPendingMessages();
  }
  installing_ = false;
  // Ended meanwhile: the list is true to the folder and the mark says the
  // install never finished.
  if (ended_) return;
  engine.FinishInstall();
  DrainMessages();
  if (carousel)
    g.carousel->Stop(static_cast<int32_t>(g.carousel_pictures->size()));
  Animator().Start(0, -100, 9, Address(&StepInstallPageStep),
                   Address(&ShowFinishPageDone));
}

void InstallerWindow::ReturnToSelectionPage(bool carousel) {
  Globals& g = TheGlobals();
  if (carousel)
    g.carousel->Stop(static_cast<int32_t>(g.carousel_pictures->size()));
  kit_.Set(kStepLabel, kCaptionProperty, "");
  kit_.SwitchPage(kPages, 2);
  DrainMessages();
  Animator().Start(100, 0, 9, Address(&StepSelectionPageInStep), 0);
  Snapshot();
}

void InstallerWindow::ShowFinishPage() {
  kit_.SwitchPage(kPages, 4);
  Animator().Start(100, 0, 9, Address(&StepFinishPageInStep),
                   Address(&NothingDone));
  Snapshot();
}

void InstallerWindow::OnEvent(const std::string& component, int event,
                              intptr_t a, intptr_t b) {
  kit::Journal::Get().Record(
      "Event", {{"name", component}, {"event", event}, {"args", {a, b}}});
  if (ended_) return;
  const std::string& name = component;
  if (name == kStartButton && event == 4) {
    DrainMessages();
    Animator().Start(0, -100, 9, Address(&StepSelectionPageOutStep),
                     Address(&ShowInstallPageDone));
  } else if (name == kExitButton && event == 4) {
    EndWindow();
  } else if (name == kFinishButton && event == 4) {
    std::string address = Text(TheTemplateFields().finish_url);
    // Only a web address goes to the shell: a template's text must not start
    // a program or open a file of this machine.
    if (!address.empty()) {
      if (kit::IsOpenableAddress(address)) {
        kit_.ShellOpen(address);
      } else {
        kit::Journal::Get().Record("ShellOpenRefused", {{"target", address}});
      }
    }
    EndProgram(0);
  } else if (name == kPathField && event == 5) {
    kit_.Set(kPathField, kCaptionProperty,
             TheGlobals().engine->ChooseInstallPath());
  } else if (name == kPackList && event == 0) {
    if (a != 0 && b == 1)
      kit_.SetTick(kPackList, static_cast<int>(a),
                   !kit_.Tick(kPackList, static_cast<int>(a)));
  } else if (name == kMusicButton && event == 0) {
    bool checked = (kit_.Number(kMusicButton, kCheckedProperty) & 1) == 0;
    kit_.SetNumber(kMusicButton, kCheckedProperty, checked ? 1 : 0);
    if (checked) {
      kit_.ResumeMp3();
    } else {
      kit_.PauseMp3();
    }
  }
}

bool InstallerWindow::OnCloseQuery() {
  kit::Journal::Get().Record("CloseQuery", {});
  if (ended_) return true;
  if (kit::ShowMessageBox(kCloseQuestion, kCloseTitle,
                          kit::kBoxYesNo | kit::kBoxIconQuestion |
                              kit::kBoxDefaultSecond) != kit::kAnswerYes)
    return false;
  kit_.WindowEffect(kWindowSkin, 20019, -3, 2);
  EndWindow();
  return true;
}

void InstallerWindow::EndWindow() {
  // The loop ends once the handler returns: an install under way first
  // finishes the core command it runs, so the libraries never go while the
  // worker is inside one.
  ended_ = true;
  Animator().Stop();
  thread_->Quit();
  kit::Journal::Get().Record("WindowDestroyed",
                             {{"while_installing", installing_}});
}

void InstallerWindow::Run(std::vector<kit::ScriptedEvent> events) {
  size_t next = 0;
  while (!ended_) {
    uint64_t until = next < events.size() ? events[next].at_ms : UINT64_MAX;
    if (thread_->RunUntil(until)) continue;
    // A virtual clock with no timer and no event left: nothing can happen
    // any more, and no one is there to close the window.
    if (next >= events.size()) {
      kit::Journal::Get().Record("WindowIdle", {});
      break;
    }
    const kit::ScriptedEvent& e = events[next];
    // A player clicks only a window that takes clicks: a scripted click that
    // comes due while the opening still holds the window disabled (its
    // animation runs late on a busy machine) waits for it, as the player
    // would, rather than landing in the middle of the animation. The wait is
    // bounded so that a window that never enables still gets the click.
    kit::Clock& clock = thread_->clock();
    if (!e.close && !kit_.enabled() &&
        clock.mode() != kit::Clock::Mode::kInjected &&
        clock.NowMs() < e.at_ms + kDisabledWaitLimitMs) {
      thread_->RunUntil(clock.NowMs() + kDisabledPollMs);
      continue;
    }
    ++next;
    if (e.close) {
      OnCloseQuery();
    } else {
      OnEvent(e.component, e.event, e.args.size() > 0 ? e.args[0] : 0,
              e.args.size() > 1 ? e.args[1] : 0);
    }
  }
}

void StartTemplateTool() {
  std::string folder = CurrentModeInputs().installer_folder + "/Extrafold";
  std::string tool = folder + "/Template";
  if (!FileExists(tool)) return;
  velk::platform::ChildProcess child;
  std::string error;
  // Not waited for: the tool lives on its own.
  if (child.StartAs(tool, kTemplateToolArgv0, {}, folder, &error))
    child.Release();
}

namespace {

// The effect objects and the engine, then the program's empty lists.
void InitGlobals() {
  ConstructGlobals();
  StartupValuesOfProcess().records.Clear();
  ClearPreviewChannels();
}

void FreeGlobalArrays() { StartupValuesOfProcess().records.Clear(); }

// The window's pipe for messages from other processes; never destroyed, so
// that an end through exit() still finds it.
std::unique_ptr<velk::platform::RemoteWindowListener>& WindowPipe() {
  static auto* pipe = new std::unique_ptr<velk::platform::RemoteWindowListener>;
  return *pipe;
}

void CleanupAtExit() {
  // A program that ends through exit() (EndProgram: the close box, a refused
  // folder, a failed pack) skips the destructors of InstallerMain: the
  // pipes' sockets would stay in the pipe folder.
  WindowPipe().reset();
  ClosePreviewPipe();
  DestroyGlobals();
  FreeGlobalArrays();
}

}  // namespace

int InstallerMain() {
  InitGlobals();
  std::atexit(&CleanupAtExit);
  RecordPreviewBuilder(static_cast<uint32_t>(getppid()));
  SetPreviewChannelStarter(&StartPreviewChannel);
  StartTemplateTool();
  kit::WindowThread thread("setup", &kit::ProcessClock(), &InstallerWindowProc);
  thread.Show();
  InstallerWindow window(&thread);
  window.OnCreated();
  // Like any window, setup's takes its close box from outside the process
  // (the player's desktop, a test), through its pipe. In preview mode the
  // preview channel listens there already, and this start is refused.
  std::string error;
  WindowPipe() =
      velk::platform::RemoteWindowListener::Start(thread.window(), &error);
  window.Run(kit::LoadScriptedEvents(kit::Settings().ui_script));
  // Before the window and its thread go, as the pipe posts to them.
  WindowPipe().reset();
  return 0;
}

}  // namespace setup
