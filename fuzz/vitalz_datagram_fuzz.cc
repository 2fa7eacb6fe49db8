// A datagram from the network-quality service is unpacked at the version its
// own head names, so a peer chooses which of the package's fields are read:
// every version's layout must keep its lengths inside the datagram.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "framework/lib_src/qform/qform.h"
#include "framework/lib_src/vitalz/qos_cs.h"
#include "framework/lib_src/vitalz/vitalz_handle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VitalzHandle* handle = [] {
    auto* h = new VitalzHandle;
    h->pkg_meta = qform_find_meta(qos_cs_metalib(), "QOSCSPkg");
    h->head_meta = qform_find_meta(qos_cs_metalib(), "QOSCSPkgHead");
    h->package = std::make_unique<QOSCSPkg>();
    h->net.resize(qform_meta_max_net_size(h->pkg_meta));
    return h;
  }();
  // Longer than any datagram the client reads: refused, never copied.
  if (size > handle->net.size()) {
    return vitalz::UnpackPackage(handle, size) == -1 ? 0 : 1;
  }
  // The datagram at the end of the buffer, so a read past it leaves the
  // allocation.
  handle->net.resize(size);
  handle->net.shrink_to_fit();
  // An empty vector's data() may be null, which memcpy may not take even
  // for no bytes.
  if (size > 0) std::memcpy(handle->net.data(), data, size);
  vitalz::UnpackPackage(handle, size);
  handle->net.resize(qform_meta_max_net_size(handle->pkg_meta));
  return 0;
}
