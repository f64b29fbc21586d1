// The HTTPS host form and its rejects, the lines of the known-servers file, and the fingerprint
// the trust question shows. The file itself is each system's own: known_servers_linux_test.cpp,
// known_servers_windows_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http.h"
#include "net/known_servers.h"
#include "net/server_host.h"
#include "net/tls_trust.h"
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
        // The tls flag is checked for rejected hosts too, because the split reports the scheme
        // even when the rest is unusable.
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
    // An IPv6 address is put in brackets in the key; without them the colon before the port could
    // not be told from those of the address.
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
// 32 bytes of ones are 256 bits: 42 characters of six ones ("/") cover 252, and the last four ones
// padded with two zero bits make 111100, which is 60, or "8".
const std::string kPinB =
    std::string(net::kPinPrefix) + "//////////////////////////////////////////8=";  // 0xFF...

TEST(Fingerprint, ShowsTheDigestAsHexPairsOnTwoLinesAndRejectsWhatIsNoPin) {
    EXPECT_EQ(net::fingerprintText(kPinA),
              "00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F\n"
              "10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D:1E:1F");
    EXPECT_EQ(net::fingerprintText(kPinB).substr(0, 6), "FF:FF:");
    // The text ending in "9=" differs from kPinA only in a padding bit, so a lenient decoder would
    // give the same 32 bytes; refusing it keeps one spelling for each key. The short text is valid
    // base64, but of 24 bytes only.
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
    // The kind is left at its default here, which must mean a server not yet trusted: the texts
    // for the old key then stay empty.
    const TrustQuestionTexts untrusted = trustQuestionTexts(refusal);
    EXPECT_EQ(untrusted.server, L"cam.local:443");
    EXPECT_EQ(untrusted.subject, L"CN = cam.local");
    EXPECT_EQ(untrusted.validity, L"с 2026-12-20 12:00:00 UTC\nпо 2027-12-20 12:00:00 UTC");
    EXPECT_EQ(untrusted.fingerprint.substr(0, 6), L"FF:FF:");
    EXPECT_EQ(untrusted.oldCaption, L"");
    EXPECT_EQ(untrusted.oldFingerprint, L"");

    // Only the kind and the remembered pin change, so whatever differs in the texts comes from
    // these two. The certificate's own pin stays the new key.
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
    // The lookup ignores letter case but not the port, and a line whose second word is no pin
    // counts as no entry, so "other:8443" gives an empty pin.
    EXPECT_EQ(net::knownPin(known, "Cam.Local:443"), kPinA);
    EXPECT_EQ(net::knownPin(known, "other:8443"), "");
    EXPECT_EQ(net::knownPin(known, "cam.local:8443"), "");

    // The first matching line is rewritten where it stands and the later duplicate goes, or the
    // old pin would live on beside the new one. A server not yet listed is appended at the end.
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

}  // namespace
