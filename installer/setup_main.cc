// The installer program. Its window and install engine come with the
// installer's own work; until then it only says so.
#include <cstdio>

int main() {
  std::fprintf(stderr, "setup: the installer is not built yet\n");
  return 1;
}
