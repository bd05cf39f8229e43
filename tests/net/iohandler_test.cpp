#include "net/IOHandler.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/TextEncoding.h"
#include "net/Buffer.h"
#include "net/Exceptions.h"
#include "net/IOHandlerSocket.h"
#include "net/ServerIOHandler.h"
#include "net/SocketHandle.h"
#include "net/TCPConnection.h"
#include "support/LoopbackLink.h"
#include "support/MemoryTransport.h"
#include "support/Waiting.h"

namespace {

std::string Utf8(const String& s) {
  return core::ToUtf8(s);
}
VxBytes Bytes(const std::string& s) {
  return VxBytes(s.begin(), s.end());
}
std::string Text(const VxBytes& b) {
  return std::string(b.begin(), b.end());
}

using test::MemoryTransport;
// With this argument the peer stays silent after the last chunk, so reads run into their time-out.
// Without it the peer's end follows the last chunk.
constexpr auto kQuiet = MemoryTransport::AtEnd::kGoesQuiet;

// A connected pair over 127.0.0.1: the engine's stack handler on the server
// side (accepted through the server factory) and a raw client.
class LoopbackPair : public ::testing::Test {
 protected:
  // The cast checks that the server factory made the stack handler, so the tests below run on the
  // real socket path.
  void SetUp() override {
    FHandler = FLink.TakeHandler();
    ASSERT_NE(dynamic_cast<VxIOHandlerStack*>(FHandler.get()), nullptr);
  }

  // ASSERT_TRUE leaves only this helper: the test that called it goes on after a failed send.
  void Send(const std::string& bytes) { ASSERT_TRUE(FLink.Client().Send(bytes)); }
  void ClosePeer() { FLink.Client().Close(); }
  // Everything the handler sent until it closed its side.
  std::optional<std::string> ReceiveUntilEnd() { return FLink.Client().ReadUntilClosed(); }
  // Whether any byte waits at the client right now (no waiting).
  bool ClientHasInput() { return FLink.Client().HasInput(); }

  test::LoopbackLink FLink;
  // Refers into FLink and so must stay declared after it, as members are initialised in order of
  // declaration.
  VxSocketHandle& FListener = FLink.Listener();
  std::unique_ptr<VxIOHandler> FHandler;
};

// --- receiving ----------------------------------------------------------------

// A transport whose receives follow a script: bytes, nothing yet (what a TLS
// layer answers while it holds part of a record) or the peer's end. A wait
// finds input while a step is left and times out after the last one; each
// wait's time-out is recorded.
class ScriptedReceives : public VxIOHandler {
 public:
  struct Step {
    net::Received::Kind kind;
    std::string bytes;                   // with kBytes
    std::chrono::milliseconds takes{0};  // how long the receive lasts
  };
  // Opens at once, because Connected() below answers false for a handler that is neither opened
  // nor holding bytes.
  explicit ScriptedReceives(std::vector<Step> steps) : FSteps(steps.begin(), steps.end()) {
    Open();
  }

  const std::vector<int>& Waits() const { return FWaits; }
  int Receives() const { return FReceives; }

  bool Connected() override {
    // Takes in what is waiting first, so that an end already reported by the peer is seen. Bytes
    // still buffered keep the answer true even after that end.
    FillInputBuffer(false, 0, false);
    return (!FClosed && FOpened && !FClosedGracefully) || InputBuffer().Size() > 0;
  }
  void CheckForDisconnect(bool raiseExceptionIfDisconnected, bool ignoreBuffer) override {
    // A graceful end becomes a closed transport here. It raises only on request, and unread bytes
    // hold the exception back unless ignoreBuffer is set.
    if (FClosedGracefully) FClosed = true;
    if (FClosed && raiseExceptionIfDisconnected && (ignoreBuffer || InputBuffer().Size() == 0)) {
      VxConnClosedGracefullyError::Toss(String(net::kMsgConnClosedGracefully));
    }
  }

 protected:
  // Uses up one step for each receive. There must be a step left, which a wait that returned true
  // ensures; a test that announces input with NoteInputReady has to provide the step itself.
  net::Received ReceiveRaw(VxBytes& buffer) override {
    ++FReceives;
    const Step step = FSteps.front();
    FSteps.pop_front();
    // Real time passes here, so the caller's remaining time-out shrinks by at least this much.
    std::this_thread::sleep_for(step.takes);
    if (step.kind != net::Received::kBytes) {
      return step.kind == net::Received::kClosed ? net::Received::Closed()
                                                 : net::Received::NothingYet();
    }
    std::copy(step.bytes.begin(), step.bytes.end(), buffer.begin());
    return net::Received::Bytes(static_cast<int>(step.bytes.size()));
  }
  int SendRaw(const VxBytes&, int, int length) override { return length; }
  bool TransportAvailable() override { return !FClosed; }
  // Answers at once instead of waiting, so a script that runs out looks like a time-out without
  // costing the test any time.
  bool Readable(int msec) override {
    FWaits.push_back(msec);
    return !FSteps.empty();
  }

