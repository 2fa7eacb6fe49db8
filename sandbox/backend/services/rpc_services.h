// The backend's RPC methods, one handler file per service, found through one
// table (rpc_services.cc). A handler gets the decrypted request and answers the
// serialized reply message; the server seals it as the call demands.
#ifndef VELK_SANDBOX_BACKEND_SERVICES_RPC_SERVICES_H_
#define VELK_SANDBOX_BACKEND_SERVICES_RPC_SERVICES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "sandbox/backend/backend_state.h"
#include "sandbox/backend/services/serve_call.h"

namespace velk::sandbox {

using RpcHandler = std::string (*)(SandboxBackend::State& state,
                                   const DecodedCall& call);

// The handler of "Service.Method", or null when no service answers it.
RpcHandler FindRpcHandler(std::string_view method);

// achievement_service.cc
std::string AchievementGetStats(SandboxBackend::State& state,
                                const DecodedCall& call);
// A handler named in the table has to keep exactly the return type and parameters of RpcHandler. A
// changed parameter makes its row fail to compile, as a function pointer does not convert between
// signatures.
std::string AchievementGetGlobalAchievedNumber(SandboxBackend::State& state,
                                               const DecodedCall& call);
std::string AchievementGetPlayerNumber(SandboxBackend::State& state,
                                       const DecodedCall& call);
std::string AchievementStoreStats(SandboxBackend::State& state,
                                  const DecodedCall& call);
std::string AchievementResetStats(SandboxBackend::State& state,
                                  const DecodedCall& call);
std::string AchievementGetGlobalStats(SandboxBackend::State& state,
                                      const DecodedCall& call);
// app_store_service.cc
std::string AppStoreQueryUserGame(SandboxBackend::State& state,
                                  const DecodedCall& call);
// assets_service.cc
std::string AssetsQueryAll(SandboxBackend::State& state,
                           const DecodedCall& call);
// Served under "AssetsServer.DirectConsumeAssets". The asset rows add "Asset" or "Assets" to names
// that the functions here shorten, so the table is the place to look up the string a request
// carries.
std::string AssetsDirectConsume(SandboxBackend::State& state,
                                const DecodedCall& call);
// Served under "AssetsServer.StartConsumeAsset", with the singular, unlike the direct form above.
// The lookup is exact, so the two endings are not interchangeable.
std::string AssetsStartConsume(SandboxBackend::State& state,
                               const DecodedCall& call);
std::string AssetsUpdateConsumeProgress(SandboxBackend::State& state,
                                        const DecodedCall& call);
// Served under "AssetsServer.CompleteConsumeAsset"; the progress call between start and completion
// has a row of its own, so each step arrives as a separate request.
std::string AssetsCompleteConsume(SandboxBackend::State& state,
                                  const DecodedCall& call);
// Served under the plural "AssetsServer.ExchangeAssets", whereas the split and merge rows use the
// singular "SplitAsset" and "MergeAsset".
std::string AssetsExchange(SandboxBackend::State& state,
                           const DecodedCall& call);
std::string AssetsSplit(SandboxBackend::State& state, const DecodedCall& call);
std::string AssetsMerge(SandboxBackend::State& state, const DecodedCall& call);
std::string AssetsUpdateProperty(SandboxBackend::State& state,
                                 const DecodedCall& call);
// channel_relay_service.cc
std::string ChannelRelayGetChannelRelay(SandboxBackend::State& state,
                                        const DecodedCall& call);
std::string ChannelRelayGetClientConfig(SandboxBackend::State& state,
                                        const DecodedCall& call);
// game_server_service.cc
// The one-shot switches of the game-server calls, as the next call's
// scripted answer (`bend`: a read names the asked server + 1); they clear
// as they are taken. Caller holds the state's lock.
ScriptedAnswer TakeGameServerOneShot(SandboxBackend::State& state);
// A game-server or game-server data call whole: the switches above, then
// `serve(in, out, answer)` answers the result `out` carries back; a request
// that does not parse answers `invalid_code`.
template <typename Request, typename Response, typename Serve>
std::string ServeGameServerCall(SandboxBackend::State& state,
                                const DecodedCall& call, uint32_t invalid_code,
                                Serve serve) {
  // The shape covers the replies that are sent without running `serve`. Its `answer_code` is left
  // at the default, SetResult, so a code goes straight into `result`. The designated initialisers
  // must follow the order of CallShape's fields. The lambda must stay without captures, because
  // the field is a plain function pointer; touching `stamp` marks that submessage as present,
  // which puts bytes on the wire even when it has no content.
  const CallShape<Response> shape{
      .bad_request = invalid_code,
      // Not empty: an empty plain text never decrypts.
      .without_result = [](Response& out) { out.mutable_stamp(); },
      .switches = TakeGameServerOneShot};
  // ServeCall takes and releases the state's lock while it picks the scripted answer, and that
  // mutex is not recursive. This function must therefore be entered without the lock, and `serve`
  // has to take it for its own work. Capturing `serve` by reference is sound because ServeCall
  // runs the lambda before it returns.
  return ServeCall<Request, Response>(
      state, call, shape,
      [&](const Request& in, Response& out, const ScriptedAnswer& answer) {
        // The return value of `serve` becomes the result, replacing one that `serve` may have set
        // in `out` itself. A call scripted with a code, a refusal or a missing result never gets
        // here, so `bend` is the part of `answer` left for `serve` to act on. For example, a
        // `serve` that returns 0 gives a reply with result 0 next to whatever data it filled in.
        out.set_result(serve(in, out, answer));
      });
}
std::string GameServerLogOnAnonymous(SandboxBackend::State& state,
                                     const DecodedCall& call);
std::string GameServerRenewAnonymousCredential(SandboxBackend::State& state,
                                               const DecodedCall& call);
std::string GameServerLogOnHeartbeat(SandboxBackend::State& state,
                                     const DecodedCall& call);
std::string GameServerPlayerJoin(SandboxBackend::State& state,
                                 const DecodedCall& call);
std::string GameServerPlayerQuit(SandboxBackend::State& state,
                                 const DecodedCall& call);
std::string GameServerUpdatePlayerList(SandboxBackend::State& state,
                                       const DecodedCall& call);
std::string GameServerPlayerClear(SandboxBackend::State& state,
                                  const DecodedCall& call);
std::string GameServerGetPlayerList(SandboxBackend::State& state,
                                    const DecodedCall& call);
std::string GameServerGetGameServerList(SandboxBackend::State& state,
                                        const DecodedCall& call);
// personal_gamedata_service.cc
std::string PersonalGamedataGetPlayerDatas(SandboxBackend::State& state,
                                           const DecodedCall& call);
std::string PersonalGamedataSetPlayerDatas(SandboxBackend::State& state,
                                           const DecodedCall& call);
std::string PersonalGamedataClearPlayerDatas(SandboxBackend::State& state,
                                             const DecodedCall& call);
std::string PersonalGamedataGetPlayerAllDatas(SandboxBackend::State& state,
                                              const DecodedCall& call);
// The service is spelled "PersonalGamedataServer" in its rows, with a small d in "data", and the
// lookup respects case.
std::string PersonalGamedataSetGameServerDatas(SandboxBackend::State& state,
                                               const DecodedCall& call);
std::string PersonalGamedataGetGameServerDatas(SandboxBackend::State& state,
                                               const DecodedCall& call);
std::string PersonalGamedataGetGameServerAllDatas(SandboxBackend::State& state,
                                                  const DecodedCall& call);
std::string PersonalGamedataClearGameServerDatas(SandboxBackend::State& state,
                                                 const DecodedCall& call);
std::string PersonalGamedataGetPlayerPersistentDatas(
    SandboxBackend::State& state, const DecodedCall& call);
std::string PersonalGamedataSetPlayerPersistentDatas(
    SandboxBackend::State& state, const DecodedCall& call);
// leaderboard_service.cc
std::string LeaderboardCreate(SandboxBackend::State& state,
                              const DecodedCall& call);
// Served under "LeaderboardService.FindLeaderboard". This service's rows end the prefix in
// "Service" where most others in the table use "Server", and they repeat "Leaderboard" in the
// method.
std::string LeaderboardFind(SandboxBackend::State& state,
                            const DecodedCall& call);
std::string LeaderboardUpload(SandboxBackend::State& state,
                              const DecodedCall& call);
std::string LeaderboardDownload(SandboxBackend::State& state,
                                const DecodedCall& call);
// Served under "LeaderboardService.AttachLeaderboardUGC", with the last three letters in capitals
// on the wire.
std::string LeaderboardAttachUgc(SandboxBackend::State& state,
                                 const DecodedCall& call);
// online_service.cc
std::string OnlineHeartbeat(SandboxBackend::State& state,
                            const DecodedCall& call);
// room_service.cc
std::string RoomCreateRoom(SandboxBackend::State& state,
                           const DecodedCall& call);
std::string RoomGetRoomAllData(SandboxBackend::State& state,
                               const DecodedCall& call);
std::string RoomJoinRoom(SandboxBackend::State& state, const DecodedCall& call);
std::string RoomLeaveRoom(SandboxBackend::State& state,
                          const DecodedCall& call);
std::string RoomKickMember(SandboxBackend::State& state,
                           const DecodedCall& call);
std::string RoomGetRoomMembers(SandboxBackend::State& state,
                               const DecodedCall& call);
std::string RoomSetRoomOwner(SandboxBackend::State& state,
                             const DecodedCall& call);
std::string RoomSetRoomGameServer(SandboxBackend::State& state,
                                  const DecodedCall& call);
std::string RoomSetRoomJoinable(SandboxBackend::State& state,
                                const DecodedCall& call);
std::string RoomGetUserRoomList(SandboxBackend::State& state,
                                const DecodedCall& call);
// room_service.cc, room and member data
std::string RoomSetRoomData(SandboxBackend::State& state,
                            const DecodedCall& call);
std::string RoomBatchSetRoomData(SandboxBackend::State& state,
                                 const DecodedCall& call);
std::string RoomBatchGetRoomData(SandboxBackend::State& state,
                                 const DecodedCall& call);
std::string RoomBatchDelRoomData(SandboxBackend::State& state,
                                 const DecodedCall& call);
std::string RoomSetRoomMemberData(SandboxBackend::State& state,
                                  const DecodedCall& call);
std::string RoomBatchSetRoomMemberData(SandboxBackend::State& state,
                                       const DecodedCall& call);
std::string RoomBatchGetRoomMemberData(SandboxBackend::State& state,
                                       const DecodedCall& call);
std::string RoomQueryZoneList(SandboxBackend::State& state,
                              const DecodedCall& call);
std::string RoomQueryRoomList(SandboxBackend::State& state,
                              const DecodedCall& call);
// session_keeper_service.cc
std::string SessionKeeperGetAuthSessionTicket(SandboxBackend::State& state,
                                              const DecodedCall& call);
// Checks a ticket on behalf of the peer that received it. The caller is the tracker, and the
// tracked player must be the one the ticket was issued to. Success records the pair of tracker and
// tracked player, which is what SessionKeeperEndAuthSession looks for later, so a begin has to
// succeed before an end can.
std::string SessionKeeperBeginAuthSession(SandboxBackend::State& state,
                                          const DecodedCall& call);
// Ends a session by its two players, not by its ticket. The ticket itself is left as it was, so it
// can begin another session unless it has been cancelled or marked expired.
std::string SessionKeeperEndAuthSession(SandboxBackend::State& state,
                                        const DecodedCall& call);
// Withdraws a ticket for its owner. This stops later begins with that ticket but leaves sessions
// that have already begun in place; those go away through SessionKeeperEndAuthSession.
std::string SessionKeeperCancelAuthTicket(SandboxBackend::State& state,
                                          const DecodedCall& call);
// anti_cheat_service.cc
std::string AntiCheatQueryPlayerIsBanned(SandboxBackend::State& state,
                                         const DecodedCall& call);
// user_space_service.cc
std::string UserSpaceQuerySpaceWork(SandboxBackend::State& state,
                                    const DecodedCall& call);
std::string UserSpaceQuerySpaceWorkByFuzzy(SandboxBackend::State& state,
                                           const DecodedCall& call);
std::string UserSpaceQueryItems(SandboxBackend::State& state,
                                const DecodedCall& call);
std::string UserSpaceFavorite(SandboxBackend::State& state,
                              const DecodedCall& call);
// Served under "UserSpaceServer.UnFavorite" with a capital F, while the matching subscription call
// is "BatchUnsubscribe" with a small s.
std::string UserSpaceUnFavorite(SandboxBackend::State& state,
                                const DecodedCall& call);
std::string UserSpaceQueryFavorited(SandboxBackend::State& state,
                                    const DecodedCall& call);
std::string UserSpaceBatchSubscribe(SandboxBackend::State& state,
                                    const DecodedCall& call);
std::string UserSpaceBatchUnsubscribe(SandboxBackend::State& state,
                                      const DecodedCall& call);
std::string UserSpaceQuerySubscribed(SandboxBackend::State& state,
                                     const DecodedCall& call);
// Served under "UserSpaceServer.Score". Since whole names are compared, it does not catch
// "QueryScore" or "GetScoreStats", which have their own rows.
std::string UserSpaceScore(SandboxBackend::State& state,
                           const DecodedCall& call);
std::string UserSpaceQueryScore(SandboxBackend::State& state,
                                const DecodedCall& call);
std::string UserSpaceGetScoreStats(SandboxBackend::State& state,
                                   const DecodedCall& call);
std::string UserSpaceDeleteSpaceWork(SandboxBackend::State& state,
                                     const DecodedCall& call);
std::string UserSpaceQueryInCheckStatus(SandboxBackend::State& state,
                                        const DecodedCall& call);
std::string UserSpaceQueryInCheckItems(SandboxBackend::State& state,
                                       const DecodedCall& call);
// The table lists this beside "SimpleObjectService.FetchArcaReadSignature", as the two calls that
// hand out the object store's signatures.
std::string UserSpaceBatchGetTicket(SandboxBackend::State& state,
                                    const DecodedCall& call);
std::string UserSpaceGetTicket(SandboxBackend::State& state,
                               const DecodedCall& call);
std::string UserSpaceCreateSpaceWork(SandboxBackend::State& state,
                                     const DecodedCall& call);
std::string UserSpaceEditSpaceWork(SandboxBackend::State& state,
                                   const DecodedCall& call);
std::string UserSpaceEditInCheckSpaceWork(SandboxBackend::State& state,
                                          const DecodedCall& call);
// The object store the backend hands signatures out for; null when none
// (user_space_service.cc).
SandboxObjectStore* ObjectStoreOf(SandboxBackend::State& state);
// simple_object_service.cc
std::string SimpleObjectFetchArcaReadSignature(SandboxBackend::State& state,
                                               const DecodedCall& call);
// user_profile_service.cc
std::string UserProfileGetIpCountryInfo(SandboxBackend::State& state,
                                        const DecodedCall& call);
// friends_service.cc
// The nick name `velk_id` signs in with: its seeded profile's, else the
// name an unseeded player has. Takes the state's lock.
std::string SignInNickName(SandboxBackend::State& state, uint64_t velk_id);
// Lives with the friends handlers but is served under "UserProfileServer.QueryUserFriendList". The
// prefix a request uses does not tell which source file answers it.
std::string UserProfileQueryUserFriendList(SandboxBackend::State& state,
                                           const DecodedCall& call);
// Also a "UserProfileServer" row, although the declarations after it belong to "FriendsServer".
std::string UserProfileGetBatchUserProfile(SandboxBackend::State& state,
                                           const DecodedCall& call);
std::string FriendsReportCoPlayerList(SandboxBackend::State& state,
                                      const DecodedCall& call);
std::string FriendsPushMessageToBatchUser(SandboxBackend::State& state,
                                          const DecodedCall& call);
std::string FriendsGetCoPlayFriend(SandboxBackend::State& state,
                                   const DecodedCall& call);
// The wire name has "Coplay" with a small p, as in "FriendsServer.GetFriendCoplayTime", while
// "GetCoPlayFriend" has a capital P. Copy the spelling from the table, since a wrong letter finds
// no handler.
std::string FriendsGetFriendCoplayTime(SandboxBackend::State& state,
                                       const DecodedCall& call);
std::string FriendsGetFriendCoplayGame(SandboxBackend::State& state,
                                       const DecodedCall& call);
// in_game_purchase_service.cc
std::string InGamePurchaseQueryProductList(SandboxBackend::State& state,
                                           const DecodedCall& call);
std::string InGamePurchasePurchaseProducts(SandboxBackend::State& state,
                                           const DecodedCall& call);
std::string InGamePurchaseQueryAndDeliver(SandboxBackend::State& state,
                                          const DecodedCall& call);
std::string InGamePurchaseFinishPurchase(SandboxBackend::State& state,
                                         const DecodedCall& call);
// price_service.cc
std::string PriceGetProductPrice(SandboxBackend::State& state,
                                 const DecodedCall& call);
// price_service.cc, the cart price
std::string PriceGetShoppingCartPrice(SandboxBackend::State& state,
                                      const DecodedCall& call);
// payment_service.cc
std::string PaymentBuyGoods(SandboxBackend::State& state,
                            const DecodedCall& call);
std::string PaymentBuyGoodsList(SandboxBackend::State& state,
                                const DecodedCall& call);
std::string PaymentBuyShoppingCart(SandboxBackend::State& state,
                                   const DecodedCall& call);
std::string PaymentCancelShoppingCartOrder(SandboxBackend::State& state,
                                           const DecodedCall& call);
// The switches every payment-side reply obeys, as the call's scripted
// answer: a reply without `result`, or the failure code alone. Caller holds
// the state's lock.
ScriptedAnswer PaymentSwitched(SandboxBackend::State& state);
// Names the account in a payment-side reply that carries nothing else: some
// replies require it, and an empty plain text never decrypts.
template <typename Reply>
void SetPaymentAccount(Reply& out) {
  // The choice is made at compile time for each reply type, because the generated setter is called
  // `set_xkqid` in some messages and `set_xkq_id` in others. The branch not taken is discarded, so
  // a type needs just one of the two; a type with neither fails to compile in the else branch.
  if constexpr (requires { out.set_xkqid(1); }) {
    // The number is a filler that only has to be non-zero: a protobuf field without presence
    // tracking is not written when it holds zero, and the reply would then come out empty.
    out.set_xkqid(1);
  } else {
    out.set_xkq_id(1);
  }
}
// Builds the shape a payment-side handler passes to ServeCall. `Reply` cannot be deduced from the
// argument, so a caller names it, as in PaymentShape<Reply>(code). The shape acts only on replies
// sent in place of the service's own work; when the work does run, its function fills the account
// and the result itself.
template <typename Reply>
CallShape<Reply> PaymentShape(int64_t bad_request) {
  // The function pointers here capture nothing, so the returned shape can be copied or kept
  // freely. PaymentSwitched is called by TakeScriptedAnswer with the state's lock held and must
  // not lock it again; it is asked only when the call's script gave no code, refusal or missing
  // result. `serve_answers_code` stays false, so a scripted code is answered here and the
  // service's work is skipped.
  return {.bad_request = bad_request,
          .answer_code =
              [](Reply& out, int64_t code) {
                // The account goes in first so that even a bare failure carries it. A scripted
                // code of 5, for example, yields a reply with account 1 and result 5 and nothing
                // else.
                SetPaymentAccount(out);
                // Codes travel as 64 bits through CallShape but are narrowed to 32 for these
                // replies, so a payment code has to fit in an int32_t to arrive unchanged.
                out.set_result(static_cast<int32_t>(code));
              },
          .without_result = SetPaymentAccount<Reply>,
          .switches = PaymentSwitched};
}
// payment_log_service.cc
std::string PaymentLogQueryPaymentState(SandboxBackend::State& state,
                                        const DecodedCall& call);
// gift_service.cc
std::string GiftQueryUserGift(SandboxBackend::State& state,
                              const DecodedCall& call);
// velk_id_service.cc
std::string VelkIdQueryVelkid(SandboxBackend::State& state,
                              const DecodedCall& call);
// Served under "VelkIDServer.GetXkqid", with "ID" in capitals, where the function name has "Id".
std::string VelkIdGetXkqid(SandboxBackend::State& state,
                           const DecodedCall& call);
std::string VelkIdGetBatchXkqid(SandboxBackend::State& state,
                                const DecodedCall& call);
// storage_server_service.cc
std::string StorageServerList(SandboxBackend::State& state,
                              const DecodedCall& call);
std::string StorageServerCreateDir(SandboxBackend::State& state,
                                   const DecodedCall& call);
std::string StorageServerCreateFile(SandboxBackend::State& state,
                                    const DecodedCall& call);
std::string StorageServerQueryVersion(SandboxBackend::State& state,
                                      const DecodedCall& call);
std::string StorageServerUploadFile(SandboxBackend::State& state,
                                    const DecodedCall& call);
std::string StorageServerDownLoadFile(SandboxBackend::State& state,
                                      const DecodedCall& call);

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SERVICES_RPC_SERVICES_H_
