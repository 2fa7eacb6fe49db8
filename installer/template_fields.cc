/*
 * Carries the template's fields between the core library, the program and the builder's Vardata
 * library. At start, LoadTemplate hands the Res to the core library and ends the program if it is
 * refused, and ReadTemplateFields copies the fields into process-wide values. The export goes the
 * other way: RunTemplateExport binds the Vardata functions, lets the fields be declared with their
 * defaults and writes what the save call gives back. Both directions walk kTemplateFields by
 * index, so the order of that table ties together the places read into and the defaults declared.
 */
#include "installer/template_fields.h"

#include <fstream>
#include <iterator>

#include "installer/command_line_modes.h"
#include "installer/core_commands.h"
#include "installer/globals.h"
#include "installer/kit/message_box.h"
#include "installer/module_lookup.h"
#include "installer/pack_list_key.h"
#include "installer_helper/rc4.h"
#include "platform/paths.h"

namespace setup {
namespace {

constexpr intptr_t kTemplateRefused = -2;

// A file that cannot be opened reads as empty, so a caller who must tell the two apart has to
// probe first, as LoadTemplate does.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The Vardata functions the export calls; bound once, in the export only.
struct VardataApi {
  uintptr_t set_read_and_write = 0;
  uintptr_t fixed = 0;
  uintptr_t interchange = 0;
  uintptr_t save = 0;
};
// All four are set or all are 0: a partial binding is reset, so testing one of them is enough.
VardataApi vardata;

uintptr_t Call(uintptr_t code, std::initializer_list<uintptr_t> args) {
  return CallWithArgumentArray(code, std::vector<uintptr_t>(args), false);
}

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The export's default of field `index`, in the installer's `folder`.
std::vector<uint8_t> ExportDefault(size_t index, const std::string& folder) {
  // The cases follow the order of kTemplateFields. Case 0 is enciphered because the template
  // carries its pack list in that form; the indexes from 5 on fall through to empty bytes.
  switch (index) {
    case 0: {
      std::string sample = SamplePackList();
      return Rc4CryptInstaller(Bytes(sample), PackListKey());
    }
    case 1:
      return ReadFileBytes(folder + "/ResSetup_img/preview1.jpg");
    case 2:
    case 3:
      return Bytes("0");
    case 4:
      return Bytes("自己写一下");
  }
  return {};
}

// DeclareTemplateFields takes no arguments, so the export leaves its folder here before the
// declare routine runs.
std::string export_folder;

}  // namespace

TemplateFieldValues& TheTemplateFields() {
  // Created on first use and never deleted, so no destructor can take the values away from code
  // still running at exit.
  static TemplateFieldValues* values = new TemplateFieldValues;
  return *values;
}

StartupValues& StartupValuesOfProcess() {
  static StartupValues* values = new StartupValues;
  return *values;
}

std::string_view PackListKey() { return kPackListKeyText; }

std::vector<uint8_t> Rc4CryptInstaller(std::span<const uint8_t> data,
                                       std::string_view key) {
  return quarvel::Rc4Crypt(data, key);
}

std::string SamplePackList() {
  // Lines are parted by \r\n and their two columns by a bar; the last line has no line end.
  return "文件名\\200|描述\\170\r\n"
         "VNR_localization_Q7W.Res_Bin|Q7W游戏汉化语言包\r\n"
         "VNR_localization_mezo512.Res_Bin|行者游戏汉化语言包\r\n"
         "VNR_localization_707solo.Res_Bin|云岫 最强民间汉化语言包";
}

void ReadTemplateField(const char* name, ByteSetCell* value) {
  TextCell id(kTemplateId);
  TextCell field(name);
  TextCell type;
  // Addresses of the cells are passed, not their values, so the core library can put a block into
  // them. The type it gives back is dropped with its cell.
  CallCoreCommand(kReadTemplateField,
                  {Address(id.address()), Address(field.address()),
                   Address(value->address()), Address(type.address())});
}

void ReadTemplateFields() {
  TemplateFieldValues& values = TheTemplateFields();
  // In the order of the first seven names of kTemplateFields; a field moved there has to move here
  // too.
  std::vector<uint8_t>* places[kPlacedFields] = {
      &values.pack_list,   &values.background_picture, &values.picture_left,
      &values.picture_top, &values.finish_text,        &values.music,
      &values.finish_url};
  ByteArrayList* carousel = TheGlobals().carousel_pictures.get();
  for (size_t i = 0; i < std::size(kTemplateFields); ++i) {
    // A fresh cell for each field, so no bytes of the previous one are left over. They are copied
    // out below before the cell goes.
    ByteSetCell value;
    ReadTemplateField(kTemplateFields[i].name, &value);
    std::span<const uint8_t> bytes = value.bytes();
    if (i < kPlacedFields) {
      // Empty pictures are skipped, so the list closes up: with only pictures 1 and 3 filled it
      // gets two entries. Without a list they are dropped.
      places[i]->assign(bytes.begin(), bytes.end());
    } else if (!bytes.empty() && carousel != nullptr) {
      carousel->emplace_back(bytes.begin(), bytes.end());
    }
  }
}

void DeclareTemplateFields() {
  if (vardata.interchange == 0) return;
  for (size_t i = 0; i < std::size(kTemplateFields); ++i) {
    ByteSetCell value;
    value.Set(ExportDefault(i, export_folder));
    TextCell id(kTemplateId), name(kTemplateFields[i].name),
        type(kTemplateFields[i].type);
    // The texts go by value and only the byte cell by address.
    Call(vardata.interchange,
         {id.value(), name.value(), Address(value.address()), type.value()});
  }
}

Cell NewDefaultRecord() {
  Cell record = NewRecordBlock();
  struct Default {
    size_t field;
    const char* text;
  } defaults[] = {
      {0, "请输入游戏名称"},
      {1, "请输入英文名称"},
      {2, "请输入游戏大小"},
      {4, "请点击列表选择执行文件"},
      {5, "***.res_bin"},
      {6, "请输入部署密码"},
      {7, " "},
      {8, "作者名称"},
      {9, "作者网址"},
      {10, "这里填写程序说明信息"},
  };
  // Both setters refuse a record of 0, so when the heap gives no block the function simply answers
  // 0.
  for (const Default& d : defaults) SetRecordText(record, d.field, d.text);
  SetRecordInteger(record, static_cast<size_t>(InstallRecord::Field::kPackCount), 1);
  return record;
}

void RunTemplateExport(const std::string& folder) {
  std::string library =
      folder + "/" + velk::platform::ModuleFileName("Vardata");
  uintptr_t module = LoadLibraryDynamic(library.c_str());
  vardata.set_read_and_write = FindExportByName(module, "Data_SetReadAndWrite");
  vardata.fixed = FindExportByName(module, "Data_fixed");
  vardata.interchange = FindExportByName(module, "Data_interchange");
  vardata.save = FindExportByName(module, "Data_Save");
  // All or nothing: the export would otherwise fail halfway, with the fields declared and no way
  // to save them.
  if (vardata.set_read_and_write == 0 || vardata.fixed == 0 ||
      vardata.interchange == 0 || vardata.save == 0) {
    // Back to all zeros, which keeps DeclareTemplateFields from calling into the library.
    vardata = {};
    kit::ShowMessageBox("The builder's library " + library +
                            " cannot be bound: no template is exported.",
                        "", kit::kBoxOk | kit::kBoxIconError);
    return;
  }
  export_folder = folder;
  RecordList records;
  // The list owns the record from here on and frees it, even when the append fails.
  records.Append(NewDefaultRecord());
  intptr_t one[3] = {1, 1, 1};
  Call(vardata.set_read_and_write, {0});
  Call(vardata.fixed, {Address(&one[0]), Address(&one[1]), Address(&one[2]),
                       Address(records.address())});
  // Fields must be declared after the set-up calls above and before the save, whose bytes are the
  // whole exported file.
  if (DeclareFieldsRoutine declare = TheDeclareFieldsRoutine(); declare)
    declare();
  ByteSetCell saved;
  Call(vardata.save, {Address(saved.address()), 1});
  std::ofstream out(folder + "/" + kExportFileName,
                    std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(saved.bytes().data()),
            static_cast<std::streamsize>(saved.bytes().size()));
}

void LoadTemplate(ByteSetCell* res, StartupValues* values) {
  if (ParseCommandLineModes()) {
    std::string path =
        CurrentModeInputs().installer_folder + "/" + kTemplateFileName;
    // Probed apart from the read, because ReadFileBytes gives the same empty result for a missing
    // file and an empty one.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) EndProgram(0);
    res->Set(ReadFileBytes(path));
  }
  intptr_t answer = CallCoreCommand(
      kLoadTemplate, {Address(res->address()), Address(&values->kind),
                      Address(&values->selected), Address(&values->value4),
                      Address(values->records.address())});
  // Only the low 32 bits count: an answer that arrives as 4294967294 in a 64-bit value is the same
  // -2.
  if (static_cast<int32_t>(answer) == kTemplateRefused) {
    // A template the core library cannot read leaves nothing to install:
    // the player hears so, and the exit status says it failed.
    kit::ShowMessageBox(kTemplateRefusedText, "",
                        kit::kBoxOk | kit::kBoxIconError);
    EndProgram(1);
  }
}

}  // namespace setup
