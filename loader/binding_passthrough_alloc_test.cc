// The per-frame passthroughs of the binding (packets of the network and of a
// room, file reads and writes) take no heap block: the program stands in for
// the C run time's malloc, calloc and realloc, which operator new and every
// string block reach, and counts them around each call. Built without
// sanitizers, whose run times own those functions.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "loader/binding_exports_decl_gen.h"
#include "loader/binding_fakes_gen.h"

// glibc's own allocator entry points. The replacements below forward to them, because a replaced
// malloc that called malloc would call itself without end.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);

namespace {

// Test thread only; counted while a call is measured.
bool g_counting = false;
// Counts calls that ask for memory, not blocks still held: free is not replaced, so a block taken
// and released within one measured call still counts.
int g_blocks = 0;

}  // namespace

extern "C" void* malloc(size_t size) {
  if (g_counting) ++g_blocks;
  return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
  if (g_counting) ++g_blocks;
  return __libc_calloc(count, size);
}

// Every call counts as one, even if the block only shrinks or grows in place. For a test that
// expects zero this is the strict reading.
extern "C" void* realloc(void* block, size_t size) {
  if (g_counting) ++g_blocks;
  return __libc_realloc(block, size);
}

namespace velk::binding {
namespace {

// Operations that touch their buffers and nothing else; the fakes' other
// operations never run here.
class PacketNetwork : public generated::FakeIVelkNetwork {
 public:
  // Looks at the pointer and length it was handed, so an export that passes on a null buffer or a
  // zero length answers kFailure, not the 0 the table expects.
  VelkResult SendData(const VelkID&, const VelkID&, const void* data,
                      uint32_t length, uint32_t) override {
    return length > 0 && data != nullptr ? kSuccess : kFailure;
  }
  VelkResult SendReliableData(const VelkID&, const VelkID&, const void* data,
                              uint32_t length, uint32_t) override {
    return length > 0 && data != nullptr ? kSuccess : kFailure;
  }
  bool IsDataReady(VelkID* local, uint32_t* length, uint32_t* type) override {
    local->id = 7;
    *length = 4;
    // The shorter IsDataReady export has no type argument to hand on, so a null type is skipped
    // here.
    if (type != nullptr) *type = 1;
    return true;
  }
  VelkResult ReadData(const VelkID&, VelkID* remote, void* data,
                      uint32_t length, uint32_t) override {
    remote->id = 8;
    // Writes all of length, so the caller's buffer must hold that many bytes; the test passes 1200
    // for a 1200-byte packet.
    std::memset(data, 0x5A, length);
    return kSuccess;
  }
};

class PacketRoom : public generated::FakeIVelkRoom {
 public:
  VelkResult SendDataToMember(const VelkID&, const void* data, uint32_t length,
                              uint32_t) override {
    return length > 0 && data != nullptr ? kSuccess : kFailure;
  }
};

class BufferFile : public generated::FakeIVelkFile {
 public:
  uint32_t Read(void* buffer, uint32_t size, VelkResult* result) override {
    std::memset(buffer, 0x33, size);
    if (result != nullptr) *result = kSuccess;
    // Answers the full size as the bytes read, which is why the Read cases expect 1200 where the
    // network calls expect 0.
    return size;
  }
  uint32_t Write(const void*, uint32_t size, VelkResult* result) override {
    if (result != nullptr) *result = kSuccess;
    return size;
  }
};

// Blocks taken while `body` runs.
template <typename Body>
int BlocksTakenBy(Body&& body) {
  // The count is reset before the flag goes up, and the flag goes down as soon as the body
  // returns, so only the body's own requests are in the answer.
  g_blocks = 0;
  g_counting = true;
  body();
  g_counting = false;
  return g_blocks;
}

TEST(BindingPassthroughAllocTest, TheCounterSeesOperatorNewAndStrings) {
  // Without this the other test could pass with the counter never reached.
  // Through a volatile cell, which keeps the compiler from eliding the pair.
  static int* volatile sink;
  EXPECT_EQ(BlocksTakenBy([] {
              sink = new int(1);
              delete sink;
            }),
            1);
  // At least one, since how many blocks a string takes is its own affair; the test only needs the
  // counter to notice it.
  EXPECT_GE(BlocksTakenBy([] { VelkString text("a player"); }), 1);
}

TEST(BindingPassthroughAllocTest, PerFrameCallsTakeNoHeapBlock) {
  // The fakes, ids and buffers are set up before any counting starts, so whatever their
  // construction takes is not charged to a call.
  PacketNetwork network;
  PacketRoom room;
  BufferFile file;
  const VelkID local(0x0100000000000001ull);
  const VelkID remote(0x0100000000000002ull);
  VelkID from;
  char packet[1200] = {1};
  uint32_t length = 0;
  uint32_t type = 0;
  VelkResult result = kFailure;
  // Results, flags and byte counts are all widened to int64_t so that one table can hold every
  // export's answer.
  const struct {
    const char* name;
    int64_t expected;
    // Building a std::function from a lambda that captures several references may itself take a
    // heap block. That happens while the table is built, with counting off; calling it later takes
    // none.
    std::function<int64_t()> call;
  } kCalls[] = {
      {"SendData__SWIG_0", 0,
       [&] {
         return CSharp_IVelkNetwork_SendData__SWIG_0(&network, &local, &remote,
                                                     packet, 1200, 3);
       }},
      {"SendData__SWIG_1", 0,
       [&] {
         return CSharp_IVelkNetwork_SendData__SWIG_1(&network, &local, &remote,
                                                     packet, 1200);
       }},
      {"SendReliableData__SWIG_0", 0,
       [&] {
         return CSharp_IVelkNetwork_SendReliableData__SWIG_0(
             &network, &local, &remote, packet, 1200, 3);
       }},
      {"SendReliableData__SWIG_1", 0,
       [&] {
         return CSharp_IVelkNetwork_SendReliableData__SWIG_1(
             &network, &local, &remote, packet, 1200);
       }},
      {"IsDataReady__SWIG_0", 1,
       [&] {
         return CSharp_IVelkNetwork_IsDataReady__SWIG_0(&network, &from,
                                                        &length, &type);
       }},
      {"IsDataReady__SWIG_1", 1,
       [&] {
         return CSharp_IVelkNetwork_IsDataReady__SWIG_1(&network, &from,
                                                        &length);
       }},
      {"ReadData__SWIG_0", 0,
       [&] {
         return CSharp_IVelkNetwork_ReadData__SWIG_0(&network, &local, &from,
                                                     packet, 1200, 3);
       }},
      {"ReadData__SWIG_1", 0,
       [&] {
         return CSharp_IVelkNetwork_ReadData__SWIG_1(&network, &local, &from,
                                                     packet, 1200);
       }},
      {"SendDataToMember__SWIG_0", 0,
       [&] {
         return CSharp_IVelkRoom_SendDataToMember__SWIG_0(&room, &remote,
                                                          packet, 1200, 3);
       }},
      {"SendDataToMember__SWIG_1", 0,
       [&] {
         return CSharp_IVelkRoom_SendDataToMember__SWIG_1(&room, &remote,
                                                          packet, 1200);
       }},
      {"Read__SWIG_0", 1200,
       [&] {
         return CSharp_IVelkFile_Read__SWIG_0(&file, packet, 1200, &result);
       }},
      {"Read__SWIG_1", 1200,
       [&] { return CSharp_IVelkFile_Read__SWIG_1(&file, packet, 1200); }},
      {"Write__SWIG_0", 1200,
       [&] {
         return CSharp_IVelkFile_Write__SWIG_0(&file, packet, 1200, &result);
       }},
      {"Write__SWIG_1", 1200,
       [&] { return CSharp_IVelkFile_Write__SWIG_1(&file, packet, 1200); }},
  };
  for (const auto& c : kCalls) {
    SCOPED_TRACE(c.name);
    // No case expects -1, so a call that never stored its answer would fail the second check.
    int64_t answer = -1;
    // The lambda goes to the template as it is, not wrapped in a std::function, and the comparison
    // runs after counting has stopped, so the test framework's own allocations stay out.
    EXPECT_EQ(BlocksTakenBy([&] { answer = c.call(); }), 0);
    EXPECT_EQ(answer, c.expected);
  }
}

}  // namespace
}  // namespace velk::binding
