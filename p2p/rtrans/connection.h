// The relay path's build of the reliable transport, by the names its callers
// use. A relay session's adapter creates its connection through
// rtrans::ConnectionMgr::Instance(), sets max_alive_interval from its
// keep-alive setting, and the session manager calls
// rtrans::ConnectionMgr::Instance().Update() on the relay worker thread.
//
// Its sub-package carries the game's message type (u32) and flag (u8) in
// every packet; it does not understand the direct build's packets.
#ifndef VELK_P2P_RTRANS_CONNECTION_H_
#define VELK_P2P_RTRANS_CONNECTION_H_

#include "p2p/rtrans/buffer_pool.h"
#include "p2p/rtrans/connection_core.h"
#include "p2p/rtrans/connection_mgr_core.h"
#include "p2p/rtrans/delivered_marks.h"
#include "p2p/rtrans/network_adapter.h"
#include "p2p/rtrans/packet_head.h"
#include "p2p/rtrans/packet_queue.h"
#include "p2p/rtrans/recv_ctl.h"
#include "p2p/rtrans/send_ctl.h"
#include "p2p/rtrans/sub_package.h"

namespace rtrans {

using NetworkDelegate = rtrans_core::NetworkDelegate;
using RtransPacketHead = rtrans_core::RtransPacketHead;
using RtransSubPackage = rtrans_core::RtransSubPackage;
using BufferPool = rtrans_core::BufferPool;
using PacketQueue = rtrans_core::PacketQueue;
using SendCtl = rtrans_core::SendCtl;
using RecvCtl = rtrans_core::RecvCtl;
using ConnectionLimits = rtrans_core::ConnectionLimits;
using Connection = rtrans_core::Connection<rtrans_core::RelayPolicy>;
using ConnectionMgr = rtrans_core::ConnectionMgr<rtrans_core::RelayPolicy>;
using DeliveredMark = rtrans_core::DeliveredMark;
using SilenceHold = rtrans_core::SilenceHold;
using DeliveredMarks = rtrans_core::DeliveredMarks;

inline constexpr rtrans_core::SubPackageForm kSubPackageForm =
    rtrans_core::SubPackageForm::kRelay;

}  // namespace rtrans

#endif  // VELK_P2P_RTRANS_CONNECTION_H_
