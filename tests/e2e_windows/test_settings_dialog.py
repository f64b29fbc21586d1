"""The settings dialog of ovisto.exe under Wine, opened from the camera menu ("Настройки"):
its controls (ids, kinds, texts, places in dialog units, styles) and the values the settings
file gave them; the focus starting in the server field and going round the tab stops in their
order with Tab; Esc doing nothing; typed values, a ticked autostart box and a moved slider
applied with Enter: the opacity previewed on Wine's X window (_NET_WM_WINDOW_OPACITY) and kept,
and on the screen under a compositing manager the picture as translucent as it says,
the autostart value "Ovisto" written under the user's Run key and taken away again; Cancel
(the dialog opened from the title strip's settings button this time) bringing the opacity back; ovisto.cfg written with CR LF at the exit."""

import os
import shutil
import tempfile

from wine_harness import (RUN_KEY, CheckFailed, Compositor, Nginx, WineSession, XSession, camera_site, check, colour_is, main,
                          parse_config, poll)
import harness

# (id or None for a label, window class, text, x, y, width, height in dialog units), tab order.
CONTROLS = [
    (None, "Static", "Сервер", 8, 10, 27, 8),
    (None, "Static", "Порт", 8, 28, 27, 8),
    (None, "Static", "Логин", 8, 46, 27, 8),
    (None, "Static", "Пароль", 8, 64, 26, 8),
    (None, "Static", "Кадров в секунду", 8, 82, 64, 8),
    (None, "Static", "Прозрачность (%)", 8, 100, 64, 8),
    (1000, "Edit", None, 106, 4, 80, 14),
    (1003, "Edit", None, 106, 22, 80, 14),
    (1004, "Edit", None, 106, 40, 80, 14),
    (1005, "Edit", None, 106, 58, 80, 14),
    (1006, "Edit", None, 106, 76, 80, 14),
    (1011, "Button", "Использовать прокси системы", 9, 180, 150, 8),
    (1012, "Button", "Максимальное качество", 9, 198, 150, 8),
    (1013, "Button", "Автозагрузка", 9, 216, 150, 8),
    (1014, "Button", "Применить", 55, 251, 50, 14),
    (1015, "Button", "Отмена", 112, 251, 50, 14),
    (None, "Static", "Свернуть/показать", 8, 119, 70, 14),
    (1001, "msctls_hotkey32", None, 103, 116, 83, 14),
    (1016, "Button", "Поверх всех окон", 9, 234, 150, 8),
    (None, "Static", "Смена камеры (сек)", 8, 140, 73, 11),
    (1017, "Edit", None, 103, 138, 83, 14),
    (None, "Static", "Остановить смену камер", 8, 159, 94, 14),
    (1007, "msctls_hotkey32", None, 103, 156, 83, 14),
]
TAB_STOPS = [c[0] for c in CONTROLS if c[0] is not None]
ES_PASSWORD, ES_NUMBER, WS_EX_TOPMOST, BS_TYPEMASK, BS_DEFPUSHBUTTON = 0x20, 0x2000, 0x8, 0xF, 0x1
RED = (0xE0, 0, 0)


def opacity_of(alpha):
    """_NET_WM_WINDOW_OPACITY for an alpha in percent: the layered byte ⌊alpha × 2.55⌋ as Wine
    spreads it over 32 bits; None (no property) when opaque."""
    if alpha >= 100:
        return None
    return int(alpha * 2.55) % 256 * 0x01010101


