#include "site/ListingOrder.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <memory>
#include <numeric>

namespace site {
namespace {

struct CloseCollator {
  void operator()(UCollator* collator) const { ::ucol_close(collator); }
};
using Collator = std::unique_ptr<UCollator, CloseCollator>;

// The collator every thread copies, made once: French, at the secondary
// strength (case ignored, accents after letters), numbers by value. Null
// when ICU cannot make one; names then follow their code units alone.
const UCollator* SharedCollator() {
  static const Collator shared = [] {
    UErrorCode status = U_ZERO_ERROR;
    Collator collator(::ucol_open("fr", &status));
    if (U_FAILURE(status)) return Collator();
    ::ucol_setStrength(collator.get(), UCOL_SECONDARY);
    ::ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    if (U_FAILURE(status)) return Collator();
    return collator;
  }();
  return shared.get();
}

// This thread's copy: a collator keeps state while it works, so threads
// never share one.
UCollator* ThreadCollator() {
  thread_local const Collator own = [] {
    const UCollator* shared = SharedCollator();
    if (shared == nullptr) return Collator();
    UErrorCode status = U_ZERO_ERROR;
    Collator copy(::ucol_clone(shared, &status));
    return U_FAILURE(status) ? Collator() : std::move(copy);
  }();
  return own.get();
}

// Bytes a key usually needs per code unit of the name, and beyond.
constexpr size_t kKeyBytesPerUnit = 4;
constexpr size_t kKeyBytesExtra = 16;

}  // namespace

std::string CollationKey(StringView name) {
  std::string key;
  UCollator* collator = ThreadCollator();
  if (collator == nullptr) return key;
  const auto length = static_cast<int32_t>(name.size());
  key.resize(name.size() * kKeyBytesPerUnit + kKeyBytesExtra);
  // The size the key needs, its final zero byte included.
  int32_t needed =
      ::ucol_getSortKey(collator, name.data(), length, reinterpret_cast<uint8_t*>(key.data()),
                        static_cast<int32_t>(key.size()));
  if (needed > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<size_t>(needed));
    needed = ::ucol_getSortKey(collator, name.data(), length,
                               reinterpret_cast<uint8_t*>(key.data()), needed);
  }
  key.resize(needed > 0 ? static_cast<size_t>(needed - 1) : 0);
  return key;
}

void SortForListing(std::vector<ListedEntry>& entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const ListedEntry& entry : entries) keys.push_back(CollationKey(entry.name));
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (entries[a].folder != entries[b].folder) return entries[a].folder;
    if (const int byKey = keys[a].compare(keys[b]); byKey != 0) return byKey < 0;
    return entries[a].name < entries[b].name;
  });
  std::vector<ListedEntry> sorted;
  sorted.reserve(entries.size());
  for (const size_t index : order) sorted.push_back(std::move(entries[index]));
  entries = std::move(sorted);
}

}  // namespace site
