// The server's certificate over CryptoAPI and BCrypt (net/http_tls_windows.h).
#include "net/http_tls_windows.h"

// Before windows.h (through the header above, which WIN32_LEAN_AND_MEAN keeps clear of the old
// winsock.h): the address conversions.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "net/ascii_text.h"
#include "settings/text_codec.h"

namespace net {

namespace {

// Turns a CryptoAPI certificate context into text to show, a key pin to compare, and the reasons
// the certificate does not pass for a host. Names and extensions are decoded on demand into memory
// that frees itself, and small helpers turn their fields into UTF-8. Matching works on the decoded
// names as they are, while control characters are replaced or escaped only in text meant for
// display. No call keeps state for the next one, and the certificate context stays the caller's to
// free.
struct LocalFreer {
    void operator()(void* data) const { LocalFree(data); }
};
template <typename T>
using LocalPtr = std::unique_ptr<T, LocalFreer>;

// With CRYPT_DECODE_ALLOC_FLAG and no decode parameters, CryptoAPI allocates the result with
// LocalAlloc, structure and everything it points to in one block. One LocalFree therefore releases
// it all, and pointers taken from the result are good only while the returned owner lives.
template <typename T>
LocalPtr<T> decode(LPCSTR type, const BYTE* data, DWORD length) {
    void* out = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, type, data, length,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &out, &size)) {
        return nullptr;
    }
    return LocalPtr<T>(static_cast<T*>(out));
}

// BCrypt reports an NTSTATUS, where a negative value is a failure; hence the tests against 0.
// `digest` holds the hash only when this returns true.
bool sha256(const BYTE* data, DWORD length, unsigned char (&digest)[32]) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
        return false;
    }
    BCRYPT_HASH_HANDLE hash = nullptr;
    const bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0 &&
                    BCryptHashData(hash, const_cast<PUCHAR>(data), length, 0) >= 0 &&
                    BCryptFinishHash(hash, digest, sizeof digest, 0) >= 0;
    // The handle is still null when creating the hash failed. The hash has to go before the
    // algorithm provider it was made from.
    if (hash != nullptr) {
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return ok;
}

std::string base64(const unsigned char* data, std::size_t length) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes become four characters, and missing bytes count as 0 and show as '='. The single
    // byte 0x4D gives bits 0x4D0000, so indexes 19 and 16, and the result "TQ==".
    for (std::size_t i = 0; i < length; i += 3) {
        const unsigned b0 = data[i];
        const unsigned b1 = i + 1 < length ? data[i + 1] : 0;
        const unsigned b2 = i + 2 < length ? data[i + 2] : 0;
        const unsigned bits = (b0 << 16) | (b1 << 8) | b2;
        out += kAlphabet[(bits >> 18) & 63];
        out += kAlphabet[(bits >> 12) & 63];
        out += i + 1 < length ? kAlphabet[(bits >> 6) & 63] : '=';
        out += i + 2 < length ? kAlphabet[bits & 63] : '=';
    }
    return out;
}

// A name's attribute as OpenSSL's one-line form names it.
std::string attributeName(const char* oid) {
    static const std::pair<std::string_view, const char*> kNames[] = {
        {"2.5.4.3", "CN"},
        {"2.5.4.6", "C"},
        {"2.5.4.7", "L"},
        {"2.5.4.8", "ST"},
        {"2.5.4.9", "street"},
        {"2.5.4.10", "O"},
        {"2.5.4.11", "OU"},
        {"2.5.4.4", "SN"},
        {"2.5.4.5", "serialNumber"},
        {"2.5.4.12", "title"},
        {"2.5.4.17", "postalCode"},
        {"2.5.4.42", "GN"},
        {"1.2.840.113549.1.9.1", "emailAddress"},
        {"0.9.2342.19200300.100.1.25", "DC"},
        {"0.9.2342.19200300.100.1.1", "UID"},
    };
    // The string_view makes this a comparison of characters, not of pointers. An identifier
    // outside the table is returned in its dotted form, so no attribute drops out of the line.
    for (const auto& [id, name] : kNames) {
        if (id == oid) {
            return name;
        }
    }
    return oid;
}

