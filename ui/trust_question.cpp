// The trust question: filled from the refusal when it opens; "Отмена" (the default button,
// with the focus), Esc and the close box all answer no.
#include "ui/trust_question.h"

#include <cstddef>
#include <utility>

#include "app/ovisto_app.h"
#include "net/known_servers.h"
#include "platform/dialog.h"
#include "res/dialog_110.h"
#include "settings/text_codec.h"

namespace {

// The refusal the open question shows, and the note's text; set on the UI thread while they
// run.
const net::TlsRefusal* shownRefusal = nullptr;
// Both pointers only borrow: this one points at a string local to askTrustQuestion, shownRefusal
// at its argument. Each is put back to its previous value as soon as the modal call returns, so
// neither outlives what it points at.
const std::wstring* shownNote = nullptr;

// A certificate with exactly five names lists them all with no "и ещё" part.
constexpr std::size_t kNamesShown = 5;

const wchar_t* problemText(net::CertificateProblem problem) {
    switch (problem) {
        case net::CertificateProblem::UnknownIssuer:
            return L"Издатель неизвестен";
        case net::CertificateProblem::Expired:
            return L"Срок действия истёк";
        case net::CertificateProblem::NotYetValid:
            return L"Срок действия ещё не начался";
        case net::CertificateProblem::OtherName:
            return L"Выдан для другого имени";
        case net::CertificateProblem::SelfSigned:
            return L"Сертификат самоподписанный";
    }
    // Reached only by a value without a case above. If that is the only reason, the list stays
    // empty and so does its caption.
    return L"";
}

}  // namespace

// The kind of refusal picks the message and which optional fields are filled; those left alone
// stay empty strings. The server and certificate fields after the branches are filled for every
// kind. Nothing here touches the dialog, so the texts can be built without one.
TrustQuestionTexts trustQuestionTexts(const net::TlsRefusal& refusal) {
    const net::CertificateInfo& c = refusal.certificate;
    TrustQuestionTexts texts;
    if (refusal.kind == net::TlsRefusalKind::KeyChanged) {
        texts.message =
            L"Ключ сервера изменился с тех пор, как вы ему доверились. Возможно, это чужой "
            L"сервер. Соединение прервано, ничего не отправлено. Доверять новому ключу?";
        texts.oldCaption = L"Прежний ключ";
        // This is the pin remembered earlier; the one the server presented now goes into
        // texts.fingerprint below, so the user can compare the two.
        texts.oldFingerprint = fromUtf8(net::fingerprintText(refusal.knownPin));
    } else if (refusal.kind == net::TlsRefusalKind::NewKey) {
        texts.message =
            L"Ключ этого сервера программе ещё не известен. Его сертификат подтверждён центром "
            L"сертификации системы. Соединение прервано, ничего не отправлено. Доверять этому "
            L"серверу?";
    } else {
        texts.message =
            L"Сертификат сервера не прошёл проверку. Соединение прервано, ничего не "
            L"отправлено. Доверять этому серверу?";
        // The wrapped std::wstring is needed because two plain wide literals cannot be joined with
        // +. No line break is added while the list is empty, so Expired followed by OtherName
        // gives two lines with no blank one before them.
        for (const net::CertificateProblem problem : refusal.problems) {
            texts.reasons +=
                (texts.reasons.empty() ? L"" : L"\n") + std::wstring(problemText(problem));
        }
        if (!texts.reasons.empty()) {
            texts.reasonsCaption = L"Причина";
        }
    }
    texts.server = fromUtf8(refusal.server);
    texts.subject = fromUtf8(c.subject);
    // Both limits are needed: a certificate with fewer than five names ends the loop early, and
    // one with none leaves the field empty.
    for (std::size_t i = 0; i < c.names.size() && i < kNamesShown; ++i) {
        texts.names += (i == 0 ? L"" : L", ") + fromUtf8(c.names[i]);
    }
    // With seven names, five are listed and the text ends in " и ещё 2". The check also keeps the
    // unsigned subtraction from wrapping round.
    if (c.names.size() > kNamesShown) {
        texts.names += L" и ещё " + std::to_wstring(c.names.size() - kNamesShown);
    }
    texts.issuer = fromUtf8(c.issuer);
    texts.validity = L"с " + fromUtf8(c.notBefore) + L"\nпо " + fromUtf8(c.notAfter);
    texts.fingerprint = fromUtf8(net::fingerprintText(c.pin));
    return texts;
}

