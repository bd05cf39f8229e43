#include "site/ListingOrder.h"

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <numeric>

namespace site {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The locale whose character classes fold case: C.UTF-8 knows every
// Unicode letter, the plain C locale only ASCII ones. None when the system
// lacks it; the process locale folds then.
locale_t FoldingLocale() {
  static const locale_t folding = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return folding;
}

// `name` as wide characters (UTF-32 on this platform), lower-cased.
std::wstring FoldedWide(StringView name) {
  const locale_t folding = FoldingLocale();
  std::wstring wide;
  wide.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
        name[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    auto character = static_cast<wint_t>(c);
    if (c < 0x80) {
      if (c >= U'A' && c <= U'Z') character += U'a' - U'A';
    } else {
      character = folding != static_cast<locale_t>(0) ? ::towlower_l(character, folding)
                                                      : ::towlower(character);
    }
    wide += static_cast<wchar_t>(character);
  }
  return wide;
}

}  // namespace

std::wstring CollationKey(StringView name) {
  const std::wstring folded = FoldedWide(name);
  const size_t length = ::wcsxfrm(nullptr, folded.c_str(), 0);
  std::wstring key(length, L'\0');
  ::wcsxfrm(key.data(), folded.c_str(), length + 1);
  return key;
}

void SortForListing(std::vector<ListedEntry>& entries) {
  std::vector<std::wstring> keys;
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
