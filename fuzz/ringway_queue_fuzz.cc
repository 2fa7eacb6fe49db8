// A Ringway queue as the peer process may leave it: the input gives the
// receiving queue's head and tail and the bytes of its data area, and the
// receiver takes packages until the queue is empty or refused. Every read
// must stay inside the data area, and every repair must leave indexes that
// lie inside it.
// Input: head (2 bytes), tail (2 bytes), then the data area (up to 2048).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/lib_src/hoardr/pocket_offset.h"
#include "framework/lib_src/ringway/ringway_channel.h"
#include "framework/lib_src/ringway/ringway_queue_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kQueue = 2048 + kRingwayCtrlSize;
  if (size < 4) return 0;
  static bool inited = ringway_init(0) == 0;
  if (!inited) return 0;
  std::vector<char> mapping(kRingwayDataStart + 2 * kQueue, 0);
  char* head = mapping.data();
  pocket_put32(head, kRingwayAddr1, 1);
  pocket_put32(head, kRingwayAddr2, 2);
  for (int q = 0; q < 2; ++q) {
    uint32_t block = kRingwayQueue0 + q * kRingwayQueueBlock;
    pocket_put32(head, block + kRingwayQSize, 2048);
    pocket_put32(head, block + kRingwayQCtrlSize, kRingwayCtrlSize);
  }
  pocket_put32(head, kRingwayAlignLevel, 3);
  pocket_put32(head, kRingwayQueue0 + kRingwayQHead, data[0] | data[1] << 8);
  pocket_put32(head, kRingwayQueue0 + kRingwayQTail, data[2] | data[3] << 8);
  std::memcpy(head + kRingwayDataStart, data + 4,
              std::min<size_t>(size - 4, 2048));
  RingwayChannel channel;
  channel.local_addr = 1;
  channel.peer_addr = 2;
  channel.base = head;
  channel.head = head;
  channel.data[0] = head + kRingwayDataStart;
  channel.data[1] = head + kRingwayDataStart + kQueue;
  char buffer[4096];
  for (int i = 0; i < 64; ++i) {
    int32_t length = sizeof(buffer);
    int32_t rc = ringway_channel_recv(&channel, buffer, &length, 0);
    RingwayQueueBlock queue(head, 0);
    if (rc == RINGWAY_ERR_EMPTY) break;
    if (rc == 0 && (length < 0 || length > 2048)) __builtin_trap();
    if (rc != 0 && rc != RINGWAY_ERR_BUFFER &&
        (queue.LoadHead() >= 2048 || queue.LoadTail() >= 2048)) {
      __builtin_trap();
    }
  }
  channel.base = nullptr;
  return 0;
}
