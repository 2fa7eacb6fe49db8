// libVardata.so: the stand-in of the installer builder's template library.
// It keeps what the installer declares (the fixed integers, the default
// record and every field) and hands it back from Data_Save as one JSON
// document. Every call is journalled as a JSON line: in memory
// (VardataStandInJournal) and, with VARDATA_JOURNAL set, appended there.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "installer/value_cells.h"
#include "installer_helper/byte_set.h"

#define VARDATA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using nlohmann::json;

struct State {
  std::mutex mutex;  // guards everything below
  json declared = {{"fixed", json::array()}, {"fields", json::array()}};
  std::string journal;
};

// Destroyed when the library is unloaded: the installer frees the core
// library at its end.
State& TheState() {
  static State state;
  return state;
}

void Journal(const std::string& call, json fields) {
  fields["call"] = call;
  std::string line =
      fields.dump(-1, ' ', false, json::error_handler_t::replace);
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.journal += line + "\n";
  if (const char* path = std::getenv("VARDATA_JOURNAL"); path && *path) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << line << '\n';
  }
}

std::string Hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

intptr_t IntegerAt(intptr_t cell) {
  return cell == 0 ? 0 : *reinterpret_cast<intptr_t*>(cell);
}

}  // namespace

VARDATA_EXPORT intptr_t Data_SetReadAndWrite(intptr_t mode) {
  {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.declared = {{"fixed", json::array()}, {"fields", json::array()}};
  }
  Journal("Data_SetReadAndWrite", {{"mode", mode}});
  return 0;
}

VARDATA_EXPORT intptr_t Data_fixed(intptr_t a, intptr_t b, intptr_t c,
                                   intptr_t records) {
  json record_texts = json::array();
  if (records != 0) {
    for (setup::Cell record :
         setup::ListBlockElements(*reinterpret_cast<setup::Cell*>(records))) {
      json fields = json::array();
      for (size_t f = 0; f < setup::InstallRecord::kFields; ++f) {
        if (setup::RecordFieldKind(f) == setup::CellKind::kInteger) {
          fields.push_back(setup::RecordInteger(record, f));
        } else {
          fields.push_back(setup::RecordText(record, f));
        }
      }
      record_texts.push_back(fields);
    }
  }
  json fixed = {{"integers", {IntegerAt(a), IntegerAt(b), IntegerAt(c)}},
                {"records", record_texts}};
  {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.declared["fixed"] = fixed;
  }
  Journal("Data_fixed", fixed);
  return 0;
}

VARDATA_EXPORT intptr_t Data_interchange(intptr_t id, intptr_t name,
                                         intptr_t value, intptr_t type) {
  std::span<const uint8_t> bytes =
      quarvel::ByteSetBytes(reinterpret_cast<quarvel::ByteSet*>(value));
  json field = {{"id", setup::TextOfBlock(static_cast<setup::Cell>(id))},
                {"name", setup::TextOfBlock(static_cast<setup::Cell>(name))},
                {"type", setup::TextOfBlock(static_cast<setup::Cell>(type))},
                {"hex", Hex(bytes)}};
  {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.declared["fields"].push_back(field);
  }
  Journal("Data_interchange", field);
  return 0;
}

VARDATA_EXPORT intptr_t Data_Save(intptr_t out, intptr_t flag) {
  std::string text;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    text = state.declared.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  quarvel::ReplaceByteSet(
      reinterpret_cast<quarvel::ByteSet*>(out),
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()),
                               text.size()));
  Journal("Data_Save", {{"flag", flag}, {"bytes", text.size()}});
  return 0;
}

// The journal so far, one JSON line per call; valid until the next call.
VARDATA_EXPORT const char* VardataStandInJournal() {
  static std::string copy;
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  copy = state.journal;
  return copy.c_str();
}
