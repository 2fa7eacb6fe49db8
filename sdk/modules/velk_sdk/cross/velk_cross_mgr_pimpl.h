// The cross-channel manager's implementation: the channel registry, one
// forwarder per record type, and the URL rewrite of the browser requests.
#ifndef VELK_SDK_MODULES_VELK_SDK_CROSS_VELK_CROSS_MGR_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_CROSS_VELK_CROSS_MGR_PIMPL_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/cross/cross_channel_package.h"
#include "sdk/modules/velk_sdk/cross/velk_cross_mgr.h"

namespace velk {

class VelkCrossMgr::Pimpl {
 public:
  // The web domains whose pages get the player's identity: the hosts
  // themselves and their subdomains.
  explicit Pimpl(std::vector<std::string> jump_domains);
  ~Pimpl();
  // The domains of the settings VELK_CROSS_WEB_DOMAIN and
  // VELK_CROSS_PORTAL_DOMAIN.
  static std::vector<std::string> ConfiguredJumpDomains();

  bool RegisterChannel(uint32_t channel_id, ICrossChannel* channel);
  bool UnregisterChannel(uint32_t channel_id);
  bool IsChannelAvailable(uint32_t channel_id);
  bool ForwardPackageSendFromGame(
      uint32_t channel_id, const velk_game_protocol::VelkGameMessage* message);
  bool SendData(uint32_t channel_id, const CrossChannelPackage* record);

  // `input_url` with the player's platform identity when it is an https
  // page of one of the domains; false (`out` untouched) for an empty input.
  // `log_form`, when given, gets the output with the ticket left out.
  bool GetJumpUrl(const std::string& input_url, std::string* out,
                  std::string* log_form = nullptr) const;

 private:
  using Message = velk_game_protocol::VelkGameMessage;
  bool ForwardDisplayCrossDialog(uint32_t channel_id, const Message& message);
  bool ForwardCreateBrowserRequest(uint32_t channel_id, const Message& message);
  bool ForwardNavigateWebRequest(uint32_t channel_id, const Message& message);
  bool ForwardCloseBrowserRequest(uint32_t channel_id, const Message& message);
  bool ForwardUpdateGameSourceState(uint32_t channel_id,
                                    const Message& message);
  bool ForwardAchievementUnlocked(uint32_t channel_id, const Message& message);
  bool ForwardShowPopupWindow(uint32_t channel_id, const Message& message);
  bool ForwardClosePopupWindow(uint32_t channel_id, const Message& message);
  bool ForwardSetNotifyWindowPosition(uint32_t channel_id,
                                      const Message& message);
  bool ForwardShowSoftKeyboard(uint32_t channel_id, const Message& message);
  bool ForwardInputLanguageChangeResponse(uint32_t channel_id,
                                          const Message& message);
  bool ForwardInputLanguageStateChange(uint32_t channel_id,
                                       const Message& message);
  bool ForwardInputLanguageCandidateListChanged(uint32_t channel_id,
                                                const Message& message);
  bool ForwardInputLanguageSelectResult(uint32_t channel_id,
                                        const Message& message);
  bool ForwardEnableMultiLanguagesInput(uint32_t channel_id,
                                        const Message& message);
  bool ForwardSetCandidateListWindowPosition(uint32_t channel_id,
                                             const Message& message);
  // Sends and writes the forwarder's success or failure line.
  bool SendAndLog(uint32_t channel_id, const CrossChannelPackage& record,
                  const char* success_line, const char* failure_line);
  bool IsJumpHost(const std::string& url) const;

  const std::vector<std::string> jump_domains_;
  // Guards the registry; held while a channel sends, so the sends to all
  // channels are serialised.
  std::recursive_mutex lock_;
  std::map<uint32_t, ICrossChannel*> channels_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_CROSS_VELK_CROSS_MGR_PIMPL_H_