std::wstring trustNotStoredText(const std::string& server, const std::string& path) {
    return L"Не удалось сохранить доверие к серверу " + fromUtf8(server) + L" в файле " +
           fromUtf8(path) + L". Ключ этого сервера принят до выхода из программы.";
}

// The refusal reaches trustQuestionProc through shownRefusal, since dialogBox is given no
// parameter for it. The answer comes back as the id passed to endDialog. Only a yes goes on to
// net::rememberTrust, and the note opens only when that reports ForTheRun.
bool askTrustQuestion(const net::TlsRefusal& refusal) {
    // The previous pointer is kept rather than assuming null, so that a question opened while
    // another is still running hands the outer one its own refusal back.
    const net::TlsRefusal* outer = shownRefusal;
    shownRefusal = &refusal;
    const std::intptr_t answer = platform::dialogBox(theApp->instance, kTrustDialogId,
                                                     theApp->mainWindow, trustQuestionProc);
    shownRefusal = outer;
    // Any result other than the trust button's id counts as a no, and nothing is remembered.
    if (answer != kIdTrust) {
        return false;
    }
    // Stored here rather than by the worker alone, so that a key the file does not take is
    // said to the user who just trusted it.
    if (net::rememberTrust(refusal.server, refusal.certificate.pin) == net::TrustKept::ForTheRun) {
        // The string has to live until the note's dialogBox returns, because shownNote points
        // straight at it.
        const std::wstring note = trustNotStoredText(refusal.server, net::knownServersPath());
        const std::wstring* outerNote = std::exchange(shownNote, &note);
        platform::dialogBox(theApp->instance, kTrustNotStoredDialogId, theApp->mainWindow,
                            trustNotStoredProc);
        shownNote = outerNote;
    }
    // Also reached when the file did not take the key: the trust then holds for this run, so the
    // answer is still yes.
    return true;
}

// Returns 1 for the messages it handles and 0 for the rest. It keeps no state of its own: the
// texts are built once, on opening, from shownRefusal.
platform::LResult trustQuestionProc(platform::Dialog* dialog, unsigned message,
                                    platform::WParam wParam, platform::LParam) {
    switch (message) {
        case platform::kInitDialog: {
            if (shownRefusal != nullptr) {
                const TrustQuestionTexts texts = trustQuestionTexts(*shownRefusal);
                // Pairs each control id with a pointer into texts, which must therefore outlive
                // the loop below. A new field in TrustQuestionTexts shows up only once it has a
                // row here.
                const std::pair<int, const std::wstring*> fields[] = {
                    {kIdTrustMessage, &texts.message},
                    {kIdTrustServer, &texts.server},
                    {kIdTrustReasonsCaption, &texts.reasonsCaption},
                    {kIdTrustReasons, &texts.reasons},
                    {kIdTrustSubject, &texts.subject},
                    {kIdTrustNames, &texts.names},
                    {kIdTrustIssuer, &texts.issuer},
                    {kIdTrustValidity, &texts.validity},
                    {kIdTrustFingerprint, &texts.fingerprint},
                    {kIdTrustOldCaption, &texts.oldCaption},
                    {kIdTrustOldFingerprint, &texts.oldFingerprint},
                };
                // Empty texts are written too, so a field that does not apply to this refusal,
                // such as the old key's, ends up blank.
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
            // The whole wParam is compared, so a command carrying anything besides one of these
            // two bare ids leaves the question open.
            if (wParam == kIdTrust || wParam == kIdDoNotTrust) {
                // The id itself becomes dialogBox's result, which askTrustQuestion compares with
                // kIdTrust.
                platform::endDialog(dialog, static_cast<std::intptr_t>(wParam));
            }
            return 1;
        default:
            return 0;
    }
}

// Every way of closing ends with the same id, as the note asks nothing and askTrustQuestion
// ignores its result.
platform::LResult trustNotStoredProc(platform::Dialog* dialog, unsigned message,
                                     platform::WParam wParam, platform::LParam) {
    switch (message) {
        case platform::kInitDialog:
            if (shownNote != nullptr) {
                platform::setWindowText(platform::getDlgItem(dialog, kIdNoteMessage), *shownNote);
            }
            platform::setDialogIcon(dialog, 102);
            return 1;
        case platform::kClose:
            platform::endDialog(dialog, kIdNoteClose);
            return 1;
        case platform::kCommand:
            // "Закрыть", Enter, and Esc (command 2).
            if (wParam == kIdNoteClose || wParam == 2) {
                platform::endDialog(dialog, kIdNoteClose);
            }
            return 1;
        default:
            return 0;
    }
}
