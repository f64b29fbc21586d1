"""ovisto.exe under Wine against a camera server of the test's own that stalls on purpose
(tests/e2e/hostile_server.py): frames that stop coming leave the last picture under "Нет новых
кадров", then requests that get no answer end in "Сервер не доступен"; the server answering
again brings new pictures and the status line goes; a camera without a signal ("Signal: 0")
is said to be one, over a black window. One viewer per settings file: a second
start in the same folder shows the first one's hidden window and ends with 0. A window placed
beyond the screen in ovisto.cfg comes up on the screen, one sized beyond the limits has a client
area of 640 x 480 or 100 x 100. While the camera list is on its way the camera menu has no
cameras and "Настройки" greyed. The status line is drawn in the paint context's own font."""

from wine_harness import WineSession, XSession, check, colour_is, main, poll, window_geometry
import harness
from hostile_server import HostileServer, make_jpeg  # tests/e2e, on the path through wine_harness

RED, BLUE = (0xFF, 0, 0), (0, 0, 0xFF)
NO_NEW_FRAMES = "Нет новых кадров"
UNREACHABLE = "Сервер не доступен"
NO_SIGNAL = "Нет сигнала с камеры"
STATUSES = [NO_NEW_FRAMES, UNREACHABLE, "Сервер не доступен...", "Подключение...", "Получаем первый кадр...",
            "Соединение с сервером...", "Нет сигнала с камеры"]


def picture(v, colour):
    cw, ch = v.client_size()
    return colour_is(v.client_pixel(cw // 2, ch * 2 // 3), colour)


def test():
    with harness.ClosedPort() as port, HostileServer(cameras=1, jpeg=make_jpeg("#FF0000"),
                                                     listener=port.listen()) as server, \
            XSession(tray=True) as x, WineSession(x) as wine:
        config = {"host": "127.0.0.1", "port": server.port, "username": "chief", "password": "secret", "freq": 5,
                  "x": 60, "y": 60, "width": 330, "height": 250}
        v = wine.viewer(config=config)
        v.window_id()
        poll(lambda: picture(v, RED) and v.status_among(STATUSES) is None, timeout=90,
             what="the first picture with no status line")

        # The server stops answering frame requests.
        server.set_mode("silent")
        poll(lambda: v.status_among(STATUSES) == NO_NEW_FRAMES and picture(v, RED), timeout=90,
             what=f'"{NO_NEW_FRAMES}" over the last picture')
        poll(lambda: v.status_among(STATUSES) == UNREACHABLE, timeout=120, what=f'"{UNREACHABLE}"')
        font = v.status_font(UNREACHABLE)

        # And answers again.
        server.set_mode("normal", jpeg=make_jpeg("#0000FF"))
        poll(lambda: picture(v, BLUE) and v.status_among(STATUSES) is None, timeout=90,
             what="a new picture and no status line once the server answers")

        # The camera has no signal (the header "Signal: 0", no picture): said, and the picture goes.
        server.set_mode("headers", headers=[("Signal", "0")], body=b"")
        poll(lambda: v.status_among(STATUSES) == NO_SIGNAL and picture(v, (0, 0, 0)), timeout=90,
             what=f'"{NO_SIGNAL}" over a black window')
        server.set_mode("normal", jpeg=make_jpeg("#0000FF"))
        poll(lambda: picture(v, BLUE) and v.status_among(STATUSES) is None, timeout=90,
             what="the picture back once the camera has a signal again")

        # A second start with the same settings file: the first one's hidden window comes back.
        cw, ch = v.client_size()
        v.pointer_to(cw - 9, 8)
        x.xdotool("click", "1")  # the hide button
        poll(lambda: not v.main_window()["visible"], what="the hide button to hide the window")
        second = wine.viewer()
        code = second.wait_exit(timeout=90)
        check(code == 0, f"the second start ended with {code}")
        poll(lambda: v.main_window()["visible"], what="the first viewer's window to be shown by the second start")
        check(v.running(), "the first viewer ended")
        server.set_mode("normal", jpeg=make_jpeg("#FF0000"))
        poll(lambda: picture(v, RED), what="frames in the window shown again")
        v.choose_from_camera_menu(["Up", "Return"])
        check(v.wait_exit() == 0, "Выход did not end the viewer with 0")

        # Placed beyond the screen: brought onto it; sized beyond the limits: held to them.
        for place, client in (((3000, 2000, 330, 250), (322, 242)), ((-1500, -900, 330, 250), (322, 242)),
                              ((100, 100, 1000, 900), (640, 480)), ((100, 100, 50, 40), (100, 100))):
            v = wine.viewer(config=dict(config, x=place[0], y=place[1], width=place[2], height=place[3]))
            left, top, width, height = window_geometry(x, v.window_id())
            check(0 <= left and 0 <= top and left + width <= harness.SCREEN_W and top + height <= harness.SCREEN_H,
                  f"the window placed at {place} is at {(left, top, width, height)}, not on the "
                  f"{harness.SCREEN_W}x{harness.SCREEN_H} screen")
            check(tuple(v.main_window()["client"][2:]) == client,
                  f"the window made {place[2]}x{place[3]} has a client area of {v.main_window()['client'][2:]}, "
                  f"not {client}")
            v.kill()
        pages_before = server.counters()["pages"]

        # While the camera list does not come (connecting), the camera menu has no cameras and
        # "Настройки" is greyed.
        server.set_list_mode("silent")
        v = wine.viewer(config=config)
        v.window_id()
        poll(lambda: server.counters()["pages"] > pages_before, what="the camera-list request")
        menu = v.open_camera_menu()
        shown = x.screenshot(menu["xwindow"])
        x.xdotool("key", "Escape")
        poll(lambda: not wine.visible_menus(), what="the camera menu to close")
        want = wine.reference_menu(["-", "g:Настройки", ":Справка", "-", ":Переподключиться", ":Выход"])
        check(shown.rgb == want.rgb, "the camera menu while connecting is not a separator, Настройки greyed, "
              "Справка, a separator, Переподключиться, Выход")
        v.kill()

        check(font == "default", f'the status line is drawn in {font} font ("gui" is DEFAULT_GUI_FONT), '
              "not in the paint context's own")


if __name__ == "__main__":
    main(test)
