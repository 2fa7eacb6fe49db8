// The twelve fields a built installer's template carries, read through the
// core library at start and declared to the builder's Vardata library by the
// template export; and the cipher of the pack list.
#ifndef VELK_INSTALLER_TEMPLATE_FIELDS_H_
#define VELK_INSTALLER_TEMPLATE_FIELDS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "installer/value_cells.h"

namespace setup {

inline constexpr char kTemplateId[] = "0x000013";

struct TemplateFieldSpec {
  const char* name;
  const char* type;
};

// In the one order of reading and declaring.
inline constexpr TemplateFieldSpec kTemplateFields[] = {
    {"文件列表", "列表"},       {"背景图片", "图片"},   {"图片左边", "整数"},
    {"图片顶边", "整数"},       {"完成介绍语", "文本"}, {"背景音乐", "文件"},
    {"完成后打开网址", "文本"}, {"轮番图片1", "图片"},  {"轮番图片2", "图片"},
    {"轮番图片3", "图片"},      {"轮番图片4", "图片"},  {"轮番图片5", "图片"},
};
inline constexpr size_t kPlacedFields = 7;  // the rest are carousel pictures

// The values of the first seven fields, as the window uses them. Window
// thread only.
struct TemplateFieldValues {
  std::vector<uint8_t> pack_list;  // enciphered
  std::vector<uint8_t> background_picture;
  std::vector<uint8_t> picture_left;  // decimal text
  std::vector<uint8_t> picture_top;   // decimal text
  std::vector<uint8_t> finish_text;
  std::vector<uint8_t> music;       // MP3
  std::vector<uint8_t> finish_url;  // opened by the finish button
};
TemplateFieldValues& TheTemplateFields();

// The key of the pack list in both directions, the builder's too: 36
// printable characters, set at build time (SETUP_PACK_LIST_KEY).
std::string_view PackListKey();

// RC4 of `data` under `key`; the same call deciphers.
std::vector<uint8_t> Rc4CryptInstaller(std::span<const uint8_t> data,
                                       std::string_view key);

// The export's sample pack list, before enciphering.
std::string SamplePackList();

// Reads one field through command 1024551 into `value` (replaced).
void ReadTemplateField(const char* name, ByteSetCell* value);

// Reads every field in order: the first seven into TheTemplateFields(), each
// non-empty carousel picture appended to the program's carousel list.
void ReadTemplateFields();

// Declares every field with its export default to the Vardata library bound
// by the export; nothing outside the export.
void DeclareTemplateFields();

// The template export into "<folder>/Setup.TempSetup" through the Vardata
// library in `folder`. When the library cannot be bound a box says so and
// nothing is written.
void RunTemplateExport(const std::string& folder);

// The export's default record, one per field as the builder shows it.
Cell NewDefaultRecord();

// What the template load gives: the start-up record list and three integers.
// Process-wide (StartupValuesOfProcess), freed at exit.
struct StartupValues {
  intptr_t kind = 0;
  intptr_t selected = 0;
  intptr_t value4 = 0;
  RecordList records;
};
StartupValues& StartupValuesOfProcess();

// The template load: in preview mode the builder's template file replaces
// `res` (without it the program ends, code 0); then command 1024550 fills
// `values`, and its answer -2 (the template cannot be read) shows
// kTemplateRefusedText in an error box and ends the program with code 1.
void LoadTemplate(ByteSetCell* res, StartupValues* values);

inline constexpr char kTemplateRefusedText[] =
    "安装程序的模板无法读取。\r\n安装包已损坏或不完整：请重新下载完整的安装包"
    "后再安装。";

}  // namespace setup

#endif  // VELK_INSTALLER_TEMPLATE_FIELDS_H_
