/*
 * Builds two modal dialogs from kit window components: a message box and a folder chooser. Each
 * public function first leaves with an empty result when there is no desktop, then lays out its
 * window, sets the starting focus, installs sinks and blocks in RunModal. The sinks capture the
 * function's locals by reference and report by changing them; the condition given to RunModal
 * reads those same locals to learn that the user is finished. In the chooser, the lambdas share
 * the current folder, its listed names and the typed path, and a successful move to another folder
 * goes through `show` to bring all three back in step.
 */
#include "installer/kit/dialogs.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "installer/kit/desktop.h"
#include "installer/kit/journal.h"
#include "installer/kit/kit_window.h"
#include "installer/kit/message_box.h"
#include "installer/kit/text.h"
#include "platform/environment.h"

namespace setup::kit {
namespace {

constexpr char kPanel[] = "面板";
constexpr int kButtonWidth = 88, kButtonHeight = 32, kMargin = 16;

struct Button {
  std::string name;
  std::string text;
  int answer;
};

// A button is a framed label. Its click comes back under `button.name`, so names have to differ
// within one window.
void AddButton(KitWindow* window, const Button& button, const Rect& place) {
  window->tree().Create(button.name, "label", kPanel, place);
  window->Set(button.name, "text", button.text);
  window->SetNumber(button.name, "frame", 1);
}

// Gives [x, y, width, height]; the dialog tests click at x + width / 2, y + height / 2 of it. A
// component without a box yields a default Rect.
nlohmann::json BoxJson(const KitWindow& window, const std::string& name) {
  Rect box = window.ComponentBox(name).value_or(Rect{});
  return {box.x, box.y, box.width, box.height};
}

std::string IconText(uint32_t style) {
  switch (style & 0xF0) {
    case kBoxIconError:
      return "\u2716";
    case kBoxIconQuestion:
      return "?";
    case kBoxIconInformation:
      return "i";
  }
  return "";
}

}  // namespace

std::optional<int> DesktopMessageBox(const std::string& text,
                                     const std::string& title, uint32_t style) {
  if (!DesktopAvailable()) return std::nullopt;
  std::vector<Button> buttons;
  // Stays empty for a Yes/No box: closing that box then sets no answer, and the condition given to
  // RunModal stays false.
  std::optional<int> on_close;
  switch (style & 0xF) {
    case kBoxOkCancel:
      buttons = {{"确定按钮", "确定", kAnswerOk},
                 {"取消按钮", "取消", kAnswerCancel}};
      on_close = kAnswerCancel;
      break;
    case kBoxYesNo:
      buttons = {{"是按钮", "是", kAnswerYes}, {"否按钮", "否", kAnswerNo}};
      break;
    // A button set other than the two above is shown as a plain OK box.
    default:
      buttons = {{"确定按钮", "确定", kAnswerOk}};
      on_close = kAnswerOk;
  }
  std::string icon = IconText(style);
  constexpr int kWidth = 440;
  // The icon is 36 wide from x = 16 and ends at 52, so text at 64 keeps a gap of 12. Text width is
  // 440 - 64 - 16 = 360 with an icon and 440 - 16 - 16 = 408 without.
  int text_left = icon.empty() ? kMargin : 64;
  int text_width = kWidth - text_left - kMargin;
  TextStyle measure;
  measure.pixel_size = 15;
  measure.wrap = true;
  // At least one line, at most what a screen holds.
  int text_height =
      std::clamp(TextHeight(text, measure, text_width) + 4, 40, 560);
  // Margins and button row add 80 to the text, so the clamp above bounds the window to heights
  // from 120 to 640.
  int height = kMargin + text_height + kMargin + kButtonHeight + kMargin;
  KitWindow window(title.empty() ? " " : title, {200, 160, kWidth, height},
                   DialogOf{DesktopOwnerWindow()});
  if (!window.on_desktop()) return std::nullopt;
  window.tree().Create(kPanel, "panel", "", {0, 0, kWidth, height});
  if (!icon.empty()) {
    window.tree().Create("图标", "picture button", kPanel,
                         {kMargin, kMargin, 36, 36});
    window.SetNumber("图标", "checked", 1);
    window.Set("图标", "glyph", icon);
  }
  // A label this tall wraps its text from the top.
  window.tree().Create(
      "文本", "label", kPanel,
      {text_left, kMargin, text_width, std::max(text_height, 80)});
  window.Set("文本", "text", text);
  // Right-aligns the row; the final + 10 takes back the gap counted after the last button. Two
  // buttons start at 440 - 16 - 196 + 10 = 238 and 336, and the second ends at 424, one margin
  // from the edge.
  int x = kWidth - kMargin -
          static_cast<int>(buttons.size()) * (kButtonWidth + 10) + 10;
  for (const Button& button : buttons) {
    AddButton(
        &window, button,
        {x, height - kMargin - kButtonHeight, kButtonWidth, kButtonHeight});
    x += kButtonWidth + 10;
  }
  // The size test keeps the index in range when a one-button box asks for its second button as
  // default.
  size_t first = (style & kBoxDefaultSecond) != 0 && buttons.size() > 1 ? 1 : 0;
  window.SetFocus(buttons[first].name);
  std::optional<int> answer;
  // Event 4 is a label's click. The press reported before it, event 5, is ignored.
  window.SetEventSink(
      [&](const std::string& component, int event, intptr_t, intptr_t) {
        for (const Button& button : buttons) {
          if (event == 4 && component == button.name) answer = button.answer;
        }
      });
  window.SetCloseSink([&] {
    if (on_close) answer = on_close;
  });
  nlohmann::json shown = nlohmann::json::array();
  for (const Button& button : buttons)
    shown.push_back({{"text", button.text},
                     {"answer", button.answer},
                     {"box", BoxJson(window, button.name)}});
  // Has to come before RunModal, which blocks: the tests wait for this entry to learn the window
  // id and where to click.
  Journal::Get().Record("DialogShown", {{"dialog", "message box"},
                                        {"id", window.desktop_id()},
                                        {"buttons", shown}});
  window.RunModal([&] { return answer.has_value(); });
  return answer;
}

namespace {

// The subfolders of `folder` by name, hidden ones left out; none when it
// cannot be read.
std::vector<std::string> Subfolders(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code forms keep an unreadable folder from throwing. An error while advancing ends
  // the loop, and the names read so far are kept.
  for (std::filesystem::directory_iterator it(folder, error), end;
       !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    std::error_code kind;
    // Follows symbolic links, so a link to a folder is listed too. An entry whose kind cannot be
    // read is left out.
    if (!name.empty() && name[0] != '.' && it->is_directory(kind))
      names.push_back(std::move(name));
  }
  // Directory iteration has no defined order; sorting gives the rows a stable one.
  std::sort(names.begin(), names.end());
  return names;
}

// `initial`'s nearest existing folder, else the home folder, else "/".
std::filesystem::path StartFolder(const std::string& initial) {
  std::error_code error;
  // Made absolute so that climbing by parent_path ends at the root. With only "/tmp/r" existing,
  // "/tmp/r/missing/x" tries two absent folders and then returns "/tmp/r".
  std::filesystem::path at = std::filesystem::absolute(initial, error);
  while (!initial.empty() && !error && !at.empty()) {
    // Kept apart from `error`, which the loop condition tests: a failed probe must lead on to the
    // parent, not end the climb.
    std::error_code missing;
    if (std::filesystem::is_directory(at, missing)) return at;
    // The root is its own parent, so without this check the loop could not end there.
    if (at == at.parent_path()) break;
    at = at.parent_path();
  }
  std::string home = velk::platform::EnvironmentOr("HOME", "/");
  return std::filesystem::is_directory(home, error) ? home : "/";
}

}  // namespace

namespace {

// Two presses on one row within this long are a double click.
constexpr auto kDoubleClick = std::chrono::milliseconds(500);
// The new dialog style: a path that can be typed and a new-folder button.
constexpr uint32_t kNewDialogStyle = 0x40;
constexpr char kNewFolderName[] = "新建文件夹";

// `text` less its last character (UTF-8).
void DropLastCharacter(std::string* text) {
  // UTF-8 continuation bytes have the form 10xxxxxx. They are popped until the lead byte or a
  // plain ASCII byte has gone too, so a three-byte character takes three rounds and is not left
  // cut in half.
  while (!text->empty()) {
    const unsigned char last = static_cast<unsigned char>(text->back());
    text->pop_back();
    if ((last & 0xC0) != 0x80) break;
  }
}

// A name for a new folder in `folder` that nothing there has yet.
std::filesystem::path FreshFolder(const std::filesystem::path& folder) {
  // Tries the plain name first, then " (2)", " (3)" and so on, with " (9999)" as the last
  // candidate.
  std::error_code error;
  std::filesystem::path candidate = folder / kNewFolderName;
  for (int n = 2; std::filesystem::exists(candidate, error) && n < 10000; ++n)
    candidate =
        folder / (std::string(kNewFolderName) + " (" + std::to_string(n) + ")");
  return candidate;
}

}  // namespace

std::optional<std::optional<std::string>> DesktopFolderChooser(
    const std::string& title, const std::string& initial, uint32_t flags) {
  if (!DesktopAvailable()) return std::nullopt;
  constexpr int kWidth = 460, kHeight = 448;
  const std::string shown_title = title.empty() ? "选择文件夹" : title;
  KitWindow window(shown_title, {180, 120, kWidth, kHeight},
                   DialogOf{DesktopOwnerWindow()});
  if (!window.on_desktop()) return std::nullopt;
  const bool editable = (flags & kNewDialogStyle) != 0;
  constexpr char kTitle[] = "标题", kPath[] = "路径", kList[] = "文件夹列表";
  // The event sink tells these buttons apart by name, so `answer` is 0 and is not read.
  const Button kUp = {"上一级按钮", "上一级", 0}, kOk = {"确定按钮", "确定", 0},
               kCancel = {"取消按钮", "取消", 0},
               kMake = {"新建文件夹按钮", kNewFolderName, 0};
  window.tree().Create(kPanel, "panel", "", {0, 0, kWidth, kHeight});
  window.tree().Create(kTitle, "label", kPanel, {kMargin, 10, kWidth - 32, 30});
  window.Set(kTitle, "text", shown_title);
  window.tree().Create(kPath, "label", kPanel, {kMargin, 44, kWidth - 32, 26});
  // A path that can be typed shows as a text field.
  if (editable) window.SetNumber(kPath, "frame", 2);
  window.tree().Create(kList, "super list box", kPanel,
                       {kMargin, 76, kWidth - 32, 312});
  window.AddColumn(kList, kWidth - 32, "文件夹");
  int bottom = kHeight - kMargin - kButtonHeight;
  AddButton(&window, kUp, {kMargin, bottom, kButtonWidth, kButtonHeight});
  if (editable)
    AddButton(&window, kMake,
              {kMargin + kButtonWidth + 10, bottom, kButtonWidth + 16,
               kButtonHeight});
  AddButton(&window, kOk,
            {kWidth - kMargin - 2 * kButtonWidth - 10, bottom, kButtonWidth,
             kButtonHeight});
  AddButton(
      &window, kCancel,
      {kWidth - kMargin - kButtonWidth, bottom, kButtonWidth, kButtonHeight});
  // The folder shown. Row n of the list is names[n - 1], and `typed` equals folder.string() until
  // the user edits it, so code that changes `folder` must call `show` afterwards.
  std::filesystem::path folder = StartFolder(initial);
  std::vector<std::string> names;
  std::string typed;  // the path field's text
  auto show = [&] {
    names = Subfolders(folder);
    typed = folder.string();
    window.Set(kPath, "text", typed);
    // Puts the real title back, clearing an earlier complaint.
    window.Set(kTitle, "text", shown_title);
    window.ClearRows(kList);
    window.SetNumber(kList, "scroll", 0);
    // Row 0 means no folder is chosen, so return in a fresh list confirms the folder instead of
    // entering a row.
    window.SetFocusRow(0);
    for (const std::string& name : names)
      window.SetCell(kList, window.AddRow(kList), 1, name);
  };
  // Says in the title line why the typed path was not taken.
  auto complain = [&](const std::string& why) {
    window.Set(kTitle, "text", why);
  };
  // The folder `text` names, below the folder shown when it is relative.
  auto named = [&](const std::string& text) {
    // Dots are resolved by text alone: with "/a/b" shown, "../c" becomes "/a/c". An absolute path
    // replaces the folder shown.
    std::filesystem::path path(text);
    if (path.is_relative()) path = folder / path;
    return path.lexically_normal();
  };
  // Goes to the folder the path field names; false when there is none.
  auto go_typed = [&] {
    std::filesystem::path path = named(typed);
    std::error_code error;
    // Empty text is refused explicitly, since `named` would turn it into the folder already shown.
    if (typed.empty() || !std::filesystem::is_directory(path, error)) {
      complain("没有这个文件夹：" + typed);
      return false;
    }
    std::string text = path.string();
    // Normalizing keeps a trailing slash, and the parent_path of "/a/b/" is "/a/b", so going up
    // would seem to do nothing. The size test spares the root "/".
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    folder = text;
    show();
    return true;
  };
  // The folder the path field names when it is not there yet, else a new
  // one in the folder shown; then goes into it.
  auto make_folder = [&] {
    std::filesystem::path path = named(typed);
    std::error_code error;
    // Untouched text names the folder shown, which exists, so the button then makes a fresh
    // subfolder there. Typing an absent ".../gamma" makes gamma; a second press makes a new folder
    // inside it.
    if (std::filesystem::exists(path, error)) path = FreshFolder(folder);
    // Creates missing parents as well. It returns false without an error when nothing had to be
    // created, hence both tests. `folder` changes only after success, so a failure leaves the
    // typed text to be corrected.
    if (!std::filesystem::create_directories(path, error) || error) {
      complain("无法新建文件夹：" + error.message());
      return;
    }
    folder = path;
    show();
  };
  show();
  window.SetFocus(kList);
  bool done = false;
  std::optional<std::string> answer;
  // When the typed path is not a folder, the dialog stays open with the complaint in its title.
  // Otherwise go_typed has already updated `folder`, and that is what is answered.
  auto confirm = [&] {
    // A path typed and not yet gone to is gone to first.
    if (typed != folder.string() && !go_typed()) return;
    answer = folder.string();
    done = true;
  };
  auto enter = [&](int row) {
    if (row < 1 || row > static_cast<int>(names.size())) return;
    folder /= names[static_cast<size_t>(row - 1)];
    show();
  };
  // 0 stands for no first press; it cannot match a click, because only rows from 1 up are
  // considered.
  int last_row = 0;
  std::chrono::steady_clock::time_point last_press;
  window.SetEventSink(
      [&](const std::string& component, int event, intptr_t a, intptr_t) {
        if (component == kList && event == 0 && a >= 1 &&
            a <= static_cast<intptr_t>(names.size())) {
          // One click chooses the row; a second on it soon after enters.
          auto now = std::chrono::steady_clock::now();
          if (a == last_row && now - last_press <= kDoubleClick) {
            // Forgets the press so that a third quick click counts as a first one in the new list.
            // Clicks at 0, 200 and 400 ms on one row enter one folder, not two.
            last_row = 0;
            enter(static_cast<int>(a));
          } else {
            last_row = static_cast<int>(a);
            last_press = now;
          }
        } else if (event == 4 && component == kUp.name) {
          // At the root the parent is the root itself, so this just lists it again.
          folder = folder.parent_path();
          show();
        } else if (event == 4 && component == kMake.name) {
          make_folder();
        } else if (event == 4 && component == kOk.name) {
          confirm();
        } else if (event == 4 && component == kCancel.name) {
          done = true;
        }
      });
  // Returning true marks the key as used up here; false leaves it to the window's own handling,
  // such as up and down moving in the list.
  window.SetKeySink([&](uint32_t keysym, bool) {
    const bool enter_key = keysym == kKeyReturn || keysym == kKeyKpEnter;
    if (window.focus() == kPath && editable) {
      if (enter_key) {
        go_typed();
      } else if (keysym == kKeyBackSpace) {
        DropLastCharacter(&typed);
      } else if (std::string text = KeysymText(keysym); !text.empty()) {
        typed += text;
      } else {
        return false;
      }
      // Runs after return as well: `typed` is then the new folder's path, or the unchanged text if
      // go_typed refused it.
      window.Set(kPath, "text", typed);
      return true;
    }
    if (window.focus() == kList || window.focus().empty()) {
      // As in a file dialog: return goes into the chosen folder, or takes
      // the folder shown when none is chosen; backspace goes up.
      if (enter_key) {
        int row = window.focus_row();
        if (row >= 1 && row <= static_cast<int>(names.size())) {
          enter(row);
        } else {
          confirm();
        }
        return true;
      }
      if (keysym == kKeyBackSpace) {
        folder = folder.parent_path();
        show();
        return true;
      }
      // Space would press the row as a click does.
      if (keysym == kKeySpace) return true;
    }
    return false;
  });
  // Leaves `answer` empty, the same result as the cancel button.
  window.SetCloseSink([&] { done = true; });
  // Built after the first `show`, so "folder" is the starting folder actually found, which may
  // differ from `initial`.
  nlohmann::json shown = {{"dialog", "folder chooser"},
                          {"id", window.desktop_id()},
                          {"folder", folder.string()},
                          {"path", BoxJson(window, kPath)},
                          {"list", BoxJson(window, kList)},
                          {"up", BoxJson(window, kUp.name)},
                          {"ok", BoxJson(window, kOk.name)},
                          {"cancel", BoxJson(window, kCancel.name)}};
  if (editable) shown["new_folder"] = BoxJson(window, kMake.name);
  Journal::Get().Record("DialogShown", shown);
  window.RunModal([&] { return done; });
  // The outer optional is set here even if `answer` is empty, which is how a caller tells a cancel
  // from the returns above for a missing desktop.
  return answer;
}

}  // namespace setup::kit
