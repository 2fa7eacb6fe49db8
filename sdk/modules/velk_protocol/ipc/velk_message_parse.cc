// Parsing of pipe payloads; see velk_message_parse.h.
#include "sdk/modules/velk_protocol/ipc/velk_message_parse.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/message_lite.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <vector>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using velk_game_protocol::VelkGameMessage;

// The envelope's sub-message fields by number, made once from its schema;
// empty when the schema holds anything the wire check below does not follow
// (a required field besides `cmd`, a repeated message field, an extension
// range), so that the envelope's own check is used.
const std::vector<const FieldDescriptor*>& SubMessagesByNumber() {
  static const std::vector<const FieldDescriptor*> table = [] {
    std::vector<const FieldDescriptor*> fields;
    const Descriptor* type = VelkGameMessage::descriptor();
    if (type->extension_range_count() > 0) return fields;
    for (int i = 0; i < type->field_count(); ++i) {
      const FieldDescriptor* field = type->field(i);
      const bool message =
          field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE;
      if (field->is_required() &&
          (message || field->number() != VelkGameMessage::kCmdFieldNumber)) {
        return std::vector<const FieldDescriptor*>();
      }
      if (!message) continue;
      if (field->is_repeated() ||
          field->type() != FieldDescriptor::TYPE_MESSAGE) {
        return std::vector<const FieldDescriptor*>();
      }
      const auto number = static_cast<size_t>(field->number());
      if (fields.size() <= number) fields.resize(number + 1);
      fields[number] = field;
    }
    return fields;
  }();
  return table;
}

// Making the table builds the schema's descriptors, about a millisecond and a
// half of a fresh process: most of what a start-up may add to the library's
// load. So the first checks, a start-up's among them, are the envelope's own,
// and the table is made once a process has checked this many envelopes. A
// count lost between two threads only moves the moment.
constexpr uint32_t kOwnChecksBeforeTable = 256;
std::atomic<uint32_t> own_checks_left{kOwnChecksBeforeTable};

// Walks the top-level fields of `wire`; false when one of them is a
// sub-message that `message` holds incomplete. Any wire form the walk does
// not follow leaves the answer to the envelope's own check.
bool SubMessagesInitialized(const VelkGameMessage& message, const uint8_t* wire,
                            size_t size) {
  const uint32_t own_checks = own_checks_left.load(std::memory_order_relaxed);
  if (own_checks != 0) {
    own_checks_left.store(own_checks - 1, std::memory_order_relaxed);
    return message.IsInitialized();
  }
  const std::vector<const FieldDescriptor*>& by_number = SubMessagesByNumber();
  if (by_number.empty()) return message.IsInitialized();
  size_t pos = 0;
  while (pos < size) {
    uint64_t tag = 0;
    uint64_t value = 0;
    if (!ReadWireVarint(wire, size, &pos, &tag)) return message.IsInitialized();
    switch (tag & 7) {
      case 0:  // varint
        if (!ReadWireVarint(wire, size, &pos, &value)) {
          return message.IsInitialized();
        }
        break;
      case 1:  // fixed64
        if (size - pos < 8) return message.IsInitialized();
        pos += 8;
        break;
      case 5:  // fixed32
        if (size - pos < 4) return message.IsInitialized();
        pos += 4;
        break;
      case 2: {  // length-delimited: a sub-message when its number names one
        if (!ReadWireVarint(wire, size, &pos, &value) || value > size - pos) {
          return message.IsInitialized();
        }
        pos += static_cast<size_t>(value);
        const uint64_t number = tag >> 3;
        if (number >= by_number.size() || by_number[number] == nullptr) break;
        const FieldDescriptor* field = by_number[number];
        const google::protobuf::Reflection* reflection =
            message.GetReflection();
        // Only a field that is set has a value of its own to ask.
        if (reflection->HasField(message, field) &&
            !reflection->GetMessage(message, field).IsInitialized()) {
          return false;
        }
        break;
      }
      default:  // groups
        return message.IsInitialized();
    }
  }
  return true;
}

// Parses `size` bytes at `data` into `message` without the required-field
// check, then answers `initialized()` for it.
template <class Initialized>
bool ParseAndCheck(const void* data, std::size_t size,
                   google::protobuf::MessageLite* message, std::string* error,
                   const Initialized& initialized) {
  auto fail = [message, error](std::string why) {
    message->Clear();
    if (error != nullptr) *error = std::move(why);
    return false;
  };
  // The library counts in int; a longer buffer would be cut silently.
  if (size > static_cast<std::size_t>(INT_MAX)) {
    return fail("payload of " + std::to_string(size) + " bytes is too large");
  }
  if (data == nullptr && size != 0) return fail("no payload buffer");
  if (!message->ParsePartialFromArray(data, static_cast<int>(size))) {
    return fail("malformed payload of " + std::to_string(size) + " bytes");
  }
  if (!initialized()) {
    return fail("missing required fields: " +
                message->InitializationErrorString());
  }
  if (error != nullptr) error->clear();
  return true;
}

}  // namespace

bool ReadLongWireVarint(const uint8_t* data, std::size_t limit,
                        std::size_t* pos, uint64_t* value) {
  uint64_t result = 0;
  for (int shift = 0; shift < 64 && *pos < limit; shift += 7) {
    const uint8_t byte = data[(*pos)++];
    result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      *value = result;
      return true;
    }
  }
  return false;
}

bool ParseMessageFromArray(const void* data, std::size_t size,
                           google::protobuf::MessageLite* message,
                           std::string* error) {
  return ParseAndCheck(data, size, message, error,
                       [message] { return message->IsInitialized(); });
}

bool GameMessageInitialized(const VelkGameMessage& message, const void* wire,
                            std::size_t size) {
  if (!message.has_cmd()) return false;
  if (wire == nullptr) return message.IsInitialized();
  return SubMessagesInitialized(message, static_cast<const uint8_t*>(wire),
                                size);
}

bool ParseGameMessageFromArray(const void* data, std::size_t size,
                               VelkGameMessage* message, std::string* error) {
  return ParseAndCheck(data, size, message, error, [=] {
    return GameMessageInitialized(*message, data, size);
  });
}

}  // namespace velk
