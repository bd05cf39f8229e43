// Deferred output of an I/O handler: writes to a peer that does not read
// return at once and keep what the transport could not take; sent later,
// each time the socket has room, they reach the peer exactly as waiting
// writes send them, in order, whether kept in memory, in the temporary file
// or as parts of files. A file that shrank, a peer that left and a
// temporary folder without room end the connection instead of sending wrong
// bytes.
#include "net/PendingOutput.h"

#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/Stream.h"
#include "core/StringList.h"
#include "core/TemporaryFile.h"
#include "core/Text.h"
#include "net/Exceptions.h"
#include "net/IOHandler.h"
#include "net/IOHandlerSocket.h"
#include "net/SocketErrors.h"
#include "net/SocketHandle.h"
#include "support/FileSizeLimit.h"
#include "support/LoopbackLink.h"
#include "support/MemoryTransport.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

namespace {

// Small socket buffers on both sides: a peer that does not read stops the
// sends after some tens of KiB, well below what each test writes.
constexpr int kClientReceiveBuffer = 16 * 1024;  // bytes
constexpr int kServerSendBuffer = 16 * 1024;     // bytes

// Bytes whose value depends on their position and on `seed`.
std::string Pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 251 + static_cast<size_t>(seed) * 13) % 251);
  }
  return bytes;
}

VxBytes BytesOf(const std::string& text) {
  return VxBytes(text.begin(), text.end());
}

