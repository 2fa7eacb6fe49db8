// The messages of one game package as the relay links write them, for the
// reader's tests and benchmark: a data package's body and client message,
// and a host-to-host package's message; and wire bytes written by hand.
#ifndef VELK_P2P_RELAY_RELAY_DATA_READER_TEST_SUPPORT_H_
#define VELK_P2P_RELAY_RELAY_DATA_READER_TEST_SUPPORT_H_

#include <cstdint>
#include <string>

#include "relay_client_comm.pb.h"
#include "relay_svr_message.pb.h"

namespace velk::service {

// Protobuf wire bytes by hand, for shapes the encoder never writes.
namespace wire_test {

using Bytes = std::string;

inline Bytes Varint(uint64_t value) {
  Bytes out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

// A varint field and a nested one, as the encoder writes them.
inline Bytes Num(int field, uint64_t value) {
  return Varint(static_cast<uint64_t>(field) << 3) + Varint(value);
}
inline Bytes Sub(int field, const Bytes& content) {
  return Varint(static_cast<uint64_t>(field) << 3 | 2) +
         Varint(content.size()) + content;
}

inline Bytes Key(uint64_t user, uint64_t game) {
  return Num(1, user) + Num(2, game);
}

}  // namespace wire_test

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