 private:
  std::deque<Step> FSteps;
  bool FClosed = false;
  std::vector<int> FWaits;
  int FReceives = 0;
};

constexpr auto kBytes = net::Received::kBytes;
constexpr auto kNothingYet = net::Received::kNothingYet;
constexpr auto kClosed = net::Received::kClosed;

TEST(ReceiveTest, BytesAreKeptAndTheEndClosesGracefully) {
  ScriptedReceives handler({{kBytes, "un\n"}, {kBytes, "deux\n"}, {kClosed, ""}});
  EXPECT_EQ(Utf8(handler.ReadLn()), "un");
  EXPECT_EQ(Utf8(handler.ReadLn()), "deux");
  // Reading the second line must not look ahead: the peer's end is the third step, and only the
  // third ReadLn may take it.
  EXPECT_FALSE(handler.ClosedGracefully());
  EXPECT_THROW(handler.ReadLn(), VxConnClosedGracefullyError);
  EXPECT_TRUE(handler.ClosedGracefully());
  EXPECT_FALSE(handler.Connected());
}

TEST(ReceiveTest, NothingYetWaitsAgainAndNeverEndsTheConnection) {
  ScriptedReceives handler(
      {{kNothingYet, ""}, {kNothingYet, ""}, {kBytes, "lig"}, {kNothingYet, ""}, {kBytes, "ne\n"}});
  EXPECT_EQ(Utf8(handler.ReadLn()), "ligne");
  // One wait before each receive: a receive with nothing yet is followed by
  // a wait, never by a receive that could block.
  EXPECT_EQ(handler.Receives(), 5);
  EXPECT_EQ(handler.Waits().size(), 5u);
  EXPECT_FALSE(handler.ClosedGracefully());
  EXPECT_TRUE(handler.Connected());
  EXPECT_TRUE(handler.InputBufferIsEmpty());
}

TEST(ReceiveTest, NothingYetUntilTheTimeOutIsATimeOutNotAClose) {
  // Two receives need three waits. The first wait gets the full 1000 ms and the second at most
  // 970, as the first receive took 30; the third finds no step left and ends the read.
  ScriptedReceives handler({{kNothingYet, "", std::chrono::milliseconds(30)}, {kNothingYet, ""}});
  EXPECT_EQ(Utf8(handler.ReadLn(String(), 1000)), "");
  EXPECT_TRUE(handler.ReadLnTimedOut());
  // The waits after a receive with nothing yet share the one time-out.
  ASSERT_EQ(handler.Waits().size(), 3u);
  EXPECT_EQ(handler.Waits()[0], 1000);
  EXPECT_LE(handler.Waits()[1], 1000 - 30);
  EXPECT_LE(handler.Waits()[2], handler.Waits()[1]);
  EXPECT_FALSE(handler.ClosedGracefully());
  EXPECT_TRUE(handler.Connected());
  // A raising read reports the time-out, not the end.
  handler.SetReadTimeout(1000);
  VxBytes bytes;
  // The script is empty by now, so the wait fails at once. ReadBytes raises here where ReadLn only
  // returned an empty line.
  EXPECT_THROW(handler.ReadBytes(bytes, 1), VxReadTimeoutError);
  EXPECT_TRUE(handler.Connected());
}

TEST(ReceiveTest, AReceiveReportedReadyThatBringsNothingYetWaitsBeforeTheNext) {
  ScriptedReceives handler({{kNothingYet, ""}, {kBytes, "x\n"}});
  handler.NoteInputReady();
  EXPECT_EQ(Utf8(handler.ReadLn()), "x");
  EXPECT_EQ(handler.Receives(), 2);
  EXPECT_EQ(handler.Waits().size(), 1u);  // only before the second receive
}

// --- ReadLn -------------------------------------------------------------------

TEST(ReadLnTest, EveryPacketSplitGivesTheSameLines) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"CR LF", "GET / HTTP/1.1\r\n", {"GET / HTTP/1.1"}},
      {"LF alone", "GET / HTTP/1.1\n", {"GET / HTTP/1.1"}},
      {"header block", "Host: a\r\nAccept: */*\r\n\r\n", {"Host: a", "Accept: */*", ""}},
      {"lone CR inside a line stays", "a\rb\n", {"a\rb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs from 0 to the full length, so the cut also falls between CR and LF. The CR then comes
    // in the first receive and still has to be removed from the line.
    for (size_t split = 0; split <= c.input.size(); ++split) {
      SCOPED_TRACE("split at " + std::to_string(split));
      MemoryTransport handler({c.input.substr(0, split), c.input.substr(split)});
      for (const std::string& line : c.lines) EXPECT_EQ(Utf8(handler.ReadLn()), line);
      EXPECT_TRUE(handler.InputBufferIsEmpty());
    }
    // The same input again, one byte for each receive, which is the finest split possible.
    std::vector<std::string> bytes;
    for (char ch : c.input) bytes.emplace_back(1, ch);
    MemoryTransport byteByByte(bytes);
    for (const std::string& line : c.lines) EXPECT_EQ(Utf8(byteByByte.ReadLn()), line);
  }
}

TEST(ReadLnTest, AReceiveReportedReadySkipsItsWaitOnce) {
  MemoryTransport handler({"one\n", "two\n"});
  // Stands for a caller that already knows input is there. The note is used up by one receive.
  handler.NoteInputReady();
  EXPECT_EQ(Utf8(handler.ReadLn()), "one");
  EXPECT_EQ(handler.Waits(), 0);
  // The next receive was not reported: it waits as any other.
  EXPECT_EQ(Utf8(handler.ReadLn()), "two");
  EXPECT_EQ(handler.Waits(), 1);
}

