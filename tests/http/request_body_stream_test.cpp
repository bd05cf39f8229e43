/*
 * Checks a request body stream that holds its bytes in memory up to a limit and moves them to a
 * nameless temporary file beyond it. The tests tell the two states apart by FileHandle(), which is
 * -1 while the bytes are in memory. TemporaryFolder points TMPDIR at a fresh folder; as the
 * environment belongs to the whole process, the object has to exist before a stream opens its file
 * and outlive the checks on that folder. Descriptors that refuse writes come in through the third
 * constructor argument, so no disk has to be filled.
 */
#include "http/RequestBodyStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/Exception.h"
#include "support/FullSpool.h"

namespace {

// A fresh folder that TMPDIR names while the object lives.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    // temp_directory_path() reads TMPDIR itself, so this runs before the variable is changed.
    // mkdtemp then replaces the six X in place, which is why the pattern is a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "velanox-body-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
    // Copied, since the pointer from getenv may not survive the setenv below. An unset variable
    // leaves FOld empty, and the destructor then unsets it again rather than setting it to an
    // empty text.
    if (const char* old = std::getenv("TMPDIR")) FOld = old;
    ::setenv("TMPDIR", FPath.c_str(), 1);
  }
  ~TemporaryFolder() {
    if (FOld) {
      ::setenv("TMPDIR", FOld->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the test program.
    std::filesystem::remove_all(FPath, ignored);
  }
  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
  std::optional<std::string> FOld;
};

// The letters repeat every 26 bytes, so a misplaced read shows up: with the default start, byte
// 399 is 'j', as 399 % 26 is 9.
std::string Bytes(size_t size, char first = 'a') {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(first + i % 26);
  return bytes;
}

// Moves the stream: the position ends up behind the last byte, whatever it was before.
std::string ReadAll(VxStream& stream) {
  std::string bytes(static_cast<size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

// Where the descriptor points, as the system shows it.
std::string LinkOf(int handle) {
  char link[4096] = {};
  const std::string fd = "/proc/self/fd/" + std::to_string(handle);
  // readlink writes no terminating zero; the returned length alone bounds the text, and a failure
  // (-1) gives an empty string.
  const ssize_t length = ::readlink(fd.c_str(), link, sizeof link - 1);
  return length > 0 ? std::string(link, static_cast<size_t>(length)) : std::string();
}

TEST(RequestBodyStreamTest, KeepsUpToItsLimitInMemoryThenMovesToAnUnnamedFile) {
  const TemporaryFolder folder;
  http::RequestBodyStream body(10);
  body.WriteBuffer("abcdefghij", 10);
  EXPECT_EQ(body.FileHandle(), -1);
  EXPECT_EQ(body.Size(), 10);

  body.WriteBuffer("k", 1);
  ASSERT_GE(body.FileHandle(), 0);
  // The move to the file must carry the position along, or the next write would land on bytes
  // already stored.
  EXPECT_EQ(body.Position(), 11);
  EXPECT_EQ(body.Size(), 11);
  EXPECT_EQ(ReadAll(body), "abcdefghijk");
  // No name anyone could open, in the folder TMPDIR names.
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
  const std::string link = LinkOf(body.FileHandle());
  EXPECT_EQ(link.rfind(folder.Path().string() + "/", 0), 0u) << link;
  EXPECT_NE(link.find("(deleted)"), std::string::npos) << link;
}

TEST(RequestBodyStreamTest, ReadsWritesSeeksAndResizesAlikeInMemoryAndOnFile) {
  const TemporaryFolder folder;
  struct Case {
    const char* name;
    int64_t memoryLimit;
    int64_t announced;
    bool onFile;
  };
  // The second case is on file from the start because 1001 is above 1000, though only 500 bytes
  // come. The third starts in memory and crosses its limit of 100 within the first write of 300.
  const Case cases[] = {
      {"in memory", 1000, -1, false},
      {"announced above the limit", 1000, 1001, true},
      {"grown past the limit", 100, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::RequestBodyStream body(c.memoryLimit, c.announced);
    const std::string bytes = Bytes(500);
    body.WriteBuffer(bytes.data(), 300);
    body.WriteBuffer(bytes.data() + 300, 200);
    EXPECT_EQ(body.FileHandle() >= 0, c.onFile);
    EXPECT_EQ(ReadAll(body), bytes);

    // Overwrite in the middle, then read from there.
    body.Seek(-100, VxSeekOrigin::soEnd);
    EXPECT_EQ(body.Position(), 400);
    body.WriteBuffer("XY", 2);
    // One byte before the overwritten pair: the three bytes read are the old byte 399, then X and
    // Y from 400 and 401.
    body.SetPosition(399);
    char three[3];
    body.ReadBuffer(three, 3);
    EXPECT_EQ(std::string(three, 3), bytes.substr(399, 1) + "XY");

    // Cut, then read up to the new end.
    body.SetSize(50);
    EXPECT_EQ(body.Size(), 50);
    // The position was 402 after the last read, so the cut has to pull it back to the new end at
    // the latest.
    EXPECT_LE(body.Position(), 50);
    EXPECT_EQ(ReadAll(body), bytes.substr(0, 50));
    char past;
    EXPECT_EQ(body.Read(&past, 1), 0);
  }
}

TEST(RequestBodyStreamTest, FolderThatCannotTakeTheFileRaises) {
  const TemporaryFolder folder;
  const std::string missing = (folder.Path() / "missing").string();
  ::setenv("TMPDIR", missing.c_str(), 1);
  try {
    // The announced 11 bytes exceed the limit of 10, so the constructor already needs the file and
    // raises before anything is written.
    http::RequestBodyStream body(10, 11);
    ADD_FAILURE() << "no exception";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(core::ToUtf8(error.Message())
                  .rfind("Impossible de créer le fichier temporaire dans \"" + missing + "\". ", 0),
              0u)
        << core::ToUtf8(error.Message());
  }
  http::RequestBodyStream small(10);
  small.WriteBuffer("0123456789", 10);
  EXPECT_THROW(small.WriteBuffer("x", 1), EFOpenError);
}

// A file system without room: every write to /dev/full fails with ENOSPC.
TEST(RequestBodyStreamTest, AFolderWithoutRoomRaisesItsOwnError) {
  const TemporaryFolder folder;
  const std::string expected = "Le dossier temporaire \"" + folder.Path().string() +
                               "\" est plein : le corps de la requête n'a pas pu y être écrit.";
  struct Case {
    const char* name;
    int64_t memoryLimit;
    int64_t announced;
    size_t written;  // bytes written in one go
  };
  const Case cases[] = {
      {"announced above the limit: the first write", 10, 11, 11},
      {"grown past the limit: the move to the file", 10, -1, 11},
      {"announced and written far past the limit", 0, 1 << 20, 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built outside the try block: opening the device must succeed, and the error is expected from
    // the write alone.
    http::RequestBodyStream body(c.memoryLimit, c.announced, test::OpenFullDevice);
    const std::string bytes = Bytes(c.written);
    try {
      body.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      ADD_FAILURE() << "no exception";
    } catch (const VxTemporaryFolderFullError& error) {
      EXPECT_EQ(core::ToUtf8(error.Message()), expected);
    }
  }
  // What stays within the memory limit never needs the file.
  http::RequestBodyStream small(10, -1, test::OpenFullDevice);
  small.WriteBuffer("0123456789", 10);
  EXPECT_EQ(ReadAll(small), "0123456789");
  // Other failures keep their own error.
  http::RequestBodyStream broken(
      0, 1, [](const std::string&) { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); });
  try {
    // Writing to a read-only descriptor fails with EBADF, not ENOSPC. The handler for the full
    // folder comes first, so that error could not slip through as a plain EStreamError.
    broken.WriteBuffer("x", 1);
    ADD_FAILURE() << "no exception";
  } catch (const VxTemporaryFolderFullError&) {
    ADD_FAILURE() << "a descriptor open for reading only is no full folder";
  } catch (const EStreamError&) {
  }
}

}  // namespace
