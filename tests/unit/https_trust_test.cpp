// The HTTPS host form and its rejects, the known-servers file (read, write, merge, modes) and
// the fingerprint the trust question shows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "net/http.h"
#include "net/known_servers.h"
#include "net/server_host.h"
#include "net/tls_trust.h"
#include "support/temp_dir.h"
#include "ui/trust_question.h"

namespace {

TEST(ServerHost, HttpsInFrontMeansTlsAndTheRestIsCheckedAsAPlainHost) {
    struct Case {
        std::wstring setting;
        bool tls;
        std::string host;
        bool usable;
    };
    const std::vector<Case> cases = {
        {L"camera.local", false, "camera.local", true},
        {L"https://camera.local", true, "camera.local", true},
        {L"HtTpS://10.0.0.5", true, "10.0.0.5", true},
        {L"https://::1", true, "::1", true},
        {L"https://камера.рф", true, "камера.рф", true},
        {L"https://", true, "", false},
        {L"https://cam/path", true, "cam/path", false},
        {L"https://user@cam", true, "user@cam", false},
        {L"https:// cam", true, " cam", false},
        {L"https://cam?x", true, "cam?x", false},
        {L"https://https://cam", true, "https://cam", false},
        // Only https:// is a scheme; anything else stays one (unusable) host name, as before.
        {L"http://cam", false, "http://cam", false},
        {L"httpsx://cam", false, "httpsx://cam", false},
        {L" https://cam", false, " https://cam", false},
        {L"https:/cam", false, "https:/cam", false},
    };
    for (const Case& c : cases) {
        const net::ServerHost split = net::splitServerHost(c.setting);
        EXPECT_EQ(split.tls, c.tls) << split.host;
        EXPECT_EQ(split.host, c.host);
        EXPECT_EQ(net::plainHost(split.host), c.usable) << split.host;
    }
}

TEST(ServerHost, TheDefaultPortFollowsTheSchemeAndServersAreNamedInLowerCase) {
    auto session = net::openSession(L"Ovisto");
    struct Case {
        std::wstring host;
        std::uint16_t port;
        bool tls;
        std::string key;
    };
    const std::vector<Case> cases = {
        {L"https://Cam.Local", 0, true, "cam.local:443"},
        {L"Cam.Local", 0, false, "cam.local:80"},
        {L"HTTPS://10.0.0.5", 8443, true, "10.0.0.5:8443"},
        {L"https://fe80::1", 443, true, "[fe80::1]:443"},
    };
    for (const Case& c : cases) {
        auto connection = net::connect(session, c.host, c.port);
        ASSERT_NE(connection, nullptr);
        EXPECT_EQ(net::usesTls(*connection), c.tls) << c.key;
        EXPECT_EQ(net::connectionServerKey(*connection), c.key);
    }
}

// Pins of 32 bytes: "sha256//" and 44 base64 characters.
const std::string kPinA = "sha256//AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";  // bytes 0..31
const std::string kPinB =
    std::string(net::kPinPrefix) + "//////////////////////////////////////////8=";  // 0xFF...

TEST(Fingerprint, ShowsTheDigestAsHexPairsOnTwoLinesAndRejectsWhatIsNoPin) {
    EXPECT_EQ(net::fingerprintText(kPinA),
              "00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F\n"
              "10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D:1E:1F");
    EXPECT_EQ(net::fingerprintText(kPinB).substr(0, 6), "FF:FF:");
    const std::vector<std::string> notPins = {
        "",
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",          // no prefix
        "sha1//AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",    // another digest
        "sha256//AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",   // padding missing
        "sha256//AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9=",  // not canonical
        "sha256//AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdH!8=",  // not base64
        "sha256//AAECAwQFBgcICQoLDA0ODxAREhMUFRYX",              // too short
    };
    for (const std::string& text : notPins) {
        EXPECT_FALSE(net::isKeyPin(text)) << text;
        EXPECT_EQ(net::fingerprintText(text), "") << text;
    }
}

TEST(Fingerprint, TheQuestionShowsTheServerTheCertificateAndForAChangeBothKeys) {
    net::TlsRefusal refusal;
    refusal.server = "cam.local:443";
    refusal.certificate = {"CN = cam.local", "CN = cam.local", "2026-12-20 12:00:00 UTC",
                           "2027-12-20 12:00:00 UTC", kPinB};
    const TrustQuestionTexts untrusted = trustQuestionTexts(refusal);
    EXPECT_EQ(untrusted.server, L"cam.local:443");
    EXPECT_EQ(untrusted.subject, L"CN = cam.local");
    EXPECT_EQ(untrusted.validity, L"с 2026-12-20 12:00:00 UTC\nпо 2027-12-20 12:00:00 UTC");
    EXPECT_EQ(untrusted.fingerprint.substr(0, 6), L"FF:FF:");
    EXPECT_EQ(untrusted.oldCaption, L"");
    EXPECT_EQ(untrusted.oldFingerprint, L"");

    refusal.kind = net::TlsRefusalKind::KeyChanged;
    refusal.knownPin = kPinA;
    const TrustQuestionTexts changed = trustQuestionTexts(refusal);
    EXPECT_NE(changed.message, untrusted.message);
    EXPECT_NE(changed.message.find(L"изменился"), std::wstring::npos);
    EXPECT_EQ(changed.oldCaption, L"Прежний ключ");
    EXPECT_EQ(changed.oldFingerprint.substr(0, 6), L"00:01:");
    EXPECT_EQ(changed.fingerprint.substr(0, 6), L"FF:FF:");
}

TEST(KnownServers, RemembersOneLineAServerInPlaceAndKeepsEveryOtherLine) {
    net::KnownServers known{{
        "# trusted by hand",
        "cam.local:443 " + kPinA,
        "something we do not know",
        "other:8443 not-a-pin",
        "CAM.LOCAL:443   " + kPinA,  // a second line for the same server
        "",
    }};
    EXPECT_EQ(net::knownPin(known, "Cam.Local:443"), kPinA);
    EXPECT_EQ(net::knownPin(known, "other:8443"), "");
    EXPECT_EQ(net::knownPin(known, "cam.local:8443"), "");

    net::rememberPin(known, "cam.local:443", kPinB);
    net::rememberPin(known, "new.local:443", kPinA);
    const std::vector<std::string> expected = {
        "# trusted by hand",
        "cam.local:443 " + kPinB,
        "something we do not know",
        "other:8443 not-a-pin",
        "",
        "new.local:443 " + kPinA,
    };
    EXPECT_EQ(known.lines, expected);
    EXPECT_EQ(net::knownPin(known, "cam.local:443"), kPinB);
}

class KnownServersFile : public ::testing::Test {
  protected:
    KnownServersFile() { setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1); }
    ~KnownServersFile() override { unsetenv("XDG_CONFIG_HOME"); }
    static unsigned mode(const std::string& path) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
    }
    TempDir dir;
};