TEST(ReadLnTest, AMultiByteTerminatorSplitAcrossReceivesIsFound) {
  // "one<END>" is 8 bytes long, so splits 4 to 7 cut inside the first terminator, 8 falls between
  // the two lines and 9 inside "two".
  for (size_t split = 1; split < 10; ++split) {
    std::string input = "one<END>two<END>";
    SCOPED_TRACE(split);
    MemoryTransport handler({input.substr(0, split), input.substr(split)});
    EXPECT_EQ(Utf8(handler.ReadLn(u"<END>")), "one");
    EXPECT_EQ(Utf8(handler.ReadLn(u"<END>")), "two");
  }
}

TEST(ReadLnTest, LineLengthLimitCountsTheCarriageReturn) {
  struct Case {
    const char* name;
    std::string input;
    bool raises;
  };
  const std::string line16384(16384, 'x');
  // The limit is 16384 and is compared before the CR is removed. 16384 characters with CR LF
  // therefore count as 16385 and fail, although the text alone would fit.
  const Case cases[] = {
      {"16384 bytes then LF", line16384 + "\n", false},
      {"16385 bytes then LF", line16384 + "y\n", true},
      {"16384 bytes then CR LF", line16384 + "\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryTransport handler({c.input});
    if (c.raises) {
      try {
        handler.ReadLn();
        FAIL();
      } catch (const VxReadLnMaxLineLengthExceededError& error) {
        EXPECT_EQ(Utf8(error.Message()), "Longueur de ligne maximale dépassée.");
      }
      // The line stays buffered.
      EXPECT_EQ(handler.InputBuffer().Size(), static_cast<int>(c.input.size()));
    } else {
      EXPECT_EQ(handler.ReadLn().size(), 16384u);
    }
  }
}

TEST(ReadLnTest, SplitActionReturnsTheFirstPartAndKeepsTheRest) {
  MemoryTransport handler({"abcdefghij\nrest\n"});
  handler.SetMaxLineAction(maSplit);
  // The fourth byte reaches the limit: "abcd" is returned, ReadLnSplit tells that the line goes
  // on, and no byte is lost.
  EXPECT_EQ(Utf8(handler.ReadLn(String(), VxTimeoutDefault, 4)), "abcd");
  EXPECT_TRUE(handler.ReadLnSplit());
  // A limit of 0 means no limit for this call, so the rest of the line comes in one piece.
  EXPECT_EQ(Utf8(handler.ReadLn(String(), VxTimeoutDefault, 0)), "efghij");
  EXPECT_FALSE(handler.ReadLnSplit());
  EXPECT_EQ(Utf8(handler.ReadLn()), "rest");
}

TEST(ReadLnTest, APartialLineBeforeThePeerClosesIsLost) {
  // Eight bytes arrive without a line end, then the peer closes. The caller gets the exception and
  // not "GET /ind" as if it were a line.
  MemoryTransport handler({"GET /ind"});
  EXPECT_THROW(handler.ReadLn(), VxConnClosedGracefullyError);
}

TEST(ReadLnTest, TheLineIsDecodedWithTheChosenEncoding) {
  // The second and third lines have the same bytes. E9 is a character in the 8-bit encoding but
  // not in ASCII, where it becomes the replacement character.
  MemoryTransport handler({"caf\xC3\xA9\n", "caf\xE9\n", "caf\xE9\n"});
  EXPECT_EQ(handler.ReadLn(EncodingOfKind(tekUTF8)), u"café");
  EXPECT_EQ(handler.ReadLn(EncodingOfKind(tek8Bit)), u"café");
  EXPECT_EQ(handler.ReadLn(), u"caf\xFFFD");  // 7-bit ASCII by default
}

TEST(ReadLnTest, ANeverEndingLineIsCutOffOnceItPassesTheBufferBound) {
  // Without a terminator, bytes are buffered until the pending bound, then
  // the limit applies as if the terminator had come.
  std::vector<std::string> chunks(40, std::string(32768, 'z'));
  // 40 chunks of 32768 bytes make 1.25 MiB, more than the bound of 1 MiB. The peer stays silent
  // afterwards, so a closed connection cannot be what ends the read.
  MemoryTransport handler(chunks, kQuiet);
  EXPECT_THROW(handler.ReadLn(), VxReadLnMaxLineLengthExceededError);
  // One receive may pass the bound before it is noticed, hence the extra 32768 bytes.
  EXPECT_LE(handler.InputBuffer().Size(), 1024 * 1024 + 32768);
}

// --- Capture ------------------------------------------------------------------

TEST(CaptureTest, TheLimitAcceptsOneLineMoreThanItsValue) {
  struct Case {
    int headerLines;
    bool raises;
  };
  // With a limit of 1024, a block of 1025 lines still passes and the 1026th raises. The blank line
  // that ends the block is not kept.
  for (const Case& c : {Case{1025, false}, Case{1026, true}}) {
    SCOPED_TRACE(c.headerLines);
    std::string block;
    for (int i = 0; i < c.headerLines; ++i) block += "X-H" + std::to_string(i) + ": v\r\n";
    block += "\r\n";
    MemoryTransport handler({block});
    handler.SetMaxCapturedLines(1024);
    VxStringList lines;
    if (c.raises) {
      try {
        handler.Capture(lines, String(), false);
        FAIL();
      } catch (const VxMaxCaptureLineExceededError& error) {
        EXPECT_EQ(Utf8(error.Message()), "Le nombre de lignes maximal autorisé a été dépassé");
      }
      // The line that raises is not added, so the list is as long as in the passing case.
      EXPECT_EQ(lines.Count(), 1025);
    } else {
      handler.Capture(lines, String(), false);
      ASSERT_EQ(lines.Count(), 1025);
      EXPECT_EQ(Utf8(lines[1024]), "X-H1024: v");
    }
  }
}

// A timed-out ReadLn returns an empty line, which looks just like the blank line that ends a
// header block. Capture has to tell them apart, or a stalled peer would make half a block look
// complete.
TEST(CaptureTest, ALineThatTimesOutIsNoDelimiter) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;  // then the peer stays silent
    int linesKept;
  };
  const Case cases[] = {
      {"inside a line", {"X-A: 1\r\nX-B"}, 1},
      {"between two lines", {"X-A: 1\r\n", "X-B: 2\r\n"}, 2},
      {"before any line", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryTransport handler(c.chunks, kQuiet);
    handler.SetReadTimeout(10);  // every wait for the silent peer times out
    VxStringList lines;
    try {
      handler.Capture(lines, String(), false);
      ADD_FAILURE() << "the block was taken as complete";
    } catch (const VxReadTimeoutError& error) {
      EXPECT_EQ(Utf8(error.Message()), "Délai de lecture.");
    }
    // Complete lines read before the time-out stay in the list, while the unfinished "X-B" is not
    // added.
    EXPECT_EQ(lines.Count(), c.linesKept);
  }
}

