// Dialog resources 110 and 111: whether to trust a server's certificate, and the note that
// the trust could not be stored; Russian texts, positions in dialog units. The values are
// filled in when they open.
#include "res/dialog_110.h"

namespace {

using platform::ControlKind;
using platform::DialogItemTemplate;
using platform::kNoControlId;

constexpr unsigned kTab = platform::kStyleTabStop;

// In tab order: "Отмена" first, so it has the focus; Tab goes on to "Доверять". The reasons
// have room for four lines, the names for three.
const DialogItemTemplate kItems[] = {
    {kIdTrustMessage, ControlKind::kLabel, L"", 8, 6, 296, 24, 0},
    {kNoControlId, ControlKind::kLabel, L"Сервер", 8, 34, 62, 8, 0},
    {kIdTrustServer, ControlKind::kLabel, L"", 74, 34, 230, 8, 0},
    {kIdTrustReasonsCaption, ControlKind::kLabel, L"", 8, 46, 62, 8, 0},
    {kIdTrustReasons, ControlKind::kLabel, L"", 74, 46, 230, 32, 0},
    {kNoControlId, ControlKind::kLabel, L"Владелец", 8, 82, 62, 8, 0},
    {kIdTrustSubject, ControlKind::kLabel, L"", 74, 82, 230, 16, 0},
    {kNoControlId, ControlKind::kLabel, L"Имена", 8, 100, 62, 8, 0},
    {kIdTrustNames, ControlKind::kLabel, L"", 74, 100, 230, 24, 0},
    {kNoControlId, ControlKind::kLabel, L"Выдан", 8, 128, 62, 8, 0},
    {kIdTrustIssuer, ControlKind::kLabel, L"", 74, 128, 230, 16, 0},
    {kNoControlId, ControlKind::kLabel, L"Действует", 8, 146, 62, 8, 0},
    {kIdTrustValidity, ControlKind::kLabel, L"", 74, 146, 230, 16, 0},
    {kNoControlId, ControlKind::kLabel, L"Отпечаток ключа (SHA-256)", 8, 164, 62, 16, 0},
    {kIdTrustFingerprint, ControlKind::kLabel, L"", 74, 164, 230, 16, 0},
    {kIdTrustOldCaption, ControlKind::kLabel, L"", 8, 184, 62, 16, 0},
    {kIdTrustOldFingerprint, ControlKind::kLabel, L"", 74, 184, 230, 16, 0},
    {kIdDoNotTrust, ControlKind::kPushButton, L"Отмена", 252, 208, 52, 14,
     kTab | platform::kStyleDefault},
    {kIdTrust, ControlKind::kPushButton, L"Доверять", 194, 208, 52, 14, kTab},
};

const DialogItemTemplate kNoteItems[] = {
    {kIdNoteMessage, ControlKind::kLabel, L"", 8, 6, 244, 40, 0},
    {kIdNoteClose, ControlKind::kPushButton, L"Закрыть", 200, 50, 52, 14,
     kTab | platform::kStyleDefault},
};

}  // namespace

const platform::DialogTemplate trustDialogTemplate{
    kTrustDialogId,
    L"Сертификат сервера",
    312,
    228,
    8,
    true,
    kItems,
    sizeof(kItems) / sizeof(kItems[0]),
};

const platform::DialogTemplate trustNotStoredDialogTemplate{
    kTrustNotStoredDialogId,
    L"Доверие не сохранено",
    260,
    70,
    8,
    true,
    kNoteItems,
    sizeof(kNoteItems) / sizeof(kNoteItems[0]),
};
