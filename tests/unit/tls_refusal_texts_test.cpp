// What the viewer says of a server it refused over TLS where it does not ask (a certificate no CA
// of the system vouches for, on Windows), and how it asks about a key it does not know yet.
#include <gtest/gtest.h>

#include <string>

#include "net/tls_trust.h"
#include "ui/trust_question.h"

namespace {

// Checks the wording built from one made-up refusal: the log line for a certificate that no
// authority vouches for, and the question asked about a new key. The helper builds a fresh refusal
// on each call, so a test can change its kind or clear its problems without touching the other
// test. The expected texts repeat these values character for character, so a change here must be
// made there too.
net::TlsRefusal selfSignedRefusal() {
    net::TlsRefusal refusal;
    refusal.kind = net::TlsRefusalKind::CaRequired;
    refusal.server = "cam.example:8443";
    refusal.certificate.subject = "O = Maker, CN = cam.example";
    refusal.certificate.issuer = "O = Maker, CN = cam.example";
    refusal.certificate.notBefore = "2026-01-01 00:00:00 UTC";
    refusal.certificate.notAfter = "2027-01-01 00:00:00 UTC";
    refusal.certificate.pin = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    refusal.certificate.names = {"cam.example", "10.0.0.5"};
    // The expected log line has the reasons in this same order, as (expired, self-signed).
    refusal.problems = {net::CertificateProblem::Expired, net::CertificateProblem::SelfSigned};
    return refusal;
}

TEST(CaRequiredLogLine, NamesTheServerEveryReasonAndTheCertificateOnOneLine) {
    EXPECT_EQ(net::caRequiredLogLine(selfSignedRefusal()),
              "HTTPS server cam.example:8443 refused: no certificate authority of the system "
              "vouches for its certificate (expired, self-signed), and only such servers are "
              "taken. Subject: O = Maker, CN = cam.example; issuer: O = Maker, CN = cam.example; "
              "for: cam.example, 10.0.0.5; valid from 2026-01-01 00:00:00 UTC to 2027-01-01 "
              "00:00:00 UTC; key sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    net::TlsRefusal noReason = selfSignedRefusal();
    // With no reasons the brackets must go as well, leaving the comma directly after the word
    // certificate.
    noReason.problems.clear();
    const std::string line = net::caRequiredLogLine(noReason);
    EXPECT_NE(line.find("vouches for its certificate, and only"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(TrustQuestionTexts, AKeyNotKnownYetIsAskedAboutWithoutReasonsOrAnOldKey) {
    net::TlsRefusal refusal = selfSignedRefusal();
    refusal.kind = net::TlsRefusalKind::NewKey;
    refusal.problems.clear();
    const TrustQuestionTexts texts = trustQuestionTexts(refusal);
    // Only phrases are looked for, so the rest of the message may be reworded.
    EXPECT_NE(texts.message.find(L"подтверждён центром сертификации"), std::wstring::npos);
    EXPECT_EQ(texts.message.find(L"не прошёл проверку"), std::wstring::npos);
    EXPECT_TRUE(texts.reasonsCaption.empty());
    EXPECT_TRUE(texts.oldCaption.empty());
    EXPECT_EQ(texts.server, L"cam.example:8443");
    EXPECT_EQ(texts.names, L"cam.example, 10.0.0.5");
}

}  // namespace
