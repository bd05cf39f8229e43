#include "core/Stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <filesystem>

#include "core/Exception.h"

TEST(MemoryStream, ReadWriteSeekAndResize) {
  VxMemoryStream s;
  EXPECT_EQ(s.Write("hello", 5), 5);
  EXPECT_EQ(s.Position(), 5);
  s.SetPosition(1);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 4);
  EXPECT_STREQ(buf, "ello");
  EXPECT_EQ(s.Read(buf, 8), 0);
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  s.Seek(-1, VxSeekOrigin::soEnd);
  EXPECT_EQ(s.Position(), 1);
  s.SetPosition(10);
  s.Write("x", 1);  // writing past the end grows with zeros
  EXPECT_EQ(s.Size(), 11);
  EXPECT_EQ(s.Memory()[5], 0);
  EXPECT_THROW(s.ReadBuffer(buf, 1), EStreamError);
}

TEST(FileStream, CreateReopenSharedAndErrors) {
  const auto path = std::filesystem::temp_directory_path() / "velanox_stream_test.bin";
  const String name = core::FromUtf8(path.string());
  {
    VxFileStream f(name, fmCreate);
    f.WriteBuffer("0123456789", 10);
    EXPECT_EQ(f.Size(), 10);
    EXPECT_EQ(fcntl(f.Handle(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
  VxFileStream a(name, fmOpenRead | fmShareDenyWrite);
  VxFileStream b(name, fmOpenRead | fmShareDenyWrite);  // readers share the file
  // The status read at the opening is the file's, and stays as it was then.
  struct stat opened {};
  ASSERT_TRUE(a.StatusAtOpen(opened));
  struct stat now {};
  ASSERT_EQ(::stat(path.c_str(), &now), 0);
  EXPECT_EQ(opened.st_ino, now.st_ino);
  EXPECT_EQ(opened.st_size, 10);
  EXPECT_TRUE(S_ISREG(opened.st_mode));
  {
    VxFileStream grow(name, fmOpenReadWrite);
    grow.Seek(0, VxSeekOrigin::soEnd);
    grow.WriteBuffer("ab", 2);
  }
  ASSERT_TRUE(a.StatusAtOpen(opened));
  EXPECT_EQ(opened.st_size, 10);
  EXPECT_EQ(a.Size(), 12);
  char buf[4] = {};
  a.Seek(6, VxSeekOrigin::soBeginning);
  EXPECT_EQ(a.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(b.Size(), 12);
  std::filesystem::remove(path);
  try {
    VxFileStream missing(name, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message().rfind(u"Impossible d'ouvrir le fichier \"" + name + u"\".", 0), 0u);
  }
  EXPECT_THROW(VxFileStream(core::FromUtf8(path.parent_path().string()), fmOpenRead), EFOpenError);
}

// The file stream keeps the descriptor's offset itself; every way of moving
// it must leave that copy in step with the file.
TEST(FileStream, PositionFollowsReadsWritesSeeksAndResizes) {
  const auto path = std::filesystem::temp_directory_path() / "velanox_stream_position.bin";
  const String name = core::FromUtf8(path.string());
  VxFileStream f(name, fmCreate);
  char buf[8] = {};
  f.WriteBuffer("abcdefgh", 8);
  EXPECT_EQ(f.Position(), 8);
  f.SetPosition(2);
  EXPECT_EQ(f.Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "cde");
  EXPECT_EQ(f.Position(), 5);
  EXPECT_EQ(lseek(f.Handle(), 0, SEEK_CUR), 5);
  // Back to the start after reading: the bytes come again.
  f.SetPosition(0);
  EXPECT_EQ(f.Read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "ab");
  EXPECT_EQ(f.Seek(-1, VxSeekOrigin::soEnd), 7);
  EXPECT_EQ(f.Read(buf, 8), 1);
  EXPECT_EQ(buf[0], 'h');
  EXPECT_EQ(f.Read(buf, 8), 0);
  EXPECT_EQ(f.Position(), 8);
  EXPECT_EQ(f.Seek(-3, VxSeekOrigin::soCurrent), 5);
  f.WriteBuffer("XY", 2);
  EXPECT_EQ(f.Position(), 7);
  // Shrinking below the position moves it to the new end.
  f.SetSize(4);
  EXPECT_EQ(f.Position(), 4);
  EXPECT_EQ(lseek(f.Handle(), 0, SEEK_CUR), 4);
  f.WriteBuffer("Z", 1);
  f.SetPosition(0);
  EXPECT_EQ(f.Read(buf, 8), 5);
  EXPECT_EQ(std::string(buf, 5), "abcdZ");
  // A seek the system refuses leaves the position where it was.
  EXPECT_EQ(f.Seek(-100, VxSeekOrigin::soBeginning), -1);
  EXPECT_EQ(f.Position(), 5);
  std::filesystem::remove(path);
}
