// The question whether to trust a server whose certificate was refused (dialog 110), and the
// note that trust given could not be stored (dialog 111).
#pragma once

#include <string>

#include "net/tls_trust.h"
#include "platform/types.h"

// Runs the question modally to the main window (UI thread); true when the user trusts. A key
// trusted is remembered at once; when the file does not take it, the note says that it holds
// for this run only.
bool askTrustQuestion(const net::TlsRefusal& refusal);
platform::LResult trustQuestionProc(platform::Dialog* dialog, unsigned message,
                                    platform::WParam wParam, platform::LParam lParam);
platform::LResult trustNotStoredProc(platform::Dialog* dialog, unsigned message,
                                     platform::WParam wParam, platform::LParam lParam);

// The texts the question shows for a refusal, in the order of the dialog's fields.
struct TrustQuestionTexts {
    std::wstring message;
    std::wstring server;
    std::wstring reasonsCaption;  // empty when the key changed or no reason is known
    std::wstring reasons;         // one a line
    std::wstring subject;
    std::wstring names;  // the first five, then "и ещё N"
    std::wstring issuer;
    std::wstring validity;
    std::wstring fingerprint;
    std::wstring oldCaption;  // empty unless the key changed
    std::wstring oldFingerprint;
};
TrustQuestionTexts trustQuestionTexts(const net::TlsRefusal& refusal);
// What the note says when trust for `server` could not be stored in the file at `path`.
std::wstring trustNotStoredText(const std::string& server, const std::string& path);