TEST(CaptureTest, DotTransparencyAndStreamDestination) {
  // With dot transparency "..dotted" loses one dot, ".single" stays as it is and a lone dot ends
  // the block. Lines reach the stream with CR LF although they came with LF alone.
  MemoryTransport handler({"..dotted\n.single\nplain\n.\nnext\n"});
  VxMemoryStream stream;
  handler.Capture(stream, u".", true);
  EXPECT_EQ(Text(stream.Bytes()), ".dotted\r\n.single\r\nplain\r\n");
  EXPECT_EQ(Utf8(handler.ReadLn()), "next");
}

// --- bytes, integers, strings ---------------------------------------------------------

TEST(ReadBytesTest, IntegersComeInNetworkOrderWhenConverted) {
  MemoryTransport handler({std::string("\x01\x02\x01\x02\x03\x04\x04\x03\x02\x01\xFF\xFE", 12),
                           std::string("\x00\x00\x00\x00\x00\x00\x01\x00", 8), "A"});
  EXPECT_EQ(handler.ReadWord(), 0x0102);
  EXPECT_EQ(handler.ReadLongWord(), 0x01020304u);
  // Without conversion the bytes 04 03 02 01 are taken in the machine's own order, so the expected
  // value holds on a little-endian machine.
  EXPECT_EQ(handler.ReadLongInt(false), 0x01020304);
  EXPECT_EQ(handler.ReadSmallInt(), -2);
  EXPECT_EQ(handler.ReadInt64(), 256);
  EXPECT_EQ(handler.ReadByte(), 'A');
}

TEST(ReadBytesTest, CountsAppendReplaceAndTakeWhatIsThere) {
  MemoryTransport handler({"hello", "world", "!", "?"}, kQuiet);
  VxBytes buffer = Bytes(">>");
  // Takes "hel" and leaves "lo" buffered. The next read of 4 needs another receive and joins "lo"
  // with "wo".
  handler.ReadBytes(buffer, 3, true);
  EXPECT_EQ(Text(buffer), ">>hel");
  handler.ReadBytes(buffer, 0);
  EXPECT_EQ(Text(buffer), ">>hel");
  VxBytes replaced = Bytes("......");
  handler.ReadBytes(replaced, 4, false);
  EXPECT_EQ(Text(replaced), "lowo..");  // a longer destination keeps its length
  VxBytes rest;
  // A count of -1 does not wait for the end: it returns the "rld" still held plus one receive, and
  // "?" stays for the next call.
  handler.ReadBytes(rest, -1);
  EXPECT_EQ(Text(rest), "rld!");  // what was buffered plus one receive
  EXPECT_EQ(Utf8(handler.ReadString(1)), "?");
  EXPECT_EQ(Utf8(handler.ReadString(0)), "");
}

TEST(ReadBytesTest, ReadCharReadsUntilTheBytesFormACharacter) {
  // E2 82 AC is a single character in UTF-8. All three bytes have to be used up, or the second
  // read would not start at "x".
  MemoryTransport handler({"\xE2\x82\xAC", "x"});
  EXPECT_EQ(handler.ReadChar(EncodingOfKind(tekUTF8)), u"€");
  EXPECT_EQ(handler.ReadChar(), u"x");
}

