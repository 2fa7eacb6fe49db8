// What the install engine's tests share: an engine started on the stand-in
// core library, handed over by a stand-in helper from a JSON template, in a
// folder of its own standing in for the installer's; program ends thrown
// instead of taken; the core library's journal read back.
#ifndef VELK_INSTALLER_ENGINE_TEST_SUPPORT_H_
#define VELK_INSTALLER_ENGINE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "installer/command_line_modes.h"
#include "installer/globals.h"
#include "installer/install_engine.h"
#include "installer/kit/folder_chooser.h"
#include "installer/kit/journal.h"
#include "installer/kit/message_box.h"
#include "installer/module_lookup.h"
#include "installer/template_fields.h"
#include "installer/test_support.h"
#include "platform/scoped_env_test_support.h"

namespace setup::testing {

struct ProgramEnded {
  int code;
};

inline void ThrowProgramEnded(int code) { throw ProgramEnded{code}; }

inline std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

// The kit journal's entries of one call ("MessageBox", "FolderChooser").
inline std::vector<nlohmann::json> KitCalls(const std::string& call) {
  std::vector<nlohmann::json> found;
  for (const std::string& line : kit::Journal::Get().Lines()) {
    nlohmann::json entry = nlohmann::json::parse(line);
    if (entry["call"] == call) found.push_back(entry);
  }
  return found;
}

// A template with one record of `packs` packs and the fields given.
inline nlohmann::json OneRecordTemplate(int kind = 1, int packs = 3) {
  return {{"kind", kind},
          {"selected", 1},
          {"value4", 7},
          {"records",
           {{{"name", "测试游戏"},
             {"english_name", "TestGame"},
             {"packs", packs},
             {"pattern", "***.res_bin"},
             {"password", "pa55-W0rd-secret"},
             {"author", "作者"},
             {"description", "说明"}}}},
          {"answers", {{"1024553", 0}}}};
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::Journal::Get().Redirect("");
    kit::LoadUiScript("");
    kit::LoadFolderChooserScript("");
    SetProgramEndForTesting(&ThrowProgramEnded);
    SetModeInputsForTesting(ModeInputs{"setup", folder_.path(), "setup"});
    StartupValues& startup = StartupValuesOfProcess();
    startup.kind = startup.selected = startup.value4 = 0;
    startup.records.Clear();
    TheTemplateFields() = {};
    TheGlobals().carousel_pictures = std::make_unique<ByteArrayList>();
    helper_ = ReadAll(BinDir() + "/libsetup_test_helper.so");
    ASSERT_FALSE(helper_.empty());
    setenv("SETUP_TEST_CHECK_ANSWER", "1", 1);
    setenv("SETUP_TEST_BID_FILE", (BinDir() + "/libSetup_Call_VNR.so").c_str(),
           1);
    unsetenv("SETUP_WINDOWS_FOLDER");
    // Drive-letter paths name folders below the user's data folder. Put
    // back at the end: the test program's own folder for games' data is set
    // there, and a later test of the program would write beside the user's.
    data_home_.emplace("XDG_DATA_HOME", folder_.Path("data"));
  }

  void TearDown() override {
    engine_.reset();
    SetProgramEndForTesting(nullptr);
    SetModeInputsForTesting(std::nullopt);
    SetDeclareFieldsRoutine(nullptr);
    TheGlobals().carousel_pictures.reset();
    unsetenv("SETUP_TEST_CHECK_ANSWER");
    unsetenv("SETUP_TEST_RES_FILE");
    unsetenv("SETUP_TEST_BID_FILE");
    data_home_.reset();
  }

  // Writes the template the helper hands over as Res (padded past the 100
  // bytes a Res must hold).
  void UseTemplate(const nlohmann::json& templ) {
    std::string text = templ.dump() + std::string(128, ' ');
    WriteAll(folder_.Path("res.json"),
             std::vector<uint8_t>(text.begin(), text.end()));
    setenv("SETUP_TEST_RES_FILE", folder_.Path("res.json").c_str(), 1);
  }

  InstallerEngine& NewEngine() {
    engine_ = std::make_unique<InstallerEngine>();
    StartupCheckOptions options;
    options.helper_image = helper_;
    options.preview_mode = [] { return ParseCommandLineModes(); };
    options.installer_folder = folder_.path();
    engine_->set_startup_check_options(options);
    return *engine_;
  }

  // A new engine initialised on `templ`; its answer in `*answer`.
  InstallerEngine& Started(const nlohmann::json& templ,
                           intptr_t* answer = nullptr,
                           CoreProgressCallback progress = &OnProgressStub) {
    UseTemplate(templ);
    InstallerEngine& engine = NewEngine();
    intptr_t result = engine.Initialize(
        0, &window_records_, &value4_, &kind_, &selected_, progress,
        &DeclareTemplateFields, &ReadTemplateFields, nullptr);
    if (answer != nullptr) *answer = result;
    return engine;
  }

  // The core library's journal so far.
  std::vector<nlohmann::json> CoreJournal() const {
    if (engine_ == nullptr) return {};
    uintptr_t read =
        FindExportByName(engine_->core_module(), "CoreStandInJournal");
    if (read == 0) return {};
    return JsonLines(reinterpret_cast<const char* (*)()>(read)());
  }

  void CoreStandInClear() const {
    uintptr_t clear =
        FindExportByName(engine_->core_module(), "CoreStandInClearJournal");
    if (clear != 0) reinterpret_cast<void (*)()>(clear)();
  }

  // The command codes the core library received, in order.
  std::vector<int32_t> CoreCodes() const {
    std::vector<int32_t> codes;
    for (const nlohmann::json& line : CoreJournal()) {
      if (!line.contains("held")) codes.push_back(line["code"]);
    }
    return codes;
  }

  static intptr_t OnProgressStub(intptr_t type, intptr_t) { return type; }

  TempFolder folder_;
  std::vector<uint8_t> helper_;
  std::unique_ptr<InstallerEngine> engine_;
  RecordList window_records_;
  intptr_t value4_ = -5, kind_ = -5, selected_ = -5;
  std::optional<velk::platform::ScopedEnv> data_home_;
};

}  // namespace setup::testing

#endif  // VELK_INSTALLER_ENGINE_TEST_SUPPORT_H_
