// The result code of every SDK operation: 0 is success, every other value a
// failure. The named values are the ones games and the backend agree on; each
// name is also the text that identifies the code in logs and error strings.
#ifndef VELK_SDK_COMMON_VELK_RESULT_H_
#define VELK_SDK_COMMON_VELK_RESULT_H_

#include <cstdint>

namespace velk {

// X(name, value) for every named result, by family. Kept as one list so the
// enumeration and its name texts cannot drift apart.
#define VELK_RESULT_LIST(X)                                 \
  X(kSuccess, 0)                                            \
  X(kFailure, 1)                                            \
  X(kErrorInvalidParam, 2)                                  \
  X(kErrorImageNotFound, 3)                                 \
  X(kErrorBufferTooSmall, 4)                                \
  X(kErrorNetworkError, 5)                                  \
  X(kErrorUnimplemented, 6)                                 \
  X(kErrorFileNotFound, 1000)                               \
  X(kErrorAccessDenied, 1001)                               \
  X(kErrorOpenFileFailed, 1002)                             \
  X(kErrorCreateFileFailed, 1003)                           \
  X(kErrorReadFailed, 1004)                                 \
  X(kErrorWriteFailed, 1005)                                \
  X(kErrorFileDestroyed, 1006)                              \
  X(kErrorFileDelete, 1007)                                 \
  X(kErrorFileQueryIndexOutofRange, 1008)                   \
  X(kErrorNetChannel, 2000)                                 \
  X(kErrorNetChannelInitializeFailed, 2001)                 \
  X(kErrorNetChannelMemberOnline, 2002)                     \
  X(kErrorNetChannelMemberOffline, 2003)                    \
  X(kErrorNetChannelServerTimout, 2004)                     \
  X(kErrorNetChannelServerException, 2005)                  \
  X(kErrorNetChannelChannelIsAlreadyExist, 2006)            \
  X(kErrorNetChannelChannelIsNotExist, 2007)                \
  X(kErrorNetChannelNoAvailableDataToRead, 2008)            \
  X(kErrorRoomCreateFailed, 3000)                           \
  X(kErrorKickOffFailed, 3001)                              \
  X(kErrorKickOffPlayerNotInRoom, 3002)                     \
  X(kErrorKickOffNotRoomOwner, 3003)                        \
  X(kErrorKickOffPlayingGame, 3004)                         \
  X(kErrorRoomServerRequestInvalidData, 3005)               \
  X(kErrorRoomServerConnectVaultiaFail, 3006)               \
  X(kErrorRoomServerConnectVaultiaTimeOut, 3007)            \
  X(kErrorRoomServerWrongDataInVaultia, 3008)               \
  X(kErrorRoomServerNoDataInVaultia, 3009)                  \
  X(kErrorRoomServerAllocateRoomIdFail, 3010)               \
  X(kErrorRoomServerCreateGroupInChatHiveFail, 3011)        \
  X(kErrorRoomServerUserAlreadyInGame, 3012)                \
  X(kErrorRoomServerQueryResultEmpty, 3013)                 \
  X(kErrorRoomServerRoomFull, 3014)                         \
  X(kErrorRoomServerRoomNotExist, 3015)                     \
  X(kErrorRoomServerUserAlreadyInRoom, 3016)                \
  X(kErrorRoomServerZoneFull, 3017)                         \
  X(kErrorRoomServerQueryVelkIdServiceFail, 3018)           \
  X(kErrorRoomServerChatHiveFail, 3019)                     \
  X(kErrorRoomServerPbSerializeFail, 3020)                  \
  X(kErrorRoomServerDirtyWord, 3021)                        \
  X(kErrorRoomServerNoPermission, 3022)                     \
  X(kErrorRoomServerLeaveUserNotInRoom, 3023)               \
  X(kErrorRoomServerDestroiedRoomNotExist, 3024)            \
  X(kErrorRoomServerUserIsNotRoomMember, 3025)              \
  X(kErrorRoomServerLockFailed, 3026)                       \
  X(kErrorRoomServerRouteMiss, 3027)                        \
  X(kErrorRoomServerRetry, 3028)                            \
  X(kErrorRoomSendDataNotImplemented, 3029)                 \
  X(kErrorRoomInvokeFailed, 3030)                           \
  X(kErrorRoomServerPasswordIncorrect, 3031)                \
  X(kErrorRoomServerRoomIsNotJoinable, 3032)                \
  X(kErrorStats, 4000)                                      \
  X(kErrorStatsDontSetOtherPlayerStat, 4001)                \
  X(kErrorAchievement, 5000)                                \
  X(kErrorAchievementOutofRange, 5001)                      \
  X(kErrorAchievementNotMyAchievement, 5002)                \
  X(kErrorLeaderboard, 6000)                                \
  X(kErrorLeaderboardNotExists, 6001)                       \
  X(kErrorLeaderboardNotBePrepared, 6002)                   \
  X(kErrorAssets, 7000)                                     \
  X(kErrorAssetsPending, 7001)                              \
  X(kErrorAssetsOK, 7002)                                   \
  X(kErrorAssetsExpired, 7003)                              \
  X(kErrorAssetsInvalidParam, 7004)                         \
  X(kErrorAssetsServiceUnavailable, 7005)                   \
  X(kErrorAssetsLimitExceeded, 7006)                        \
  X(kErrorAssetsFailed, 7007)                               \
  X(kErrorAssetsVelkIdInvalid, 7008)                        \
  X(kErrorAssetsGameIdInvalid, 7009)                        \
  X(kErrorAssetsRequestInvokeFailed, 7010)                  \
  X(kErrorAssetsUpdateConsumeProgressNull, 7011)            \
  X(kErrorAssetsCanNotFindAssetId, 7012)                    \
  X(kErrorAssetInvalidRequest, 7013)                        \
  X(kErrorAssetDBFail, 7014)                                \
  X(kErrorAssetDataTooOld, 7015)                            \
  X(kErrorAssetInConsume, 7016)                             \
  X(kErrorAssetNotExist, 7017)                              \
  X(kErrorAssetExchangNotMatch, 7018)                       \
  X(kErrorAssetSystemError, 7019)                           \
  X(kErrorAssetBadJasonData, 7020)                          \
  X(kErrorAssetStateNotConsuing, 7021)                      \
  X(kErrorAssetStateConsuing, 7022)                         \
  X(kErrorAssetDifferentProductId, 7023)                    \
  X(kErrorAssetConsumeQuantityTooBig, 7024)                 \
  X(kErrorInGamePurchase, 8000)                             \
  X(kErrorInGamePurchaseProductInfoExpired, 8001)           \
  X(kErrorInGamePurchaseAcquireSessionTicketFailed, 8002)   \
  X(kErrorInGamePurchaseParseWebContentFaild, 8003)         \
  X(kErrorInGamePurchaseProductIsNotExist, 8004)            \
  X(kErrorInGamePurchaseOrderIDIsNotExist, 8005)            \
  X(kErrorInGamePurchasePreparePaymentRequestTimeout, 8006) \
  X(kErrorInGamePurchaseCreateOrderFailed, 8007)            \
  X(kErrorInGamePurchaseQueryOrderFailed, 8008)             \
  X(kErrorInGamePurchaseFinishOrderFailed, 8009)            \
  X(kErrorInGamePurchasePaymentFailed, 8010)                \
  X(kErrorInGamePurchasePaymentCancle, 8011)                \
  X(kErrorInGameStorePurchase, 8500)                        \
  X(kErrorInGameStorePurchasePaymentSuccess, 8501)          \
  X(kErrorInGameStorePurchasePaymentFailure, 8502)          \
  X(kErrorInGameStorePurchasePaymentCancle, 8503)           \
  X(kErrorPlayer, 9000)                                     \
  X(kErrorPlayerUserFolderCreateFailed, 9001)               \
  X(kErrorPlayerUserFolderCanntFind, 9002)                  \
  X(kErrorPlayerUserNotFriend, 9003)                        \
  X(kErrorFriends, 10000)                                   \
  X(kErrorFriendsKeyFrontUseVelk, 10001)                    \
  X(kErrorFriendsMetadataSizeInvalid, 10002)                \
  X(kErrorFriendsMetadataKeyLenInvalid, 10003)              \
  X(kErrorFriendsMetadataValueLenInvalid, 10004)            \
  X(kErrorFriendsMetadataKeyInvalid, 10005)                 \
  X(kErrorFriendsGetMetadataFailed, 10006)                  \
  X(kErrorFriendsSetPlayTogetherSizeZero, 10007)            \
  X(kErrorFriendsSetPlayTogetherContentSizeInvalid, 10008)  \
  X(kErrorFriendsInviteResponseTypeInvalid, 10009)          \
  X(kErrorFriendsTargetXkqIdInvalid, 10011)                 \
  X(kErrorFriendsQueryXkqIdFailed, 10012)                   \
  X(kErrorFriendsServerBusy, 10013)                         \
  X(kErrorFriendsUpdateTooFrequent, 10014)                  \
  X(kErrorSessionTicket, 11000)                             \
  X(kErrorSessionTicketGetTicketFailed, 11001)              \
  X(kErrorSessionTicketAuthFailed, 11002)                   \
  X(kErrorSessionTicketAuthTicketAbandoned, 11003)          \
  X(kErrorSessionTicketAuthTicketExpire, 11004)             \
  X(kErrorSessionTicketAuthTicketInvalid, 11005)            \
  X(kErrorSessionTicketInvalidParameter, 11500)             \
  X(kErrorSessionTicketInvalidTicket, 11501)                \
  X(kErrorSessionTicketIncorrectTicketOwner, 11502)         \
  X(kErrorSessionTicketHasBeenCanceledByTicketOwner, 11503) \
  X(kErrorSessionTicketExpired, 11504)                      \
  X(kErrorFloatWindow, 12000)                               \
  X(kErrorFloatWindowInitFailed, 12001)                     \
  X(kErrorUserSpace, 13000)                                 \
  X(kErrorUserSpaceGetWorkDetailFailed, 13001)              \
  X(kErrorUserSpaceDownloadError, 13002)                    \
  X(kErrorUserSpaceDescFileInvalid, 13003)                  \
  X(kErrorUserSpaceReplaceOldFileFailed, 13004)             \
  X(kErrorUserSpaceUserCancelSync, 13005)                   \
  X(kErrorUserSpaceIDorUserdataPathInvalid, 13006)          \
  X(kErrorUserSpaceNoData, 13007)                           \
  X(kErrorUserSpaceSpaceWorkIDInvalid, 13008)               \
  X(kErrorUserSpaceNoSyncingNow, 13009)                     \
  X(kErrorUserSpaceSpaceWorkAlreadySyncing, 13010)          \
  X(kErrorUserSpaceSubscribePartialSuccess, 13011)          \
  X(kErrorUserSpaceNoVersionField, 13012)                   \
  X(kErrorUserSpaceUpdateFailedWhenUploading, 13013)        \
  X(kErrorUserSpaceGetTicketFailed, 13014)                  \
  X(kErrorUserSpaceVersionOccupied, 13015)                  \
  X(kErrorUserSpaceCallCreateMethodFailed, 13016)           \
  X(kErrorUserSpaceCreateMethodRspFailed, 13017)            \
  X(kErrorUserSpaceGenerateDescFileFailed, 13018)           \
  X(kErrorUserSpaceUploadFailed, 13019)                     \
  X(kErrorUserSpaceNoEditablePermission, 13020)             \
  X(kErrorUserSpaceCallEditMethodFailed, 13021)             \
  X(kErrorUserSpaceEditMethodRspFailed, 13022)              \
  X(kErrorUserSpaceMetadataHasInvalidKey, 13023)            \
  X(kErrorUserSpaceModifyFavoritePartialSuccess, 13024)     \
  X(kErrorUserSpaceFilePathTooLong, 13025)                  \
  X(kErrorGameServer, 14000)                                \
  X(kErrorGameServerCreateFailed, 14001)                    \
  X(kErrorGameServerDisconnectedServerlist, 14002)          \
  X(kErrorGameServerConnectServerlistFailure, 14003)        \
  X(kErrorGameServerSetMetadataFailed, 14004)               \
  X(kErrorGameServerGetMetadataFailed, 14005)               \
  X(kErrorGameServerGetServerListFailed, 14006)             \
  X(kErrorGameServerGetPlayerListFailed, 14007)             \
  X(kErrorGameServerPlayerNotJoinGameserver, 14008)         \
  X(kErrorGameServerNeedGetFovariteFirst, 14009)            \
  X(kErrorGameServerAddFovariteFailed, 14010)               \
  X(kErrorGameServerRemoveFovariteFailed, 14011)            \
  X(kErrorNetwork, 15000)                                   \
  X(kErrorNetworkInitializeFailed, 15001)                   \
  X(kErrorNetworkSessionIsNotExist, 15002)                  \
  X(kErrorNetworkNoAvailableDataToRead, 15003)              \
  X(kErrorNetworkUnReachable, 15004)                        \
  X(kErrorDlcInstallFailed, 16001)                          \
  X(kErrorUtilsImagePathNull, 17001)                        \
  X(kErrorUtilsImagePathInvalid, 17002)                     \
  X(kErrorUtilsImageDownloadFail, 17003)                    \
  X(kErrorUtilsImageOpenLocalFail, 17004)                   \
  X(kErrorUtilsImageBufferAllocateFail, 17005)              \
  X(kErrorUtilsImageReadLocalFail, 17006)                   \
  X(kErrorUtilsImageParseFail, 17007)                       \
  X(kErrorUtilsImageScaleFail, 17008)                       \
  X(kErrorUtilsImageUnknownFormat, 17009)                   \
  X(kErrorUtilsImageNotNeedResize, 17010)                   \
  X(kErrorUtilsImageResizeParameterInvalid, 17011)          \
  X(kErrorUtilsDirtyWordsFilterTooManyInput, 17013)         \
  X(kErrorUtilsDirtyWordsHasInvalidString, 17014)           \
  X(kErrorUtilsDirtyWordsNotReady, 17015)                   \
  X(kErrorUtilsDirtyWordsDllUnloaded, 17016)                \
  X(kErrorUsersInvalidInviteCommandLine, 18001)             \
  X(kErrorUsersSetCommandLineFailed, 18002)                 \
  X(kErrorUsersInviteListEmpty, 18003)                      \
  X(kErrorUsersGenerateRequestFail, 18004)                  \
  X(kErrorUsersUnknownInviteType, 18005)                    \
  X(kErrorUsersInvalidInviteUsersSize, 18006)               \
  X(kErrorVoiceCaptureInitFailed, 20001)                    \
  X(kErrorVoiceCaptureDeviceLost, 20002)                    \
  X(kErrorVoiceCaptureIsRecording, 20003)                   \
  X(kErrorVoiceCaptureNotRecording, 20004)                  \
  X(kErrorVoiceCaptureNoData, 20005)                        \
  X(kErrorVoiceCaptureMoreData, 20006)                      \
  X(kErrorVoiceCaptureInvalidData, 20008)                   \
  X(kErrorVoiceMemberListNotReceived, 20010)                \
  X(kErrorVoiceChannelNotJoined, 20011)                     \
  X(kErrorVoiceNetworkBroken, 20012)                        \
  X(kErrorVoiceInOtherChannel, 20013)                       \
  X(kErrorVoicePartialFailure, 20014)                       \
  X(kErrorVoiceNotChannelOwner, 20015)                      \
  X(kErrorApps, 22000)                                      \
  X(kVelkErrorServerBegin, 2000000)                         \
  X(kVelkErrorServerEnd, 2999999)                           \
  X(kErrorPaymentSystem, 2080001)                           \
  X(kErrorPaymentParameterIlleage, 2080008)                 \
  X(kErrorPaymentOrderIlleage, 2080011)                     \
  X(kErrorAssetsInvalidParameter, 2230001)                  \
  X(kErrorAssetsSystemError, 2230007)

// The enumerators are unscoped, so they are used as velk::kSuccess and convert to int32_t without
// a cast, which lets a VelkResult go straight into VelkResultName. The other direction needs a
// cast. Because the underlying type is fixed, a VelkResult can hold any int32_t value, named or
// not: a cast 8 is valid, yet matches no enumerator. A switch over this type therefore still needs
// a path for values outside the list. The numbers are compiled into the code that uses them, so
// changing one leaves already built callers comparing against the old value.
enum VelkResult : int32_t {
// Turns X(kErrorFileNotFound, 1000) into "kErrorFileNotFound = 1000,". Each value is written out
// and none is counted up from its neighbour, so adding, moving or removing an entry does not
// renumber the rest, and gaps stay gaps: 10009 is followed by 10011, and 17011 by 17013. The comma
// left after the last entry is allowed in an enumeration. The macro is undefined right after use,
// so the helper name does not leak into files that include this header.
#define VELK_RESULT_ENUMERATOR(name, value) name = value,
  // A new entry needs both an unused name and an unused value. A repeated name fails here as a
  // redefinition. A repeated value would be accepted by the enumeration, but fails in
  // VelkResultName, where the same list becomes case labels. kVelkErrorServerBegin and
  // kVelkErrorServerEnd are ordinary entries as well: 2080001 lies between them and has its own
  // name, while 2000001 has none and yields null. An entry added at 8, 12, 13 or 20009 would give
  // a name to a value that the constants below leave unnamed.
  VELK_RESULT_LIST(VELK_RESULT_ENUMERATOR)
#undef VELK_RESULT_ENUMERATOR
};

// Values the library returns without a name: an asynchronous call refused in
// offline mode, a backend reply without a result, a backend reply that reports
// a failure.
inline constexpr int32_t kResultOfflineMode = 8;
// A plain int32_t and not an enumerator, so VelkResultName(12) gives null and code that logs it
// has to fall back to the number. Comparing it with a VelkResult works through the enumerator's
// conversion to an integer, but returning it as a VelkResult takes a cast.
inline constexpr int32_t kResultNoReplyResult = 12;
// Kept apart from 12 so that a caller can tell a reply that reported a failure from one that
// carried no result at all. Both differ from 0, so a plain test against kSuccess treats them as
// failures.
inline constexpr int32_t kResultReplyFailure = 13;
// A voice command that could not be handed over: no cross component.
inline constexpr int32_t kResultVoiceCrossMissing = 20009;

// The name of a result code ("kErrorUtilsImagePathNull" for 17001), or null
// when the code has none. velk_api exports it, so a game links it from there.
__attribute__((visibility("default"))) const char* VelkResultName(int32_t code);

}  // namespace velk

#endif  // VELK_SDK_COMMON_VELK_RESULT_H_
