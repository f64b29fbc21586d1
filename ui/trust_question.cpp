// The trust question: filled from the refusal when it opens; "Отмена" (the default button,
// with the focus), Esc and the close box all answer no.
#include "ui/trust_question.h"

#include "app/ovisto_app.h"
#include "platform/dialog.h"
#include "res/dialog_110.h"
#include "settings/text_codec.h"

namespace {

// The refusal the open question shows; set on the UI thread while it runs.
const net::TlsRefusal* shownRefusal = nullptr;

}  // namespace

TrustQuestionTexts trustQuestionTexts(const net::TlsRefusal& refusal) {
    const net::CertificateInfo& c = refusal.certificate;
    TrustQuestionTexts texts;
    if (refusal.kind == net::TlsRefusalKind::KeyChanged) {
        texts.message =
            L"Ключ сервера изменился с тех пор, как вы ему доверились. Возможно, это чужой "
            L"сервер. Соединение прервано, ничего не отправлено. Доверять новому ключу?";
        texts.oldCaption = L"Прежний ключ";
        texts.oldFingerprint = fromUtf8(net::fingerprintText(refusal.knownPin));
    } else {
        texts.message =
            L"Сертификат сервера не заверен известным центром сертификации или выдан на "
            L"другое имя. Соединение прервано, ничего не отправлено. Доверять этому серверу?";
    }
    texts.server = fromUtf8(refusal.server);
    texts.subject = fromUtf8(c.subject);
    texts.issuer = fromUtf8(c.issuer);
    texts.validity = L"с " + fromUtf8(c.notBefore) + L"\nпо " + fromUtf8(c.notAfter);
    texts.fingerprint = fromUtf8(net::fingerprintText(c.pin));
    return texts;
}

bool askTrustQuestion(const net::TlsRefusal& refusal) {
    const net::TlsRefusal* outer = shownRefusal;
    shownRefusal = &refusal;
    const std::intptr_t answer = platform::dialogBox(theApp->instance, kTrustDialogId,
                                                     theApp->mainWindow, trustQuestionProc);
    shownRefusal = outer;
    return answer == kIdTrust;
}

platform::LResult trustQuestionProc(platform::Dialog* dialog, unsigned message,
                                    platform::WParam wParam, platform::LParam) {
    switch (message) {
        case platform::kInitDialog: {
            if (shownRefusal != nullptr) {
                const TrustQuestionTexts texts = trustQuestionTexts(*shownRefusal);
                const std::pair<int, const std::wstring*> fields[] = {
                    {kIdTrustMessage, &texts.message},
                    {kIdTrustServer, &texts.server},
                    {kIdTrustSubject, &texts.subject},
                    {kIdTrustIssuer, &texts.issuer},
                    {kIdTrustValidity, &texts.validity},
                    {kIdTrustFingerprint, &texts.fingerprint},
                    {kIdTrustOldCaption, &texts.oldCaption},
                    {kIdTrustOldFingerprint, &texts.oldFingerprint},
                };
                for (const auto& [id, text] : fields) {
                    platform::setWindowText(platform::getDlgItem(dialog, id), *text);
                }
            }
            platform::setDialogIcon(dialog, 102);  // the program's icon
            return 1;  // the focus goes to the first tab stop, "Отмена"
        }
        case platform::kClose:
            platform::endDialog(dialog, kIdDoNotTrust);
            return 1;
        case platform::kCommand:
            if (wParam == kIdTrust || wParam == kIdDoNotTrust) {
                platform::endDialog(dialog, static_cast<std::intptr_t>(wParam));
            }
            return 1;
        default:
            return 0;
    }
}
