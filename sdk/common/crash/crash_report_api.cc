#include "sdk/common/crash/crash_report_api.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "sdk/common/crash/crash_handler.h"
#include "sdk/common/crash/crash_log.h"
#include "sdk/common/crash/qos_t.h"
#include "sdk/common/string_util.h"

namespace velk::crash {
namespace {

// The component's reporter behind the port.
class QosTPort : public CrashQosPort {
 public:
  void SetBodyQosId(int32_t id) override { Q().SetBodyQosId(id); }
  void SetVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d) override {
    Q().SetVersion(a, b, c, d);
  }
  void SetCommonId1(uint64_t value) override { Q().SetCommonId1(value); }
  void SetCommonId2(uint64_t value) override { Q().SetCommonId2(value); }
  void SetKeyText(const std::string& text) override { Q().SetKeyText(text); }
  void SetCommonText1(const std::string& text) override {
    Q().SetCommonText1(text);
  }
  void SetCommonText4(const std::string& text) override {
    Q().SetCommonText4(text);
  }
  void SetKeyValue1(int32_t value) override { Q().SetKeyValue1(value); }
  void SetKeyValue2(int32_t value) override { Q().SetKeyValue2(value); }
  void set_client_mode(int32_t mode) override {
    mode_ = mode;
    Q().set_client_mode(mode);
  }
  int32_t client_mode() override { return mode_; }
  bool Report(const qos::QosRecord& record) override {
    return Q().Report(record);
  }
  bool PackUdp(const qos::QosRecord& record, CrashQosPacket* out) override {
    int length =
        Q().PackUdp(record, out->bytes, sizeof(out->bytes), &out->socket);
    if (length < 0) return false;
    out->length = static_cast<uint32_t>(length);
    return true;
  }
  bool WaitForStop() override { return Q().WaitForStop(); }
  void HoldOfflineSaves(bool hold) override { Q().HoldOfflineSaves(hold); }
  void ReleaseOfflineSavesForLater() override {
    Q().ReleaseOfflineSavesForLater();
  }
  void WritePendingOfflineSaves() override { Q().WritePendingOfflineSaves(); }
  void PrepareOfflineSaves() override { Q().PrepareOfflineSaves(); }

 private:
  static qos_t& Q() { return qos_t::GetInstance(); }
  std::atomic<int32_t> mode_{1};
};

// Never destroyed, like qos_t itself: the crash threads report through it
// while a process that skipped crUninstall runs its exit handlers.
QosTPort* const g_qos_t_port = new QosTPort();
// Must stay below g_qos_t_port: these globals are initialised in order of definition, so above it
// this would start out null.
std::atomic<CrashQosPort*> g_qos_port{g_qos_t_port};
// The handler crInstall made; CurrentCrashHandler points at it once
// installed. Only the game's thread touches it.
CCrashHandler* g_handler = nullptr;

constexpr char kNotInstalledProcess[] =
    "Crash handler wasn't previously installed for this process.";
constexpr char kNotInstalledCurrent[] =
    "Crash handler wasn't previously installed for current process.";

// A process that ends without crUninstall would leave the handler's named
// objects (a 10 MiB area among them) behind, and its threads would go on
// using what the exit handlers free (a crash report at every such exit).
void RemoveNamedObjectsAtExit() {
  if (g_handler != nullptr && g_handler->installed()) {
    // The threads stop first, so none of them is still running when the names are unlinked.
    g_handler->StopBackgroundThreads();
    g_handler->UnlinkNamedObjects();
  }
}

// Gives null both when there is no handler and when one exists but is not installed, so callers
// need a single test.
CCrashHandler* Installed() {
  return g_handler != nullptr && g_handler->installed() ? g_handler : nullptr;
}

}  // namespace

// Null brings back the default port. The swap is atomic but takes no ownership, so a replaced port
// has to outlive any caller that already fetched it.
void SetCrashQosPort(CrashQosPort* port) {
  g_qos_port.store(port != nullptr ? port : g_qos_t_port);
}
CrashQosPort* GetCrashQosPort() { return g_qos_port.load(); }

