// Answers the program's GTK file choosers with xdotool, as a user typing a
// path would: the location field (Ctrl+L) for open and folder choosers, the
// name field for save choosers. A folder chooser opens on its Recent view,
// which ignores a typed folder, so it is sent home first (Alt+Home); the
// typed folder then opens and a second Return picks it.
import { setTimeout as sleep } from "node:timers/promises";

import { windowsNamed, xdotool } from "./app.js";

export async function waitForWindow(name, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const id = windowsNamed(name)[0];
    if (id) return id;
    await sleep(100);
  }
  return null;
}

async function waitGone(name, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (windowsNamed(name).length === 0) return true;
    await sleep(100);
  }
  return false;
}

// Types `path` into the chooser titled `title` and accepts it.
export async function answerChooser(title, path, { save = false, folder = false } = {}) {
  const id = await waitForWindow(title);
  if (!id) throw new Error(`no "${title}" chooser on screen`);
  xdotool("windowfocus", "--sync", id);
  await sleep(300);
  if (folder) {
    xdotool("key", "--clearmodifiers", "alt+Home");
    await sleep(300);
  }
  xdotool("key", "--clearmodifiers", save ? "ctrl+a" : "ctrl+l");
  await sleep(300);
  xdotool("type", "--delay", "15", folder && !path.endsWith("/") ? `${path}/` : path);
  await sleep(400);
  xdotool("key", "--clearmodifiers", "Return");
  if (!(await waitGone(title, folder ? 800 : 3000))) {
    xdotool("key", "--clearmodifiers", "Return");
    if (!(await waitGone(title))) throw new Error(`the "${title}" chooser stayed open`);
  }
}
