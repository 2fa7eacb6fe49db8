// The stand-in core library's template: an installer author's JSON document
// handed to its load command, then read by the commands that take a field,
// the records and the answers. The stand-in is compiled in, reached through
// its command dispatcher as the installer reaches it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "installer/value_cells.h"
#include "sandbox/core_installer/core_entry.h"

namespace {

using core_installer::CoreCommand;

intptr_t Address(const void* p) { return reinterpret_cast<intptr_t>(p); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup::ByteSetCell res;
  res.Set(std::span(data, size));
  intptr_t kind = 0, selected = 0, value4 = 0;
  setup::RecordList records;
  CoreCommand(1024550)(Address(res.address()), Address(&kind),
                       Address(&selected), Address(&value4),
                       Address(records.address()), 0, 0, 0, 0);
  for (const char* name :
       {"完成介绍语", "背景图片", "图片左边", "文件列表", "x"}) {
    setup::TextCell id("1");
    setup::TextCell field(name);
    setup::TextCell type("0");
    setup::ByteSetCell value;
    CoreCommand(1024551)(Address(id.address()), Address(field.address()),
                         Address(value.address()), Address(type.address()), 0,
                         0, 0, 0, 0);
  }
  CoreCommand(1024553)(Address(records.address()), 0, 0, 0, 0, 0, 0, 0, 0);
  CoreCommand(1048267)(1, 0, 0, 0, 0, 0, 0, 0, 0);
  CoreStandInClearJournal();
  return 0;
}
