/*
 * Checks how the process limit on open descriptors is raised and how it bounds the connections a
 * server takes. A guard object lowers the soft limit for one scope, so raising it has a visible
 * effect. The pure calculation is tested by table first, then the calls that read or change the
 * real limit.
 */
#include "net/DescriptorLimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <limits>

#include "net/Stack.h"
#include "net/TCPServer.h"

namespace {

// Lowers the soft limit on descriptors for the life of the object.
class LoweredDescriptorLimit {
 public:
  explicit LoweredDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &FOld);
    rlimit lowered = FOld;
    // Only the soft limit changes. The hard one stays, so the limit can go up again without
    // special rights.
    lowered.rlim_cur = soft;
    FApplied = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  // Restores the old limit even when a failed ASSERT leaves the test early; later tests share the
  // process.
  ~LoweredDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &FOld); }
  bool Applied() const { return FApplied; }
  rlim_t Hard() const { return FOld.rlim_max; }

 private:
  rlimit FOld{};
  bool FApplied = false;
};

rlimit Current() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit;
}

TEST(ConnectionLimitForTest, MaxConnectionsCappedByTheDescriptorsLeftToConnections) {
  struct Case {
    int maxConnections;
    int descriptorLimit;
    int want;
  };
  const int noLimit = std::numeric_limits<int>::max();
  // 256 descriptors are kept back: a limit of 1024 leaves 768, and 16384 + 255 leaves one fewer
  // than wanted. Zero or less asks for no maximum, so only the descriptors count, and the result
  // does not fall below 1.
  const Case cases[] = {
      {16384, 1048576, 16384},
      {16384, 16384 + 256, 16384},
      {16384, 16384 + 255, 16383},
      {16384, 1024, 768},
      {2, 1024, 2},
      {0, 1024, 768},  // no limit of its own
      {-1, 1024, 768},
      {16384, noLimit, 16384},
      {0, noLimit, noLimit - 256},
      {16384, 256, 1},  // always room for one
      {16384, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maxConnections << " / " << c.descriptorLimit);
    EXPECT_EQ(net::ConnectionLimitFor(c.maxConnections, c.descriptorLimit), c.want);
  }
}

TEST(DescriptorLimitTest, RaiseTakesTheSoftLimitToTheHardOne) {
  const LoweredDescriptorLimit lowered(512);
  ASSERT_TRUE(lowered.Applied());
  EXPECT_EQ(net::DescriptorLimit(), 512);
  const int raised = net::RaiseDescriptorLimit();
  EXPECT_EQ(Current().rlim_cur, Current().rlim_max);
  EXPECT_EQ(static_cast<rlim_t>(raised), Current().rlim_cur);
}

TEST(DescriptorLimitTest, TheFirstComponentRaisesTheLimit) {
  // An earlier component would already have raised the limit, and a later one proves nothing about
  // the first.
  if (VxStack::UsageCount() != 0) GTEST_SKIP() << "a component already exists in this process";
  const LoweredDescriptorLimit lowered(512);
  ASSERT_TRUE(lowered.Applied());
  // Created after the lowering, because the constructor is what has to raise the limit.
  VxTCPServer server;
  EXPECT_EQ(Current().rlim_cur, lowered.Hard());
}

TEST(DescriptorLimitTest, ActivationTakesTheConnectionLimitFromTheLimitInForce) {
  VxTCPServer server;
  server.SetMaxConnections(16384);
  VxSocketHandle* binding = server.Bindings().Add();
  binding->SetIP(u"127.0.0.1");
  // Port 0 lets the system choose a free port.
  binding->SetPort(0);
  {
    // Lowered after the server exists, since creating the first component can raise the limit
    // again.
    const LoweredDescriptorLimit lowered(300);
    ASSERT_TRUE(lowered.Applied());
    server.SetActive(true);
    EXPECT_EQ(server.ConnectionLimit(), 300 - net::kReservedDescriptors);
    server.SetActive(false);
  }
  // The limit is worked out at each activation: the second one must not keep the small value from
  // the first.
  server.SetActive(true);
  EXPECT_EQ(server.ConnectionLimit(), net::ConnectionLimitFor(16384, net::DescriptorLimit()));
  server.SetActive(false);
}

}  // namespace