// $TMPDIR pointed at a fresh folder while the object lives.
class TemporaryFolderForSpills {
 public:
  TemporaryFolderForSpills() {
    if (const char* previous = std::getenv("TMPDIR")) FPrevious = previous;
    ::setenv("TMPDIR", FFolder.Path().c_str(), 1);
  }
  ~TemporaryFolderForSpills() {
    if (FPrevious) {
      ::setenv("TMPDIR", FPrevious->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // Descriptors of this process open on a file of the folder (unnamed ones included).
  int OpenFiles() const {
    int count = 0;
    const std::string prefix = FFolder.Path().string() + "/";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
      if (!error && target.string().rfind(prefix, 0) == 0) ++count;
    }
    return count;
  }

 private:
  test::TempFolder FFolder;
  std::optional<std::string> FPrevious;
};

// The files a write mix sends, made once.
struct Sources {
  Sources() {
    test::WriteFileBytes(BigFile, Pattern(2 * 1024 * 1024 + 3, 1));
    test::WriteFileBytes(SmallFile, Pattern(70000, 2));
  }
  test::TempFolder Folder;
  const std::string BigFile = Folder.File("big");
  const std::string SmallFile = Folder.File("small");
};

// One accepted stack handler with deferred output, and a client that reads
// only when told to.
class DeferredLink {
 public:
  DeferredLink() : FLink(kClientReceiveBuffer) {
    Binding().SetSockOpt(SOL_SOCKET, SO_SNDBUF, kServerSendBuffer);
    Handler().SetDeferredOutput(true);
  }

  VxIOHandler& Handler() { return FLink.Handler(); }
  VxSocketHandle& Binding() { return *dynamic_cast<VxIOHandlerSocket&>(Handler()).Binding(); }
  test::RawClient& Client() { return FLink.Client(); }

  // Runs `writes` on another thread while the client reads nothing; true
  // when they returned (within the safety limit). When they did not, the
  // client reads `total` bytes to let them end.
  bool WritesReturnWithoutThePeerReading(const std::function<void(VxIOHandler&)>& writes,
                                         size_t total) {
    test::Event done;
    std::exception_ptr failure;
    std::thread writer([&] {
      try {
        writes(Handler());
      } catch (...) {
        failure = std::current_exception();
      }
      done.Set();
    });
    const bool returned = done.Wait();
    if (!returned) (void)Client().Read(total);
    writer.join();
    if (failure) std::rethrow_exception(failure);
    return returned;
  }

  // The client reads `count` bytes (fewer when the connection ends) while
  // the pending output is sent each time the socket has room.
  std::string ReadWhileSending(size_t count) {
    std::string received;
    std::thread reader([&] { received = Client().Read(count); });
    try {
      while (!Handler().SendPendingOutput()) Binding().WaitFor(POLLOUT, 1000);
    } catch (...) {
      reader.join();
      throw;
    }
    reader.join();
    return received;
  }

 private:
  test::LoopbackLink FLink;
};

using Mix = std::function<void(VxIOHandler&, const Sources&)>;

// What waiting writes send for `mix`.
std::string SentByWaitingWrites(const Mix& mix, const Sources& sources) {
  test::MemoryTransport handler;
  mix(handler, sources);
  return handler.Sent();
}

TEST(DeferredOutput, WriteMixesReturnAtOnceAndArriveAsWaitingWritesSendThem) {
  const Sources sources;
  struct Case {
    const char* name;
    Mix mix;
  };
  const Case cases[] = {
      {"text, bytes, a file, text",
       [](VxIOHandler& out, const Sources& s) {
         out.WriteLn(u"HTTP/1.1 200 OK");
         out.Write(BytesOf(Pattern(300000, 3)));
         VxFileStream file(core::FromUtf8(s.BigFile), fmOpenRead | fmShareDenyWrite);
         out.Write(file, 0, false);
         out.WriteLn(u"tail");
       }},
      {"a file first, then bytes and another file behind it",
       [](VxIOHandler& out, const Sources& s) {
         VxFileStream big(core::FromUtf8(s.BigFile), fmOpenRead | fmShareDenyWrite);
         out.Write(big, 0, false);
         out.Write(BytesOf("between"));
         VxFileStream small(core::FromUtf8(s.SmallFile), fmOpenRead | fmShareDenyWrite);
         out.Write(small, 0, false);
       }},
      {"file slices from their positions",
       [](VxIOHandler& out, const Sources& s) {
         VxFileStream big(core::FromUtf8(s.BigFile), fmOpenRead | fmShareDenyWrite);
         big.SetPosition(1000);
         out.Write(big, 1500000, false);
         out.Write(big, -1, false);  // the rest, from where the slice ended
         out.WriteLn(u"end");
       }},
      {"a stream past the memory bound, with its length first",
       [](VxIOHandler& out, const Sources&) {
         VxMemoryStream stream;
         const std::string bytes = Pattern(3 * 1024 * 1024 + 5, 4);
         stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
         out.Write(stream, 0, true);
         out.Write(int64_t{0x0102030405060708});
       }},
      {"buffered writes with a file inside",
       [](VxIOHandler& out, const Sources& s) {
         out.WriteBufferOpen();
         for (int i = 0; i < 2000; ++i) out.WriteLn(u"line " + core::IntToStr(i));
         VxFileStream big(core::FromUtf8(s.BigFile), fmOpenRead | fmShareDenyWrite);
         out.Write(big, 0, false);
         out.WriteBufferClose();
         out.Write(u"after the buffer");
       }},
      {"buffered writes flushed by a threshold, with pushes",
       [](VxIOHandler& out, const Sources& s) {
         out.WriteBufferOpen(4096);
         VxStringList lines;
         for (int i = 0; i < 30000; ++i) lines.Add(u"entry " + core::IntToStr(i));
         out.Write(lines, true);
         out.PushOutput();
         VxFileStream small(core::FromUtf8(s.SmallFile), fmOpenRead | fmShareDenyWrite);
         out.Write(small, 0, false);
         out.WriteBufferClose();
         out.PushOutput();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = SentByWaitingWrites(c.mix, sources);
    DeferredLink link;
    ASSERT_TRUE(link.WritesReturnWithoutThePeerReading(
        [&](VxIOHandler& out) { c.mix(out, sources); }, expected.size()));
    EXPECT_TRUE(link.Handler().HasPendingOutput());
    const std::string received = link.ReadWhileSending(expected.size());
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
    EXPECT_FALSE(link.Handler().HasPendingOutput());
    EXPECT_FALSE(link.Client().HasInput());  // nothing beyond
  }
}

TEST(DeferredOutput, AWriteAfterThePeerMadeRoomStillGoesBehindThePendingOutput) {
  DeferredLink link;
  const std::string first = Pattern(1024 * 1024, 13);
  const std::string second = "second";
  ASSERT_TRUE(link.WritesReturnWithoutThePeerReading(
      [&](VxIOHandler& out) { out.Write(BytesOf(first)); }, first.size()));
  ASSERT_TRUE(link.Handler().HasPendingOutput());
  // The client takes what the socket held: the socket has room again, but
  // the rest of the first write has not gone.
  std::string received;
  ASSERT_TRUE(test::WaitUntil([&] {
    const int pending = link.Client().Pending();
    if (pending > 0) received += link.Client().Read(static_cast<size_t>(pending));
    return (link.Binding().WaitFor(POLLOUT, 0) & POLLOUT) != 0;
  }));
  ASSERT_LT(received.size(), first.size());
  link.Handler().Write(BytesOf(second));
  const std::string expected = first + second;
  received += link.ReadWhileSending(expected.size() - received.size());
  EXPECT_TRUE(received == expected);
}

TEST(DeferredOutput, BytesPastTheMemoryBoundWaitInATemporaryFileFreedOnceSent) {
  const TemporaryFolderForSpills folder;
  DeferredLink link;
  const std::string bytes = Pattern(4 * 1024 * 1024, 5);
  ASSERT_TRUE(link.WritesReturnWithoutThePeerReading(
      [&](VxIOHandler& out) {
        VxMemoryStream stream;
        stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        out.Write(stream, 0, false);
      },
      bytes.size()));
  EXPECT_EQ(folder.OpenFiles(), 1);
  EXPECT_TRUE(link.ReadWhileSending(bytes.size()) == bytes);
  EXPECT_EQ(folder.OpenFiles(), 0);
}

TEST(DeferredOutput, AFileThatShrankWhilePendingEndsTheConnectionAfterItsGoodBytes) {
  const test::TempFolder folder;
  const std::string path = folder.File("shrinks");
  const std::string content = Pattern(2 * 1024 * 1024, 6);
  test::WriteFileBytes(path, content);
  const std::string expected = "head\r\n" + content;
  DeferredLink link;
  ASSERT_TRUE(link.WritesReturnWithoutThePeerReading(
      [&](VxIOHandler& out) {
        out.WriteLn(u"head");
        VxFileStream file(core::FromUtf8(path), fmOpenRead | fmShareDenyWrite);
        out.Write(file, 0, false);
      },
      expected.size()));
  ASSERT_TRUE(link.Handler().HasPendingOutput());
  ASSERT_EQ(::truncate(path.c_str(), 100000), 0);
  std::string received;
  EXPECT_THROW(received = link.ReadWhileSending(expected.size()), VxNoDataToReadError);
  // The client saw the connection end (its read returned) after a true prefix.
  EXPECT_LT(received.size(), expected.size());
  EXPECT_TRUE(received == expected.substr(0, received.size()));
  EXPECT_FALSE(link.Handler().HasPendingOutput());
}

TEST(DeferredOutput, APeerThatLeftMakesTheSendRaiseThePeerGoneError) {
  DeferredLink link;
  const std::string bytes = Pattern(1024 * 1024, 7);
  ASSERT_TRUE(link.WritesReturnWithoutThePeerReading(
      [&](VxIOHandler& out) { out.Write(BytesOf(bytes)); }, bytes.size()));
  ASSERT_TRUE(link.Handler().HasPendingOutput());
  link.Client().Reset();
  bool peerGone = false;
  // Bounded: the reset is there at once; a few sends find it.
  for (int attempt = 0; attempt < 64 && !peerGone; ++attempt) {
    try {
      if (!link.Handler().SendPendingOutput()) link.Binding().WaitFor(POLLOUT, 1000);
    } catch (const VxSocketError& error) {
      peerGone = net::IsPeerGone(error) || error.LastError() == net::SocketErrorNumberOf(EPIPE);
      EXPECT_TRUE(peerGone) << error.LastError();
      break;
    } catch (const VxConnClosedGracefullyError&) {
      peerGone = true;
    }
  }
  EXPECT_TRUE(peerGone);
  EXPECT_FALSE(link.Handler().HasPendingOutput());
}

TEST(DeferredOutput, ATemporaryFolderWithoutRoomFailsTheWriteAndEndsTheConnection) {
  const TemporaryFolderForSpills folder;
  DeferredLink link;
  const std::string bytes = Pattern(2 * 1024 * 1024, 8);
  VxMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  bool failed = false;
  {
    const test::FileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(limit.Valid());
    try {
      link.Handler().Write(stream, 0, false);
    } catch (const EStreamError&) {
      failed = true;
    }
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(link.Handler().HasPendingOutput());
  // The client gets a true prefix, then the end: never a gap.
  const std::optional<std::string> received = link.Client().ReadUntilClosed();
  ASSERT_TRUE(received.has_value());
  EXPECT_LT(received->size(), bytes.size());
  EXPECT_TRUE(*received == bytes.substr(0, received->size()));
}

TEST(DeferredOutput, AReadThatWaitsLetsThePendingOutputGo) {
  DeferredLink link;
  const std::string bytes = Pattern(1024 * 1024, 9);
  ASSERT_TRUE(link.WritesReturnWithoutThePeerReading(
      [&](VxIOHandler& out) { out.Write(BytesOf(bytes)); }, bytes.size()));
  ASSERT_TRUE(link.Handler().HasPendingOutput());
  // The client answers only once it has everything: the read below can only
  // end when its wait sent the pending output.
  std::string received;
  std::thread client([&] {
    received = link.Client().Read(bytes.size());
    (void)link.Client().Send("ping\r\n");
  });
  link.Handler().SetReadTimeout(static_cast<int>(test::kSafetyLimit.count() * 1000));
  const String line = link.Handler().ReadLn();
  client.join();
  EXPECT_TRUE(line == u"ping");
  EXPECT_TRUE(received == bytes);
  EXPECT_FALSE(link.Handler().HasPendingOutput());
}

// A transport that takes at most `Room` bytes, then has none; it has no
// file path, and records when a push came.
class LimitedRoom : public VxIOHandler {
 public:
  LimitedRoom() {
    Open();
    SetDeferredOutput(true);
  }
  int64_t Room = 0;
  std::string Sent;
  std::vector<size_t> PushedAt;  // bytes sent when each push was made

  bool Connected() override { return true; }
  void CheckForDisconnect(bool, bool) override {}
  void PushOutput() override {
    if (PushAfterPendingOutput()) return;
    PushedAt.push_back(Sent.size());
  }

 protected:
  net::Received ReceiveRaw(VxBytes&) override { return net::Received::Closed(); }
  bool TransportAvailable() override { return true; }
  bool Readable(int) override { return false; }
  int SendRaw(const VxBytes& buffer, int offset, int length) override {
    const int taken = static_cast<int>(std::min<int64_t>(Room, length));
    if (taken == 0) return kSendWouldBlock;
    Sent.append(reinterpret_cast<const char*>(buffer.data()) + offset, static_cast<size_t>(taken));
    Room -= taken;
    return taken;
  }
};

TEST(DeferredOutputTransport, APushAskedWhileOutputWaitsIsMadeOnceItWent) {
  LimitedRoom out;
  out.Room = 100;
  const std::string bytes = Pattern(1000, 10);
  out.Write(BytesOf(bytes));
  out.PushOutput();
  EXPECT_TRUE(out.PushedAt.empty());
  EXPECT_EQ(out.Sent.size(), 100u);
  out.Room = 500;
  EXPECT_FALSE(out.SendPendingOutput());
  EXPECT_TRUE(out.PushedAt.empty());
  out.Room = 1 << 20;
  EXPECT_TRUE(out.SendPendingOutput());
  EXPECT_EQ(out.PushedAt, std::vector<size_t>{1000});
  EXPECT_TRUE(out.Sent == bytes);
  out.PushOutput();  // nothing pending: at once
  EXPECT_EQ(out.PushedAt, (std::vector<size_t>{1000, 1000}));
}

TEST(DeferredOutputTransport, AFileBehindPendingBytesGoesThroughMemoryWithoutAFilePath) {
  const test::TempFolder folder;
  const std::string path = folder.File("file");
  const std::string content = Pattern(100000, 11);
  test::WriteFileBytes(path, content);
  LimitedRoom out;
  out.Write(BytesOf("head"));
  {
    VxFileStream file(core::FromUtf8(path), fmOpenRead | fmShareDenyWrite);
    out.Write(file, 0, false);
    EXPECT_EQ(file.Position(), static_cast<int64_t>(content.size()));
  }  // closed here: the part keeps its own descriptor
  out.Write(BytesOf("tail"));
  EXPECT_TRUE(out.Sent.empty());
  out.Room = 1 << 20;
  EXPECT_TRUE(out.SendPendingOutput());
  EXPECT_TRUE(out.Sent == "head" + content + "tail");
}

// The memory a connection costs while a large file waits for its peer: the
// file stays where it is (a part of it, not a copy).
TEST(DeferredOutput, AWaitingLargeFileCostsNoMemoryOfItsSize) {
  const test::TempFolder folder;
  const std::string path = folder.File("large");
  test::WriteFileBytes(path, Pattern(20 * 1024 * 1024, 12));
  constexpr int kConnections = 20;
  std::vector<std::unique_ptr<DeferredLink>> links;
  for (int i = 0; i < kConnections; ++i) links.push_back(std::make_unique<DeferredLink>());
  const size_t before = mallinfo2().uordblks;
  for (auto& link : links) {
    VxFileStream file(core::FromUtf8(path), fmOpenRead | fmShareDenyWrite);
    link->Handler().WriteLn(u"HTTP/1.1 200 OK");
    link->Handler().Write(file, 0, false);
    ASSERT_TRUE(link->Handler().HasPendingOutput());
  }
  const size_t after = mallinfo2().uordblks;
  const size_t perConnection = (after > before ? after - before : 0) / kConnections;
  // Far below the file's 20 MiB, and below the memory bound of kept bytes.
  EXPECT_LT(perConnection, 16u * 1024u) << perConnection;
}

}  // namespace
