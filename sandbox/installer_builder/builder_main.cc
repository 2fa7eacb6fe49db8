// velk_sandbox_installer_builder: the installer builder as setup's preview
// meets it. Lays out a builder's folder, starts setup in preview mode, lets
// it read this process's memory, leaves a request for a data block there and
// sends the channel's registered message to setup's window; prints the
// acknowledgement byte setup wrote back as one JSON line per message, then
// ends setup.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/registered_message.h"
#include "platform/remote_memory.h"
#include "sandbox/installer_builder/crateworks.h"
#include "sandbox/options/option_table.h"

namespace {

// The defaults and ranges in this text repeat the initial values and the Number limits in main;
// change both together.
constexpr char kUsage[] =
    "Usage: velk_sandbox_installer_builder --root DIR --template FILE\n"
    "                                      [--setup PATH] [--token TEXT]\n"
    "                                      [--data TEXT] [--messages N]\n"
    "                                      [--wait_ms N] [--beside NAME]...\n"
    "\n"
    "Lays out a builder's folder under DIR (which must exist), starts setup\n"
    "in preview mode on the template FILE and sends its preview channel N\n"
    "requests for the data block TEXT, each through the window's pipe; prints\n"
    "{\"message\": ID, \"ack\": BYTE, \"setup_pid\": PID} per request (ack 0:\n"
    "none within the wait), then presses setup's close box and prints\n"
    "{\"setup_exit\": CODE} (null: setup was still running after the wait and\n"
    "was ended).\n"
    "  --root DIR      the builder's folder (required)\n"
    "  --template FILE the template file's bytes (required)\n"
    "  --setup PATH    the setup program (setup beside this program)\n"
    "  --token TEXT    the preview token, 11 bytes or more (tokentoken1)\n"
    "  --data TEXT     the data block: a command digit, then the payload (1)\n"
    "  --messages N    1 to 100 requests (1)\n"
    "  --wait_ms N     how long to wait for setup's window and each\n"
    "                  acknowledgement, 1 to 600000 (30000)\n"
    "  --beside NAME   a library copied from setup's folder beside the\n"
    "                  installer; may be repeated (libVardata.so and\n"
    "                  libSetup_Call_VNR.so)\n"
    "Options take --name=value and --name value alike.\n";

// close_main.cc defines the same value for the same purpose, so the two have to stay equal.
constexpr uint32_t kCloseMessage = 0x0010;

// Only prints and hands back status 2; the caller has to return it. Status 1 is kept for requests
// that got no acknowledgement.
int Refuse(const std::string& error) {
  std::fprintf(stderr, "velk_sandbox_installer_builder: %s\n", error.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, template_file, token = "tokentoken1", data = "1";
  std::string setup = velk::platform::ExecutableDir() + "/setup";
  uint64_t messages = 1, wait_ms = 30000;
  std::vector<std::string> beside;
  using velk::sandbox::CommandLine;
  // The rows write straight into the locals above, so those must be declared first and outlive the
  // parsing.
  const velk::sandbox::OptionRow rows[] = {
      {"--root", velk::sandbox::TextInto(&root)},
      {"--template", velk::sandbox::TextInto(&template_file)},
      {"--setup", velk::sandbox::TextInto(&setup)},
      {"--token", velk::sandbox::TextInto(&token)},
      {"--data", velk::sandbox::TextInto(&data)},
      {"--messages",
       [&](CommandLine& line, std::string*) {
         return line.Number(1, 100, &messages);
       }},
      {"--wait_ms",
       [&](CommandLine& line, std::string*) {
         return line.Number(1, 600000, &wait_ms);
       }},
      {"--beside",
       [&](CommandLine& line, std::string*) {
         std::string name;
         if (!line.Text(&name)) return false;
         // Appends, so repeating the option collects several names.
         beside.push_back(name);
         return true;
       }},
  };
  std::string refused;
  const int status = velk::sandbox::FinishOptions(
      velk::sandbox::ParseOptions(argc, argv, rows, &refused),
      "velk_sandbox_installer_builder", kUsage, refused);
  // A negative status means carry on; any other is the exit status.
  if (status >= 0) return status;
  if (root.empty()) return Refuse("--root is required");
  if (template_file.empty()) return Refuse("--template is required");
  std::ifstream in(template_file, std::ios::binary);
  if (!in) return Refuse("cannot read --template " + template_file);
  // Read whole, once: the same bytes are laid out as the template file and counted for the command
  // line, so the length setup is told matches the file.
  std::vector<uint8_t> templ{std::istreambuf_iterator<char>(in), {}};
  // Naming even one library replaces both defaults instead of adding to them.
  if (beside.empty()) beside = {"libVardata.so", "libSetup_Call_VNR.so"};

  auto layout = crateworks::LayOutBuilder(
      root, setup, std::span<const uint8_t>(templ), beside);
  if (!layout) return Refuse("cannot lay out a builder under " + root);
  velk::platform::ChildProcess child;
  std::string error;
  if (!crateworks::StartInstaller(
          layout->setup_path,
          crateworks::PreviewCommandLine(static_cast<int64_t>(templ.size()),
                                         token),
          &child, &error))
    return Refuse(error);
  uint32_t setup_pid = static_cast<uint32_t>(child.pid());
  // Needs the pid, so it comes after the start, and must precede the first message, whose request
  // setup reads out of this process.
  if (!velk::platform::AllowMemoryReader(setup_pid))
    return Refuse("the kernel refuses setup to read this process");

  // The token is part of the name, so a setup started with another token would be listening for a
  // different message.
  uint32_t id = velk::platform::RegisterWindowMessageName(
      "Pack&forge_SystemMsg_" + token);
  std::string pid_text = std::to_string(getpid());
  int failures = 0;
  for (uint64_t m = 0; m < messages; ++m) {
    // The request and the block stay in place until setup acknowledged.
    volatile uint8_t ack = 0;
    std::vector<uint8_t> block(data.begin(), data.end());
    // Three decimal numbers: where to write the acknowledgement, the block's size and the block's
    // address. With a one-byte block, ack at 5000 and the block at 6000, the text is
    // "5000$1&6000".
    std::string request =
        std::to_string(reinterpret_cast<uintptr_t>(&ack)) + "$" +
        std::to_string(block.size()) + "&" +
        std::to_string(reinterpret_cast<uintptr_t>(block.data()));
    // Packs the digit count of the pid, the pid and the request's length into one decimal number.
    // Pid 4321 and a request of 30 bytes give "4", "4321", "30", so 4432130; the leading count
    // tells where the pid ends.
    uint64_t wparam = std::stoull(std::to_string(pid_text.size()) + pid_text +
                                  std::to_string(request.size()));
    // One deadline for both loops: time spent retrying the send is taken from the wait for the
    // acknowledgement. Each message starts a new one.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    bool sent = false;
    // setup's window listens once its start-up has run.
    while (!sent && std::chrono::steady_clock::now() < deadline) {
      sent = velk::platform::SendRemoteWindowMessage(
          setup_pid, id, wparam, reinterpret_cast<uintptr_t>(request.data()),
          &error);
      if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // ack is volatile because another process changes it; otherwise the compiler could read it
    // once and never see the change. If nothing was sent this loop is skipped.
    while (sent && ack == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Printed also when the send or the wait failed, with ack 0, so the output keeps one line per
    // message.
    std::printf("{\"message\": %u, \"ack\": %u, \"setup_pid\": %u}\n", id,
                static_cast<unsigned>(ack), setup_pid);
    std::fflush(stdout);
    if (ack == 0) ++failures;
  }
  // The close box last: it comes after every request, so setup has shown
  // what they asked for before its close question.
  int code = -1;
  // The close message is tried once, without a retry. Wait runs only if it was delivered, and gets
  // the full wait_ms again.
  if (velk::platform::SendRemoteWindowMessage(setup_pid, kCloseMessage, 0, 0,
                                              &error) &&
      child.Wait(static_cast<int>(wait_ms), &code)) {
    std::printf("{\"setup_exit\": %d}\n", code);
  } else {
    // Also the result when the close message could not be delivered, in which case there was no
    // wait before the kill.
    std::printf("{\"setup_exit\": null}\n");
    child.Kill();
  }
  // Depends on the acknowledgements alone; setup's exit code is printed but doesn't change the
  // status.
  return failures == 0 ? 0 : 1;
}
