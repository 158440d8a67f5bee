"""What every figure group shares: the session, the workspace and the findings."""

import contextlib
from collections import defaultdict
from dataclasses import dataclass, field
from pathlib import Path
from typing import Optional

from chromium_app import ChromiumApp
from desktop_program import ENGINE_URL, Program, engine_answers
from proctree import wait_until
from xsession import BenchError, Session, inside

SETTLE_S = 5.0


@dataclass
class Bench:
    session: Session
    program: Path
    scratch: Path
    workspace: Path
    # The Chromium binary to compare with, or None to measure ours alone.
    chromium: Optional[str]
    ours_env: dict
    screenshots: Optional[Path]
    notes: list = field(default_factory=list)
    # Figure name -> one value per run.
    figures: dict = field(default_factory=lambda: defaultdict(list))
    # "ours" / "chromium" -> one {process name: PSS KiB} per run.
    shares: dict = field(default_factory=lambda: defaultdict(list))
    # One {"shown" / "hidden": {"tree pss", "processes": [mappings.reading]}}
    # per memory run of ours.
    mappings: list = field(default_factory=list)

    def add(self, name, value):
        if value is not None:
            self.figures[name].append(value)

    def ours(self, zorvane_home, tray_host=False):
        return Program(self.session, self.program, zorvane_home, self.ours_env, tray_host)

    def alternative(self):
        return ChromiumApp(self.session, ENGINE_URL, self.chromium)

    def screenshot(self, name, points=(), rects=()):
        """One picture per kind of run, to check by eye where the probes fall."""
        if self.screenshots is None or (self.screenshots / name).exists():
            return
        self.session.screenshot(self.screenshots / name, points, rects)

    def check_probe(self, app, point_or_rect, what):
        """Notes a run whose window did not open where the fixed probe expects it."""
        geometry = app.window_geometry()
        if len(point_or_rect) == 2:
            corners = [point_or_rect]
        else:
            x, y, w, h = point_or_rect
            corners = [(x, y), (x + w - 1, y + h - 1)]
        if geometry is None:
            self.notes.append(f"{what}: window not found to check the probe")
        elif not all(inside(corner, geometry) for corner in corners):
            self.notes.append(f"{what}: probe {point_or_rect} outside the window {geometry}")

    def ensure_port_free(self):
        """Waits for the previous run's engine to be gone, so this run starts its own."""
        if not wait_until(lambda: not engine_answers(), 15):
            raise BenchError("something still answers on the engine port")


@contextlib.contextmanager
def started(app):
    """Ends a program or Chromium the bench started if its run fails half-way."""
    try:
        yield app
    except BaseException:
        app.kill()
        raise
