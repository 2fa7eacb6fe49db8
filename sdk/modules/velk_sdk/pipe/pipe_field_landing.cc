#include "sdk/modules/velk_sdk/pipe/pipe_field_landing.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "sdk/modules/velk_protocol/ipc/velk_message_parse.h"

namespace velk {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Deeper paths are not followed; real envelopes nest two levels.
constexpr size_t kMaxDepth = 8;

constexpr int kVarint = 0;
constexpr int kFixed64 = 1;
constexpr int kDelimited = 2;
constexpr int kFixed32 = 5;

size_t VarintSize(uint64_t value) {
  return google::protobuf::io::CodedOutputStream::VarintSize64(value);
}

void AppendVarint(uint64_t value, std::vector<uint8_t>* out) {
  uint8_t bytes[10];  // the longest varint of 64 bits
  uint8_t* end = google::protobuf::io::CodedOutputStream::WriteVarint64ToArray(
      value, bytes);
  out->insert(out->end(), bytes, end);
}

// One field's tag and, for a delimited one, its length; the value's bytes
// start at `*pos` after the call. False when the field's wire form is not
// one this reader follows (groups) or runs past `limit`.
struct WireField {
  uint32_t number;
  int type;
  uint64_t length;  // of a delimited field
  size_t length_at;
};
bool ReadField(const uint8_t* data, size_t limit, size_t* pos,
               WireField* field) {
  uint64_t tag = 0;
  if (!ReadWireVarint(data, limit, pos, &tag) || (tag >> 3) == 0 ||
      (tag >> 3) > FieldDescriptor::kMaxNumber) {
    return false;
  }
  field->number = static_cast<uint32_t>(tag >> 3);
  field->type = static_cast<int>(tag & 7);
  field->length = 0;
  field->length_at = *pos;
  switch (field->type) {
    case kVarint: {
      uint64_t ignored = 0;
      return ReadWireVarint(data, limit, pos, &ignored);
    }
    case kFixed64:
      field->length = 8;
      return limit - *pos >= 8;
    case kFixed32:
      field->length = 4;
      return limit - *pos >= 4;
    case kDelimited:
      return ReadWireVarint(data, limit, pos, &field->length);
    default:
      return false;
  }
}

// True when `field` may lead to the large field: a singular field of this
// message, not an extension, whose value the generated class keeps as a
// message or as a plain string.
bool Followable(const FieldDescriptor* field) {
  if (field == nullptr || field->is_extension() || field->is_repeated()) {
    return false;
  }
  if (field->type() == FieldDescriptor::TYPE_MESSAGE) return true;
  return (field->type() == FieldDescriptor::TYPE_BYTES ||
          field->type() == FieldDescriptor::TYPE_STRING) &&
         field->options().ctype() == google::protobuf::FieldOptions::STRING;
}

}  // namespace

PipeFieldLanding::PipeFieldLanding(TypeOf type) : type_of_(type) {}

bool PipeFieldLanding::Prepare(platform::PipeLanding* landing) {
  if (path_.empty()) return false;
  if (!has_room_) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_.empty()) {
      room_ = std::move(spare_.back());
      spare_.pop_back();
    } else {
      // None given back yet (the reader runs ahead of the pump): a new
      // string costs its filling, which is still less than the parse's copy
      // into a string it would make all the same.
      room_ = std::string();
    }
    has_room_ = true;
  }
  // A kept string keeps the size its field had; growing it into the room it
  // already has fills only the difference. A new one is made as large as
  // the last field.
  if (room_.size() < guessed_size_) {
    room_.resize(room_.capacity() >= kMinLanded
                     ? std::min(room_.capacity(), guessed_size_)
                     : guessed_size_);
  }
  if (room_.empty()) return false;
  landing->split = split_;
  landing->room = {reinterpret_cast<uint8_t*>(room_.data()), room_.size()};
  return true;
}

