// The process-wide id translation table: see velk_id_mapping.h. It reads the
// common information, which sits above the table's own library.
#include <atomic>

#include "sdk/common/common_info.h"
#include "sdk/common/velk_id_mapping.h"

namespace velk {
namespace {

std::atomic<VelkIdMapping*> g_testing_table{nullptr};

}  // namespace

VelkIdMapping& VelkIdMappingInstance() {
  if (VelkIdMapping* table = g_testing_table.load()) return *table;
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkIdMapping* const table = new VelkIdMapping(
      CommonInfo::Instance().GetLongValue(common_info_key::kVelkId),
      CommonInfo::Instance().GetIntValue(
          common_info_key::kHideRelationshipChain) != 0);
  return *table;
}

void UseVelkIdMappingForTesting(VelkIdMapping* table) {
  g_testing_table.store(table);
}

}  // namespace velk
