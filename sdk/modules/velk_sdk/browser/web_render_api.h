// The binary interface of the outside web-render module (the library named
// "velk_web_render", libvelk_web_render.so here) that renders pages
// off-screen: its one export, its web system, its renders and the callbacks a
// render makes. The SDK and the sandbox stand-in both build on this header;
// the order of the virtual operations is the interface, do not reorder.
//
// What the SDK relies on of the engine:
// - A render calls its sink from threads of its own choosing, only between
//   SetEventSink and the return of its destruction: once `delete render` has
//   returned, no callback of that render runs or starts.
// - The pixels a paint callback points at stay valid until that render's
//   next paint or its destruction, whichever comes first.
// - Texts are UTF-16 and NUL-terminated, valid for the callback only.
// - The web system is never released; renders are destroyed with `delete`.
#ifndef VELK_SDK_MODULES_VELK_SDK_BROWSER_WEB_RENDER_API_H_
#define VELK_SDK_MODULES_VELK_SDK_BROWSER_WEB_RENDER_API_H_

#include <cstdint>

namespace velk {

// A rectangle in pixels, right and bottom exclusive.
struct FlarexRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// A bitmap as the engine describes a full paint; the SDK reads the width,
// the height and the pixel pointer (rows of 4-byte BGRA pixels).
struct FlarexBitmap {
  int32_t type = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t width_bytes = 0;
  uint16_t planes = 1;
  uint16_t bits_pixel = 32;
  void* bits = nullptr;
};

// Style words of CreateRender.
inline constexpr uint32_t kFlarexStylePlain = 0;
inline constexpr uint32_t kFlarexStyleScrollBars = 2;

// The callbacks of one render. `web_id` is the id the render was created
// with.
class IFlarexWebBrowserEvent {
 public:
  virtual ~IFlarexWebBrowserEvent() = default;
  virtual void OnJsCallBack(uint32_t web_id, const char16_t* function_name,
                            const char16_t* param) = 0;
  virtual void OnBitmapUpdate(uint32_t web_id, const FlarexBitmap* bitmap,
                              int32_t paint_x, int32_t paint_y) = 0;
  virtual void OnBitmapUpdatePart(uint32_t web_id, const void* pixels,
                                  const FlarexRect* full,
                                  const FlarexRect* updated) = 0;
  virtual void OnBeforeNavigate(uint32_t web_id, const char16_t* url) = 0;
  virtual void OnNavigateComplete(uint32_t web_id, const char16_t* url) = 0;
  virtual void OnNavigateError(uint32_t web_id, const char16_t* frame,
                               const char16_t* reason, const char16_t* url,
                               int32_t status_code) = 0;
  virtual void OnTitleChange(uint32_t web_id, const char16_t* title) = 0;
  virtual void OnCommandStateChange(uint32_t web_id, int32_t can_go_back,
                                    int32_t can_go_forward) = 0;
  virtual void OnDocumentComplete(uint32_t web_id, const char16_t* url) = 0;
  virtual void OnCrashed(uint32_t web_id, int32_t reason) = 0;
};

// One page rendered off-screen. Its calls come from one thread at a time.
// Closing takes, in this order, CloseBegin, RemoveAllJavascriptListeners,
// CloseContent, CloseFinish and then `delete`.
class IFlarexWebRender {
 public:
  virtual ~IFlarexWebRender() = default;
  // Last closing step: the render lets its page go.
  virtual void CloseFinish() = 0;
  // Null detaches the sink.
  virtual void SetEventSink(IFlarexWebBrowserEvent* sink) = 0;
  // First closing step: the render stops painting and loading.
  virtual void CloseBegin() = 0;
  virtual bool ExecuteJavascript(const char16_t* function_name,
                                 const char16_t* value) = 0;
  virtual bool Navigate(const char16_t* url) = 0;
  // Third closing step: the render drops its page content.
  virtual void CloseContent() = 0;
  virtual void StopLoading() = 0;
  virtual void Reload() = 0;
  virtual void SetContentRect(const FlarexRect* rect) = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual int32_t HandleWindowMessage(uint32_t message, uint32_t wparam,
                                      uint32_t lparam, uint32_t reserved) = 0;
  virtual void SetActive(bool active) = 0;
  virtual bool AddJavascriptListener(const char16_t* event_name) = 0;
  virtual bool RemoveAllJavascriptListeners() = 0;
  virtual void SetZoom(double zoom_level) = 0;
};

// The module's entry, from its export.
class IFlarexWebSystem {
 public:
  // `module_folder` is the folder the module was found in; the answer is
  // not used.
  virtual int32_t Initialize(const char16_t* module_folder) = 0;
  // A render of `url` on `content` (taken by value) with `style` (a
  // kFlarexStyle word); `reserved` is 0. Null when the engine cannot.
  virtual IFlarexWebRender* CreateRender(uint32_t web_id, const char16_t* url,
                                         FlarexRect content, uint32_t style,
                                         uint32_t reserved) = 0;

 protected:
  ~IFlarexWebSystem() = default;
};

// The module's export: its web system, null when it cannot run.
inline constexpr char kGetWebRenderInterfaceExport[] = "GetWebRenderInterface";
using GetWebRenderInterfaceFn = IFlarexWebSystem* (*)();

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_BROWSER_WEB_RENDER_API_H_
