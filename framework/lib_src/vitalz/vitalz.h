// vitalz: the client of the network-quality service. A handle talks UDP to
// one pulsed server, found by its host name or through a directory server's
// list; each report goes out as one qos_cs package and is never answered.
// A handle has no lock: one thread at a time may use it.
#ifndef VELK_FRAMEWORK_VITALZ_VITALZ_H_
#define VELK_FRAMEWORK_VITALZ_VITALZ_H_

#include "framework/lib_src/vitalz/qos_cs.h"

struct VitalzHandle;

// What a caller may tune; vitalz_open takes the defaults.
struct VitalzOptions {
  // How long each of the three requests to a directory server waits.
  int directory_wait_ms = 2000;
  // How long a listed server may take to answer its query.
  int query_wait_ms = 3000;
  // The metadata library of the packages; null: the built-in qos_cs.
  const QFormMetaLib* metalib = nullptr;
};

// Opens a handle to `host` (a host name, or the dotted address of a
// directory server) on `port`. 0 with `*handle` set; -1 with a text in
// `error` (at most `error_size` bytes, NUL-terminated) and no handle.
int vitalz_open(VitalzHandle** handle, int business_id, const char* host,
                int port, char* error, int error_size);
int vitalz_open_ex(VitalzHandle** handle, int business_id, const char* host,
                   int port, char* error, int error_size,
                   const VitalzOptions* options);

// Sends `report` to the current server (null `address`) or to the server
// whose game servers include `address`. The last byte of its CltID and
// ServerID becomes NUL. Bytes sent (above 0), or below 1 on failure.
int vitalz_report(VitalzHandle* handle, const char* address, QOSRep* report);

// Packs `report` as vitalz_report would send it to the current server, into
// `buffer` (`size` bytes), and names that server's socket in `*socket`,
// without sending: for callers that must send later where nothing may be
// built (a crash handler). The package length, or -1.
int vitalz_pack_report(VitalzHandle* handle, QOSRep* report, void* buffer,
                       int size, int* socket);

// Closes the sockets, frees the handle and sets `*handle` to null; 0.
int vitalz_close(VitalzHandle** handle);

#endif  // VELK_FRAMEWORK_VITALZ_VITALZ_H_