std::string valueText(const CERT_RDN_ATTR& attribute) {
    // The first call, without a buffer, only asks for the size, which counts the terminating null:
    // an empty value gives 1, hence the test below.
    const DWORD length = CertRDNValueToStrW(
        attribute.dwValueType, const_cast<PCERT_RDN_VALUE_BLOB>(&attribute.Value), nullptr, 0);
    if (length <= 1) {
        return {};
    }
    std::wstring wide(length, L'\0');
    CertRDNValueToStrW(attribute.dwValueType, const_cast<PCERT_RDN_VALUE_BLOB>(&attribute.Value),
                       wide.data(), length);
    // Drops the terminating null the second call wrote, which would otherwise become part of the
    // text.
    wide.resize(length - 1);
    return toUtf8(wide);
}

// As OpenSSL's one-line form escapes a value: the characters RFC 2253 reserves, and control
// characters (a hostile certificate may carry line ends) as \XX.
std::string escapedValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        // Has to come before the strchr below: strchr also finds the terminating null of its list,
        // so a zero byte would pass there as a reserved character. Bytes from 0x80 up reach the
        // last branch unchanged, which keeps UTF-8 sequences whole.
        if (c < 0x20 || c == 0x7F) {
            // Exactly a backslash, two hex digits and the terminating null.
            char hex[4];
            std::snprintf(hex, sizeof hex, "\\%02X", c);
            out += hex;
        } else if (std::strchr(",+\"\\<>;", c) != nullptr || ((c == '#' || c == ' ') && i == 0) ||
                   (c == ' ' && i + 1 == value.size())) {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Attributes of one RDN are joined with " + " and the RDNs with ", ": an RDN with O=a, then one
// with CN=b and UID=c, gives "O = a, CN = b + UID = c". Escaping the values keeps a comma inside
// one from looking like a separator. A name that does not decode gives an empty line.
std::string nameLine(const CERT_NAME_BLOB& blob) {
    const auto name = decode<CERT_NAME_INFO>(X509_NAME, blob.pbData, blob.cbData);
    if (!name) {
        return {};
    }
    std::string line;
    for (DWORD r = 0; r < name->cRDN; ++r) {
        const CERT_RDN& rdn = name->rgRDN[r];
        for (DWORD a = 0; a < rdn.cRDNAttr; ++a) {
            line += a == 0 ? (r == 0 ? "" : ", ") : " + ";
            line += attributeName(rdn.rgRDNAttr[a].pszObjId) + " = " +
                    escapedValue(valueText(rdn.rgRDNAttr[a]));
        }
    }
    return line;
}

// Every common name, in the certificate's order and without escaping, since the matching needs the
// text itself; a caller that displays them passes them through shown(). A name that does not
// decode yields an empty list, through the `name &&` in the loop condition.
std::vector<std::string> commonNames(const CERT_NAME_BLOB& blob) {
    std::vector<std::string> names;
    const auto name = decode<CERT_NAME_INFO>(X509_NAME, blob.pbData, blob.cbData);
    for (DWORD r = 0; name && r < name->cRDN; ++r) {
        for (DWORD a = 0; a < name->rgRDN[r].cRDNAttr; ++a) {
            const CERT_RDN_ATTR& attribute = name->rgRDN[r].rgRDNAttr[a];
            if (std::strcmp(attribute.pszObjId, szOID_COMMON_NAME) == 0) {
                names.push_back(valueText(attribute));
            }
        }
    }
    return names;
}

// The certificate's times are in UTC and FileTimeToSystemTime applies no time zone, so the suffix
// holds. Empty when the time cannot be converted.
std::string timeText(const FILETIME& time) {
    SYSTEMTIME parts{};
    if (!FileTimeToSystemTime(&time, &parts)) {
        return {};
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC", parts.wYear, parts.wMonth,
                  parts.wDay, parts.wHour, parts.wMinute, parts.wSecond);
    return text;
}

// Four bytes are an IPv4 address and sixteen an IPv6 one, in network order as InetNtopA expects; a
// blob of another length gives an empty text, which the caller leaves out.
std::string addressText(const CRYPT_DATA_BLOB& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if ((address.cbData == 4 || address.cbData == 16) &&
        InetNtopA(address.cbData == 4 ? AF_INET : AF_INET6, address.pbData, text, sizeof text) !=
            nullptr) {
        return text;
    }
    return {};
}

// Works byte by byte on UTF-8: the bytes of a multi-byte character are all 0x80 or above, so none
// is replaced and no sequence is broken.
std::string shown(std::string text) {
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = '?';
        }
    }
    return text;
}

