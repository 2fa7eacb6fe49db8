// setup's one window: four pages (home; description, pack list and path;
// install with progress; finish), the tweened flow between them, the install
// sequence that the start button runs, the music and the exits. The window
// drives the one install engine and the effect objects of the globals.
// Everything runs on the window's thread; the install worker reaches the
// window only through the progress callback, which posts.
#ifndef VELK_INSTALLER_INSTALLER_WINDOW_H_
#define VELK_INSTALLER_INSTALLER_WINDOW_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "installer/effects/blurred_background.h"
#include "installer/kit/kit_window.h"
#include "installer/kit/window_thread.h"
#include "installer/value_cells.h"

namespace setup {

// The components, as the window declares them.
inline constexpr char kWindowSkin[] = "窗口EX1";
inline constexpr char kMusicButton[] = "图片按钮EX1";
inline constexpr char kPages[] = "选择夹EX1";
inline constexpr char kInnerTabs[] = "选择夹EX_介绍与组件";
inline constexpr char kDescriptionLabel[] = "标签EX_程序介绍";
inline constexpr char kPackList[] = "超级列表框EX_选择列表";
inline constexpr char kTitle1[] = "标签EX_标题1";
inline constexpr char kLocalizationBox[] = "选择框EX_安装汉化文件";
inline constexpr char kIntegrityBox[] = "选择框EX_检查文件完整性";
inline constexpr char kPathCaption[] = "标签EX6";
inline constexpr char kPathField[] = "编辑框EX_路径";
inline constexpr char kStartButton[] = "标签EX7";
inline constexpr char kExitButton[] = "标签EX8";
inline constexpr char kFinishTitle[] = "标签EX_标题";
inline constexpr char kFinishText[] = "标签EX_完成介绍语";
inline constexpr char kFinishButton[] = "标签EX_完成安装";
inline constexpr char kHomeTitle[] = "标签EX_标题2";
inline constexpr char kAuthorLabel[] = "标签EX_作者";
inline constexpr char kGroupLabel[] = "标签EX3";
inline constexpr char kStartupTimer[] = "时钟1";

// Kind-specific properties the window writes.
inline constexpr char kLeftProperty[] = "left";
inline constexpr char kTransparencyProperty[] = "transparency";
inline constexpr char kCheckedProperty[] = "checked";

// The close box's message, as another program sends it to the window.
inline constexpr uint32_t kCloseMessage = 0x0010;

inline constexpr int kWindowWidth = 450;
inline constexpr int kWindowHeight = 608;
inline constexpr char kLocalizationPackName[] = "VNR_localization.bin";
inline constexpr char kCloseQuestion[] =
    "您确定要退出吗？\r\n\r\n安装还没有完成，如果您现在关闭安装程序，本软件将不"
    "会被"
    "安装到您的计算机中。\r\n\r\n您也可以稍后运行安装程序来完成安装。\r\n\r\n"
    "要继续安装，请单击“否”按钮。\r\n要退出安装，请单击“是”按钮。";
inline constexpr char kCloseTitle[] = "询问";
inline constexpr char kInitializeFailedText[] = "程序无法执行下一步";

// The pack list's rows as LoadPackList adds them: the deciphered text split
// at "\r\n", the header row skipped, each further row split at "|" into the
// pack file name (first field) and its description (second, empty when
// there is none); empty rows skipped.
struct PackRow {
  std::string file;
  std::string description;
};
std::vector<PackRow> ParsePackList(std::string_view text);

class InstallerWindow {
 public:
  // The window on `thread` (which the caller shows), with its components in
  // their design state. One per process.
  explicit InstallerWindow(kit::WindowThread* thread);
  ~InstallerWindow();
  InstallerWindow(const InstallerWindow&) = delete;
  InstallerWindow& operator=(const InstallerWindow&) = delete;

  // The window of the process, null when none.
  static InstallerWindow* Current();

  // The created handler: the engine's start, then the window's set-up, which
  // ends with the start-up timer at 100 ms. The uninstall answer, a failed
  // start and the refusals of the engine end the program (code 0).
  void OnCreated();

  // A kit event of a component: 0 (list clicks with row and column, the
  // music button), 4 (clicks of the labels), 5 (the path field).
  void OnEvent(const std::string& component, int event, intptr_t a = 0,
               intptr_t b = 0);

  // The close box: asks the question; on "是" the window effect plays and the
  // window ends. Answers whether it ended.
  bool OnCloseQuery();

  // Runs the window's loop until the window ends, delivering `events` at
  // their clock times.
  void Run(std::vector<kit::ScriptedEvent> events);

  // Whether the window has ended (the loop stops once the handler that
  // ended it returns).
  bool ended() const { return ended_; }
  kit::KitWindow& kit() { return kit_; }
  kit::WindowThread& thread() { return *thread_; }

  // The flow's steps, for the tween callbacks.
  void MoveHomeLabels(double x);
  void StepGroup(const std::vector<const char*>& group, double x,
                 double transparency);
  void ShowHomeLabels();
  void HideHomeLabels();
  void RestoreBackground();
  void ShowSelectionPage();
  void SlideInSelectionPage();
  void StepSelectionPageIn(double x, double s);
  void ShowInstallPage();
  void RunInstallProcedure();
  void ShowFinishPage();
  void OnStartupTimer();

 private:
  void CreateComponents();
  void LoadPackList();
  void EndWindow();
  // After a refused folder: the selection page slides back in, for the
  // player to choose another folder and start again.
  void ReturnToSelectionPage(bool carousel);
  void Snapshot();
  std::string LocalizationPackPath() const;

  kit::WindowThread* thread_;
  kit::KitWindow kit_;
  bool ended_ = false;
  bool installing_ = false;
  RecordList records_;
  intptr_t value4_ = 0, kind_ = 0, selected_ = 0;
  HeightPair heights_{};
};

// The program: globals, the cleanup at exit, the template tool, the window
// and its loop. Answers the exit code.
int InstallerMain();

// The template tool: "<installer folder>/Extrafold/Template" started with
// argv[0] "jtfgivtriqjo" in its own folder; nothing when it is missing.
void StartTemplateTool();

}  // namespace setup

#endif  // VELK_INSTALLER_INSTALLER_WINDOW_H_