TEST_F(KnownServersFile, LivesInTheConfigFolderPrivateToTheUser) {
    const std::string path = net::knownServersPath();
    EXPECT_EQ(path, dir.file("config/ovisto/known_servers"));
    ASSERT_TRUE(net::trustServerKey("cam.local:443", kPinA));
    EXPECT_EQ(mode(dir.file("config")), 0700u);
    EXPECT_EQ(mode(dir.file("config/ovisto")), 0700u);
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_EQ(readFileBytes(path), "cam.local:443 " + kPinA + "\n");

    setenv("XDG_CONFIG_HOME", "relative/folder", 1);
    setenv("HOME", dir.path().c_str(), 1);
    EXPECT_EQ(net::knownServersPath(), dir.file(".config/ovisto/known_servers"));
}

TEST_F(KnownServersFile, TrustingMergesWithWhatIsInTheFileAndReplacesItWhole) {
    const std::string path = net::knownServersPath();
    ASSERT_TRUE(net::trustServerKey("cam.local:443", kPinA));
    // Another copy of the program, or the user, added lines meanwhile.
    writeFileBytes(path, readFileBytes(path) + "# mine\r\nyard:443 " + kPinB + "\n");
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    ASSERT_TRUE(net::trustServerKey("CAM.local:443", kPinB));
    EXPECT_EQ(readFileBytes(path), "cam.local:443 " + kPinB + "\n# mine\nyard:443 " + kPinB + "\n");
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "written in place, not renamed over";
    EXPECT_EQ(mode(path), 0600u);
    // Nothing of the write stays beside it.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("config/ovisto"))) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);

    EXPECT_FALSE(net::trustServerKey("cam.local:443", "sha256//short"));
    EXPECT_EQ(net::lookUpKnownPin("cam.local:443"), kPinB);
    EXPECT_EQ(net::lookUpKnownPin("unknown:443"), "");
}

}  // namespace
