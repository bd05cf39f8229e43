/*
 * Pins down how the byte buffer stores, searches and hands out data. Bytes are appended at the end
 * and taken from a moving head, so the tests watch four things together: Size, HeadIndex, Capacity
 * and the contents seen through PeekByte. Exact capacities are expected, which makes the growth
 * and release rules part of the contract. Failing calls are checked for their message and for
 * leaving the held bytes as they were.
 */
#include "net/Buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "core/TextEncoding.h"
#include "net/Stack.h"

namespace {

VxBytes Ascii(std::string_view text) {
  return VxBytes(text.begin(), text.end());
}

// The unconsumed bytes, read through PeekByte.
VxBytes Contents(const VxBuffer& buffer) {
  VxBytes result;
  for (int i = 0; i < buffer.Size(); ++i) result.push_back(buffer.PeekByte(i));
  return result;
}

// Values run 0, 7, 14 and wrap at 256. As 7 is odd, 256 bytes in a row all differ, so a shift by a
// few positions cannot go unnoticed.
VxBytes Sequence(int count) {
  VxBytes bytes(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
  return bytes;
}

// Passes only if the action throws E, or a type derived from it, with exactly this message. An
// exception of another type leaves the helper and fails the test by itself.
template <typename E>
void ExpectMessage(const std::function<void()>& action, const String& message) {
  try {
    action();
    // ADD_FAILURE records the failure without throwing, so the catch below does not see it.
    ADD_FAILURE() << "no exception, wanted " << core::ToUtf8(message);
  } catch (const E& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

const VxBytes kCrLf = {0x0D, 0x0A};

TEST(BufferTest, FirstAppendTakesTheBlockExactlyThenGrowsWithSpareRoom) {
  VxBuffer buffer;
  buffer.Write(Sequence(10));
  EXPECT_EQ(buffer.Size(), 10);
  // No spare room yet: a buffer that is filled once and then read holds no more than its data.
  EXPECT_EQ(buffer.Capacity(), 10);
  buffer.Write(Ascii("abcde"));
  EXPECT_EQ(buffer.Size(), 15);
  EXPECT_EQ(buffer.Capacity(), 2063);  // 10 + 5 + 2048
  VxBytes want = Sequence(10);
  for (char c : std::string("abcde")) want.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(Contents(buffer), want);
}

TEST(BufferTest, WriteTakesLengthAndOffset) {
  struct Case {
    const char* name;
    int length;
    int offset;
    std::string want;
  };
  // A length of -1 means everything from the offset on. A length past the end is cut: 10 from
  // offset 4 of six bytes gives the two bytes "ef".
  const Case cases[] = {
      {"all", -1, 0, "abcdef"},          {"from offset", -1, 2, "cdef"},
      {"length", 3, 1, "bcd"},           {"nothing", 0, 0, ""},
      {"cut to the array", 10, 4, "ef"}, {"offset past the end", -1, 6, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxBuffer buffer;
    buffer.Write(Ascii("abcdef"), c.length, c.offset);
    EXPECT_EQ(Contents(buffer), Ascii(c.want));
  }
}

TEST(BufferTest, RemovingMovesTheHeadWithoutMovingData) {
  VxBuffer buffer;
  buffer.Write(Sequence(10));
  buffer.Remove(3);
  EXPECT_EQ(buffer.HeadIndex(), 3);
  EXPECT_EQ(buffer.Size(), 7);
  EXPECT_EQ(buffer.Capacity(), 10);
  // Peek positions count from the head, so position 0 is now the fourth byte written.
  EXPECT_EQ(buffer.PeekByte(0), Sequence(10)[3]);
  // Taking the last byte also resets the head; otherwise an empty buffer would still point behind
  // data that is gone.
  buffer.Remove(7);
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.HeadIndex(), 0);
  EXPECT_EQ(buffer.Capacity(), 0);  // storage released
}

TEST(BufferTest, AppendingCompactsTheHeadWithoutShrinking) {
  VxBuffer buffer;
  buffer.Write(Ascii("0123456789"));
  buffer.Remove(3);
  // The head stands at 3 with the storage full, so the seven remaining bytes must move to the
  // front before two more fit.
  buffer.Write(Ascii("ab"));
  EXPECT_EQ(buffer.HeadIndex(), 0);
  EXPECT_EQ(buffer.Capacity(), 10);  // 7 + 2 fit the storage
  EXPECT_EQ(Contents(buffer), Ascii("3456789ab"));
}

TEST(BufferTest, HeadPastGrowthFactorCompactsAndShrinks) {
  VxBuffer buffer;
  const VxBytes data = Sequence(3000);
  buffer.Write(data);
  buffer.Remove(2048);
  // Exactly the growth factor consumed: nothing moves yet.
  EXPECT_EQ(buffer.HeadIndex(), 2048);
  EXPECT_EQ(buffer.Capacity(), 3000);
  // One byte more puts the head at 2049, past 2048. The 951 bytes left (3000 - 2049) move to the
  // front and the storage is cut to 951 + 2048 = 2999.
  buffer.Remove(1);
  EXPECT_EQ(buffer.HeadIndex(), 0);
  EXPECT_EQ(buffer.Size(), 951);
  EXPECT_EQ(buffer.Capacity(), 951 + 2048);
  EXPECT_EQ(Contents(buffer), VxBytes(data.begin() + 2049, data.end()));
}

TEST(BufferTest, IndexOfSearchesFromTheHead) {
  VxBuffer buffer;
  buffer.Write(Ascii("abc\r\n"));
  struct Case {
    int start;
    int want;
  };
  // Start 3 is the CR itself and still matches; from 4 only the LF is left, which is no full
  // terminator.
  const Case cases[] = {{0, 3}, {3, 3}, {4, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(buffer.IndexOf(kCrLf, c.start), c.want);
  }
  // Five bytes are held, so 5 is the first start out of range: the end position is refused, not
  // answered with -1.
  ExpectMessage<VxError>([&] { buffer.IndexOf(kCrLf, 5); },
                         u"La position de début du tampon est incorrecte.");
  ExpectMessage<VxError>([&] { buffer.IndexOf(kCrLf, -1); },
                         u"La position de début du tampon est incorrecte.");
  ExpectMessage<VxError>([&] { buffer.IndexOf(VxBytes(), 0); },
                         u"Le terminateur du tampon doit être spécifié.");
  // Positions count from the head, not from the storage.
  buffer.Remove(2);
  EXPECT_EQ(buffer.IndexOf(kCrLf), 1);
  EXPECT_EQ(buffer.IndexOf(Ascii("x")), -1);

  VxBuffer empty;
  // With nothing held, start 0 is accepted and simply finds nothing, unlike a start equal to the
  // size of a filled buffer.
  EXPECT_EQ(empty.IndexOf(kCrLf, 0), -1);
}

// A terminator may arrive in two pieces, so a search that failed earlier must not hide a match
// that the next append completes.
TEST(BufferTest, TerminatorSplitAcrossAppendsIsFoundAtEverySplit) {
  const std::string line = "GET / HTTP/1.1\r\nHost: x\r\n";
  const int want = static_cast<int>(line.find("\r\n"));
  for (size_t split = 0; split <= line.size(); ++split) {
    SCOPED_TRACE(split);
    VxBuffer buffer;
    buffer.Write(Ascii(line.substr(0, split)));
    const int early = buffer.Size() > 0 ? buffer.IndexOf(kCrLf) : -1;
    // The CR is at 14, so the first piece holds the whole pair from split 16 on. At split 15 it
    // ends in a lone CR and must give -1.
    EXPECT_EQ(early, split >= static_cast<size_t>(want) + 2 ? want : -1);
    buffer.Write(Ascii(line.substr(split)));
    EXPECT_EQ(buffer.IndexOf(kCrLf), want);
  }
}

// An extraction is all or nothing: the size is checked before a byte moves, so neither the
// destination nor the buffer changes on failure. The message shows wanted and held, as in 10/4.
TEST(BufferTest, ExtractingMoreThanHeldFailsAndKeepsTheBytes) {
  VxBuffer buffer;
  buffer.Write(Ascii("abcd"));
  VxBytes out;
  ExpectMessage<VxNotEnoughDataInBufferError>([&] { buffer.ExtractToBytes(out, 10); },
                                              u"Pas assez de données dans le tampon. (10/4)");
  ExpectMessage<VxNotEnoughDataInBufferError>([&] { buffer.ExtractToString(5); },
                                              u"Pas assez de données dans le tampon. (5/4)");
  VxMemoryStream stream;
  EXPECT_THROW(buffer.ExtractToStream(stream, 5), VxNotEnoughDataInBufferError);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(Contents(buffer), Ascii("abcd"));
}

TEST(BufferTest, ExtractToBytesAppendsOrOverwritesTheStart) {
  VxBuffer buffer;
  buffer.Write(Ascii("abcdef"));
  VxBytes appended = Ascii("xy");
  buffer.ExtractToBytes(appended, 2, true);
  EXPECT_EQ(appended, Ascii("xyab"));

  VxBytes overwritten = Ascii("12345");
  buffer.ExtractToBytes(overwritten, 2, false);
  EXPECT_EQ(overwritten, Ascii("cd345"));  // a longer destination keeps its length

  VxBytes shorter = Ascii("1");
  // A length of -1 takes all that is left; the one-byte destination grows to hold both bytes.
  buffer.ExtractToBytes(shorter, -1, false);
  EXPECT_EQ(shorter, Ascii("ef"));
  EXPECT_EQ(buffer.Size(), 0);

  buffer.ExtractToBytes(shorter, 0);  // nothing to do on an empty request
  EXPECT_EQ(shorter, Ascii("ef"));
}

TEST(BufferTest, ExtractToStringPicksTheEncoding) {
  const VxBytes eAcuteUtf8 = {0xC3, 0xA9};
  struct Case {
    const char* name;
    std::shared_ptr<VxTextEncoding> argument;
    std::shared_ptr<VxTextEncoding> byteEncoding;
    String want;
  };
  // The encoding given to the call comes first, then the buffer's own, then the default. The bytes
  // C3 A9 tell them apart: one character in UTF-8, two in the 8-bit encoding, two replacement
  // characters in ASCII.
  const Case cases[] = {
      {"argument wins", EncodingOfKind(tekUTF8), EncodingOfKind(tek8Bit), u"é"},
      {"buffer's encoding", nullptr, EncodingOfKind(tek8Bit), u"Ã©"},
      {"process default ascii", nullptr, nullptr, u"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxBuffer buffer;
    buffer.SetByteEncoding(c.byteEncoding);
    buffer.Write(eAcuteUtf8);
    EXPECT_EQ(buffer.ExtractToString(-1, c.argument), c.want);
    EXPECT_EQ(buffer.Size(), 0);
  }
  VxBuffer buffer;
  buffer.Write(Ascii("abc"));
  EXPECT_EQ(buffer.ExtractToString(0), u"");
  EXPECT_EQ(buffer.ExtractToString(2), u"ab");
  EXPECT_EQ(buffer.Size(), 1);
}

TEST(BufferTest, ExtractToStreamWritesFromTheHead) {
  VxBuffer buffer;
  buffer.Write(Ascii("headbody"));
  buffer.Remove(4);
  VxMemoryStream stream;
  buffer.ExtractToStream(stream, 3);
  EXPECT_EQ(stream.Bytes(), Ascii("bod"));
  // Without a length the rest is written, and it lands after the "bod" already in the stream.
  buffer.ExtractToStream(stream);
  EXPECT_EQ(stream.Bytes(), Ascii("body"));
  EXPECT_EQ(buffer.Size(), 0);
}

// Room made ahead is used as it is, bytes read from a stream land after the
// ones held, and handing everything over moves the storage itself.
TEST(BufferTest, RoomMadeAheadStreamsAppendedAndEverythingHandedOver) {
  VxBuffer buffer;
  buffer.SetCapacity(64);
  buffer.Write(Ascii("head:"));
  EXPECT_EQ(buffer.Capacity(), 64);  // the first block does not replace the room
  VxMemoryStream stream;
  const VxBytes body = Sequence(100);
  stream.Write(body.data(), static_cast<int64_t>(body.size()));
  // Reading starts at the stream's position, not at its beginning: bytes 10 to 39 come first, then
  // 40 to 99, which is the end.
  stream.SetPosition(10);
  EXPECT_EQ(buffer.AppendFromStream(stream, 30), 30);
  EXPECT_EQ(buffer.Size(), 35);
  EXPECT_EQ(buffer.Capacity(), 64);
  // Past the room: the storage grows to what the read needs.
  EXPECT_EQ(buffer.AppendFromStream(stream, 60), 60);
  EXPECT_EQ(buffer.AppendFromStream(stream, 5), 0);  // the stream's end
  EXPECT_EQ(buffer.AppendFromStream(stream, 0), 0);
  VxBytes want = Ascii("head:");
  want.insert(want.end(), body.begin() + 10, body.end());
  EXPECT_EQ(Contents(buffer), want);

  // Drops "head:" so that the storage has a head of 5 when it is handed over; the receiver must
  // still get only the unconsumed bytes.
  buffer.Remove(5);
  VxBytes taken = Ascii("earlier bytes, longer than what is handed over: dropped");
  buffer.ExtractAllInto(taken);
  EXPECT_EQ(taken, VxBytes(body.begin() + 10, body.end()));
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.HeadIndex(), 0);
  EXPECT_EQ(buffer.Capacity(), 0);  // nothing kept: an idle buffer holds no memory
  // Taking all from an empty buffer empties the destination too, so old bytes are not mistaken for
  // new ones.
  buffer.ExtractAllInto(taken);
  EXPECT_TRUE(taken.empty());
}

TEST(BufferTest, PeekAndCapacityErrors) {
  VxBuffer buffer;
  ExpectMessage<VxError>([&] { buffer.PeekByte(0); }, u"No bytes in buffer.");
  buffer.Write(Ascii("abcdef"));
  ExpectMessage<VxError>([&] { buffer.PeekByte(6); }, u"Index out of bounds.");
  ExpectMessage<VxError>([&] { buffer.PeekByte(-1); }, u"Index out of bounds.");
  buffer.Remove(2);
  // Four bytes are unconsumed, so room for 3 would lose data. The refusal leaves the capacity at
  // 6.
  ExpectMessage<VxError>([&] { buffer.SetCapacity(3); }, u"Capacity cannot be smaller than Size");
  EXPECT_EQ(buffer.Capacity(), 6);
  // Changing the capacity also moves the data to the front, which is why the head is 0 afterwards.
  buffer.SetCapacity(100);
  EXPECT_EQ(buffer.Capacity(), 100);
  EXPECT_EQ(buffer.HeadIndex(), 0);
  EXPECT_EQ(Contents(buffer), Ascii("cdef"));
}

TEST(BufferTest, RefusesToPassTheLargestSize) {
  VxBuffer buffer;
  buffer.Write(Ascii("ab"));
  // Only one byte stands behind the huge length, so reading it would run out of bounds. With two
  // bytes held, the total would be INT_MAX + 1.
  const uint8_t one = 1;
  // The room check comes before any byte is read.
  ExpectMessage<VxTooMuchDataInBufferError>([&] { buffer.Write(&one, INT_MAX - 1); },
                                            u"Trop de données dans le tampon.");
  EXPECT_EQ(Contents(buffer), Ascii("ab"));
}

TEST(BufferTest, ClearReleasesTheStorage) {
  VxBuffer buffer;
  buffer.Write(Sequence(50));
  buffer.Remove(5);
  buffer.Clear();
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.HeadIndex(), 0);
  EXPECT_EQ(buffer.Capacity(), 0);
}

TEST(BufferTest, HoldsTheNetworkStackWhileItLives) {
  // Compared with the count found here, not with zero, because other objects in the process may
  // hold the stack as well.
  const int before = VxStack::UsageCount();
  {
    VxBuffer buffer;
    EXPECT_EQ(VxStack::UsageCount(), before + 1);
  }
  EXPECT_EQ(VxStack::UsageCount(), before);
}

}  // namespace
