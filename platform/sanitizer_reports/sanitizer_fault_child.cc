// A child with one deliberate fault for the collector's own test: a
// misaligned read (address build, UBSan) or a data race (thread build).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#if defined(__SANITIZE_THREAD__)
namespace {

int g_shared = 0;

}  // namespace
#endif

int main() {
#if defined(__SANITIZE_THREAD__)
  std::thread writer([] { g_shared = 1; });
  g_shared = 2;
  writer.join();
  std::printf("%d\n", g_shared);
#else
  alignas(8) unsigned char bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  unsigned char* volatile at = bytes + 1;
  std::printf("%u\n", *reinterpret_cast<uint32_t*>(at));
#endif
  return 0;
}
