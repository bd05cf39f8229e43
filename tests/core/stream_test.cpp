#include "core/Stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <filesystem>

#include "core/Exception.h"

TEST(MemoryStream, ReadWriteSeekAndResize) {
  TMemoryStream s;
  EXPECT_EQ(s.Write("hello", 5), 5);
  EXPECT_EQ(s.Position(), 5);
  s.SetPosition(1);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 4);
  EXPECT_STREQ(buf, "ello");
  EXPECT_EQ(s.Read(buf, 8), 0);
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  s.Seek(-1, TSeekOrigin::soEnd);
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
    TFileStream f(name, fmCreate);
    f.WriteBuffer("0123456789", 10);
    EXPECT_EQ(f.Size(), 10);
    EXPECT_EQ(fcntl(f.Handle(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
  TFileStream a(name, fmOpenRead | fmShareDenyWrite);
  TFileStream b(name, fmOpenRead | fmShareDenyWrite);  // readers share the file
  char buf[4] = {};
  a.Seek(6, TSeekOrigin::soBeginning);
  EXPECT_EQ(a.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(b.Size(), 10);
  std::filesystem::remove(path);
  try {
    TFileStream missing(name, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message().rfind(u"Impossible d'ouvrir le fichier \"" + name + u"\".", 0), 0u);
  }
  EXPECT_THROW(TFileStream(core::FromUtf8(path.parent_path().string()), fmOpenRead), EFOpenError);
}