bool PipeFieldLanding::MatchesGuess(std::span<const uint8_t> head,
                                    size_t size) {
  const uint8_t* data = head.data();
  const size_t limit = head.size();
  steps_.clear();
  size_t pos = 0;
  size_t end = size;
  for (size_t depth = 0; depth < path_.size(); ++depth) {
    const bool leaf = depth + 1 == path_.size();
    for (;;) {
      if (pos >= limit) return false;
      WireField field;
      if (!ReadField(data, limit, &pos, &field) || pos > end) return false;
      if (field.length > end - pos) return false;
      if (field.type != kDelimited) {
        if (field.length > limit - pos) return false;
        pos += static_cast<size_t>(field.length);
        continue;
      }
      // A field whose bytes end inside the head is passed over.
      if (field.length <= limit - pos) {
        pos += static_cast<size_t>(field.length);
        continue;
      }
      // The one field that runs past the head must be the next on the path,
      // and the last one must start where the head ends.
      if (field.number != static_cast<uint32_t>(path_[depth]->number()) ||
          (leaf && pos != limit)) {
        return false;
      }
      steps_.push_back(
          {field.length_at, pos - field.length_at, field.length, pos});
      end = pos + static_cast<size_t>(field.length);
      break;
    }
  }
  return true;
}

bool PipeFieldLanding::BuildRemainder(std::span<const uint8_t> head,
                                      std::span<const uint8_t> tail) {
  // What follows the large field, level by level outwards: the rest of each
  // enclosing message, then the rest of the one around it. Any of them that
  // names the field of its level again would set or merge over it, which
  // the remainder could no longer tell apart.
  const size_t tail_start = head.size() + steps_.back().length;
  size_t cursor = 0;
  for (size_t depth = steps_.size(); depth-- > 0;) {
    const size_t level_end =
        depth == 0 ? tail_start + tail.size()
                   : steps_[depth - 1].payload +
                         static_cast<size_t>(steps_[depth - 1].length);
    const size_t limit = level_end - tail_start;
    while (cursor < limit) {
      WireField field;
      if (!ReadField(tail.data(), limit, &cursor, &field) ||
          field.length > limit - cursor ||
          field.number == static_cast<uint32_t>(path_[depth]->number())) {
        return false;
      }
      cursor += static_cast<size_t>(field.length);
    }
  }
  // The lengths on the path, innermost first: the large field's becomes 0
  // and each enclosing one shrinks by what its inner field lost.
  std::vector<uint64_t> lengths(steps_.size());
  uint64_t lost = 0;
  for (size_t depth = steps_.size(); depth-- > 0;) {
    const uint64_t length =
        depth + 1 == steps_.size() ? 0 : steps_[depth].length - lost;
    lost = steps_[depth].length - length + steps_[depth].length_size -
           VarintSize(length);
    lengths[depth] = length;
  }
  scratch_.clear();
  size_t copied = 0;
  for (size_t depth = 0; depth < steps_.size(); ++depth) {
    const Step& step = steps_[depth];
    scratch_.insert(scratch_.end(), head.begin() + copied,
                    head.begin() + step.length_at);
    AppendVarint(lengths[depth], &scratch_);
    copied = step.payload;
  }
  scratch_.insert(scratch_.end(), head.begin() + copied, head.end());
  scratch_.insert(scratch_.end(), tail.begin(), tail.end());
  return true;
}

bool PipeFieldLanding::ParseWhole(std::span<const uint8_t> head,
                                  std::span<const uint8_t> landed,
                                  std::span<const uint8_t> rest,
                                  Message* message, std::string* error) {
  scratch_.clear();
  scratch_.insert(scratch_.end(), head.begin(), head.end());
  scratch_.insert(scratch_.end(), landed.begin(), landed.end());
  scratch_.insert(scratch_.end(), rest.begin(), rest.end());
  if (!ParseMessageFromArray(scratch_.data(), scratch_.size(), message,
                             error)) {
    return false;
  }
  Learn(scratch_.data(), scratch_.size());
  return true;
}

