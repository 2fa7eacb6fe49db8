// Where the launcher leaves the pipe id of a dedicated server it starts: the
// utilities, a folder above this one, implement it and register themselves,
// so the launcher never includes them.
#ifndef VELK_SDK_MODULES_VELK_SDK_DEDICATED_SERVER_NAMED_PIPE_ID_SINK_H_
#define VELK_SDK_MODULES_VELK_SDK_DEDICATED_SERVER_NAMED_PIPE_ID_SINK_H_

#include <cstdint>

namespace velk {

// Any thread; the implementation guards its own state.
class NamedPipeIdSink {
 public:
  virtual void SetNamedPipeID(uint32_t pipe_id) = 0;

 protected:
  ~NamedPipeIdSink() = default;
};

// Makes `sink` the process's sink (null takes it away). The sink must outlive
// every launch that follows.
void SetNamedPipeIdSink(NamedPipeIdSink* sink);

// The registered sink, or null before any registration.
NamedPipeIdSink* CurrentNamedPipeIdSink();

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_DEDICATED_SERVER_NAMED_PIPE_ID_SINK_H_
