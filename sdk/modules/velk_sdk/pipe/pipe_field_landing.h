// Reads the largest bytes field of large incoming packages straight into the
// string that will hold it, so such a package is copied once, by the kernel,
// instead of once more by the parse. Where that field's bytes start in one
// package is the guess for the next, whose bytes from there on are read into
// a string kept from a message given back earlier (or a new one while none
// is back yet); a package that does not match the guess is parsed the usual
// way.
#ifndef VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_FIELD_LANDING_H_
#define VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_FIELD_LANDING_H_

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/pipe_socket.h"

namespace velk {

// Prepare, Parse and Learn run on the pipe's reading thread, one at a time
// (the channel's reader mutex orders them); Reclaim on any thread. `mutex_`
// guards the kept strings and the field's path that Reclaim follows.
class PipeFieldLanding {
 public:
  // Fields shorter than this are parsed the usual way.
  static constexpr size_t kMinLanded = 16384;
  // Strings kept for landings; further ones are freed with their message.
  static constexpr size_t kMaxSpareStrings = 8;

  // For messages of the type `type` gives, which must outlive this object.
  // It is asked for once, by the first Learn of a large body: building a
  // schema's descriptors takes milliseconds, which a pipe opened at a game's
  // start would spend before its first package when most pipes never carry
  // a large one.
  using TypeOf = const google::protobuf::Descriptor* (*)();
  explicit PipeFieldLanding(TypeOf type);
  PipeFieldLanding(const PipeFieldLanding&) = delete;
  PipeFieldLanding& operator=(const PipeFieldLanding&) = delete;

  // Where the next body's bytes should go: from `landing->split` (counted
  // from the body's start) into `landing->room`, a kept string or else a new
  // one of the last large field's size. False when no large field was seen
  // yet; the room stays valid until Parse takes it.
  bool Prepare(platform::PipeLanding* landing);

  // Parses the body `head`, `landed`, `rest` (one after the other; `landed`
  // at the start of the room Prepare gave) into `message`. When the large
  // field's bytes are exactly the landed ones (and what follows in `rest`),
  // the room's string becomes that field; else the body is put together and
  // parsed as usual. As ParseMessageFromArray: false, with the message
  // cleared and `error` saying why, when the body does not parse.
  bool Parse(std::span<const uint8_t> head, std::span<const uint8_t> landed,
             std::span<const uint8_t> rest, google::protobuf::Message* message,
             std::string* error);

  // After a body of `size` bytes parsed the usual way: takes where its
  // largest singular bytes or string field starts as the guess for the next.
  void Learn(const uint8_t* body, size_t size);

  // Keeps the large field's string of a message given back (its room
  // intact), for a later landing, and leaves the field empty. Does nothing
  // for a message without it.
  void Reclaim(google::protobuf::Message* message);

 private:
  // A length-delimited field on the way to the large one.
  struct Step {
    size_t length_at;    // where its length varint starts in the body
    size_t length_size;  // of that varint
    uint64_t length;
    size_t payload;  // where its payload starts
  };
  // Checks that `head` leads by the path to the large field's bytes at its
  // end, in a body of `size` bytes; fills `steps_`.
  bool MatchesGuess(std::span<const uint8_t> head, size_t size);
  // The body without the large field's bytes, its enclosing lengths made
  // to fit, into `scratch_`; false when what follows the field sets it, or
  // a message on its path, again.
  bool BuildRemainder(std::span<const uint8_t> head,
                      std::span<const uint8_t> tail);
  // Puts `head`, `landed`, `rest` together and parses them as usual.
  bool ParseWhole(std::span<const uint8_t> head,
                  std::span<const uint8_t> landed,
                  std::span<const uint8_t> rest,
                  google::protobuf::Message* message, std::string* error);
  // The large field's string in `message`, set; null when a message on the
  // path is missing and `create` is false.
  std::string* FieldString(
      google::protobuf::Message* message,
      const std::vector<const google::protobuf::FieldDescriptor*>& path,
      bool create) const;

  const TypeOf type_of_;
  // Set by the first Learn of a large body (the reading thread), before
  // `armed_` is; read by Parse and, once armed, by Reclaim.
  const google::protobuf::Descriptor* type_ = nullptr;
  // The reading thread's: the guess and the string the room lies in.
  std::vector<const google::protobuf::FieldDescriptor*> path_;
  size_t split_ = 0;
  size_t guessed_size_ = 0;  // the large field's size last seen
  std::vector<Step> steps_;
  std::vector<uint8_t> scratch_;
  std::string room_;
  bool has_room_ = false;

  // Set once a path is known, so that a stream of small packages given
  // back takes no lock here.
  std::atomic<bool> armed_{false};
  std::mutex mutex_;
  std::vector<const google::protobuf::FieldDescriptor*> reclaim_path_;
  std::vector<std::string> spare_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_PIPE_PIPE_FIELD_LANDING_H_
