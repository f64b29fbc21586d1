// Dialog 101: the settings dialog's table, and the ids of its controls.
#pragma once

#include "platform/dialog.h"

inline constexpr int kSettingsDialogId = 101;

inline constexpr int kIdHost = 1000;
inline constexpr int kIdHotkey = 1001;
inline constexpr int kIdPort = 1003;
inline constexpr int kIdUsername = 1004;
inline constexpr int kIdPassword = 1005;
inline constexpr int kIdFreq = 1006;
inline constexpr int kIdHotkeySwitching = 1007;
inline constexpr int kIdProxyIE = 1011;
inline constexpr int kIdMaxSize = 1012;
inline constexpr int kIdAutostart = 1013;
inline constexpr int kIdApply = 1014;
inline constexpr int kIdCancel = 1015;
inline constexpr int kIdAlwaysTop = 1016;
inline constexpr int kIdSwitchingTime = 1017;

// The opacity slider is made when the dialog opens, in client pixels.
inline constexpr int kSliderX = 114;
inline constexpr int kSliderY = 154;
inline constexpr int kSliderWidth = 134;
inline constexpr int kSliderHeight = 22;

extern const platform::DialogTemplate settingsDialogTemplate;
