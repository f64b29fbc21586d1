// Dialog 110: the question whether to trust a server's certificate, and its controls' ids;
// dialog 111: the note that trust given could not be stored.
#pragma once

#include "platform/dialog.h"

inline constexpr int kTrustDialogId = 110;

inline constexpr int kIdTrust = 1;
inline constexpr int kIdDoNotTrust = 2;  // also the command Esc sends
inline constexpr int kIdTrustMessage = 1101;
inline constexpr int kIdTrustServer = 1102;
inline constexpr int kIdTrustSubject = 1103;
inline constexpr int kIdTrustIssuer = 1104;
inline constexpr int kIdTrustValidity = 1105;
inline constexpr int kIdTrustFingerprint = 1106;
inline constexpr int kIdTrustOldCaption = 1107;
inline constexpr int kIdTrustOldFingerprint = 1108;
inline constexpr int kIdTrustReasonsCaption = 1109;
inline constexpr int kIdTrustReasons = 1110;
inline constexpr int kIdTrustNames = 1111;

extern const platform::DialogTemplate trustDialogTemplate;

inline constexpr int kTrustNotStoredDialogId = 111;

inline constexpr int kIdNoteClose = 1;
inline constexpr int kIdNoteMessage = 1121;

extern const platform::DialogTemplate trustNotStoredDialogTemplate;
