// Packages of the network-quality service come from the network: the probe
// unpacks directory answers with them and the sandbox server reports. Every
// length inside must be checked before it is read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "framework/lib_src/qform/qform.h"
#include "framework/lib_src/vitalz/qos_cs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QFormMeta* pkg_meta =
      qform_find_meta(qos_cs_metalib(), "QOSCSPkg");
  if (size == 0) return 0;
  // An exact-size copy, so a read past the end lands outside the allocation.
  std::unique_ptr<char[]> net(new char[size]);
  std::memcpy(net.get(), data, size);
  auto host = std::make_unique<QOSCSPkg>();
  QFormBuffer n{net.get(), size};
  QFormBuffer h{reinterpret_cast<char*>(host.get()), sizeof(QOSCSPkg)};
  if (qform_unpack_ex(pkg_meta, &n, &h, 0, 0) != 0) return 0;
  // What was unpacked must pack again within the largest network form.
  std::unique_ptr<char[]> again(new char[qform_meta_max_net_size(pkg_meta)]);
  QFormBuffer out{again.get(), qform_meta_max_net_size(pkg_meta)};
  QFormBuffer back{reinterpret_cast<char*>(host.get()), sizeof(QOSCSPkg)};
  qform_pack(pkg_meta, &out, &back, 0);
  static char text[1 << 17];
  QFormBuffer printed{text, sizeof(text)};
  QFormBuffer record{reinterpret_cast<char*>(host.get()), sizeof(QOSCSPkg)};
  qform_print_to_buffer(pkg_meta, &printed, &record, 0);
  return 0;
}
