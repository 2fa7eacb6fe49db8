/*
 * Keeps one process-wide sink pointer in an atomic, so threads can replace and read it without a
 * lock.
 */
#include "sdk/modules/velk_sdk/dedicated_server/named_pipe_id_sink.h"

#include <atomic>

namespace velk {
namespace {

std::atomic<NamedPipeIdSink*> g_sink{nullptr};

}  // namespace

void SetNamedPipeIdSink(NamedPipeIdSink* sink) { g_sink.store(sink); }

NamedPipeIdSink* CurrentNamedPipeIdSink() { return g_sink.load(); }

}  // namespace velk
