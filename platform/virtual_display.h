// An X server of its own for a test or a sandbox run: Xvfb on a display
// number it picks itself (-displayfd), never the machine's display, stopped
// with the object.
#ifndef PLATFORM_VIRTUAL_DISPLAY_H_
#define PLATFORM_VIRTUAL_DISPLAY_H_

#include <sys/types.h>

#include <string>

namespace velk::platform {

class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  ~VirtualDisplay() { Stop(); }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Starts Xvfb (found on PATH, or at `xvfb` when given) with one screen of
  // `width` x `height` at 24 bits and waits up to 20 s until it serves;
  // false, with `error`, when it is missing or does not come up.
  bool Start(std::string* error, int width = 1280, int height = 800,
             const std::string& xvfb = std::string());
  // Ends the server; again does nothing.
  void Stop();
  // Asked before Start: the server ends by itself once a client has come
  // and the last one has gone (-terminate), and the object leaves it to do
  // so. For a process whose own connection, which it cannot close (GTK's),
  // lasts until it exits, and which a server killed under it would end.
  void set_end_with_last_client(bool end) { end_with_last_client_ = end; }
  // Forgets the server, which ends with its last client.
  void EndWithLastClient() { pid_ = -1; }

  // ":N", empty before Start.
  const std::string& name() const { return name_; }

  // Where Xvfb is on PATH; empty when it is not installed.
  static std::string FindXvfb();

 private:
  pid_t pid_ = -1;
  bool end_with_last_client_ = false;
  std::string name_;
};

}  // namespace velk::platform

#endif  // PLATFORM_VIRTUAL_DISPLAY_H_
