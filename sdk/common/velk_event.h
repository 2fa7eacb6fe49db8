// Events: what every asynchronous outcome and notice of the SDK hands to a
// game, and the handler interfaces that receive them.
#ifndef VELK_SDK_COMMON_VELK_EVENT_H_
#define VELK_SDK_COMMON_VELK_EVENT_H_

#include <cstddef>
#include <cstdint>
#include <new>

#include "sdk/common/event_block_cache.h"
#include "sdk/common/velk_event_id.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk {

// The base of every event; the callback manager deletes events through it.
class EventBase {
 public:
  EventBase() = default;
  virtual ~EventBase() = default;
  virtual int32_t get_event_id() const = 0;

  // Events are made and deleted by the thousand a second; their memory is
  // reused rather than handed back to the heap each time.
  static void* operator new(std::size_t size) {
    return EventBlockCache::Take(size);
  }
  static void operator delete(void* block, std::size_t size) {
    EventBlockCache::Give(block, size);
  }
  // The other forms of new stay usable on events.
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return EventBlockCache::Take(size, std::nothrow);
  }
  static void operator delete(void* block, const std::nothrow_t&) noexcept {
    ::operator delete(block);
  }
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void*, void*) noexcept {}

  VelkID velk_id;
  VelkGameID game_id;
  // The caller's text of the asynchronous call, handed back unchanged.
  VelkString user_data;
  // -1 until the producer sets the outcome.
  VelkResult result = static_cast<VelkResult>(-1);
};

// Every event class derives from exactly one instance of this template.
template <int32_t N>
class VelkEvent : public EventBase {
 public:
  static constexpr int32_t kInternalVelkEventEventId = N;
  int32_t get_event_id() const override { return N; }
};

// Implemented by the game (or an internal module) to receive events on the
// game's thread. The manager keeps the address only and never deletes it.
class IVelkEvent {
 public:
  virtual void OnVelkEvent(int32_t event_id, EventBase* event) = 0;

 protected:
  // Virtual, so a game deletes its own handler class without a warning (and
  // through any base of its own); protected, so nothing deletes a handler
  // through this interface, which owns nothing. Declared after OnVelkEvent:
  // its slots come after slot 0, which is the only one the SDK calls, so a
  // game built against the interface without them still works.
  virtual ~IVelkEvent() = default;
};

// Receives a one-shot call result paired with its request by a tag.
class IVelkCallResult {
 public:
  virtual ~IVelkCallResult() = default;
  virtual void OnVelkCallResult(int32_t event_id, EventBase* event,
                                uint32_t tag) = 0;
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_VELK_EVENT_H_
