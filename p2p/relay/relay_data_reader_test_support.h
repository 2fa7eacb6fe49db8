// The messages of one game package as the relay links write them, for the
// reader's tests and benchmark: a data package's body and client message,
// and a host-to-host package's message.
#ifndef VELK_P2P_RELAY_RELAY_DATA_READER_TEST_SUPPORT_H_
#define VELK_P2P_RELAY_RELAY_DATA_READER_TEST_SUPPORT_H_

#include <cstdint>
#include <string>

#include "relay_client_comm.pb.h"
#include "relay_svr_message.pb.h"

namespace velk::service {

inline void FillPlainQos(RelayQosItem* qos) {
  qos->set_seq(9);
  qos->set_lost(255);
  qos->set_send_time_ms(1700000000123);
  qos->set_carry_time_ms(1700000000100);
  qos->set_time_span_ms(3);
}

inline std::string PlainDataBody() {
  RelayDataPkg body;
  body.set_token(0x1122334455667788);
  body.mutable_from_user()->set_user_id(1001);
  body.mutable_from_user()->set_game_id(2100);
  body.mutable_to_user()->set_user_id(1002);
  body.mutable_to_user()->set_game_id(2100);
  FillPlainQos(body.mutable_qos_item());
  return body.SerializeAsString();
}

// The fields a client message and a host-to-host message share.
template <typename Message>
std::string WithHead(Message message, uint32_t cmd, uint32_t token,
                     uint32_t seq, uint32_t lost) {
  message.set_cmd(cmd);
  message.set_token(token);
  message.set_sess_seq(seq);
  message.set_sess_lost(lost);
  return message.SerializeAsString();
}

inline std::string PlainGameData() {
  return WithHead(RelayClientMessage(), VELK_CLIENT_MSG_GAMEDATA, 0xFFFFFFFF,
                  40000, 0);
}

inline std::string PlainHostData() {
  RelayClientP2P message;
  FillPlainQos(message.mutable_qos_item());
  return WithHead(message, VELK_P2P_MSG_DATA, 0x80000001, 12, 3);
}

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_RELAY_DATA_READER_TEST_SUPPORT_H_