def translucent(v, colour, alpha):
    """Whether the screen (the root window, as the compositor makes it) shows the picture's
    `colour` at `alpha` percent over the desktop's own colour (read beside the window)."""
    main = v.main_window(fresh=False)
    img = v.x.screenshot()
    desktop = img.pixel(2, 2)
    shown = img.pixel(main["client"][0] + main["client"][2] // 2, main["client"][1] + main["client"][3] * 2 // 3)
    a = int(alpha * 2.55) % 256
    want = tuple((c * a + d * (255 - a)) // 255 for c, d in zip(colour, desktop))
    return colour_is(shown, want, tolerance=12)


def by_id(controls):
    return {c["id"]: c for c in controls if c["id"] > 0}


def press(x, *keys):
    x.xdotool("key", "--clearmodifiers", *keys)


def tab_to(v, dialog, target):
    """Tab until the focus is on `target`, each step read back."""
    for _ in range(len(TAB_STOPS) + 1):
        if v.focus(dialog) == target:
            return
        press(v.x, "Tab")
    raise CheckFailed(f"Tab never reached control {target}")


def slider_click(v, dialog, slider, fraction):
    """A left click on the slider's channel at `fraction` of its width (a page towards it)."""
    left, top, right, bottom = slider["rect"]
    v.x.xdotool("mousemove", dialog["client"][0] + left + int((right - left) * fraction),
                dialog["client"][1] + (top + bottom) // 2)
    v.x.xdotool("click", "1")


def slider_of(v, dialog):
    return next(c for c in v.controls(dialog) if c["class"].lower() == "msctls_trackbar32")


def test():
    folder = tempfile.mkdtemp(prefix="ovisto-dialog-")
    try:
        www = camera_site(os.path.join(folder, "www"), [("Красная", "red", "#e00000")])
        with Nginx(os.path.join(folder, "nginx"), www) as nginx, XSession(tray=True) as x, Compositor(x), \
                WineSession(x) as wine:
            config = {"host": "127.0.0.1", "port": nginx.port, "username": "chief", "password": "secret",
                      "freq": 5, "alpha": 50, "maxSize": True, "proxyIE": False, "alwaystop": True,
                      "switching_time": 1500, "x": 60, "y": 60, "width": 330, "height": 250}
            v = wine.viewer(config=config)
            v.window_id()
            check(v.main_window()["exstyle"] & WS_EX_TOPMOST, "the window is not above all others")
            check(v.opacity() == opacity_of(50), f"opacity {v.opacity()} at the start with alpha 50")
            cw, ch = v.client_size()
            # The dialog opens only once connected: the picture says so.
            poll(lambda: colour_is(v.client_pixel(cw // 2, ch * 2 // 3), RED), what="the picture")
            poll(lambda: translucent(v, RED, 50), what="the red picture half translucent over the desktop")

            dialog = v.open_settings(cameras=1)
            check(dialog["title"] == " ", f"dialog caption {dialog['title']!r}")
            check(dialog["exstyle"] & WS_EX_TOPMOST, "the dialog is not above all windows")
            units = wine.probe("dlgunits", "MS Shell Dlg", "8")[0]
            controls = v.controls(dialog)
            got = [c for c in controls if c["class"].lower() != "msctls_trackbar32"]
            check(len(got) == len(CONTROLS), f"{len(got)} controls besides the slider: {got}")
            for c, (cid, cls, text, dx, dy, dw, dh) in zip(got, CONTROLS):
                what = f"control {cid or text!r}"
                check(c["class"].lower() == cls.lower(), f"{what} is a {c['class']}")
                check(cid is None or c["id"] == cid, f"{what} has id {c['id']}")
                check(text is None or c["text"] == text, f"{what} reads {c['text']!r}")
                want = [dx * units["x4"] // 4, dy * units["y8"] // 8, (dx + dw) * units["x4"] // 4,
                        (dy + dh) * units["y8"] // 8]
                check(all(abs(a - b) <= 1 for a, b in zip(c["rect"], want)),
                      f"{what} at {c['rect']}, not {want} ({dx}, {dy}, {dw}, {dh} dialog units)")
                check(c["tabstop"] == (cid is not None), f"{what}: tab stop {c['tabstop']}")
            ids = by_id(controls)
            check(ids[1005]["style"] & ES_PASSWORD, "the password field does not mask")
            check(ids[1006]["style"] & ES_NUMBER and ids[1017]["style"] & ES_NUMBER,
                  "the frame rate and switching fields take more than digits")
            check(ids[1014]["style"] & BS_TYPEMASK == BS_DEFPUSHBUTTON, "Применить is not the default button")
            values = {cid: ids[cid]["text"] for cid in (1000, 1003, 1004, 1005, 1006, 1017)}
            check(values == {1000: "127.0.0.1", 1003: str(nginx.port), 1004: "chief", 1005: "secret", 1006: "5",
                             1017: "1"}, f"field values {values}")
            checks = {cid: ids[cid]["checked"] for cid in (1011, 1012, 1013, 1016)}
            check(checks == {1011: 0, 1012: 1, 1013: 0, 1016: 1}, f"check boxes {checks}")
            check((ids[1001]["hotkey"], ids[1007]["hotkey"]) == (593, 594),
                  f"hotkey fields {ids[1001]['hotkey']}, {ids[1007]['hotkey']}")
            slider = slider_of(v, dialog)
            check(slider["id"] == 0 and not slider["tabstop"], "the slider has an id or is a tab stop")
            check(slider["rect"] == [114, 154, 248, 176], f"the slider at {slider['rect']}")
            check((slider["pos"], slider["min"], slider["max"]) == (50, 0, 100),
                  f"slider {slider['pos']} in {slider['min']}..{slider['max']}")

            # The focus starts in the server field and goes round the tab stops in order.
            check(v.focus(dialog) == 1000, f"the focus starts on {v.focus(dialog)}")
            order = []
            for _ in TAB_STOPS:
                press(x, "Tab")
                order.append(v.focus(dialog))
            check(order == TAB_STOPS[1:] + TAB_STOPS[:1], f"tab order {order}")
            press(x, "Escape")  # nothing: the dialog is still there for everything below

            # The slider previews the opacity.
            slider_click(v, dialog, slider, 0.8)
            moved = poll(lambda: (lambda p: p if p != 50 else None)(slider_of(v, dialog)["pos"]),
                         what="the slider to move")
            poll(lambda: v.opacity() == opacity_of(moved), what=f"the opacity previewed for {moved} %")

            # Typed values and boxes, then Enter.
            press(x, "Tab")
            tab_to(v, dialog, 1006)
            press(x, "7")
            tab_to(v, dialog, 1012)
            press(x, "space")
            tab_to(v, dialog, 1013)
            press(x, "space")
            tab_to(v, dialog, 1001)
            press(x, "q")
            poll(lambda: by_id(v.controls(dialog))[1001]["hotkey"] != 593, what="the hotkey field to take Q")
            hotkey = by_id(v.controls(dialog))[1001]["hotkey"]
            check(hotkey == 0x451, f"Q alone in a hotkey field gives {hotkey:#x}, not Alt+Q (0x451)")
            tab_to(v, dialog, 1016)
            checks = {cid: c["checked"] for cid, c in by_id(v.controls(dialog)).items() if cid in (1012, 1013)}
            check(checks == {1012: 0, 1013: 1}, f"check boxes after Space {checks}")
            press(x, "Return")
            poll(lambda: not v.dialogs(), what="Enter to apply and close the dialog")
            saved = poll(lambda: (lambda c: c if c.get("freq") == "7" else None)(v.config()),
                         what="the applied settings in ovisto.cfg")
            check((saved["maxSize"], saved["alpha"]) == ("off", str(moved)),
                  f"applied maxSize {saved['maxSize']}, alpha {saved['alpha']}")
            run = wine.reg_query(RUN_KEY, "Ovisto")
            check(run == ("REG_SZ", '"C:\\Ovisto\\ovisto.exe"'), f"autostart value {run}")
            check(v.opacity() == opacity_of(moved), f"opacity {v.opacity()} after Apply with {moved} %")
            poll(lambda: translucent(v, RED, moved), what=f"the picture {moved} % opaque on the screen")
            check(v.main_window()["exstyle"] & WS_EX_TOPMOST, "the window left the topmost band")

            # Cancel brings the opacity back; nothing is stored. The dialog this time from the
            # title strip's settings button (left of the hide button at the top right).
            v.pointer_to(cw // 2, 8)
            v.pointer_to(cw - 24, 8)
            x.xdotool("click", "1")
            dialog = poll(lambda: (v.dialogs() or [None])[0], what="the settings button to open the dialog")
            harness.activate(x, dialog["xwindow"], what="the settings dialog to take the keyboard")
            ids = by_id(v.controls(dialog))
            check(ids[1013]["checked"] == 1, "the autostart box does not show the Run value")
            check(ids[1001]["hotkey"] == 0x451 and ids[1006]["text"] == "7", "the dialog lost the applied values")
            before = v.config_bytes()
            slider_click(v, dialog, slider_of(v, dialog), 0.2)
            poll(lambda: slider_of(v, dialog)["pos"] < moved, what="the slider to move back")
            previewed = slider_of(v, dialog)["pos"]
            poll(lambda: v.opacity() == opacity_of(previewed), what=f"the opacity previewed for {previewed} %")
            cancel = ids[1015]
            x.xdotool("mousemove", dialog["client"][0] + (cancel["rect"][0] + cancel["rect"][2]) // 2,
                      dialog["client"][1] + (cancel["rect"][1] + cancel["rect"][3]) // 2)
            x.xdotool("click", "1")
            poll(lambda: not v.dialogs(), what="Отмена to close the dialog")
            poll(lambda: v.opacity() == opacity_of(moved), what="the opacity to come back after Отмена")
            check(v.config_bytes() == before, "Отмена changed ovisto.cfg")

            # Autostart off again.
            dialog = v.open_settings(cameras=1)
            tab_to(v, dialog, 1013)
            press(x, "space")
            press(x, "Return")
            poll(lambda: not v.dialogs(), what="the dialog to close")
            poll(lambda: wine.reg_query(RUN_KEY, "Ovisto") is None, what="the autostart value to go")

            # "Выход", the last item of the camera menu.
            v.choose_from_camera_menu(["Up", "Return"])
            code = v.wait_exit()
            check(code == 0, f"exit code {code} after Выход")
            data = v.config_bytes()
            check(data.endswith(b"\r\n") and b"\n" not in data.replace(b"\r\n", b""),
                  f"ovisto.cfg lines do not all end with CR LF: {data!r}")
            saved = parse_config(data)
            want = {"freq": "7", "maxSize": "off", "alpha": str(moved), "hotkey": str(0x451), "hotkey_switching": "594",
                    "alwaystop": "on", "proxyIE": "off", "switching_time": "1000", "host": "127.0.0.1",
                    "port": str(nginx.port), "username": "chief"}
            got = {k: saved.get(k) for k in want}
            check(got == want, f"ovisto.cfg at the exit {got}, not {want}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(test)
