// A data package read in place; see relay_data_package.h. The reading and
// the rewriting are the channels' own (p2p/direct/data_package_view.h).
#include "sandbox/nat/relay_data_package.h"

#include "p2p/direct/data_package_view.h"

namespace velk::sandbox {

bool ReadRelayDataInPlace(const uint8_t* bytes, size_t size,
                          RelayDataView* view) {
  service::DataPackageView package;
  if (!service::ReadDataPackageInPlace(bytes, size, &package)) return false;
  view->token = package.head.token;
  view->receiver = package.data.receiver;
  view->data_seq = package.data.data_seq;
  view->payload_at = package.length;
  return true;
}

void StampRelayDataSender(uint8_t* bytes, uint64_t sender) {
  service::WriteDataPackageSender(bytes, sender);
}

}  // namespace velk::sandbox
