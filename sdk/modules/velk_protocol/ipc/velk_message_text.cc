// One-line, redacted text form of protocol messages; see velk_message_text.h.
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

namespace velk {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::TextFormat;

// Name parts that mark a secret in any schema we log, so a field added later
// is covered without a list to keep up to date.
constexpr std::string_view kSecretNameParts[] = {
    "ticket", "session_key", "password", "token", "secret",
};
// Field names that carry a secret in whatever message they stand: login
// keys, payment-page addresses with their parameters, codes and numbers the
// player was sent or typed, gift codes, which pay like money, and a player's
// stored data (an invitation's command line holds the room password).
constexpr std::string_view kSecretBareNames[] = {
    "skey",      "pkey", "url_params",   "verify_code",
    "phone_num", "gift", "common_value",
};
// Secrets whose names do not say so.
constexpr std::string_view kSecretFieldNames[] = {
    "velk.velk_game_protocol.VelkGameInitializeInfo.skey",
    "velk.QueryUsersIsAdultRequest.skey",
    // The player's typed text, possibly a password.
    "velk.velk_game_protocol.VelkGameSoftKeyboardInputResult.input_text",
};

class RedactingPrinter : public TextFormat::FastFieldValuePrinter {
 public:
  void PrintString(const std::string& /*value*/,
                   TextFormat::BaseTextGenerator* generator) const override {
    Redact(generator);
  }
  void PrintBytes(const std::string& /*value*/,
                  TextFormat::BaseTextGenerator* generator) const override {
    Redact(generator);
  }

 private:
  static void Redact(TextFormat::BaseTextGenerator* generator) {
    generator->PrintString(std::string("\"") + kRedactedText + "\"");
  }
};

void RegisterRedactions(const Descriptor* type, TextFormat::Printer* printer,
                        std::set<const Descriptor*>* seen) {
  if (!seen->insert(type).second) return;
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    if (IsSecretField(field)) {
      printer->RegisterFieldValuePrinter(field, new RedactingPrinter);
    } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      RegisterRedactions(field->message_type(), printer, seen);
    }
  }
}

std::unique_ptr<TextFormat::Printer> MakePrinter(const Descriptor* type) {
  auto printer = std::make_unique<TextFormat::Printer>();
  printer->SetSingleLineMode(true);
  printer->SetHideUnknownFields(true);
  std::set<const Descriptor*> seen;
  RegisterRedactions(type, printer.get(), &seen);
  return printer;
}

// Printers are built once per message type of the generated pool (whose
// descriptors live as long as the process) and only read afterwards.
const TextFormat::Printer* CachedPrinter(const Descriptor* type) {
  static std::mutex mutex;
  static auto* printers =
      new std::map<const Descriptor*, std::unique_ptr<TextFormat::Printer>>;
  std::lock_guard<std::mutex> lock(mutex);
  auto& printer = (*printers)[type];
  if (printer == nullptr) printer = MakePrinter(type);
  return printer.get();
}

}  // namespace

bool IsSecretField(const FieldDescriptor* field) {
  if (field == nullptr ||
      field->cpp_type() != FieldDescriptor::CPPTYPE_STRING) {
    return false;
  }
  for (std::string_view name : kSecretFieldNames) {
    if (field->full_name() == name) return true;
  }
  for (std::string_view name : kSecretBareNames) {
    if (field->name() == name) return true;
  }
  for (std::string_view part : kSecretNameParts) {
    if (field->name().find(part) != std::string::npos) return true;
  }
  return false;
}

std::string MessageLogText(const google::protobuf::Message& message) {
  const Descriptor* type = message.GetDescriptor();
  std::unique_ptr<TextFormat::Printer> own_printer;
  const TextFormat::Printer* printer;
  if (type->file()->pool() == DescriptorPool::generated_pool()) {
    printer = CachedPrinter(type);
  } else {
    own_printer = MakePrinter(type);
    printer = own_printer.get();
  }
  std::string text;
  if (!printer->PrintToString(message, &text)) return "<unprintable message>";
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace velk
