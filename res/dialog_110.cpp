// Dialog resource 110: whether to trust a server's certificate; Russian texts, positions in
// dialog units. The values are filled in when it opens.
#include "res/dialog_110.h"

namespace {

using platform::ControlKind;
using platform::DialogItemTemplate;
using platform::kNoControlId;

constexpr unsigned kTab = platform::kStyleTabStop;

// In tab order: "Отмена" first, so it has the focus; Tab goes on to "Доверять".
const DialogItemTemplate kItems[] = {
    {kIdTrustMessage, ControlKind::kLabel, L"", 8, 6, 296, 24, 0},
    {kNoControlId, ControlKind::kLabel, L"Сервер", 8, 34, 62, 8, 0},
    {kIdTrustServer, ControlKind::kLabel, L"", 74, 34, 230, 8, 0},
    {kNoControlId, ControlKind::kLabel, L"Владелец", 8, 46, 62, 8, 0},
    {kIdTrustSubject, ControlKind::kLabel, L"", 74, 46, 230, 16, 0},
    {kNoControlId, ControlKind::kLabel, L"Выдан", 8, 64, 62, 8, 0},
    {kIdTrustIssuer, ControlKind::kLabel, L"", 74, 64, 230, 16, 0},
    {kNoControlId, ControlKind::kLabel, L"Действует", 8, 82, 62, 8, 0},
    {kIdTrustValidity, ControlKind::kLabel, L"", 74, 82, 230, 16, 0},
    {kNoControlId, ControlKind::kLabel, L"Отпечаток ключа (SHA-256)", 8, 100, 62, 16, 0},
    {kIdTrustFingerprint, ControlKind::kLabel, L"", 74, 100, 230, 16, 0},
    {kIdTrustOldCaption, ControlKind::kLabel, L"", 8, 120, 62, 16, 0},
    {kIdTrustOldFingerprint, ControlKind::kLabel, L"", 74, 120, 230, 16, 0},
    {kIdDoNotTrust, ControlKind::kPushButton, L"Отмена", 252, 144, 52, 14,
     kTab | platform::kStyleDefault},
    {kIdTrust, ControlKind::kPushButton, L"Доверять", 194, 144, 52, 14, kTab},
};

}  // namespace

const platform::DialogTemplate trustDialogTemplate{
    kTrustDialogId,
    L"Сертификат сервера",
    312,
    164,
    8,
    true,
    kItems,
    sizeof(kItems) / sizeof(kItems[0]),
};