// Null both when the certificate has no such extension and when it does not decode; callers treat
// the two alike, as no alternative names.
LocalPtr<CERT_ALT_NAME_INFO> altNames(PCCERT_CONTEXT certificate) {
    const PCERT_EXTENSION extension =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                          certificate->pCertInfo->rgExtension);
    if (extension == nullptr) {
        return nullptr;
    }
    return decode<CERT_ALT_NAME_INFO>(X509_ALTERNATE_NAME, extension->Value.pbData,
                                      extension->Value.cbData);
}

// `pattern` (a certificate's DNS name) for `host`, both compared without regard to case: equal,
// or "*." in front standing for exactly one label that is not the last one.
bool dnsNameMatches(std::string pattern, std::string host) {
    pattern = lowerAscii(pattern);
    host = lowerAscii(host);
    // A fully qualified host may end in a dot, which certificates leave out: "example.com." is
    // compared as "example.com".
    if (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    // A '*' anywhere but in a leading "*." is an ordinary character here. An empty pattern matches
    // nothing, not even an empty host.
    if (pattern.rfind("*.", 0) != 0) {
        return !pattern.empty() && pattern == host;
    }
    const std::string rest = pattern.substr(1);  // ".example.com"
    if (rest.find('.', 1) == std::string::npos) {
        return false;  // "*.com" is for no host
    }
    // Everything from the host's first dot must equal the rest of the pattern. For
    // "*.example.com", "a.example.com" leaves ".example.com" and matches; "a.b.example.com" leaves
    // ".b.example.com" and "example.com" leaves ".com", so neither does.
    const std::size_t dot = host.find('.');
    return dot != std::string::npos && dot > 0 && host.substr(dot) == rest;
}

}  // namespace

// The whole SubjectPublicKeyInfo is encoded again and hashed, algorithm identifier included, so a
// renewed certificate with the same key keeps its pin. The 32 bytes of the digest make 44 base64
// characters, the last of them '='.
std::string keyPin(PCCERT_CONTEXT certificate) {
    if (certificate == nullptr || certificate->pCertInfo == nullptr) {
        return {};
    }
    BYTE* der = nullptr;
    DWORD length = 0;
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO,
                             &certificate->pCertInfo->SubjectPublicKeyInfo, CRYPT_ENCODE_ALLOC_FLAG,
                             nullptr, &der, &length)) {
        return {};
    }
    // Takes over the encoder's LocalAlloc block, so that the return on a failed hash frees it too.
    const LocalPtr<BYTE> owned(der);
    unsigned char digest[32];
    if (!sha256(der, length, digest)) {
        return {};
    }
    return std::string(kPinPrefix) + base64(digest, sizeof digest);
}

// Reads pCertInfo without a check, so the certificate must not be null; certificateInfo makes sure
// of that before it calls.
std::vector<std::string> certificateNames(PCCERT_CONTEXT certificate) {
    std::vector<std::string> names;
    if (const auto alt = altNames(certificate)) {
        for (DWORD i = 0; i < alt->cAltEntry; ++i) {
            const CERT_ALT_NAME_ENTRY& entry = alt->rgAltEntry[i];
            if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && entry.pwszDNSName != nullptr) {
                names.push_back(shown(toUtf8(entry.pwszDNSName)));
            } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
                if (std::string text = addressText(entry.IPAddress); !text.empty()) {
                    names.push_back(std::move(text));
                }
            }
        }
    }
    // Decided by what was collected, not by whether the extension exists: one that holds only mail
    // addresses still leads to the common names.
    if (!names.empty()) {
        return names;
    }
    for (const std::string& name : commonNames(certificate->pCertInfo->Subject)) {
        names.push_back(shown(name));
    }
    return names;
}

