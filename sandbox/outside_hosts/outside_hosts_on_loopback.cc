// Linked into every test program: the crash records, QoS records and time
// questions sent over HTTP of the program and of every game it starts go to a
// closed port on loopback unless the test names an endpoint of its own. Left to
// the built-in hosts, each test game asks the outside resolver for them at
// start and at quit, and a slow answer (10 s under load) outlasts the bounds
// the tests hold the game to; a test then depends on a machine it cannot see.
// Likewise the user's data folder, where each test game's crash handler makes
// a report folder named after its game id: it is a folder beside the user's
// default pipe folder, so the test runs fill neither the home folder nor
// TMPDIR with them.
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

struct OutsideHostsOnLoopback {
  OutsideHostsOnLoopback() {
    // Port 1 on loopback refuses at once; nothing of ours listens there.
    // The crash QoS probes keep their hosts: a numeric one would make each
    // report wait for a directory's answer, where a name that does not
    // resolve fails at once, as the tests expect of a missing server.
    static constexpr const char* kSettings[][2] = {
        {"VELK_CRASH_SERVICE_URL", "http://127.0.0.1:1/crash"},
        {"VELK_CRASH_HOST_LIST_URL",
         "http://127.0.0.1:1/bin_res/ossjson/velk_hosts.js"},
        {"VELK_CRASH_QOS_URL", "http://127.0.0.1:1/"},
        {"VELK_CRASH_QOS_OLD_URL", "http://127.0.0.1:1/"},
        {"VELK_QOS_ENDPOINT_URL", "http://127.0.0.1:1/"},
        {"VELK_SERVER_TIME_URL", "https://127.0.0.1:1/web/server/unix_time"},
    };
    // A value set around the program (a script, a test's own parent) wins.
    for (const auto& [name, value] : kSettings) setenv(name, value, 0);
    // Beside the user's default pipe folder rather than in TMPDIR, which the
    // test programs leave as they found it.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string data =
        runtime != nullptr && runtime[0] != '\0'
            ? std::string(runtime) + "/velk/test-data"
            : "/tmp/velk-" + std::to_string(getuid()) + "/test-data";
    setenv("XDG_DATA_HOME", data.c_str(), 0);
  }
};

const OutsideHostsOnLoopback outside_hosts_on_loopback;

}  // namespace
