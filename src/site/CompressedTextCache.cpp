/*
 * Serves gzip forms of files from memory and compresses one only on a miss. CompressedFormOf asks
 * Find first; on a miss it reads the descriptor, compresses with no lock held and hands the result
 * to Keep. A shard's list, path index and byte count change together under its lock. Two callers
 * that miss the same path at once both compress it, and the later Keep replaces the earlier form.
 */
#include "site/CompressedTextCache.h"

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <utility>

#include "site/TextCompression.h"

namespace site {
namespace {

bool SameVersion(const FileVersion& a, const FileVersion& b) {
  return a.inode == b.inode && a.size == b.size && a.modifiedNanoseconds == b.modifiedNanoseconds;
}

}  // namespace

// The default 32 MiB over 8 shards gives 4 MiB each; the division rounds down, so the shares
// together never exceed the capacity.
CompressedTextCache::CompressedTextCache(size_t capacity)
    : FShardCapacity(capacity / kShardCount) {}

CompressedTextCache::Shard& CompressedTextCache::ShardOf(const String& path) {
  return FShards[std::hash<String>{}(path) % kShardCount];
}

// The caller holds the shard's lock. The list node goes last, because the two steps before it
// still read its form and path.
void CompressedTextCache::Erase(Shard& shard, std::list<Entry>::iterator entry) {
  shard.bytes -= entry->form->size();
  shard.byPath.erase(entry->path);
  shard.order.erase(entry);
}

CompressedTextCache::Form CompressedTextCache::Find(const String& path,
                                                    const FileVersion& version) {
  Shard& shard = ShardOf(path);
  const std::lock_guard<std::mutex> hold(shard.lock);
  const auto found = shard.byPath.find(path);
  if (found == shard.byPath.end()) return nullptr;
  const auto entry = found->second;
  if (!SameVersion(entry->version, version)) {
    Erase(shard, entry);
    return nullptr;
  }
  // Splicing relinks the node without copying it, so the iterator stored in byPath stays valid.
  shard.order.splice(shard.order.begin(), shard.order, entry);
  return entry->form;
}

void CompressedTextCache::Keep(const String& path, const FileVersion& version, Form form) {
  if (!form || form->size() > FShardCapacity) return;
  Shard& shard = ShardOf(path);
  const std::lock_guard<std::mutex> hold(shard.lock);
  if (const auto found = shard.byPath.find(path); found != shard.byPath.end()) {
    Erase(shard, found->second);
  }
  // Ends at the latest with an empty shard, where bytes is 0 and the form fits by the size check
  // above.
  while (!shard.order.empty() && shard.bytes + form->size() > FShardCapacity) {
    Erase(shard, std::prev(shard.order.end()));
  }
  // Counted before the move below leaves form null.
  shard.bytes += form->size();
  shard.order.push_front(Entry{path, version, std::move(form)});
  shard.byPath.emplace(path, shard.order.begin());
}

size_t CompressedTextCache::HeldBytes() const {
  size_t bytes = 0;
  for (const Shard& shard : FShards) {
    // One lock at a time: the sum may mix slightly different moments.
    const std::lock_guard<std::mutex> hold(shard.lock);
    bytes += shard.bytes;
  }
  return bytes;
}

CompressedTextCache::Form CompressedFormOf(CompressedTextCache& cache, const String& path,
                                           const FileVersion& version, int descriptor) {
  if (CompressedTextCache::Form kept = cache.Find(path, version)) return kept;
  VxBytes content(static_cast<size_t>(version.size));
  size_t have = 0;
  while (have < content.size()) {
    const ssize_t got =
        ::pread(descriptor, content.data() + have, content.size() - have, static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    // A file that shrank since its status was read is not the version
    // the validators describe.
    if (got <= 0) return nullptr;
    have += static_cast<size_t>(got);
  }
  auto form = std::make_shared<const VxBytes>(GzipOf(content.data(), content.size()));
  cache.Keep(path, version, form);
  return form;
}

}  // namespace site