// Sorts the host into IPv4, IPv6 or name first, since that decides which entries may match.
// Addresses are compared as bytes, so different spellings of one IPv6 address, such as "::1" and
// "0:0:0:0:0:0:0:1", are equal.
bool certificateNameMatches(PCCERT_CONTEXT certificate, const std::string& host) {
    if (host.empty()) {
        return true;
    }
    unsigned char address[16];
    int family = AF_UNSPEC;
    if (InetPtonA(AF_INET, host.c_str(), address) == 1) {
        family = AF_INET;
    } else if (InetPtonA(AF_INET6, host.c_str(), address) == 1) {
        family = AF_INET6;
    }
    const auto alt = altNames(certificate);
    bool dnsNames = false;
    for (DWORD i = 0; alt && i < alt->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = alt->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && family != AF_UNSPEC) {
            const DWORD size = family == AF_INET ? 4 : 16;
            if (entry.IPAddress.cbData == size &&
                std::memcmp(entry.IPAddress.pbData, address, size) == 0) {
                return true;
            }
        } else if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME &&
                   entry.pwszDNSName != nullptr) {
            // Set even when the name does not match: one DNS name in the certificate is enough to
            // rule out the common name below.
            dnsNames = true;
            if (family == AF_UNSPEC && dnsNameMatches(toUtf8(entry.pwszDNSName), host)) {
                return true;
            }
        }
    }
    // An address is only ever an address of the certificate's; a name falls back on the common
    // name where no DNS name is given.
    if (family != AF_UNSPEC || dnsNames) {
        return false;
    }
    for (const std::string& name : commonNames(certificate->pCertInfo->Subject)) {
        if (dnsNameMatches(name, host)) {
            return true;
        }
    }
    return false;
}

// The check for null covers the helpers below, which read pCertInfo directly. A part that cannot
// be read is left empty and the others are still filled in.
CertificateInfo certificateInfo(PCCERT_CONTEXT certificate) {
    CertificateInfo info;
    if (certificate == nullptr || certificate->pCertInfo == nullptr) {
        return info;
    }
    const CERT_INFO& c = *certificate->pCertInfo;
    info.subject = nameLine(c.Subject);
    info.issuer = nameLine(c.Issuer);
    info.notBefore = timeText(c.NotBefore);
    info.notAfter = timeText(c.NotAfter);
    info.pin = keyPin(certificate);
    info.names = certificateNames(certificate);
    return info;
}

// Gathers reasons instead of stopping at the first: an expired self-signed certificate for another
// host can yield three. The chain gives at most one reason and the validity at most one, so none
// appears twice.
std::vector<CertificateProblem> certificateProblems(PCCERT_CONTEXT certificate,
                                                    const std::string& host) {
    std::vector<CertificateProblem> problems;
    if (certificate == nullptr || certificate->pCertInfo == nullptr) {
        return problems;
    }
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The null engine and null time stand for the default engine and the present moment. The chain
    // is allocated by the call and freed below once its status is read.
    if (CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &parameters,
                                0, nullptr, &chain) &&
        chain != nullptr) {
        const DWORD status = chain->TrustStatus.dwErrorStatus;
        if ((status & CERT_TRUST_IS_PARTIAL_CHAIN) != 0) {
            problems.push_back(CertificateProblem::UnknownIssuer);
        } else if ((status & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0) {
            // The chain ends in a self-signed certificate no store trusts: the server's own, or
            // a CA it sent along.
            problems.push_back(CertificateProblem::SelfSigned);
        }
        CertFreeCertificateChain(chain);
    }
    // Compares the present time with this certificate's own dates: 1 is past the end, -1 before
    // the start, 0 within.
    const LONG validity = CertVerifyTimeValidity(nullptr, certificate->pCertInfo);
    if (validity > 0) {
        problems.push_back(CertificateProblem::Expired);
    } else if (validity < 0) {
        problems.push_back(CertificateProblem::NotYetValid);
    }
    if (!certificateNameMatches(certificate, host)) {
        problems.push_back(CertificateProblem::OtherName);
    }
    std::sort(problems.begin(), problems.end());
    return problems;
}

}  // namespace net
