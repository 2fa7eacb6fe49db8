#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/loaded_images.h"

namespace velk::platform {
namespace {

// A lone "/" stays, so the root never turns into an empty path; "/x//" becomes "/x".
std::string StripTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A variable that is set but empty counts as unset.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  if (value != nullptr && value[0] != '\0') {
    return StripTrailingSeparators(value);
  }
  return fallback;
}

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0]) {
    return StripTrailingSeparators(home);
  }
  // The re-entrant form: the library runs on many threads, and the plain
  // one hands every caller the same static record.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0]) {
    return StripTrailingSeparators(found->pw_dir);
  }
  return "/tmp";
}

}  // namespace

std::string ExecutablePath() {
  // Read once: the link's look-up walks the process's file system view each
  // time, and the start-up asks for the path from many components. Never
  // destroyed: threads that outlive the exit handlers (a library's loader, a
  // worker still in its task) still ask for it.
  static const std::string* const path = [] {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return new std::string();
    return new std::string(buf.data(), static_cast<size_t>(n));
  }();
  return *path;
}

std::string ExecutableDir() { return DirName(ExecutablePath()); }

std::string ModulePathOf(const void* address) {
  LoadedImage image;
  if (!ImageContaining(address, &image)) return {};
  std::string path = std::move(image.path);
  // The main program reports itself by the name it was started with.
  if (path.empty() || path.find('/') == std::string::npos) {
    return ExecutablePath();
  }
  if (path[0] != '/') {
    // Given a null buffer, realpath allocates the result, which is freed below; if it fails, the
    // relative path is returned unchanged.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved != nullptr) {
      path = resolved;
      std::free(resolved);
    }
  }
  return path;
}

std::string ModuleDirOf(const void* address) {
  return DirName(ModulePathOf(address));
}

std::string TempDir() { return EnvOr("TMPDIR", "/tmp"); }

std::string LocalAppDataDir() {
  return EnvOr("XDG_DATA_HOME", HomeDir() + "/.local/share");
}

std::string RoamingAppDataDir() {
  return EnvOr("XDG_CONFIG_HOME", HomeDir() + "/.config");
}

std::string UserStateDir() {
  return EnvOr("XDG_STATE_HOME", HomeDir() + "/.local/state");
}

std::string ModuleFileName(const std::string& name) {
  return "lib" + name + ".so";
}

std::string NormalizeSeparators(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string WidePathToNative(const std::u16string& path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    char32_t c = path[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < path.size() &&
        path[i + 1] >= 0xDC00 && path[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra increment keeps the low half from being read again as unpaired.
      c = 0x10000 + ((c - 0xD800) << 10) + (path[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // Works on the encoded bytes because every byte of a multi-byte UTF-8 sequence is 0x80 or above,
  // so none can pass for a backslash.
  return NormalizeSeparators(std::move(out));
}

std::string DirName(const std::string& path) {
  size_t pos = path.find_last_of('/');
  if (pos == std::string::npos) return {};
  // Without this case "/c.so" would give an empty folder, the same answer as a bare "c.so".
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

std::string BaseName(const std::string& path) {
  size_t pos = path.find_last_of('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace velk::platform
