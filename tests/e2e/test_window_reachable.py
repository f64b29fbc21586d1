"""A window saved where no screen is comes up whole on the screen there is, with or without a
window manager, and moves onto it again when the screen's usable area shrinks under it (a dock
that reserves the bottom of the screen); that place is what gets saved. A window whose title
strip the screen holds stays where it was put."""

import signal

from harness import SCREEN_H, SCREEN_W, Viewer, XSession, check, main, poll


def on_screen(geometry, top=0, bottom=SCREEN_H):
    x, y, w, h = geometry
    return x >= 0 and y >= top and x + w <= SCREEN_W and y + h <= bottom


def saved_place(v):
    c = v.config()
    return int(c["x"]), int(c["y"]), int(c["width"]), int(c["height"])


def run(x, place, expect_moved):
    config = {"host": "127.0.0.1", "port": 1, "timeout": 1000, "x": place[0], "y": place[1],
              "width": place[2], "height": place[3]}
    with Viewer(x, config=config) as v:
        v.window_id()
        if expect_moved:
            poll(lambda: on_screen(v.geometry()), what=f"the window saved at {place} on the screen")
        else:
            poll(lambda: v.geometry() == tuple(place), what=f"the window at {place}")
        shown = v.geometry()
        v.proc.send_signal(signal.SIGTERM)
        check(v.wait_exit() == 0, "the viewer did not end with 0")
        check(saved_place(v) == shown, f"saved {saved_place(v)}, shown at {shown}")
        return shown


def test():
    cases = [
        # where it was saved, whether it must move
        ((3000, -500, 330, 250), True),   # a monitor that is gone, above and to the right
        ((100, -217, 330, 250), True),    # a 33-pixel sliver, the title strip above the screen
        ((-300, 300, 330, 250), True),    # the strip's left end off the screen
        ((100, 700, 330, 250), False),    # its bottom off the screen: the strip is still there
        ((200, 150, 330, 250), False),
    ]
    for window_manager in (False, True):
        with XSession(window_manager=window_manager) as x:
            for place, moved in cases:
                shown = run(x, place, moved)
                if moved:
                    check(shown[2:] == place[2:], f"the size changed from {place[2:]} to {shown[2:]}")

    # The usable area shrinks under the window: a dock reserves the bottom 120 rows.
    with XSession() as x:
        config = {"host": "127.0.0.1", "port": 1, "timeout": 1000, "x": 300,
                  "y": SCREEN_H - 130, "width": 330, "height": 250}
        with Viewer(x, config=config) as v:
            v.window_id()
            poll(lambda: v.geometry()[:2] == (300, SCREEN_H - 130), what="the window near the bottom")
            x._start(["trayer", "--edge", "bottom", "--align", "left", "--widthtype", "pixel",
                      "--width", "200", "--height", "120", "--SetDockType", "true",
                      "--SetPartialStrut", "true", "--transparent", "false"])
            poll(lambda: on_screen(v.geometry(), bottom=SCREEN_H - 120),
                 what="the window moved above the dock")
            shown = v.geometry()
            check(shown[2:] == (330, 250), f"the size changed to {shown[2:]}")
            v.proc.send_signal(signal.SIGTERM)
            check(v.wait_exit() == 0, "the viewer did not end with 0")
            check(saved_place(v) == shown, f"saved {saved_place(v)}, shown at {shown}")


if __name__ == "__main__":
    main(test)
