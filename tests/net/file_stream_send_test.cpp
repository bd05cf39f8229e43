// Writing a file stream through an I/O handler: the send-file path of a
// socket handler must deliver exactly the bytes the stream path delivers,
// leave the stream where reading would have left it, step aside for write
// buffering and derived streams, and report a vanished peer as a socket error
// (never as a SIGPIPE that ends the process).
#include "net/IOHandler.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/Stream.h"
#include "core/Text.h"
#include "net/Exceptions.h"
#include "net/IOHandlerSocket.h"
#include "net/PipeSignal.h"
#include "net/ServerIOHandler.h"
#include "net/SocketErrors.h"
#include "net/SocketHandle.h"
#include "support/LoopbackLink.h"
#include "support/MemoryTransport.h"

namespace {

// A file of `size` bytes of a repeating, position-dependent pattern.
class TempFile {
 public:
  explicit TempFile(size_t size) {
    FPath = std::filesystem::temp_directory_path() /
            ("velanox-sendfile-" + std::to_string(::getpid()) + "-" + std::to_string(size));
    FContent.resize(size);
    for (size_t i = 0; i < size; ++i) FContent[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    std::ofstream(FPath, std::ios::binary)
        .write(FContent.data(), static_cast<std::streamsize>(size));
  }
  ~TempFile() { std::filesystem::remove(FPath); }
  String Name() const { return core::FromUtf8(FPath.string()); }
  const std::string& Content() const { return FContent; }

 private:
  std::filesystem::path FPath;
  std::string FContent;
};

// A file stream that changes what it reads: must not take the send-file path.
class UpperCaseFileStream : public VxFileStream {
 public:
  using VxFileStream::VxFileStream;
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t read = VxFileStream::Read(buffer, count);
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (int64_t i = 0; i < read; ++i)
      bytes[i] = static_cast<unsigned char>(std::toupper(bytes[i]));
    return read;
  }
};

// An accepted stack handler on 127.0.0.1 and the raw client facing it.
class FileStreamSend : public ::testing::Test {
 protected:
  // Reads exactly `count` bytes at the client (fewer when it was closed).
  std::string Receive(size_t count) { return FLink.Client().Read(count); }
  bool ClientHasInput() { return FLink.Client().HasInput(); }

  test::LoopbackLink FLink;
  VxIOHandler* const FHandler = &FLink.Handler();
};

TEST_F(FileStreamSend, SendsTheRequestedRangeAndLeavesThePositionAtItsEnd) {
  // Larger than the socket buffers, so the client must drain while it is sent.
  const TempFile file(3 * 1024 * 1024 + 17);
  struct Case {
    const char* name;
    int64_t startPosition;
    int64_t size;  // as given to Write
    size_t from;   // expected first byte
    size_t count;  // expected byte count
  };
  const size_t total = file.Content().size();
  const Case cases[] = {
      {"whole stream (size 0 rewinds)", 5000, 0, 0, total},
      {"from the position to the end", 1000, -1, 1000, total - 1000},
      {"a slice from the position", 70000, 12345, 70000, 12345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxFileStream stream(file.Name(), fmOpenRead | fmShareDenyWrite);
    stream.SetPosition(c.startPosition);
    std::string received;
    std::thread reader([&] { received = Receive(c.count); });
    FHandler->Write(stream, c.size, false);
    reader.join();
    EXPECT_TRUE(received == file.Content().substr(c.from, c.count));
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(c.from + c.count));
    EXPECT_FALSE(ClientHasInput());  // nothing beyond the range
  }
}

TEST_F(FileStreamSend, AnOpenWriteBufferKeepsTheBytesUntilItIsClosed) {
  const TempFile file(40000);
  VxFileStream stream(file.Name(), fmOpenRead | fmShareDenyWrite);
  FHandler->WriteBufferOpen();
  FHandler->Write(stream, 0, false);
  EXPECT_FALSE(ClientHasInput());
  FHandler->WriteBufferClose();
  EXPECT_TRUE(Receive(file.Content().size()) == file.Content());
}

TEST_F(FileStreamSend, ADerivedFileStreamIsReadThroughItsOwnRead) {
  const TempFile file(50000);
  UpperCaseFileStream stream(file.Name(), fmOpenRead | fmShareDenyWrite);
  std::string expected = file.Content();
  for (char& ch : expected) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string received;
  std::thread reader([&] { received = Receive(expected.size()); });
  FHandler->Write(stream, 0, false);
  reader.join();
  EXPECT_TRUE(received == expected);
}

// Sends a large file to a peer that reset the connection, from the calling
// thread: a socket error, and no SIGPIPE delivered or left waiting.
void SendToAClosedPeer(VxIOHandler& handler, test::LoopbackLink& link) {
  const TempFile file(1024 * 1024);
  // Unread input makes the client's close reset the connection.
  ASSERT_TRUE(link.Client().Send("GET /"));
  link.Client().Close();
  bool raised = false;
  // Bounded: the reset arrives within a few sends.
  for (int attempt = 0; attempt < 64 && !raised; ++attempt) {
    VxFileStream stream(file.Name(), fmOpenRead | fmShareDenyWrite);
    try {
      handler.Write(stream, 0, false);
    } catch (const VxSocketError& error) {
      raised = true;
      EXPECT_TRUE(error.LastError() == net::SocketErrorNumberOf(EPIPE) ||
                  error.LastError() == net::SocketErrorNumberOf(ECONNRESET))
          << error.LastError();
    } catch (const VxConnClosedGracefullyError&) {
      raised = true;  // the handler noticed the close before sending
    }
  }
  EXPECT_TRUE(raised);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);  // none left waiting either
}

TEST_F(FileStreamSend, AClosedPeerRaisesASocketErrorAndNoSignal) {
  SendToAClosedPeer(*FHandler, FLink);
}

// The engine's own threads hold SIGPIPE back for their life and send
// without changing their signal mask.
TEST_F(FileStreamSend, AClosedPeerRaisesASocketErrorAndNoSignalInAThreadHoldingSigpipe) {
  std::thread sender([&] {
    net::HoldPipeSignalForThisThread();
    ASSERT_TRUE(net::PipeSignalHeldForThisThread());
    SendToAClosedPeer(*FHandler, FLink);
  });
  sender.join();
}

// A transport without a send-file path gets the stream through SendRaw.
TEST(FileStreamSendFallback, ATransportWithoutSendFileCopiesThroughMemory) {
  const TempFile file(100000);
  VxFileStream stream(file.Name(), fmOpenRead | fmShareDenyWrite);
  test::MemoryTransport handler;
  handler.Write(stream, 0, false);
  EXPECT_TRUE(handler.Sent() == file.Content());
  EXPECT_EQ(stream.Position(), static_cast<int64_t>(file.Content().size()));
}

}  // namespace
