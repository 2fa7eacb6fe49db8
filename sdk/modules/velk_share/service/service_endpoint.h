// The process-wide endpoint of the backend service channel: where the service
// API is, the ids, versions and relay parameters of the start-up data, the
// offline flag that stops every call, and the switch that moves calls to https
// after repeated failures of the configured scheme.
#ifndef VELK_SHARE_SERVICE_SERVICE_ENDPOINT_H_
#define VELK_SHARE_SERVICE_SERVICE_ENDPOINT_H_

#include <cstdint>
#include <string>

namespace velk::service {

// Run once when the library loads / unloads; the record exists before any
// call without them, so they only reset it.
void ServiceEndpointInit();
void ServiceEndpointDestroy();

// First call only: stores where the service API is and starts libcurl's
// global state. Later calls do nothing, also after `UninitService`.
void InitService(const std::string& host, uint16_t port,
                 const std::string& scheme);
void UninitService();
bool IsServiceStarted();
// InitService's first step, for a caller with a moment to spare before it:
// the TLS library's own start-up, which registers its exit clean-up. Exit
// handlers run in the reverse order of their registration, so whatever is
// made after either call is cleaned up while the TLS library still works.
// Any thread; later calls cost next to nothing.
void StartTlsLibrary();

// While one lives, InitService's start of libcurl waits, and begins when the
// last one ends. That start loads libcurl with the libraries it pulls in,
// holding the dynamic loader's lock for milliseconds, which would stall every
// thread start and module look-up of a set-up running beside it. A transfer
// that comes first starts libcurl itself. Any thread; they nest.
class HttpLibraryStartHold {
 public:
  HttpLibraryStartHold();
  ~HttpLibraryStartHold();
  HttpLibraryStartHold(const HttpLibraryStartHold&) = delete;
  HttpLibraryStartHold& operator=(const HttpLibraryStartHold&) = delete;
};

class VelkService {
 public:
  static void SetServiceParam(uint64_t game_id, uint64_t velk_id,
                              uint64_t zone_id, uint64_t node_id);
};

uint64_t GetServiceGameId();
uint64_t GetServiceVelkId();
uint64_t GetServiceZoneId();
uint64_t GetServiceNodeId();

void SetServiceVersions(const std::string& sdk_version,
                        const std::string& client_version);
std::string GetServiceSdkVersion();
std::string GetServiceClientVersion();

void SetRelayModeParams(int32_t base_relay_mode, int32_t target_relay_mode,
                        int32_t relay_match_ratio);
void GetRelayModeParams(int32_t* base_relay_mode, int32_t* target_relay_mode,
                        int32_t* relay_match_ratio);

void SetServiceOfflineMode(bool offline);
bool IsServiceOfflineMode();

std::string GetServiceHost();
uint16_t GetServicePort();
std::string GetServiceScheme();

// The scheme switch. `https_forced` is the flag the attempt read before it
// ran; the outcome is booked to that mode.
bool IsHttpsForced();
void MarkRequestSuccess(bool https_forced);
void MarkRequestFailure(bool https_forced);

}  // namespace velk::service

#endif  // VELK_SHARE_SERVICE_SERVICE_ENDPOINT_H_
