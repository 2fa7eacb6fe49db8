// The direct mode's build of the reliable transport, by the names its
// callers use: include this header and create connections through
// rtrans_v1::ConnectionMgr::Instance().
//
//   rtrans_v1::Connection_v1* c =
//       rtrans_v1::ConnectionMgr::Instance().CreateConnection(&adapter);
//   c->SendReliableData(bytes, size);     // queued
//   c->Tick();                            // per tick, under the owner's lock
//   c->OnRecvNetworkData(datagram, n);    // each datagram from the peer
//   rtrans_v1::ConnectionMgr::Instance().DestroyConnection(c);
//
// Its sub-package is the short form (package sequence, fragment count and
// index); it does not understand the relay build's packets.
#ifndef VELK_P2P_RTRANS_CONNECTION_V1_H_
#define VELK_P2P_RTRANS_CONNECTION_V1_H_

#include "p2p/rtrans/buffer_pool.h"
#include "p2p/rtrans/connection_core.h"
#include "p2p/rtrans/connection_mgr_core.h"
#include "p2p/rtrans/delivered_marks.h"
#include "p2p/rtrans/network_adapter_v1.h"
#include "p2p/rtrans/packet_head.h"
#include "p2p/rtrans/packet_queue.h"
#include "p2p/rtrans/recv_ctl.h"
#include "p2p/rtrans/send_ctl.h"
#include "p2p/rtrans/sub_package.h"

namespace rtrans_v1 {

using NetworkDelegate = rtrans_core::NetworkDelegate;
using RtransPacketHead = rtrans_core::RtransPacketHead;
using RtransSubPackage = rtrans_core::RtransSubPackage;
using BufferPool_v1 = rtrans_core::BufferPool;
using PacketQueue = rtrans_core::PacketQueue;
using SendCtl_v1 = rtrans_core::SendCtl;
using RecvCtl_v1 = rtrans_core::RecvCtl;
using ConnectionLimits = rtrans_core::ConnectionLimits;
using Connection_v1 = rtrans_core::Connection<rtrans_core::DirectPolicy>;
using ConnectionMgr = rtrans_core::ConnectionMgr<rtrans_core::DirectPolicy>;
using DeliveredMark = rtrans_core::DeliveredMark;
using SilenceHold = rtrans_core::SilenceHold;
using DeliveredMarks = rtrans_core::DeliveredMarks;

inline constexpr rtrans_core::SubPackageForm kSubPackageForm =
    rtrans_core::SubPackageForm::kDirect;

}  // namespace rtrans_v1

#endif  // VELK_P2P_RTRANS_CONNECTION_V1_H_
