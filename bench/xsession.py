"""A private X display to run the measured programs on, and its pixels.

Each session is an Xvfb server with a window manager. Page loads are seen
from outside, by reading pixels of the screen, so the programs compared need
no hooks of their own.
"""

import ctypes
import ctypes.util
import os
import subprocess

from proctree import end_group

SCREEN = (1600, 1000)


class BenchError(RuntimeError):
    pass


class XlibReader:
    """Pixels of the root window through libX11, well under a millisecond.

    ImageMagick's `import` costs 150-200 ms of CPU per sample on a small
    machine: polling with it both blurs the figure and steals a core from the
    program being timed.
    """

    class _XImage(ctypes.Structure):
        # Only the leading fields are read; the struct is never allocated here.
        _fields_ = [
            ("width", ctypes.c_int),
            ("height", ctypes.c_int),
            ("xoffset", ctypes.c_int),
            ("format", ctypes.c_int),
            ("data", ctypes.c_void_p),
            ("byte_order", ctypes.c_int),
            ("bitmap_unit", ctypes.c_int),
            ("bitmap_bit_order", ctypes.c_int),
            ("bitmap_pad", ctypes.c_int),
            ("depth", ctypes.c_int),
            ("bytes_per_line", ctypes.c_int),
            ("bits_per_pixel", ctypes.c_int),
        ]

    def __init__(self, display):
        name = ctypes.util.find_library("X11") or "libX11.so.6"
        x = ctypes.CDLL(name)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(self._XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetPixel.restype = ctypes.c_ulong
        x.XGetPixel.argtypes = [ctypes.POINTER(self._XImage), ctypes.c_int, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(self._XImage)]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._x = x
        self._display = x.XOpenDisplay(display.encode())
        if not self._display:
            raise BenchError(f"cannot open display {display}")
        self._root = x.XDefaultRootWindow(self._display)

    def _image(self, x, y, width, height):
        all_planes = ctypes.c_ulong(-1).value
        z_pixmap = 2
        return self._x.XGetImage(self._display, self._root, x, y, width, height, all_planes,
                                 z_pixmap)

    def pixel(self, x, y):
        image = self._image(x, y, 1, 1)
        if not image:
            return None
        value = self._x.XGetPixel(image, 0, 0)
        self._x.XDestroyImage(image)
        # Xvfb's 24-bit visual is 8:8:8 red, green, blue from the top byte down.
        return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)

    def colours(self, x, y, width, height):
        """The set of colours in a rectangle, read in one request.

        A pixel at a time would cost a library call each; the raw image is
        Xvfb's 32 bits a pixel, blue first, so its bytes are split by channel.
        """
        image = self._image(x, y, width, height)
        if not image:
            return None
        try:
            info = image.contents
            if info.bits_per_pixel != 32 or info.byte_order != 0:
                raise BenchError("unexpected X image layout "
                                 f"({info.bits_per_pixel} bits, byte order {info.byte_order})")
            stride = info.bytes_per_line
            raw = ctypes.string_at(info.data, stride * height)
        finally:
            self._x.XDestroyImage(image)
        found = set()
        for row in range(height):
            line = raw[row * stride:row * stride + 4 * width]
            found.update(zip(line[2::4], line[1::4], line[0::4]))
        return found

    def close(self):
        if self._display:
            self._x.XCloseDisplay(self._display)
            self._display = None


class ImportReader:
    """The same pixels through ImageMagick, to cross-check the libX11 reader."""

    def __init__(self, display):
        self._env = dict(os.environ, DISPLAY=display)

    def _rgb(self, x, y, width, height):
        return subprocess.run(
            ["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8",
             "rgb:-"], env=self._env, capture_output=True, check=False).stdout

    def pixel(self, x, y):
        raw = self._rgb(x, y, 1, 1)
        return tuple(raw[:3]) if len(raw) >= 3 else None

    def colours(self, x, y, width, height):
        raw = self._rgb(x, y, width, height)
        return set(zip(raw[0::3], raw[1::3], raw[2::3])) if raw else None

    def close(self):
        pass


class Session:
    """An Xvfb display with openbox, and the environment programs get on it."""

    def __init__(self, reader_kind, scratch):
        self.scratch = scratch
        self.helpers = []
        self.reader = None
        self.display = self._start_xvfb()
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.environ.get("HOME", str(scratch)),
            "LANG": os.environ.get("LANG", "C.UTF-8"),
            "DISPLAY": self.display,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
        }
        self.helpers.append(self.helper(["openbox", "--sm-disable"], "openbox.log"))
        reader = XlibReader if reader_kind == "xlib" else ImportReader
        self.reader = reader(self.display)
        self.runs = 0

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0",
             f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        self.helpers.append(xvfb)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise BenchError("Xvfb did not report its display")
                number += chunk
        return ":" + number.decode().strip()

    def helper(self, args, log_name, env=None):
        """Starts a program in its own process group, its output in `log_name`."""
        log = open(self.scratch / log_name, "ab")
        with log:
            return subprocess.Popen(args, env=env or self.env, stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=log, start_new_session=True)

    def new_run_dir(self, kind):
        """A fresh folder for one program start, for its settings and logs."""
        self.runs += 1
        run_dir = self.scratch / f"run-{self.runs}-{kind}"
        run_dir.mkdir(parents=True)
        return run_dir

    def pixel(self, point):
        return self.reader.pixel(*point)

    def colours(self, rect):
        return self.reader.colours(*rect)

    def tool(self, *args):
        """Output of an X tool (wmctrl, xdotool, xwininfo) run on this display."""
        return subprocess.run(args, env=self.env, capture_output=True, text=True,
                              check=False).stdout

    def wmctrl(self, *args):
        return self.tool("wmctrl", *args)

    def window_listed(self, title):
        return any(line.endswith(title) for line in self.wmctrl("-l").splitlines())

    def window_geometry(self, window_class):
        """(x, y, width, height) of the first visible window of a class, else None.

        xwininfo reports the client area the program draws into, without the
        window manager's frame, which is what a probe point must fall in.
        """
        ids = self.tool("xdotool", "search", "--onlyvisible", "--class", window_class).split()
        if not ids:
            return None
        info = {}
        for line in self.tool("xwininfo", "-id", ids[0]).splitlines():
            key, _, value = line.strip().partition(":")
            info[key] = value.strip()
        try:
            return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                    int(info["Width"]), int(info["Height"]))
        except (KeyError, ValueError):
            return None

    def screenshot(self, path, points=(), rects=()):
        """The whole screen as PNG, probe points ringed and bands framed in red."""
        subprocess.run(["import", "-window", "root", str(path)], env=self.env, check=False,
                       capture_output=True)
        draws = [f"circle {x},{y} {x + 8},{y}" for x, y in points]
        draws += [f"rectangle {x},{y} {x + w - 1},{y + h - 1}" for x, y, w, h in rects]
        if draws and path.exists():
            subprocess.run(["convert", str(path), "-fill", "none", "-stroke", "red",
                            "-strokewidth", "2", *sum((["-draw", d] for d in draws), []),
                            str(path)], check=False, capture_output=True)

    def close(self):
        if self.reader is not None:
            self.reader.close()
        for helper in reversed(self.helpers):
            end_group(helper)


def inside(point, rect):
    x, y = point
    left, top, width, height = rect
    return left <= x < left + width and top <= y < top + height
