// Fetches a page with an HTTP session and reads its response (event 23001):
// the HTTP service (velk_http_session.h). Under velk_sandbox_run it fetches
// the sandbox backend's server-time page (VELK_SERVER_TIME_URL); another
// address (http... or https...) can be given as the last argument.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "example_loop.h"
#include "sdk/public/velk_http_session.h"

int main(int argc, char** argv) {
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  const char* from_env = std::getenv("VELK_SERVER_TIME_URL");
  // The platform starts the game with arguments of its own: only one that
  // is an address is taken for one.
  const bool url_given =
      argc > 1 && std::string(argv[argc - 1]).rfind("http", 0) == 0;
  std::string url = url_given             ? argv[argc - 1]
                    : from_env != nullptr ? from_env
                                          : "";
  velk::IVelkHttpSessionHelper* http = VelkFactory()->VelkHttpSessionHelper();
  velk::IVelkHttpSession* session = http->CreateHttpSession();
  {
    example::Listener answered(
        velk::kVelkEventHttpSessionResponseResult,
        [http](velk::EventBase* event) {
          auto* reply =
              static_cast<velk::velk_event::VelkHttpSessionResponse*>(event);
          // The event's text is the library's; the response object is ours.
          velk::IVelkHttpResponse* response =
              http->CreateHttpResponse(reply->http_response_data);
          std::printf("http_get: result %d, status %d, %u body bytes\n",
                      event->result, response->GetHttpResponseCode(),
                      response->GetResponseBodyData().size());
          response->Release();
        });
    session->SetRequestTimeOut(10);
    velk::VelkResult posted = session->AsyncSendRequest(url.c_str(), "get");
    std::printf("http_get: AsyncSendRequest answered %d\n", posted);
    if (posted == velk::kSuccess) {
      example::RunFrames(&watch, [&] { return answered.count > 0; });
    }
  }
  session->Release();
  example::Stop(&watch);
  return 0;
}