TEST(ReadStreamTest, CountPrefixAndUntilDisconnect) {
  MemoryTransport prefixed({std::string("\x00\x00\x00\x05", 4) + "abcdeXYZ"});
  VxMemoryStream first;
  // By default the first four bytes give the size in network order, here 5, so "XYZ" is not part
  // of the stream.
  prefixed.ReadStream(first);
  EXPECT_EQ(Text(first.Bytes()), "abcde");

  std::vector<std::string> chunks;
  std::string expected;
  for (int i = 0; i < 5; ++i) {
    chunks.emplace_back(30000, static_cast<char>('a' + i));
    expected += chunks.back();
  }
  MemoryTransport untilEnd(chunks);
  VxMemoryStream all;
  // With no size and reading until disconnect, the peer's end is the normal finish and raises
  // nothing.
  untilEnd.ReadStream(all, -1, true);
  EXPECT_EQ(all.Size(), 150000);
  EXPECT_EQ(Text(all.Bytes()), expected);
}

TEST(ReadStreamTest, AStreamThatWouldPassTheLargestSizeIsRefused) {
  MemoryTransport handler({"x"});
  VxMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  try {
    // The stream already holds 3 bytes, so the total would pass INT64_MAX. The sum must be refused
    // without being allowed to overflow.
    handler.ReadStream(stream, INT64_MAX - 1);
    FAIL();
  } catch (const VxIOHandlerStreamDataTooLargeError& error) {
    EXPECT_EQ(Utf8(error.Message()), "Les données sont trop grandes pour le flux");
  }
}

// --- writing ----------------------------------------------------------------------

TEST(WriteTest, EmptyStringsAndLineEnds) {
  MemoryTransport handler;
  handler.Write(String());
  EXPECT_TRUE(handler.Sends().empty());
  handler.WriteLn();
  handler.WriteLn(u"café", EncodingOfKind(tekUTF8));
  handler.Write(u"café");  // ASCII by default: é has no byte
  // The empty write made no send at all, and WriteLn sent its text and the line end together; two
  // sends could travel as two packets.
  ASSERT_EQ(handler.Sends().size(), 3u);
  EXPECT_EQ(handler.Sends()[0], "\r\n");
  EXPECT_EQ(handler.Sends()[1], "caf\xC3\xA9\r\n");
  EXPECT_EQ(handler.Sends()[2], "caf?");
}

TEST(WriteTest, BytesHonourLengthAndOffset) {
  MemoryTransport handler;
  VxBytes bytes = Bytes("0123456789");
  // The arguments are length, then offset: 3 bytes from position 2 give "234", and -1 takes the
  // rest from position 7.
  handler.Write(bytes, 3, 2);
  handler.Write(bytes, -1, 7);
  handler.Write(bytes, 0);
  handler.Write(bytes, 5, 20);  // nothing left from there
  EXPECT_EQ(handler.Sends(), (std::vector<std::string>{"234", "789"}));
}

TEST(WriteTest, IntegersGoInNetworkOrderWhenConverted) {
  MemoryTransport handler;
  handler.Write(int16_t{0x0102});
  handler.Write(int32_t{0x01020304});
  handler.Write(int32_t{0x01020304}, false);
  handler.Write(int64_t{1});
  EXPECT_EQ(handler.Sends()[0], std::string("\x01\x02"));
  EXPECT_EQ(handler.Sends()[1], std::string("\x01\x02\x03\x04"));
  EXPECT_EQ(handler.Sends()[2], std::string("\x04\x03\x02\x01"));
  // The length is given because the text starts with zero bytes, where a plain literal would end.
  EXPECT_EQ(handler.Sends()[3], std::string("\x00\x00\x00\x00\x00\x00\x00\x01", 8));
}

TEST(WriteBufferTest, NothingLeavesBeforeCloseAndCancelSendsNothing) {
  MemoryTransport handler;
  handler.WriteBufferOpen();
  EXPECT_TRUE(handler.WriteBufferingActive());
  handler.WriteLn(u"HTTP/1.1 200 OK");
  handler.WriteLn(u"Content-Length: 0");
  handler.WriteLn();
  EXPECT_TRUE(handler.Sends().empty());
  handler.WriteBufferClose();
  EXPECT_FALSE(handler.WriteBufferingActive());
  // Three writes arrive as one send, in the order they were made.
  EXPECT_EQ(handler.Sends(),
            (std::vector<std::string>{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}));

  handler.ClearSends();
  handler.WriteBufferOpen();
  handler.Write(u"dropped");
  handler.WriteBufferCancel();
  EXPECT_FALSE(handler.WriteBufferingActive());
  EXPECT_TRUE(handler.Sends().empty());
}

TEST(WriteBufferTest, ThresholdFlushesWholePiecesClearAndFlushAreExplicit) {
  MemoryTransport handler;
  handler.WriteBufferOpen(4);
  EXPECT_EQ(handler.WriteBufferThreshold(), 4);
  // Two full pieces of 4 leave at once and "ij" stays. WriteBufferClear then drops it, which is
  // why it appears in none of the sends.
  handler.Write(u"abcdefghij");
  EXPECT_EQ(handler.Sends(), (std::vector<std::string>{"abcd", "efgh"}));
  handler.WriteBufferClear();
  handler.Write(u"xy");
  // Sends only the given number of bytes; "y" waits until the buffer is closed.
  handler.WriteBufferFlush(1);
  EXPECT_EQ(handler.Sends().back(), "x");
  handler.WriteBufferClose();
  EXPECT_EQ(handler.Sends(), (std::vector<std::string>{"abcd", "efgh", "x", "y"}));
}

