// Keeps the memory of deleted events for the next events made on the same
// thread: a frame that delivers many events would otherwise free and allocate
// each of them through the heap, whose per-thread cache holds only a few
// blocks of a size.
#ifndef VELK_SDK_COMMON_EVENT_BLOCK_CACHE_H_
#define VELK_SDK_COMMON_EVENT_BLOCK_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <new>

// Sanitizers watch the heap's own blocks: a kept block would hide a use
// after delete from them.
#if !defined(VELK_EVENT_BLOCK_CACHE_OFF)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELK_EVENT_BLOCK_CACHE_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define VELK_EVENT_BLOCK_CACHE_OFF 1
#endif
#endif
#endif
#if !defined(VELK_EVENT_BLOCK_CACHE_OFF)
#define VELK_EVENT_BLOCK_CACHE_OFF 0
#endif

namespace velk {

// Every block comes from ::operator new with exactly the size asked and is
// kept under that exact size, so a block is interchangeable with any other of
// its size: one made by another copy of this header (another module), or by
// the heap directly, may be given back here. Each thread keeps its own lists;
// a thread that only deletes (the game's thread deletes what other threads
// fire) keeps at most kBlocksPerSize of a size and frees the rest.
class EventBlockCache {
 public:
  // Sizes kept: multiples of a pointer's size (every event has a vtable
  // pointer) up to kLargestSize.
  static constexpr size_t kGrain = alignof(void*);
  static constexpr size_t kLargestSize = 512;
  static constexpr uint32_t kBlocksPerSize = 256;

  static void* Take(size_t size) {
    void* kept = TakeKept(size);
    return kept != nullptr ? kept : ::operator new(size);
  }
  // Null when no memory can be had.
  static void* Take(size_t size, const std::nothrow_t&) noexcept {
    void* kept = TakeKept(size);
    return kept != nullptr ? kept : ::operator new(size, std::nothrow);
  }

  static void Give(void* block, size_t size) {
#if !VELK_EVENT_BLOCK_CACHE_OFF
    if (block != nullptr && Keeps(size)) {
      Lists& lists = ThreadLists();
      List& list = lists.by_size[size / kGrain];
      if (!lists.closed && list.count < kBlocksPerSize) {
        // The first block kept arranges for the lists' release when the
        // thread ends. Asked of the lists, which this has at hand: the
        // releaser is a thread-local object of its own, and in a loaded
        // library each look at it is a lookup through the dynamic loader.
        if (!lists.armed) Arm(lists);
        auto* free_block = static_cast<Free*>(block);
        free_block->next = list.head;
        list.head = free_block;
        ++list.count;
        return;
      }
    }
#else
    (void)size;
#endif
    ::operator delete(block);
  }

  // Arranges for the calling thread's lists to be released when it ends,
  // as the first block it keeps would. The arrangement takes the dynamic
  // loader's lock, which a library being loaded holds for milliseconds: a
  // thread that must not wait then (the game's, at its first event while
  // the start-up's tasks load libcurl) makes it ahead.
  static void ArmThreadRelease() {
#if !VELK_EVENT_BLOCK_CACHE_OFF
    Arm(ThreadLists());
#endif
  }

 private:
  struct Free {
    Free* next;
  };
  struct List {
    Free* head;
    uint32_t count;
  };
  // Trivially destructible, so still usable after the thread's destructors
  // ran (statics destroyed at exit may delete events they still hold).
  struct Lists {
    List by_size[kLargestSize / kGrain + 1];
    bool closed;
    bool armed;  // the thread's releaser is made
  };

  // Frees every kept block when the thread ends; later gives go to the heap.
  struct Releaser {
    void Arm() {}
    ~Releaser() {
      Lists& lists = ThreadLists();
      lists.closed = true;
      for (List& list : lists.by_size) {
        while (list.head != nullptr) {
          Free* block = list.head;
          list.head = block->next;
          ::operator delete(block);
        }
        list.count = 0;
      }
    }
  };

  // Out of line: the first block a thread keeps, once.
  __attribute__((noinline, cold)) static void Arm(Lists& lists) {
    static thread_local Releaser releaser;
    releaser.Arm();
    lists.armed = true;
  }

  static void* TakeKept(size_t size) noexcept {
#if !VELK_EVENT_BLOCK_CACHE_OFF
    if (Keeps(size)) {
      List& list = ThreadLists().by_size[size / kGrain];
      if (list.head != nullptr) {
        Free* block = list.head;
        list.head = block->next;
        --list.count;
        return block;
      }
    }
#else
    (void)size;
#endif
    return nullptr;
  }

  static bool Keeps(size_t size) {
    return size >= sizeof(Free) && size <= kLargestSize && size % kGrain == 0;
  }

  // In a loaded library each look at a thread-local object is a call into
  // the dynamic loader, which the compiler would rather make again than keep
  // its answer across a branch: passed through an empty asm, the address is
  // a value it keeps, one look per Take or Give.
  static Lists& ThreadLists() {
    static thread_local Lists lists{};
    Lists* kept = &lists;
    asm("" : "+r"(kept));
    return *kept;
  }
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_EVENT_BLOCK_CACHE_H_
