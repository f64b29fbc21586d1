// The question whether to trust a server whose certificate was refused (dialog 110).
#pragma once

#include <string>

#include "net/tls_trust.h"
#include "platform/types.h"

// Runs the question modally to the main window (UI thread); true when the user trusts.
bool askTrustQuestion(const net::TlsRefusal& refusal);
platform::LResult trustQuestionProc(platform::Dialog* dialog, unsigned message,
                                    platform::WParam wParam, platform::LParam lParam);

// The texts the question shows for a refusal, in the order of the dialog's fields.
struct TrustQuestionTexts {
    std::wstring message;
    std::wstring server;
    std::wstring subject;
    std::wstring issuer;
    std::wstring validity;
    std::wstring fingerprint;
    std::wstring oldCaption;  // empty unless the key changed
    std::wstring oldFingerprint;
};
TrustQuestionTexts trustQuestionTexts(const net::TlsRefusal& refusal);