// If buffering stayed on after a failed flush, later writes would pile up in a buffer that nobody
// closes.
TEST(WriteBufferTest, CloseEndsBufferingEvenWhenItsFlushFails) {
  MemoryTransport handler;
  handler.WriteBufferOpen();
  handler.Write(u"never sent");
  handler.FailFromCall(1);
  try {
    handler.WriteBufferClose();
    FAIL() << "no exception";
  } catch (const VxSocketError& error) {
    EXPECT_EQ(error.LastError(), 10054);
  }
  EXPECT_FALSE(handler.WriteBufferingActive());
  EXPECT_TRUE(handler.Sends().empty());
}

TEST(WriteBufferTest, AStringListIsSentInOneBufferedWrite) {
  MemoryTransport handler;
  // The second argument puts the number of lines in front, four bytes in network order. The call
  // opens and closes buffering itself, so the count and both lines share one send.
  handler.Write(VxStringList{u"a", u"b"}, true);
  EXPECT_EQ(handler.Sends(),
            (std::vector<std::string>{std::string("\x00\x00\x00\x02", 4) + "a\r\nb\r\n"}));
  EXPECT_FALSE(handler.WriteBufferingActive());
}

TEST(WriteStreamTest, SizesPrefixesAndShortSources) {
  MemoryTransport handler;
  handler.SetSendBufferSize(4);
  VxMemoryStream stream;
  stream.WriteBuffer("0123456789", 10);
  stream.SetPosition(6);
  handler.Write(stream, -1);  // from the position to the end
  EXPECT_EQ(handler.Sends(), (std::vector<std::string>{"6789"}));
  handler.ClearSends();
  stream.SetPosition(6);
  // Size 0 rewinds and sends all 10 bytes, whatever the position was. The count goes out first,
  // then pieces of 4, 4 and 2.
  handler.Write(stream, 0, true);  // the whole stream, chunks of 4, after the count
  EXPECT_EQ(handler.Sends(),
            (std::vector<std::string>{std::string("\x00\x00\x00\x0A", 4), "0123", "4567", "89"}));
  // Two bytes are left from position 8. A request for 5 has to raise, because a receiver told to
  // expect 5 would wait for the rest.
  stream.SetPosition(8);
  try {
    handler.Write(stream, 5);
    FAIL();
  } catch (const VxNoDataToReadError& error) {
    EXPECT_EQ(Utf8(error.Message()), "Pas de données pour la lecture.");
  }
}

// This version raises for a missing file, whereas the socket handler's WriteFile, tested further
// down, returns 0.
TEST(WriteFileTest, TheGeneralVersionNamesAMissingFile) {
  MemoryTransport handler;
  try {
    handler.WriteFile(u"/nonexistent/velanox.bin");
    FAIL();
  } catch (const VxFileNotFoundError& error) {
    EXPECT_EQ(Utf8(error.Message()), "Fichier \"/nonexistent/velanox.bin\" introuvable");
  }
}

// --- real sockets ----------------------------------------------------------------

TEST_F(LoopbackPair, ReadsLinesAndSeesThePeerClose) {
  Send("GET / HTTP/1.1\r\nHost: x\r\n");
  EXPECT_EQ(Utf8(FHandler->ReadLn()), "GET / HTTP/1.1");
  EXPECT_EQ(Utf8(FHandler->ReadLn()), "Host: x");
  // Both lines have been read, so nothing is buffered and the next read meets the peer's end
  // directly.
  ClosePeer();
  try {
    FHandler->ReadLn();
    FAIL();
  } catch (const VxConnClosedGracefullyError& error) {
    EXPECT_EQ(Utf8(error.Message()), "La connexion s'est fermée proprement.");
  }
  EXPECT_TRUE(FHandler->ClosedGracefully());
  EXPECT_FALSE(FHandler->Connected());
}

TEST_F(LoopbackPair, AcceptedHandlerKnowsBothEnds) {
  auto* socket = dynamic_cast<VxIOHandlerSocket*>(FHandler.get());
  ASSERT_NE(socket, nullptr);
  EXPECT_TRUE(socket->Opened());
  EXPECT_EQ(Utf8(socket->Binding()->PeerIP()), "127.0.0.1");
  // An accepted socket has the same local port as its listener; the client's own port would
  // differ.
  EXPECT_EQ(socket->Binding()->Port(), FListener.Port());
  EXPECT_EQ(FHandler->RecvBufferSize(), 32768);
  EXPECT_EQ(FHandler->MaxLineLength(), 16384);
  EXPECT_EQ(FHandler->ReadTimeout(), -1);
}

TEST_F(LoopbackPair, ConnectedStaysTrueWhileUnreadBytesRemain) {
  EXPECT_TRUE(FHandler->Connected());
  Send("abc");
  ClosePeer();
  // Wait for the end of the stream to arrive, then ask.
  VxBytes first;
  FHandler->ReadBytes(first, 1);
  // "bc" is still unread, so the answer is true although the peer has closed. It turns false once
  // these two bytes are taken.
  EXPECT_TRUE(FHandler->Connected());
  VxBytes rest;
  FHandler->ReadBytes(rest, 2);
  EXPECT_EQ(Text(rest), "bc");
  EXPECT_FALSE(FHandler->Connected());
  EXPECT_FALSE(FHandler->CheckForDataOnSource(0));
}

