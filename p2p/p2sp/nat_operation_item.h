// The commands that other threads hand to the relay worker: each is built by
// its caller, owned by the relay manager's queue once pushed, and run on the
// relay worker by the relay-server connection.
#ifndef VELK_P2P_P2SP_NAT_OPERATION_ITEM_H_
#define VELK_P2P_P2SP_NAT_OPERATION_ITEM_H_

#include <cstdint>
#include <string>
#include <utility>

#include "p2p/p2sp/relay_send_backlog.h"
#include "p2p/p2sp/relay_utils.h"

namespace velk::service {

// The relay-server connection, which alone holds the relay sessions and ids
// the items act on; the relay engine defines it.
class INatRelayServerMgr;

class NatOperationItem {
 public:
  NatOperationItem() : time_stamp_(NowMs()) {}
  virtual ~NatOperationItem() = default;
  NatOperationItem(const NatOperationItem&) = delete;
  NatOperationItem& operator=(const NatOperationItem&) = delete;

  // Runs the item on the relay worker: true when it is done (the caller
  // deletes it), false to run it again at the next handling pass.
  virtual bool ProcessIt(INatRelayServerMgr* connection) = 0;

  uint64_t time_stamp() const { return time_stamp_; }

 private:
  uint64_t time_stamp_;
};

// Every ProcessIt answers false (run again later) when it is given no
// relay-server connection.

// The items of the run-mode switch.
class NatOperActivateUser final : public NatOperationItem {
 public:
  explicit NatOperActivateUser(uint64_t local_id) : local_id_(local_id) {}
  bool ProcessIt(INatRelayServerMgr* connection) override;
  uint64_t local_id() const { return local_id_; }

 private:
  uint64_t local_id_;
};

class NatOperDeactivateUser final : public NatOperationItem {
 public:
  explicit NatOperDeactivateUser(uint64_t local_id) : local_id_(local_id) {}
  bool ProcessIt(INatRelayServerMgr* connection) override;
  uint64_t local_id() const { return local_id_; }

 private:
  uint64_t local_id_;
};

class NatOperBlockMessageType final : public NatOperationItem {
 public:
  NatOperBlockMessageType(uint64_t local_id, uint32_t message_type,
                          uint8_t message_flag, uint8_t block)
      : local_id_(local_id),
        message_type_(message_type),
        message_flag_(message_flag),
        block_(block) {}
  bool ProcessIt(INatRelayServerMgr* connection) override;
  uint64_t local_id() const { return local_id_; }
  uint32_t message_type() const { return message_type_; }
  uint8_t message_flag() const { return message_flag_; }
  // 1 block, 0 unblock.
  uint8_t block() const { return block_; }

 private:
  uint64_t local_id_;
  uint32_t message_type_;
  uint8_t message_flag_;
  uint8_t block_;
};

class NatOperCloseSession final : public NatOperationItem {
 public:
  NatOperCloseSession(uint64_t local_id, uint64_t peer_id)
      : local_id_(local_id), peer_id_(peer_id) {}
  bool ProcessIt(INatRelayServerMgr* connection) override;
  uint64_t local_id() const { return local_id_; }
  uint64_t peer_id() const { return peer_id_; }

 private:
  uint64_t local_id_;
  uint64_t peer_id_;
};

// Built by the NAT check after a successful test of the NAT type.
class NatOperSetLocalNatType final : public NatOperationItem {
 public:
  explicit NatOperSetLocalNatType(uint32_t nat_type) : nat_type_(nat_type) {}
  bool ProcessIt(INatRelayServerMgr* connection) override;
  uint32_t nat_type() const { return nat_type_; }

 private:
  uint32_t nat_type_;
};

// Built by the relay manager's AcceptP2PRequest.
class NatOperAcceptRequest final : public NatOperationItem {
 public:
  NatOperAcceptRequest(uint64_t local_id, uint64_t peer_id)
      : local_id_(local_id), peer_id_(peer_id) {}
  bool ProcessIt(INatRelayServerMgr* connection) override;
  uint64_t local_id() const { return local_id_; }
  uint64_t peer_id() const { return peer_id_; }

 private:
  uint64_t local_id_;
  uint64_t peer_id_;
};

// Built by the relay manager's SendPackageToUser, with a copy of the data
// and the ticket that counts it in the pair's backlog until the item goes.
// A package addressed to one of this process's ids is delivered locally; one
// from an id still waiting for its activation waits (false) until it is
// activated; one from an id that is no local id is dropped.
class NatOperSendPackage final : public NatOperationItem {
 public:
  NatOperSendPackage(uint64_t local_id, uint64_t peer_id, const void* data,
                     uint32_t data_len, bool reliable, uint32_t message_type,
                     uint8_t message_flag)
      : local_id_(local_id),
        peer_id_(peer_id),
        data_(static_cast<const char*>(data), data_len),
        reliable_(reliable),
        message_type_(message_type),
        message_flag_(message_flag) {}
  bool ProcessIt(INatRelayServerMgr* connection) override;
  uint64_t local_id() const { return local_id_; }
  uint64_t peer_id() const { return peer_id_; }
  const std::string& data() const { return data_; }
  bool reliable() const { return reliable_; }
  uint32_t message_type() const { return message_type_; }
  uint8_t message_flag() const { return message_flag_; }
  void set_ticket(RelaySendBacklog::Ticket ticket) {
    ticket_ = std::move(ticket);
  }
  // Where the send stands among the relay manager's sends, in the order the
  // game made them: the pair's last failure notice covers the sends made
  // before it.
  uint64_t send_order() const { return send_order_; }
  void set_send_order(uint64_t order) { send_order_ = order; }

 private:
  uint64_t local_id_;
  uint64_t peer_id_;
  uint64_t send_order_ = 0;
  std::string data_;
  bool reliable_;
  uint32_t message_type_;
  uint8_t message_flag_;
  RelaySendBacklog::Ticket ticket_;
};

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_NAT_OPERATION_ITEM_H_
