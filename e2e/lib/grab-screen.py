# Writes what the X screen shows in a rectangle as a binary PPM on standard
# output: the pixels a person sees, not a fresh picture the engine draws for
# a driver. Usage: grab-screen.py X Y WIDTH HEIGHT [PNG]; with PNG, the
# rectangle is also saved there, for a person to look at.
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

x, y, w, h = (int(v) for v in sys.argv[1:5])
shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h)
if shot is None:
    sys.exit("nothing to grab there")
if len(sys.argv) > 5:
    shot.savev(sys.argv[5], "png", [], [])
stride, channels, pixels = shot.get_rowstride(), shot.get_n_channels(), shot.get_pixels()
out = bytearray()
for row in range(h):
    line = pixels[row * stride : row * stride + w * channels]
    if channels == 3:
        out += line
    else:
        for i in range(0, len(line), channels):
            out += line[i : i + 3]
sys.stdout.buffer.write(b"P6\n%d %d\n255\n" % (w, h))
sys.stdout.buffer.write(out)