TEST_F(LoopbackPair, ATimedOutReadLnReturnsEmptyAndKeepsWhatArrived) {
  FHandler->SetReadTimeout(50);
  // 20000 bytes are more than the line limit of 16384, but the limit is applied only when a line
  // end comes or the much larger pending bound is passed.
  Send(std::string(20000, 'q'));  // no LF: buffered without error
  EXPECT_EQ(Utf8(FHandler->ReadLn()), "");
  EXPECT_TRUE(FHandler->ReadLnTimedOut());
  EXPECT_EQ(FHandler->InputBuffer().Size(), 20000);
  Send("\n");
  // Lifts the limit before the line is complete; otherwise the next ReadLn would raise for 20000
  // bytes.
  FHandler->SetMaxLineLength(0);
  EXPECT_EQ(FHandler->ReadLn().size(), 20000u);
  EXPECT_FALSE(FHandler->ReadLnTimedOut());
}

TEST_F(LoopbackPair, RaisingReadsReportTheTimeOut) {
  // ReadBytes has no way to return a partial result, so its time-out is an exception, unlike that
  // of ReadLn.
  FHandler->SetReadTimeout(30);
  VxBytes buffer;
  try {
    FHandler->ReadBytes(buffer, 4);
    FAIL();
  } catch (const VxReadTimeoutError& error) {
    EXPECT_EQ(Utf8(error.Message()), "Délai de lecture.");
  }
}

TEST_F(LoopbackPair, AReadTimeOutOfZeroWaitsWithoutLimit) {
  FHandler->SetReadTimeout(0);
  // Taken here, in the thread that will read; inside the lambda it would name the sending thread.
  const pid_t readerThread = ::gettid();
  std::atomic<bool> reading{false};
  std::thread late([&] {
    // The line is sent only once the read waits for it.
    EXPECT_TRUE(test::WaitUntil([&] { return reading && test::ThreadIsSleeping(readerThread); }));
    Send("late line\n");
  });
  // Set right before the read. Together with the sleep check it keeps the sender from sending
  // before ReadLn has begun to wait.
  reading = true;
  EXPECT_EQ(Utf8(FHandler->ReadLn()), "late line");
  EXPECT_FALSE(FHandler->ReadLnTimedOut());
  late.join();
}

TEST_F(LoopbackPair, ReadStreamKeepsTheBytesThatCameBeforeTheClose) {
  Send("1234");
  ClosePeer();
  VxMemoryStream stream;
  // Four of the ten bytes come before the end. The exception reports the missing ones, and the
  // stream keeps what did arrive.
  EXPECT_THROW(FHandler->ReadStream(stream, 10), VxConnClosedGracefullyError);
  EXPECT_EQ(stream.Size(), 4);
  EXPECT_EQ(Text(stream.Bytes()), "1234");
}

TEST_F(LoopbackPair, ReadStreamUntilDisconnectTakesEverything) {
  std::string body(100000, 'b');
  // Sends from a second thread, because 100000 bytes may not fit the socket buffers and the send
  // could block until this thread reads.
  std::thread sender([&] {
    Send(body);
    ClosePeer();
  });
  VxMemoryStream stream;
  FHandler->ReadStream(stream, -1, true);
  sender.join();
  EXPECT_EQ(stream.Size(), 100000);
  EXPECT_EQ(Text(stream.Bytes()), body);
}

TEST_F(LoopbackPair, WriteBufferingHoldsBytesUntilClose) {
  FHandler->WriteBufferOpen();
  FHandler->Write(u"held back");
  // Nothing may reach the client yet, which shows that buffering also holds on the real socket
  // path.
  EXPECT_FALSE(ClientHasInput());
  FHandler->WriteBufferClose();
  FHandler->Write(String());
  FHandler->WriteLn();
  // ReceiveUntilEnd returns only after the handler has closed its side.
  FHandler->Close();
  EXPECT_EQ(ReceiveUntilEnd(), "held back\r\n");
}

TEST_F(LoopbackPair, WriteFileSendsTheWholeFileEitherWay) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("velanox_writefile_" + std::to_string(::getpid()));
  std::string content;
  for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + i % 26);
  std::ofstream(path, std::ios::binary) << content;
  const String name = core::FromUtf8(path.string());

  std::optional<std::string> received;
  // Drains the 600000 bytes while they are written; without a reader the full socket buffers could
  // stop the writer for good.
  std::thread reader([&] { received = ReceiveUntilEnd(); });
  EXPECT_EQ(FHandler->WriteFile(name, true), 200000);   // system transfer
  EXPECT_EQ(FHandler->WriteFile(name, false), 200000);  // through the stream path
  FHandler->WriteBufferOpen();
  EXPECT_EQ(FHandler->WriteFile(name, true), 200000);  // buffered: stream path
  FHandler->WriteBufferClose();
  // On this path a missing file gives 0 and no exception, and adds nothing to what the client
  // receives.
  EXPECT_EQ(FHandler->WriteFile(u"/nonexistent/file", true), 0);
  // Must come before the join, since the reader runs until the connection closes.
  FHandler->Close();
  reader.join();
  EXPECT_EQ(received, content + content + content);
  std::filesystem::remove(path);
}

