// The gzip forms of the site's text files kept in memory, so that an
// unchanged file is compressed once. Each form is kept with the version of
// the file it was made from (inode, size, modification time in
// nanoseconds) and is found only for that same version: a file that
// changes is compressed again, never served stale.
//
// The cache holds at most its capacity in bytes of compressed forms; the
// least recently used go first. Paths are spread over shards, each with
// its own lock held only to look up, insert or reorder, so requests for
// different files seldom wait for each other and never while compressing.
//
// Any thread; several calls at once.
#pragma once

#include <array>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/Bytes.h"
#include "core/Text.h"
#include "site/StaticFile.h"

namespace site {

// What the program's cache holds at most.
inline constexpr size_t kCompressedCacheCapacity = size_t{32} * 1024 * 1024;  // bytes

class CompressedTextCache {
 public:
  using Form = std::shared_ptr<const VxBytes>;

  explicit CompressedTextCache(size_t capacity = kCompressedCacheCapacity);
  CompressedTextCache(const CompressedTextCache&) = delete;
  CompressedTextCache& operator=(const CompressedTextCache&) = delete;

  // The form kept for `path` at `version`; null when none is (a form of
  // another version is dropped then).
  Form Find(const String& path, const FileVersion& version);
  // Keeps `form` for `path` at `version`, in place of any other of that
  // path; a form larger than a shard's share of the capacity is not kept.
  void Keep(const String& path, const FileVersion& version, Form form);
  // Bytes of forms held now.
  size_t HeldBytes() const;

 private:
  static constexpr size_t kShardCount = 8;
  struct Entry {
    String path;
    FileVersion version;
    Form form;
  };
  struct Shard {
    mutable std::mutex lock;
    // Guarded by `lock`: most recently used first; `byPath` points into it.
    std::list<Entry> order;
    std::unordered_map<String, std::list<Entry>::iterator> byPath;
    size_t bytes = 0;
  };
  Shard& ShardOf(const String& path);
  static void Erase(Shard& shard, std::list<Entry>::iterator entry);

  const size_t FShardCapacity;  // bytes per shard
  std::array<Shard, kShardCount> FShards;
};

// The compressed form of the file open as `descriptor` (`version` as its
// status read it): from `cache`, else read (at most `version.size` bytes,
// without moving the descriptor's offset), compressed and kept. Null when
// the file cannot be read whole.
CompressedTextCache::Form CompressedFormOf(CompressedTextCache& cache, const String& path,
                                           const FileVersion& version, int descriptor);

}  // namespace site
