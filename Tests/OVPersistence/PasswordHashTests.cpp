#include "OVPersistence/PasswordHash.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace ov;

TEST(PasswordHash, FreshSaltsAreDistinctBase64OfSixteenBytes) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto salt = PasswordHash::freshSalt();
        EXPECT_EQ(salt.size(), 24u);
        EXPECT_EQ(salt.substr(22), "==");
        seen.insert(salt);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(PasswordHash, MatchesKnownValues) {
    // Computed independently: SHA-256 of salt bytes then password bytes, then 59999 more rounds.
    struct Case {
        const char* password;
        const char* salt;
        const char* hash;
    };
    const Case cases[] = {
        {"secret", "c2FsdHNhbHRzYWx0c2FsdA==", "fFyz/ePFRwx89kZfFdubGfc9UgD5lhmgeDO7uxbdrJA="},
        {"", "c2FsdHNhbHRzYWx0c2FsdA==", "lpJcHZDx5qIaO/1+JVqZ6OcFi/esEX2hWJ+7QVPmSgQ="},
        {"סיסמה", "AAAAAAAAAAAAAAAAAAAAAA==", "3X5vaegtp8z7Re44AlO3h7S+pjhzWspJGXhYj9ijuJc="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PasswordHash::hash(c.password, c.salt), c.hash) << c.password;
}

TEST(PasswordHash, EveryInputByteCounts) {
    const std::string salt = "c2FsdHNhbHRzYWx0c2FsdA==";
    const auto base = PasswordHash::hash("secret", salt);
    EXPECT_EQ(PasswordHash::hash("secret", salt), base);
    EXPECT_NE(PasswordHash::hash("secreT", salt), base);
    EXPECT_NE(PasswordHash::hash("secret", "c2FsdHNhbHRzYWx0c2FsdB=="), base);
    EXPECT_NE(PasswordHash::hash(salt, "secret"), base);
}

TEST(PasswordHash, ConstantTimeEqualsComparesBytes) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},       {"abc", "abc", true}, {"abc", "abd", false},
        {"abc", "ab", false}, {"", "a", false},     {"é", "e\xCC\x81", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PasswordHash::constantTimeEquals(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}
