// The NAT check's thread: started once while the switch is on, its result
// reported, and a stop that ends a detection which would run for long.
#include "p2p/relay/velk_net_checker.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "p2p/relay/velk_config.h"
#include "sandbox/stun/sandbox_stun_process.h"

namespace velk::service {
namespace {

class VelkNetCheckerTest : public ::testing::Test {
 protected:
  VelkNetCheckerTest() : config_("") {
    config_.stun_server_domain = "127.0.0.2";
  }

  VelkNetCheckerEnv Env() {
    VelkNetCheckerEnv env;
    env.config = &config_;
    env.stun.local_addresses = [] { return std::vector<uint32_t>{0x0100007F}; };
    env.stun.probe.timing = {20, 2};
    env.report = [this](uint32_t nat_type) {
      reported_type_ = nat_type;
      ++reports_;
    };
    return env;
  }

  void Serve(const std::vector<std::string>& args) {
    std::string error;
    ASSERT_TRUE(stun_.Start(args, &error)) << error;
    config_.stun_server_port = stun_.port();
  }

  VelkConfig config_;
  std::atomic<int> reports_{0};
  std::atomic<uint32_t> reported_type_{kNatTypeNotTested};
  sandbox::SandboxStunProcess stun_;
};

TEST_F(VelkNetCheckerTest, SwitchOffStartsNothing) {
  config_.enable_nat_check = false;
  VelkNetChecker checker(Env());
  EXPECT_FALSE(checker.Start());
  EXPECT_FALSE(checker.started());
}

TEST_F(VelkNetCheckerTest, DetectionRunsOnceAndReportsItsType) {
  ASSERT_NO_FATAL_FAILURE(Serve({"--mode", "full_cone"}));
  VelkNetChecker checker(Env());
  EXPECT_TRUE(checker.Start());
  EXPECT_FALSE(checker.Start());
  for (int i = 0; i < 500 && reports_ == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  checker.Uninit();
  EXPECT_EQ(reports_, 1);
  EXPECT_EQ(reported_type_, kNatTypeFullCone);
}

TEST_F(VelkNetCheckerTest, FailedDetectionReportsNothing) {
  ASSERT_NO_FATAL_FAILURE(Serve({"--mode", "blocked"}));
  VelkNetCheckerEnv env = Env();
  env.stun.probe.timing = {1, 1};
  VelkNetChecker checker(env);
  ASSERT_TRUE(checker.Start());
  // Thirty blocked probes of a few milliseconds each, then the thread ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  checker.Uninit();
  EXPECT_EQ(reports_, 0);
}

TEST_F(VelkNetCheckerTest, UninitStopsARunningDetection) {
  ASSERT_NO_FATAL_FAILURE(Serve({"--mode", "blocked"}));
  // Left alone, thirty probes with the default waits take about a minute.
  VelkNetCheckerEnv env = Env();
  env.stun.probe.timing = StunProbeTiming();
  {
    VelkNetChecker checker(env);
    ASSERT_TRUE(checker.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    checker.Uninit();
    EXPECT_FALSE(checker.Start());
  }
  EXPECT_EQ(reports_, 0);
}

// Whether this process may make mount and network namespaces of its own: a
// child tries, so that this process keeps its own.
bool CanMakeNamespaces() {
  const pid_t child = fork();
  if (child == 0) _exit(unshare(CLONE_NEWNS | CLONE_NEWNET) == 0 ? 0 : 1);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Moves this process into a network of its own whose resolver (the
// configuration file, bound over the host's in a mount namespace of its own)
// is a server on the loopback that takes every query and answers none, for
// 30 s each. Never undone: for a child that ends after its test.
class StalledResolver {
 public:
  // False with `*error` when a step failed.
  bool Start(std::string* error) {
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return Fail("unshare", error);
    const int control = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    if (control < 0 || ioctl(control, SIOCGIFFLAGS, &loopback) != 0) {
      return Fail("loopback flags", error);
    }
    loopback.ifr_flags |= IFF_UP;
    if (ioctl(control, SIOCSIFFLAGS, &loopback) != 0) {
      return Fail("loopback up", error);
    }
    close(control);
    char conf[] = "/tmp/velk_stalled_resolver_XXXXXX";
    const int fd = mkstemp(conf);
    if (fd < 0) return Fail("mkstemp", error);
    const std::string text =
        "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
    const bool written = write(fd, text.data(), text.size()) ==
                         static_cast<ssize_t>(text.size());
    close(fd);
    if (!written) return Fail("write", error);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(conf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
      unlink(conf);
      return Fail("mount", error);
    }
    unlink(conf);  // the mount keeps it
    server_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (server_ < 0 ||
        bind(server_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      return Fail("bind 127.0.0.1:53", error);
    }
    std::thread([this] {
      char query[512];
      while (recv(server_, query, sizeof query, 0) >= 0) ++queries_;
    }).detach();
    return true;
  }
  int queries() const { return queries_.load(); }

 private:
  static bool Fail(const char* step, std::string* error) {
    *error = std::string(step) + ": " + std::strerror(errno);
    return false;
  }

  int server_ = -1;
  std::atomic<int> queries_{0};
};

// A quit while the detection looks up the STUN server's name and the
// resolver never answers: Uninit returns at once, not when the resolver
// gives up 30 s later.
TEST_F(VelkNetCheckerTest, UninitDoesNotWaitForAStalledNameLookup) {
  if (!CanMakeNamespaces()) {
    GTEST_SKIP() << "no mount and network namespaces for this user";
  }
  config_.stun_server_domain = "stun.stalled.test";
  config_.stun_server_port = 3478;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StalledResolver resolver;
        std::string error;
        if (!resolver.Start(&error)) {
          std::fprintf(stderr, "stalled resolver: %s\n", error.c_str());
          std::_Exit(2);
        }
        VelkNetChecker checker(Env());
        if (!checker.Start()) std::_Exit(3);
        for (int i = 0; i < 1000 && resolver.queries() == 0; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (resolver.queries() == 0) std::_Exit(4);  // no lookup went out
        const auto begin = std::chrono::steady_clock::now();
        checker.Uninit();
        const auto waited = std::chrono::steady_clock::now() - begin;
        std::fprintf(
            stderr, "Uninit waited %lld ms\n",
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(waited)
                    .count()));
        std::_Exit(waited < std::chrono::seconds(2) ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "Uninit waited");
  EXPECT_EQ(reports_, 0);
}

}  // namespace
}  // namespace velk::service