bool PipeFieldLanding::Parse(std::span<const uint8_t> head,
                             std::span<const uint8_t> landed,
                             std::span<const uint8_t> rest, Message* message,
                             std::string* error) {
  const size_t size = head.size() + landed.size() + rest.size();
  if (!has_room_ || path_.empty() || head.size() != split_ ||
      !MatchesGuess(head, size)) {
    return ParseWhole(head, landed, rest, message, error);
  }
  const size_t field_size = static_cast<size_t>(steps_.back().length);
  // The field's bytes: the landed ones, and those that did not fit the room.
  const size_t in_room = std::min(field_size, landed.size());
  const size_t in_rest = field_size - in_room;
  std::span<const uint8_t> tail = in_rest > 0    ? rest.subspan(in_rest)
                                  : rest.empty() ? landed.subspan(in_room)
                                                 : std::span<const uint8_t>();
  if (in_rest == 0 && !rest.empty()) {
    // The tail is split between the room and the rest; put it together.
    // It holds only what follows the large field, so it is small.
    std::vector<uint8_t> joined(landed.begin() + in_room, landed.end());
    joined.insert(joined.end(), rest.begin(), rest.end());
    if (!BuildRemainder(head, joined)) {
      return ParseWhole(head, landed, rest, message, error);
    }
  } else if (!BuildRemainder(head, tail)) {
    return ParseWhole(head, landed, rest, message, error);
  }
  if (!ParseMessageFromArray(scratch_.data(), scratch_.size(), message,
                             nullptr)) {
    // The whole body gives the error in its own terms.
    return ParseWhole(head, landed, rest, message, error);
  }
  std::string* field = FieldString(message, path_, true);
  if (field == nullptr) return ParseWhole(head, landed, rest, message, error);
  room_.resize(in_room);
  if (in_rest > 0) {
    room_.append(reinterpret_cast<const char*>(rest.data()), in_rest);
  }
  field->swap(room_);
  room_.clear();
  has_room_ = false;
  guessed_size_ = field_size;
  if (error != nullptr) error->clear();
  return true;
}

void PipeFieldLanding::Learn(const uint8_t* body, size_t size) {
  if (size < kMinLanded) return;
  if (type_ == nullptr) type_ = type_of_();
  std::vector<const FieldDescriptor*> path;
  const google::protobuf::Descriptor* type = type_;
  size_t pos = 0;
  size_t end = size;
  while (path.size() < kMaxDepth) {
    const FieldDescriptor* best = nullptr;
    size_t best_payload = 0;
    uint64_t best_length = 0;
    while (pos < end) {
      WireField wire;
      if (!ReadField(body, end, &pos, &wire) || wire.length > end - pos) {
        return;
      }
      if (wire.type == kDelimited && wire.length > best_length) {
        const FieldDescriptor* field =
            type->FindFieldByNumber(static_cast<int>(wire.number));
        if (Followable(field)) {
          best = field;
          best_payload = pos;
          best_length = wire.length;
        }
      }
      pos += static_cast<size_t>(wire.length);
    }
    if (best == nullptr || best_length < kMinLanded) return;
    path.push_back(best);
    if (best->type() != FieldDescriptor::TYPE_MESSAGE) {
      split_ = best_payload;
      guessed_size_ = static_cast<size_t>(best_length);
      if (path != path_) {
        path_ = path;
        std::lock_guard<std::mutex> lock(mutex_);
        reclaim_path_ = std::move(path);
        armed_.store(true, std::memory_order_release);
      }
      return;
    }
    type = best->message_type();
    pos = best_payload;
    end = best_payload + static_cast<size_t>(best_length);
  }
}

std::string* PipeFieldLanding::FieldString(
    Message* message, const std::vector<const FieldDescriptor*>& path,
    bool create) const {
  if (path.empty() || message->GetDescriptor() != type_) return nullptr;
  for (size_t depth = 0; depth + 1 < path.size(); ++depth) {
    const google::protobuf::Reflection* reflection = message->GetReflection();
    if (!create && !reflection->HasField(*message, path[depth])) {
      return nullptr;
    }
    message = reflection->MutableMessage(message, path[depth]);
  }
  const google::protobuf::Reflection* reflection = message->GetReflection();
  const FieldDescriptor* leaf = path.back();
  if (!create && !reflection->HasField(*message, leaf)) return nullptr;
  // Setting an empty value keeps a string the field already has (with its
  // room) and gives it one when it had none; the reference then names the
  // field's own string, never a shared default.
  if (create) reflection->SetString(message, leaf, std::string());
  std::string scratch;
  const std::string& value =
      reflection->GetStringReference(*message, leaf, &scratch);
  if (&value == &scratch || &value == &leaf->default_value_string()) {
    return nullptr;
  }
  // The message is not const; the reflection only hands out const views.
  return const_cast<std::string*>(&value);
}

void PipeFieldLanding::Reclaim(Message* message) {
  if (!armed_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (spare_.size() >= kMaxSpareStrings) return;
  std::string* field = FieldString(message, reclaim_path_, false);
  if (field == nullptr || field->capacity() < kMinLanded) return;
  spare_.emplace_back().swap(*field);
}

}  // namespace velk
