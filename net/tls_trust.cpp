/*
 * Decodes key pins and words what is shown or logged about a certificate. Both isKeyPin and
 * fingerprintText rest on pinDigest, so a text accepted as a pin is exactly one that has a
 * fingerprint. The log line joins the refusal's problems and the certificate's fields as they
 * stand, without decoding the pin.
 */
#include "net/tls_trust.h"

#include <array>
#include <optional>
#include <string_view>

namespace net {

namespace {

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 32 digest bytes of a sha256// pin (44 base64 characters, one '=' of padding).
std::optional<std::array<unsigned char, 32>> pinDigest(const std::string& pin) {
    const std::string_view prefix(kPinPrefix);
    if (pin.size() != prefix.size() + 44 || pin.compare(0, prefix.size(), prefix) != 0 ||
        pin.back() != '=') {
        return std::nullopt;
    }
    // The padding character was checked above and is left out, which leaves 43 characters to
    // decode.
    const std::string_view text = std::string_view(pin).substr(prefix.size(), 43);
    std::array<unsigned char, 32> digest{};
    std::size_t out = 0;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const std::size_t value = kBase64.find(c);
        if (value == std::string_view::npos) {
            return std::nullopt;
        }
        // Each character adds six bits at the low end. Older bits may be shifted out at the top,
        // since only the lowest count bits are still waiting to be written.
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            if (out == digest.size()) {
                return std::nullopt;
            }
            // Two characters bring 12 bits: the upper eight become a byte and four wait for the
            // next character.
            digest[out++] = static_cast<unsigned char>((bits >> count) & 0xFF);
        }
    }
    // 43 characters carry 258 bits: the last two must be zero for a canonical encoding.
    if (out != digest.size() || (bits & ((1u << count) - 1)) != 0) {
        return std::nullopt;
    }
    return digest;
}

const char* problemWords(CertificateProblem problem) {
    switch (problem) {
        case CertificateProblem::UnknownIssuer:
            return "unknown issuer";
        case CertificateProblem::Expired:
            return "expired";
        case CertificateProblem::NotYetValid:
            return "not yet valid";
        case CertificateProblem::OtherName:
            return "issued for another name";
        case CertificateProblem::SelfSigned:
            return "self-signed";
    }
    // Reached only by a value outside the enum.
    return "";
}

}  // namespace

std::string caRequiredLogLine(const TlsRefusal& refusal) {
    const CertificateInfo& c = refusal.certificate;
    std::string reasons;
    for (const CertificateProblem problem : refusal.problems) {
        reasons += (reasons.empty() ? "" : ", ") + std::string(problemWords(problem));
    }
    std::string names;
    for (const std::string& name : c.names) {
        names += (names.empty() ? "" : ", ") + name;
    }
    return "HTTPS server " + refusal.server +
           " refused: no certificate authority of the system vouches for its certificate" +
           (reasons.empty() ? std::string() : " (" + reasons + ")") +
           ", and only such servers are taken. Subject: " + c.subject + "; issuer: " + c.issuer +
           "; for: " + names + "; valid from " + c.notBefore + " to " + c.notAfter + "; key " +
           c.pin;
}

bool isKeyPin(const std::string& text) {
    return pinDigest(text).has_value();
}

std::string fingerprintText(const std::string& pin) {
    const auto digest = pinDigest(pin);
    // The empty text is the caller's sign that the pin could not be decoded.
    if (!digest) {
        return {};
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < digest->size(); ++i) {
        // The line break takes the place of the colon between bytes 15 and 16, counted from 0, so
        // both lines have 47 characters: 32 hex digits and 15 colons.
        if (i == 16) {
            text += '\n';
        } else if (i != 0) {
            text += ':';
        }
        text += kHex[(*digest)[i] >> 4];
        text += kHex[(*digest)[i] & 0x0F];
    }
    return text;
}

}  // namespace net