int crInstall(const CrashInstallInfo* info) {
  CrashLogWrite(kCrashLogDebug, "Install Start");
  if (info == nullptr || info->size != sizeof(CrashInstallInfo)) {
    CrashLogWrite(kCrashLogError,
                  "pInfo is NULL or pInfo->cb member is not valid.");
    return 1;
  }
  if (Installed() != nullptr) {
    CrashLogWrite(kCrashLogError,
                  "Can't install crash handler to the same process twice.");
    return 2;
  }
  if (g_handler == nullptr) {
    g_handler = InstallAhead().TakeHandlerIfMade().release();
  }
  if (g_handler == nullptr) {
    g_handler = new (std::nothrow) CCrashHandler();
    if (g_handler == nullptr) {
      CrashLogWrite(kCrashLogError,
                    "Error allocating memory for crash handler.");
      return 3;
    }
  }
  bool failed = true;
  try {
    failed = g_handler->Init(*info);
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) {
    delete g_handler;
    g_handler = nullptr;
    SetCurrentCrashHandler(nullptr);
    return 4;
  }
  static const bool cleanup_registered =
      std::atexit(&RemoveNamedObjectsAtExit) == 0;
  (void)cleanup_registered;
  CrashLogWrite(kCrashLogError, "Install Success");
  return 0;
}

int crUninstall() {
  CrashLogWrite(kCrashLogDebug, "Uninstall Start.");
  CCrashHandler* handler = Installed();
  if (handler == nullptr) {
    CrashLogWrite(kCrashLogError, kNotInstalledProcess);
    return 1;
  }
  // This comes before the teardown, while the handler is still installed. If either of the next
  // two steps fails, g_handler is kept, so the caller can try again and the exit function still
  // finds the handler if it counts as installed.
  handler->SendOfflineDump();
  if (handler->UnSetThreadExceptionHandlers() != 0) return 2;
  if (handler->Destroy() != 0) return 3;
  delete handler;
  g_handler = nullptr;
  CrashLogWrite(kCrashLogError, "Uninstall Success.");
  return 0;
}

int crSetOfflineMode(bool offline) {
  CrashLogWrite(kCrashLogDebug, "crSetOfflineMode, set offline [%s]",
                offline ? "true" : "false");
  CCrashHandler* handler = Installed();
  if (handler == nullptr) {
    CrashLogWrite(kCrashLogError, kNotInstalledProcess);
    return 1;
  }
  handler->SetOfflineMode(offline);
  return 0;
}

int crSetCrashCallback(CrashCallback callback, void* user_param) {
  CrashLogWrite(kCrashLogDebug, "Set Crash Callback");
  CCrashHandler* handler = Installed();
  if (handler == nullptr) {
    CrashLogWrite(kCrashLogError, kNotInstalledCurrent);
    return 1;
  }
  handler->SetCrashCallback(callback, user_param);
  CrashLogWrite(kCrashLogDebug, "Set Crash Callback Success.");
  return 0;
}

void* crCrashCallbackParamForTesting() {
  CCrashHandler* handler = Installed();
  return handler != nullptr ? handler->crash_callback_param() : nullptr;
}

int crAddFile(const char16_t* path) {
  CrashLogWrite(kCrashLogDebug, "AddFile called.");
  CCrashHandler* handler = Installed();
  if (handler == nullptr) {
    CrashLogWrite(kCrashLogError, kNotInstalledCurrent);
    return 1;
  }
  try {
    // A refusal by the handler and an exception both become 2, which keeps 1 for the case of no
    // installed handler.
    return handler->AddFile(path, nullptr, u"extra file") == 0 ? 0 : 2;
  } catch (const std::exception&) {
    return 2;
  }
}

CrashDataItem* crAddData(const char* name, uint32_t size) {
  CrashLogWrite(kCrashLogDebug, "New Data");
  if (name == nullptr) {
    CrashLogWrite(kCrashLogError, "Input parameter invalid");
    return nullptr;
  }
  CCrashHandler* handler = Installed();
  if (handler == nullptr) {
    CrashLogWrite(kCrashLogError, kNotInstalledCurrent);
    return nullptr;
  }
  CrashDataItem* item = nullptr;
  try {
    // The name's conversion sits inside the try as well, so an exception from it or from NewData
    // ends as null. The "Invalid property name" line below is therefore also logged when, say,
    // memory ran out.
    item = handler->NewData(Utf8ToWide(name), size);
  } catch (const std::exception&) {
    item = nullptr;
  }
  if (item == nullptr) {
    CrashLogWrite(kCrashLogError, "Invalid property name specified.");
    return nullptr;
  }
  CrashLogWrite(kCrashLogDebug, "New Data Success.");
  return item;
}

}  // namespace velk::crash
