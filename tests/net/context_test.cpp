/*
 * Settles who frees a connection that a context works on. The way it is passed decides at first: a
 * unique_ptr hands it over, a plain pointer only lends it, and SetOwnsConnection can change this
 * later. The connection used here counts its destructor calls in an int outside it, so the tests
 * can still read the count once the object is gone.
 */
#include "net/Context.h"

#include <gtest/gtest.h>

#include <memory>

#include "net/TCPConnection.h"
#include "net/Thread.h"

namespace {

// A connection that counts its own end.
class CountedConnection : public VxTCPConnection {
 public:
  explicit CountedConnection(int& freed) : FFreed(freed) {}
  ~CountedConnection() override { ++FFreed; }

 private:
  int& FFreed;
};

TEST(ContextTest, AConnectionGivenOwnedIsFreedWithTheContext) {
  int freed = 0;
  {
    auto connection = std::make_unique<CountedConnection>(freed);
    VxTCPConnection* given = connection.get();
    VxContext context(std::move(connection), nullptr);
    EXPECT_TRUE(context.OwnsConnection());
    EXPECT_EQ(context.Connection(), given);
  }
  EXPECT_EQ(freed, 1);
}

TEST(ContextTest, ABorrowedConnectionStaysTheCallers) {
  int freed = 0;
  CountedConnection connection(freed);
  {
    VxContext context(&connection, nullptr);
    EXPECT_FALSE(context.OwnsConnection());
    EXPECT_EQ(context.Connection(), &connection);
  }
  EXPECT_EQ(freed, 0);
}

TEST(ContextTest, OwnsConnectionDecidesWhoFreesTheConnection) {
  int freed = 0;
  // Given up: whoever holds the connection frees it.
  auto kept = std::make_unique<CountedConnection>(freed);
  {
    // Two unique_ptrs hold the same object at this point. The context has to give up ownership
    // before its scope ends, or the connection would be freed twice.
    VxContext context(std::unique_ptr<VxTCPConnection>(kept.get()), nullptr);
    context.SetOwnsConnection(false);
    EXPECT_FALSE(context.OwnsConnection());
    context.SetOwnsConnection(false);  // no change
  }
  EXPECT_EQ(freed, 0);
  // Taken over: the context frees a connection it was lent.
  {
    // After release() nobody owns the connection until the context takes it over on the next line.
    VxContext context(kept.release(), nullptr);
    context.SetOwnsConnection(true);
    EXPECT_TRUE(context.OwnsConnection());
    context.SetOwnsConnection(true);  // no change
  }
  EXPECT_EQ(freed, 1);
}

TEST(ContextTest, TheProtocolStateGoesBeforeTheConnection) {
  // The request loop kept as the protocol state refers to the connection.
  struct State : net::OwnedData {
    State(const int& connectionsFreed, bool& connectionWasAlive)
        : FConnectionsFreed(connectionsFreed), FConnectionWasAlive(connectionWasAlive) {}
    // Notes at its own end whether the connection was still there: a count of 0 means it had not
    // been freed yet.
    ~State() override { FConnectionWasAlive = FConnectionsFreed == 0; }
    const int& FConnectionsFreed;
    bool& FConnectionWasAlive;
  };
  int freed = 0;
  // Starts as false, so a state that is never destroyed fails the test too.
  bool connectionWasAlive = false;
  {
    VxContext context(std::make_unique<CountedConnection>(freed), nullptr);
    context.SetProtocolState(std::make_unique<State>(freed, connectionWasAlive));
  }
  EXPECT_TRUE(connectionWasAlive);
  EXPECT_EQ(freed, 1);
}

}  // namespace
