#!/usr/bin/env python3
"""Presses keys through the X server's test extension, one every INTERVAL
milliseconds, as a person typing would: each key goes down, stays down for
HOLD milliseconds and comes up. Prints one JSON line per key with the wall
time of the press in milliseconds since the Unix epoch, so a page can
compare it with performance.timeOrigin + performance.now().

usage: xkeys.py INTERVAL_MS HOLD_MS KEYSYM...
"""
import ctypes
import json
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


def main() -> None:
    interval = float(sys.argv[1]) / 1000
    hold = float(sys.argv[2]) / 1000
    names = sys.argv[3:]
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        sys.exit("no X display")
    codes = []
    for n in names:
        code = x11.XKeysymToKeycode(dpy, x11.XStringToKeysym(n.encode()))
        if code == 0:
            sys.exit(f"no key for {n}")
        codes.append(code)
    start = time.monotonic()
    for i, (name, code) in enumerate(zip(names, codes)):
        # Keep to the schedule rather than sleeping a fixed time, so a slow
        # X server doesn't stretch the typing rate.
        due = start + i * interval
        wait = due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        sent = time.time() * 1000
        xtst.XTestFakeKeyEvent(dpy, code, 1, 0)
        x11.XSync(dpy, 0)
        time.sleep(hold)
        xtst.XTestFakeKeyEvent(dpy, code, 0, 0)
        x11.XSync(dpy, 0)
        print(json.dumps({"key": name, "sent": sent}), flush=True)


if __name__ == "__main__":
    main()
