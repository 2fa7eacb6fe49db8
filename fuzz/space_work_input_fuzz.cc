// What reaches a space work from outside: a description file fetched from
// the store, the two reserved metadata values of the service's item (also as
// an upload rebuilds them), and the transfer channel's answers. The first
// byte picks the kind of input.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/common/json_text.h"
#include "sdk/modules/velk_sdk/space_work/space_work_pimpl.h"

namespace {

volatile size_t sink;

// No user-data folder: the work has no local paths and writes nothing.
std::shared_ptr<velk::SpaceWork::Pimpl> Work() {
  static auto pimpl = [] {
    velk::SpaceWorkOutside outside;
    outside.base.log = [](int, const std::string& line) { sink = line.size(); };
    auto p = std::make_shared<velk::SpaceWork::Pimpl>(outside, nullptr);
    velk::SpaceWorkConstruction c;
    c.sw_id = 42;
    p->Initialize(c);
    return p;
  }();
  return pimpl;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      Json::Value root;
      if (!velk::ParseJsonText(text, &root)) break;
      velk::SpaceWorkDescription d;
      if (d.ParseFromJson(root, nullptr)) {
        for (const auto& [path, entry] : d.content.files) {
          // What the download joins to its folders must stay inside them.
          if (!velk::IsContainedRelativePath(path)) __builtin_trap();
          sink = sink + entry.size;
        }
        sink = sink + d.ToText().size();
      }
      break;
    }
    case 1: {
      velk::SpaceWorkItem item;
      item.set_sw_id(42);
      for (const char* key : {"velk_language", "velk_game_ids_denpendcies"}) {
        auto* kv = item.add_metadatas();
        kv->set_key(key);
        kv->set_value(text);
      }
      item.set_preview_url(text);
      Work()->ApplySpaceWorkItem(item);
      velk::VelkArray<velk::VelkString> languages;
      velk::VelkArray<velk::VelkGameID> games;
      Work()->GetLanguages(&languages);
      Work()->GetAssociatedGameIDs(&games);
      sink = sink + languages.size() + games.size();
      // An upload's metadata edit rebuilds the game-id list from the
      // service's value; whatever it held, a JSON array is sent.
      velk::SpaceWorkPendingEdits edits;
      edits.changed[velk::kEditMetadata] = true;
      edits.add_game_ids.insert("7");
      const velk::SpaceWork::Pimpl::UploadRun run(edits);
      Work()->FillUploadItem(&item, false, run);
      for (const auto& kv : item.metadatas()) {
        Json::Value sent;
        if (kv.key() == "velk_game_ids_denpendcies" &&
            (!velk::ParseJsonText(kv.value(), &sent) || !sent.isArray())) {
          __builtin_trap();
        }
      }
      break;
    }
    case 2: {
      velk::velk_game_protocol::VelkGameMessage message;
      if (!message.ParseFromString(text)) break;
      Work()->OnReceivePlatformPackage(1, &message);
      velk::VelkSpaceWorkSyncProgress progress;
      Work()->GetSyncProgress(&progress);
      sink = sink + progress.finished_bytes;
      break;
    }
  }
  return 0;
}
