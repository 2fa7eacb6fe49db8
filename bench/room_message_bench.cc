// Cost of room messages on the game's thread: a pushed three-part notice
// through the IM channel against a bare parse of it, and the log text of a
// 1,000-room list answer against its parse, with traces off (logger not
// started) and then on.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/game_logger.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_text.h"
#include "sdk/modules/velk_sdk_game/room/velk_im_msg.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace {

std::string ThreePartNotice() {
  velk::MsgBody body;
  auto* kick = body.mutable_room_kick();
  kick->set_roomid(1001);
  kick->set_admin_velk_id(0x0100000000000007ull);
  kick->set_kicked_velk_id(0x0100000000000009ull);
  body.mutable_room_destroy()->set_roomid(1001);
  body.mutable_room_notify()->set_notify_message("the room closes now");
  return body.SerializeAsString();
}

std::string RoomList() {
  velk::QueryRoomListResponse list;
  list.set_result(0);
  for (int i = 0; i < 1000; ++i) {
    auto* room = list.add_room_list();
    room->set_room_id(5000 + i);
    room->set_zone_id(7);
    room->set_room_name("room number " + std::to_string(i));
    room->set_owner_velk_id(0x0100000000000000ull + i);
    room->set_max_member_num(8);
    room->set_cur_member_num(i % 8);
    auto* value = room->add_room_value();
    value->set_room_key("map");
    value->set_room_value("harbour");
  }
  return list.SerializeAsString();
}

void DrainEvents() {
  for (int i = 0; i < 4; ++i) velk::CallbackMgr::Instance().PeekEvents();
}

void BM_BareNoticeParse(benchmark::State& state) {
  const std::string notice = ThreePartNotice();
  for (auto _ : state) {
    velk::MsgBody body;
    benchmark::DoNotOptimize(body.ParseFromString(notice));
  }
}

void BM_RecvIMMsg(benchmark::State& state) {
  const std::string notice = ThreePartNotice();
  for (auto _ : state) {
    velk::VelkIMMsg::Instance().RecvIMMsg(notice);
    state.PauseTiming();
    DrainEvents();
    state.ResumeTiming();
  }
}

void BM_RoomListParse(benchmark::State& state) {
  const std::string bytes = RoomList();
  for (auto _ : state) {
    velk::QueryRoomListResponse list;
    benchmark::DoNotOptimize(list.ParseFromString(bytes));
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_RoomListLogText(benchmark::State& state) {
  velk::QueryRoomListResponse list;
  list.ParseFromString(RoomList());
  for (auto _ : state) {
    benchmark::DoNotOptimize(velk::MessageLogText(list));
  }
}

// The statement as a caller writes it: the text is built only when traces
// reach a log.
void BM_RoomListTraceStatement(benchmark::State& state) {
  velk::QueryRoomListResponse list;
  list.ParseFromString(RoomList());
  for (auto _ : state) {
    VELK_LOGF_TRACE("[Bench]QueryRoomList, response = [%s]",
                    velk::MessageLogText(list).c_str());
  }
}

// Traces off: the process logger has not started.
BENCHMARK(BM_BareNoticeParse);
BENCHMARK(BM_RecvIMMsg)->Name("BM_RecvIMMsg/traces_off");
BENCHMARK(BM_RoomListParse);
BENCHMARK(BM_RoomListLogText);
BENCHMARK(BM_RoomListTraceStatement)
    ->Name("BM_RoomListTraceStatement/traces_off");

void StartLogger(const benchmark::State&) { velk::bench::StartGameLogger(); }

// Traces on: they reach the ring file.
BENCHMARK(BM_RecvIMMsg)->Name("BM_RecvIMMsg/traces_on")->Setup(StartLogger);
BENCHMARK(BM_RoomListTraceStatement)
    ->Name("BM_RoomListTraceStatement/traces_on")
    ->Setup(StartLogger);

}  // namespace

BENCHMARK_MAIN();
