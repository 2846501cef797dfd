# A small window that offers files as a drag source (text/uri-list), for
# dropping them on the program's window. Usage: drag-source.py TITLE FILE...
import sys
from urllib.parse import quote

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

title, files = sys.argv[1], sys.argv[2:]
uris = ["file://" + quote(f) for f in files]

window = Gtk.Window(title=title)
window.set_default_size(150, 80)
window.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
box.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_uris(uris))
box.connect("drag-end", lambda *a: Gtk.main_quit())
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
