// The order of a listing: folders first, then files, each by name as a
// person reads them, case and accents ignored, numbers by value, and the
// same whatever the process locale.
#include "site/ListingOrder.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// `names` (UTF-8, a folder with a final "/") in listing order, the same way.
std::vector<std::string> Sorted(const std::vector<std::string>& names) {
  std::vector<site::ListedEntry> entries;
  for (const std::string& name : names) {
    const bool folder = !name.empty() && name.back() == '/';
    entries.push_back(
        {core::FromUtf8(folder ? name.substr(0, name.size() - 1) : name), folder, 1, 0});
  }
  site::SortForListing(entries);
  std::vector<std::string> sorted;
  for (const site::ListedEntry& entry : entries) {
    sorted.push_back(core::ToUtf8(entry.name) + (entry.folder ? "/" : ""));
  }
  return sorted;
}

struct OrderCase {
  const char* what;
  std::vector<std::string> given;
  std::vector<std::string> want;
};

const OrderCase kOrderCases[] = {
    {"accents beside their letter, whatever the case",
     {"Eclair2", "zèbre.txt", "éclair", "Zoo.txt", "eau", "Été.txt", "étui"},
     {"eau", "éclair", "Eclair2", "Été.txt", "étui", "zèbre.txt", "Zoo.txt"}},
    {"folders first, then files, each group in order",
     {"Zoo/", "b.txt", "zèbre/", "A.txt", "alpha/", "Été/"},
     {"alpha/", "Été/", "zèbre/", "Zoo/", "A.txt", "b.txt"}},
    {"numbers by their value",
     {"file10", "file2", "file1", "File03", "chapitre 9", "chapitre 10"},
     {"chapitre 9", "chapitre 10", "file1", "file2", "File03", "file10"}},
    {"names the same but for case follow their code units",
     {"same.txt", "SAME.txt", "Same.txt"},
     {"SAME.txt", "Same.txt", "same.txt"}},
    {"ligatures and other scripts",
     {"œuvre", "Oz", "ode", "ΣΟΦΙΑ", "αλφα"},
     {"ode", "œuvre", "Oz", "αλφα", "ΣΟΦΙΑ"}},
};

TEST(ListingOrderTest, NamesSortAsAPersonReadsThem) {
  for (const OrderCase& c : kOrderCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Sorted(c.given), c.want);
  }
}

// The order is the same in the C locale (where the C library's collation
// is code point order) as in any other.
TEST(ListingOrderTest, TheOrderDoesNotDependOnTheProcessLocale) {
  const std::string saved = ::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    if (::setlocale(LC_ALL, locale) == nullptr) continue;
    for (const OrderCase& c : kOrderCases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(Sorted(c.given), c.want);
    }
  }
  ::setlocale(LC_ALL, saved.c_str());
}

TEST(ListingOrderTest, KeysIgnoreCaseAndComparePrimaryLettersFirst) {
  struct Case {
    const char* a;
    const char* b;
    int sign;  // of a's key compared with b's
  };
  const Case cases[] = {
      {"ÉTÉ", "été", 0},   {"ÆSIR", "æsir", 0}, {"ΣΟΦΙΑ", "σοφια", 0}, {"FILE", "file", 0},
      {"a", "B", -1},      {"e", "é", -1},      {"éa", "eb", -1},      {"file9", "file10", -1},
      {"Zoo", "zèbre", 1}, {"", "a", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    const int compared =
        site::CollationKey(core::FromUtf8(c.a)).compare(site::CollationKey(core::FromUtf8(c.b)));
    EXPECT_EQ((compared > 0) - (compared < 0), c.sign);
  }
}

// Each thread collates with its own collator: threads sorting at once get
// the same order.
TEST(ListingOrderTest, ThreadsSortingAtOnceAgree) {
  constexpr int kThreads = 4;
  std::vector<std::vector<std::string>> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&results, i] {
      for (int round = 0; round < 50; ++round) results[i] = Sorted(kOrderCases[0].given);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::vector<std::string>& result : results) EXPECT_EQ(result, kOrderCases[0].want);
}

}  // namespace
