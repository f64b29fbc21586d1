// Sealed secrets on every system: what the sealed form hides, that it opens again, and what
// never opens (damaged values, another system's). The key file of Linux is in
// sealed_secret_linux_test.cpp.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "settings/sealed_secret.h"
#include "support/app_config.h"

namespace {

// Each test has its own key folder on Linux, never the real one.
class SealedSecretTest : public ::testing::Test {
  protected:
    ScopedConfigFile config;
};

TEST_F(SealedSecretTest, OpensWhatItSealed) {
    const std::string prefix = sealedPrefix();
    const std::string secrets[] = {"hunter2", "", std::string("a\0b\r\n\xFF", 6),
                                   std::string(600, 'x'), "\xD0\xBF\xD0\xB0\xD1\x80"};
    for (const std::string& secret : secrets) {
        const auto sealed = sealSecret(secret);
        ASSERT_TRUE(sealed.has_value());
        EXPECT_TRUE(isSealedSecret(*sealed));
        EXPECT_TRUE(sealed->starts_with(prefix)) << *sealed;
        // Plain printable ASCII without blanks: safe as a value on a line of the file.
        for (char c : sealed->substr(prefix.size())) {
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' ||
                        c == '=')
                << *sealed;
        }
        if (secret.size() >= 4) {
            EXPECT_EQ(sealed->find(secret), std::string::npos);
        }
        EXPECT_EQ(openSealedSecret(*sealed), secret);
    }
    // Never the same way twice.
    EXPECT_NE(sealSecret("same"), sealSecret("same"));
}

TEST_F(SealedSecretTest, TheTwoSystemsMarksAreTheirOwn) {
    EXPECT_NE(std::string(kSecretboxPrefix), std::string(kDpapiPrefix));
    const std::string own = sealedPrefix();
    EXPECT_TRUE(own == kSecretboxPrefix || own == kDpapiPrefix) << own;
    // Either mark makes a sealed value, so that one sealed elsewhere is never read as a
    // password in the clear.
    for (const char* text : {"sealed:AAAA", "dpapi:AAAA", "sealed:", "dpapi:"}) {
        EXPECT_TRUE(isSealedSecret(text)) << text;
    }
    for (const char* text : {"hunter2", "Sealed:AAAA", "DPAPI:AAAA", " sealed:AAAA", "sealed"}) {
        EXPECT_FALSE(isSealedSecret(text)) << text;
    }
}

TEST_F(SealedSecretTest, RejectsDamagedValuesAndTheOtherSystems) {
    const std::string prefix = sealedPrefix();
    const std::string sealed = *sealSecret("secret");
    const std::string body = sealed.substr(prefix.size());
    const std::string other = prefix == kSecretboxPrefix ? kDpapiPrefix : kSecretboxPrefix;
    // Near the end, where both forms carry what they are checked by (and clear of the padding
    // and its spare bits).
    std::string flipped = sealed;
    const std::size_t at = flipped.find_last_not_of('=') - 2;
    flipped[at] = flipped[at] == 'A' ? 'B' : 'A';
    const std::string cases[] = {
        flipped,
        sealed.substr(0, sealed.size() - 8),
        sealed + "AAAA",
        sealed + " ",
        prefix,
        prefix + std::string(56, 'A'),  // well-formed base64, no seal of anybody's
        prefix + "not base64!",
        other + body,  // this system's seal under the other one's mark
        "secret",      // not sealed at all
    };
    for (const std::string& bad : cases) {
        EXPECT_EQ(openSealedSecret(bad), std::nullopt) << bad;
    }
}

}  // namespace