TEST_F(LoopbackPair, WritingToAClosedPeerRaisesWithoutSigpipe) {
  ClosePeer();
  // The first writes may still be accepted; once the peer's reset is back,
  // every write fails with an error instead of a signal.
  bool raised = false;
  // Bounded, so that a handler that never reports the closed peer fails the test and does not hang
  // it.
  for (int i = 0; i < 100 && !raised; ++i) {
    try {
      FHandler->Write(u"data nobody reads\r\n");
    } catch (const VxConnClosedGracefullyError&) {
      raised = true;
    } catch (const VxSocketError& error) {
      EXPECT_TRUE(error.LastError() == 10054 || error.LastError() == 10058) << error.LastError();
      raised = true;
    }
  }
  EXPECT_TRUE(raised);
}

TEST_F(LoopbackPair, DisconnectFromAnotherThreadEndsABlockedRead) {
  VxTCPConnection connection;
  // Kept as a plain pointer because the next line moves the ownership to the connection, which
  // outlives the reader thread.
  VxIOHandler* handler = FHandler.get();
  connection.SetIOHandler(std::move(FHandler));
  EXPECT_TRUE(connection.ManagedIOHandler());
  EXPECT_NE(connection.Socket(), nullptr);
  int disconnects = 0;
  connection.OnDisconnected = [&](VxTCPConnection&) { ++disconnects; };

  std::exception_ptr failure;
  std::thread reader([&] {
    try {
      handler->ReadLn();  // no time-out, no data: only the close ends it
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // Nothing makes sure the reader is blocked already. A read that starts after the close has to
  // fail with a VxError just as one that was waiting.
  connection.Disconnect(false);
  // The join comes before failure is read, as the other thread writes it.
  reader.join();
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), VxError);
  EXPECT_EQ(disconnects, 1);
  connection.Disconnect(false);  // already closed: no second notice
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(connection.Connected());
  EXPECT_EQ(ReceiveUntilEnd(), "");
}

TEST(ConnectionTest, WithoutHandlerItIsNotConnected) {
  VxTCPConnection connection;
  EXPECT_FALSE(connection.Connected());
  try {
    connection.RequireIOHandler();
    FAIL();
  } catch (const VxNotConnectedError& error) {
    EXPECT_EQ(Utf8(error.Message()), "Non connecté");
  }
  MemoryTransport unmanaged;
  connection.SetIOHandler(&unmanaged);
  EXPECT_FALSE(connection.ManagedIOHandler());
  EXPECT_EQ(connection.Socket(), nullptr);
  EXPECT_EQ(connection.IOHandler(), &unmanaged);
  // The transport is declared after the connection and so is destroyed first. Taking it out here
  // leaves the connection no pointer to a dead object.
  connection.SetIOHandler(nullptr);
  EXPECT_EQ(connection.IOHandler(), nullptr);
}

// A memory handler that counts its own end.
class CountedTransport : public MemoryTransport {
 public:
  explicit CountedTransport(int& freed) : FFreed(freed) {}
  ~CountedTransport() override { ++FFreed; }

 private:
  int& FFreed;
};

TEST(ConnectionTest, OnlyAManagedHandlerIsFreedWhenReplacedOrWithTheConnection) {
  int freed = 0;
  // Declared outside the block so that it outlives the connection, which must not free it.
  CountedTransport borrowed(freed);
  {
    VxTCPConnection connection;
    auto owned = std::make_unique<CountedTransport>(freed);
    CountedTransport* managed = owned.get();
    connection.SetIOHandler(std::move(owned));
    EXPECT_TRUE(connection.ManagedIOHandler());
    EXPECT_EQ(connection.IOHandler(), managed);
    // Assigning the current handler again changes nothing.
    connection.SetIOHandler(managed);
    EXPECT_TRUE(connection.ManagedIOHandler());
    EXPECT_EQ(freed, 0);
    // Replaced: the managed one goes, the borrowed one is the caller's.
    connection.SetIOHandler(&borrowed);
    EXPECT_EQ(freed, 1);
    EXPECT_FALSE(connection.ManagedIOHandler());
    EXPECT_EQ(connection.IOHandler(), &borrowed);
    connection.SetIOHandler(std::make_unique<CountedTransport>(freed));
    EXPECT_TRUE(connection.ManagedIOHandler());
    EXPECT_EQ(freed, 1);
  }
  EXPECT_EQ(freed, 2);  // the second managed one, with the connection
}

// A factory whose listener counts as stopped after a number of waits.
class StoppingFactory : public VxServerIOHandlerStack {
 public:
  int waitsBeforeStop = 0;

 protected:
  // The decrement happens after the comparison: starting from 1, the first call answers false and
  // the second true.
  bool ListenerStopped(VxThread*) override { return waitsBeforeStop-- <= 0; }
};

TEST(ServerIOHandlerTest, AStoppedListenerAcceptsNothing) {
  // No client ever connects, so the stop is the one thing that can end Accept, and it must then
  // return null.
  VxSocketHandle listener;
  listener.SetIP(u"127.0.0.1");
  listener.AllocateSocket();
  listener.Bind();
  listener.Listen(5);
  StoppingFactory factory;
  factory.waitsBeforeStop = 1;  // one 250 ms wait without a client, then stopped
  EXPECT_EQ(factory.Accept(&listener, nullptr, nullptr), nullptr);
}

}  // namespace
