// Until the upload joins the library, a sync that would upload ends at once
// with the upload's failure, so that the game still gets its one result.
#include "sdk/modules/velk_sdk/space_work/space_work_pimpl.h"

namespace velk {

void SpaceWork::Pimpl::UploadThreadProc() {
  Log(5, "[SpaceWork][UploadThreadProc]upload is not available");
  InnerComplete(false, static_cast<VelkResult>(13019), 0);
}

}  // namespace velk
