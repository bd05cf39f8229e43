// The cache of compressed forms: found only for the version they were made
// from, bounded in bytes, least recently used first out, shared by threads.
#include "site/CompressedTextCache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using site::CompressedTextCache;
using site::FileVersion;

CompressedTextCache::Form FormOf(size_t bytes, uint8_t fill = 1) {
  return std::make_shared<const VxBytes>(bytes, fill);
}

const FileVersion kVersion{
    .inode = 7, .size = 5000, .modifiedSeconds = 1, .modifiedNanoseconds = 1000000001};

TEST(CompressedTextCacheTest, AFormIsFoundOnlyForItsVersion) {
  CompressedTextCache cache(8 * 1024);
  const auto form = FormOf(100);
  cache.Keep(u"/a.css", kVersion, form);
  EXPECT_EQ(cache.Find(u"/a.css", kVersion), form);
  EXPECT_EQ(cache.Find(u"/b.css", kVersion), nullptr);
  struct Case {
    const char* name;
    FileVersion version;
  };
  FileVersion otherInode = kVersion;
  otherInode.inode = 8;
  FileVersion otherSize = kVersion;
  otherSize.size = 5001;
  FileVersion otherTime = kVersion;
  otherTime.modifiedNanoseconds += 1;
  for (const Case& c :
       {Case{"inode", otherInode}, Case{"size", otherSize}, Case{"time", otherTime}}) {
    SCOPED_TRACE(c.name);
    cache.Keep(u"/a.css", kVersion, form);
    EXPECT_EQ(cache.Find(u"/a.css", c.version), nullptr);
    // The stale form is gone, not only hidden.
    EXPECT_EQ(cache.Find(u"/a.css", kVersion), nullptr);
    EXPECT_EQ(cache.HeldBytes(), 0u);
  }
}

TEST(CompressedTextCacheTest, TheCapacityHoldsAndTheLeastRecentlyUsedGoFirst) {
  // 8 shards of 1000 bytes: one path's shard holds at most two forms of 400.
  CompressedTextCache cache(8000);
  std::vector<String> paths;
  for (int i = 0; i < 200; ++i) {
    paths.push_back(u"/f" + core::IntToStr(i) + u".css");
    cache.Keep(paths.back(), kVersion, FormOf(400));
    EXPECT_LE(cache.HeldBytes(), 8000u);
  }
  EXPECT_GE(cache.HeldBytes(), 4000u);  // every shard got some
  // A form larger than a shard's share is not kept.
  cache.Keep(u"/huge.css", kVersion, FormOf(1001));
  EXPECT_EQ(cache.Find(u"/huge.css", kVersion), nullptr);

  // Three paths of one shard: the one used last stays, the other goes.
  CompressedTextCache small(8000);
  std::vector<String> sameShard;
  const size_t shard = std::hash<String>{}(paths[0]) % 8;
  for (const String& path : paths) {
    if (std::hash<String>{}(path) % 8 == shard) sameShard.push_back(path);
  }
  ASSERT_GE(sameShard.size(), 3u);
  small.Keep(sameShard[0], kVersion, FormOf(400));
  small.Keep(sameShard[1], kVersion, FormOf(400));
  EXPECT_NE(small.Find(sameShard[0], kVersion), nullptr);  // now the most recent
  small.Keep(sameShard[2], kVersion, FormOf(400));
  EXPECT_NE(small.Find(sameShard[0], kVersion), nullptr);
  EXPECT_EQ(small.Find(sameShard[1], kVersion), nullptr);
  EXPECT_NE(small.Find(sameShard[2], kVersion), nullptr);
}

TEST(CompressedTextCacheTest, ThreadsShareTheCacheAndFormsOutliveTheirEviction) {
  CompressedTextCache cache(64 * 1024);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        const String path = u"/p" + core::IntToStr(i % 50) + u".css";
        FileVersion version = kVersion;
        version.size = i % 3;  // versions change under the other threads
        if (auto form = cache.Find(path, version)) {
          EXPECT_EQ(form->size(), 1000u + static_cast<size_t>(version.size));
        } else {
          cache.Keep(path, version,
                     FormOf(1000 + static_cast<size_t>(version.size), static_cast<uint8_t>(t)));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(cache.HeldBytes(), 64u * 1024);
}

}  // namespace
