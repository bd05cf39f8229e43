// The stored form of the site password: real scrypt (checked against the
// RFC 7914 vector and a hash made by another implementation), a salt of its
// own for each hash, and every text that is not a hash of an accepted cost
// refused without being computed.
#include "site/PasswordHash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "site/Base64Bytes.h"

namespace {

using core::FromUtf8;
using core::ToUtf8;

// A cheap cost for the cases that look at matching, not at the cost.
constexpr site::ScryptCost kCheap{.n = 16, .r = 1, .p = 1};

TEST(PasswordHashTest, AHashMatchesItsPasswordOnly) {
  struct Case {
    const char* name;
    std::string password;
    std::vector<std::string> others;  // each must not match
  };
  const Case cases[] = {
      {"ascii", "secret", {"Secret", "secret ", "secre", ""}},
      {"utf-8 with a colon", "sésame:€", {"sesame:€", "sésame:", "sésame:€:"}},
      {"empty", "", {" ", "x"}},
      {"long", std::string(1000, 'x'), {std::string(999, 'x'), std::string(1001, 'x')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const String hash = site::MakePasswordHash(c.password, kCheap);
    EXPECT_TRUE(site::IsPasswordHash(hash)) << ToUtf8(hash);
    EXPECT_TRUE(site::PasswordMatches(hash, c.password));
    for (const std::string& other : c.others) {
      EXPECT_FALSE(site::PasswordMatches(hash, other)) << other;
    }
    // The hash says nothing of the password it was made from.
    if (c.password.size() > 2) {
      EXPECT_EQ(ToUtf8(hash).find(c.password), std::string::npos);
    }
  }
}

TEST(PasswordHashTest, TheFormCarriesItsCostAndANewSaltEachTime) {
  const String first = site::MakePasswordHash("même");
  const String second = site::MakePasswordHash("même");
  EXPECT_NE(first, second);
  EXPECT_TRUE(site::PasswordMatches(first, "même"));
  EXPECT_FALSE(site::PasswordMatches(second, "meme"));
  const std::string text = ToUtf8(first);
  EXPECT_EQ(text.rfind("scrypt$32768$8$1$", 0), 0u) << text;
  // scrypt$N$r$p$salt$hash: the last two fields Base64 of 16 and 32 bytes.
  const size_t saltStart = std::string("scrypt$32768$8$1$").size();
  const size_t hashStart = text.find('$', saltStart) + 1;
  const auto salt = site::Base64Bytes(FromUtf8(text.substr(saltStart, hashStart - 1 - saltStart)));
  const auto key = site::Base64Bytes(FromUtf8(text.substr(hashStart)));
  ASSERT_TRUE(salt && key);
  EXPECT_EQ(salt->size(), static_cast<size_t>(site::kSaltBytes));
  EXPECT_EQ(key->size(), static_cast<size_t>(site::kHashBytes));
}

TEST(PasswordHashTest, HashesMadeElsewhereWithTheirOwnCostAreChecked) {
  struct Case {
    const char* name;
    const char16_t* hash;
    std::string password;
  };
  const Case cases[] = {
      // RFC 7914, 12: P "password", S "NaCl", N 1024, r 8, p 16, 64 bytes.
      {"rfc 7914",
       u"scrypt$1024$8$16$TmFDbA==$/bq+HJ00cgB4VucZDQHp/nxq18vII3gw53N2Y0s3MWIurzDZLiKjiG/"
       u"xCSedmDDaxyevuUqD7m2DYMvfoswGQA==",
       "password"},
      // Python's hashlib.scrypt, N 16, r 1, p 1, salt "0123456789abcdef".
      {"python",
       u"scrypt$16$1$1$MDEyMzQ1Njc4OWFiY2RlZg==$v4sDs9IwZyjL7OojORA0CyXFMZQS47d4KDTnQ/YihIE=",
       "sésame:€"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(site::PasswordMatches(c.hash, c.password));
    EXPECT_FALSE(site::PasswordMatches(c.hash, c.password + "!"));
  }
}

TEST(PasswordHashTest, TextsThatAreNoAcceptedHashAdmitNobody) {
  const char16_t* const texts[] = {
      u"",
      u"secret",  // a password written into the file by hand
      u"argon2id$16$1$1$MDEyMzQ1Njc4OWFiY2RlZg==$v4sDs9IwZyjL7OojORA0CyXFMZQS47d4KDTnQ/YihIE=",
      u"scrypt$16$1$1$MDEyMzQ1Njc4OWFiY2RlZg==",
      u"scrypt$16$1$1$MDEyMzQ1Njc4OWFiY2RlZg==$v4sDs9IwZyjL7OojORA0CyXFMZQS47d4KDTnQ/YihIE=$x",
      // N not a power of two, N, r and p beyond what is accepted.
      u"scrypt$17$1$1$MDEyMzQ1Njc4OWFiY2RlZg==$v4sDs9IwZyjL7OojORA0CyXFMZQS47d4KDTnQ/YihIE=",
      u"scrypt$2097152$1$1$MDEyMzQ1Njc4OWFiY2RlZg==$v4sDs9IwZyjL7OojORA0CyXFMZQS47d4KDTnQ/YihIE=",
      u"scrypt$16$0$1$MDEyMzQ1Njc4OWFiY2RlZg==$v4sDs9IwZyjL7OojORA0CyXFMZQS47d4KDTnQ/YihIE=",
      u"scrypt$16$1$100$MDEyMzQ1Njc4OWFiY2RlZg==$v4sDs9IwZyjL7OojORA0CyXFMZQS47d4KDTnQ/YihIE=",
      u"scrypt$1048576$32$1$MDEyMzQ1Njc4OWFiY2RlZg==$v4sDs9IwZyjL7OojORA0CyXFMZQS47d4KDTnQ/YihIE=",
      u"scrypt$-16$1$1$MDEyMzQ1Njc4OWFiY2RlZg==$v4sDs9IwZyjL7OojORA0CyXFMZQS47d4KDTnQ/YihIE=",
      // Salt or hash that is no Base64, or a hash too short to mean anything.
      u"scrypt$16$1$1$MDEyMzQ1Njc4OWFiY2RlZg$v4sDs9IwZyjL7OojORA0CyXFMZQS47d4KDTnQ/YihIE=",
      u"scrypt$16$1$1$MDEyMzQ1Njc4OWFiY2RlZg==$v4sDs9IwZyjL7O*jORA0CyXFMZQS47d4KDTnQ/YihIE=",
      u"scrypt$16$1$1$MDEyMzQ1Njc4OWFiY2RlZg==$v4sDs9IwZyg=",
  };
  for (const char16_t* text : texts) {
    SCOPED_TRACE(ToUtf8(text));
    EXPECT_FALSE(site::IsPasswordHash(text));
    EXPECT_FALSE(site::PasswordMatches(text, "sésame:€"));
    EXPECT_FALSE(site::PasswordMatches(text, "secret"));
  }
}

TEST(PasswordHashTest, Base64IsReadStrictly) {
  struct Case {
    const char16_t* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {u"YTpi", "a:b"},
      {u"YQ==", "a"},
      {u"YWI=", "ab"},
      {u"", std::nullopt},
      {u"YQ=", std::nullopt},
      {u"Y===", std::nullopt},
      {u"YQ==YQ==", std::nullopt},
      {u"Y Q=", std::nullopt},
      {u"YQ\u00e9=", std::nullopt},
      {u"AAAA", std::string(3, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    EXPECT_EQ(site::Base64Bytes(c.text), c.bytes);
    if (c.bytes) {
      EXPECT_EQ(site::Base64Text(*c.bytes), ToUtf8(c.text));
    }
  }
}

}  // namespace
