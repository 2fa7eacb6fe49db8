// Copies that the heap refuses part-way: the export answers null and frees
// every block it had built. The program stands in for the C run time's
// malloc, calloc and free (the heap every string and array block comes from),
// so it is built without sanitizers, whose run times own them.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>

#include "loader/binding_exports_decl_gen.h"

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void __libc_free(void* block);

namespace {

// Test thread only; the heap hooks below run on it while a case is armed.
int g_fail_after = -1;  // blocks still granted; -1: never fail
int g_calls = 0;
bool g_tracking = false;
void* g_live[1024];
int g_live_count = 0;

// The heap takes small blocks from malloc and large ones from calloc, so a
// refusal may come from either.
bool Refused() {
  if (!g_tracking) return false;
  ++g_calls;
  if (g_fail_after == 0) return true;
  if (g_fail_after > 0) --g_fail_after;
  return false;
}

void* Track(void* block) {
  if (g_tracking && block != nullptr && g_live_count < 1024) {
    g_live[g_live_count++] = block;
  }
  return block;
}

}  // namespace

extern "C" void* malloc(size_t size) {
  return Refused() ? nullptr : Track(__libc_malloc(size));
}

extern "C" void* calloc(size_t count, size_t size) {
  return Refused() ? nullptr : Track(__libc_calloc(count, size));
}

// Objects from new (the event records themselves) are not heap blocks of
// the strings and arrays; event_block_cache_test covers their refusal.
void* operator new(size_t size) {
  void* block = __libc_malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return __libc_malloc(size == 0 ? 1 : size);
}

extern "C" void free(void* block) {
  if (g_tracking) {
    for (int i = 0; i < g_live_count; ++i) {
      if (g_live[i] == block) {
        g_live[i] = g_live[--g_live_count];
        break;
      }
    }
  }
  __libc_free(block);
}

namespace velk::binding {
namespace {

velk_event::GetGameServerListResult* ListOfThreeServers() {
  auto* list = CSharp_new_GetGameServerListResult__SWIG_0();
  CSharp_EventBase_user_data_set(list, "tag");
  list->server_info.resize(3);
  for (uint32_t i = 0; i < 3; ++i) {
    GameServerInfo& server = list->server_info.Item(i);
    server.game_server_name = "server";
    server.server_mods.push_back("mod a");
    server.server_mods.push_back("mod b");
    server.server_kvs.resize(1);
    server.server_kvs.Item(0).key = "key";
  }
  return list;
}

void Arm(int fail_after) {
  g_calls = 0;
  g_live_count = 0;
  g_fail_after = fail_after;
  g_tracking = true;
}

void Disarm() {
  g_tracking = false;
  g_fail_after = -1;
}

TEST(BindingCopyOomTest, ARefusedBlockAnywhereAnswersNullAndFreesTheRest) {
  auto* list = ListOfThreeServers();
  ::testing::internal::CaptureStderr();
  Arm(-1);
  auto* whole = CSharp_new_GetGameServerListResult__SWIG_1(list);
  int blocks = g_calls;
  Disarm();
  ASSERT_NE(whole, nullptr);
  ASSERT_GT(blocks, 20);
  CSharp_delete_GetGameServerListResult(whole);

  for (int k = 0; k < blocks; ++k) {
    Arm(k);
    auto* copy = CSharp_new_GetGameServerListResult__SWIG_1(list);
    int live = g_live_count;
    Disarm();
    EXPECT_EQ(copy, nullptr) << "block " << k;
    EXPECT_EQ(live, 0) << "blocks left after a refusal at " << k;
    if (copy != nullptr) CSharp_delete_GetGameServerListResult(copy);
  }
  ::testing::internal::GetCapturedStderr();
  CSharp_delete_GetGameServerListResult(list);
}

TEST(BindingCopyOomTest, AnEventTemplateCopyWithoutRoomForItsTextIsNull) {
  EventBase* source = CSharp_new_VelkEventkVelkEventFinalize__SWIG_0();
  CSharp_EventBase_user_data_set(source, "abc");
  // A first copy lets the thread's event block cache set itself up.
  CSharp_delete_EventBase(
      CSharp_new_VelkEventkVelkEventFinalize__SWIG_1(source));
  Arm(0);
  EventBase* copy = CSharp_new_VelkEventkVelkEventFinalize__SWIG_1(source);
  int live = g_live_count;
  Disarm();
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(live, 0);
  CSharp_delete_EventBase(source);
}

}  // namespace
}  // namespace velk::binding
