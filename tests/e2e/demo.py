#!/usr/bin/env python3
"""Headless demonstration: installs the sample "1080" payload into a demo game folder
through the real window, in a virtual display, and saves a screenshot of the window.

    demo.py GAME_FOLDER SCREENSHOT

Runs with the same environment as the end-to-end tests (see harness.Config). The game
folder is a Linux path; the installer sees it through Wine's drive Z:.
"""

import shutil
import sys
from pathlib import Path

from harness import (App, Config, Driver, TestFailure, capture, check_equal, log,
                     start_display, stop_display, wait_until, windows_path)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    cfg = Config.from_env()
    game, screenshot = Path(argv[1]).resolve(), Path(argv[2]).resolve()
    shutil.rmtree(game, ignore_errors=True)
    game.mkdir(parents=True)
    folder = windows_path(game)
    try:
        with Driver(cfg, start_display(cfg)) as d:
            app = App.launch(d, cfg.app)
            app.set_text(folder)
            app.choose("1080")
            d.sync(app.hwnd, 10000)
            capture(cfg, d, app.hwnd, "demo").save_png(screenshot)
            d("click", app.ok["hwnd"])
            wait_until(lambda: (game / "install-marker.txt").exists(), 60,
                       "the batch script's marker")
            app.wait_idle()  # closing is refused while an installation runs
            d("close", app.hwnd)
            check_equal(app.exit_code(), 0, "exit code")
    except TestFailure as failure:
        log("demo failed:", failure)
        return 1
    finally:
        stop_display(cfg)
    log(f"Installed into {game} ({folder}):")
    for path in sorted(game.rglob("*")):
        if path.is_file():
            log(f"  {path.relative_to(game)}  ({path.stat().st_size} bytes)")
    log(f"Screenshot: {screenshot}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
