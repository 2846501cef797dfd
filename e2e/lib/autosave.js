// Work a crash would lose: a two-page file (a wide page, then a narrow one)
// opened with autosave on, its first page dragged below the last, and the
// autosave snapshot of that written; and the thumbnail drag that moves it.
import { writeFileSync } from "node:fs";
import { Origin } from "selenium-webdriver";

import { launch } from "./app.js";
import { makePdf } from "./pdf.js";

export const solid = (w, h) => `0 0 1 rg 0 0 ${w} ${h} re f`;

const firstPageWidth = (d) => d.executeScript(`return document.querySelector(".viewer .page-main").getBoundingClientRect().width`);

/**
 * Drags thumbnail `from` (negative counts from the end) by the pointer to
 * just past the `side` ("top" or "bottom") edge of thumbnail `onto`, once the
 * rail has drawn.
 */
export async function dragThumb(d, from, onto, side) {
  await d.wait(
    // The rail's thumbnails come after the first picture: an empty rail hasn't drawn yet.
    () => d.executeScript(`const c = [...document.querySelectorAll(".thumb canvas")]; return c.length > 0 && c.every((x) => x.width > 0)`),
    20000,
    "thumbnails never drew",
  );
  const rects = await d.executeScript(
    `return [...document.querySelectorAll(".thumb")].map((t) => { const r = t.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2, r.top, r.bottom]; })`,
  );
  const [x, y] = rects.at(from);
  const [, , top, bottom] = rects.at(onto);
  const end = side === "top" ? top + 2 : bottom + 4;
  await d
    .actions({ async: true })
    .move({ x: Math.round(x), y: Math.round(y), origin: Origin.VIEWPORT })
    .press()
    .move({ x: Math.round(x), y: Math.round(y + Math.sign(end - y) * 20), origin: Origin.VIEWPORT, duration: 100 })
    .move({ x: Math.round(x), y: Math.round(end), origin: Origin.VIEWPORT, duration: 200 })
    .release()
    .perform();
}

export const dragFirstThumbToEnd = (d) => dragThumb(d, 0, -1, "bottom");

/** Launches on `file`, written anew, and returns the app once its moved page is autosaved. */
export async function launchWithAutosavedMove(file, dirs) {
  writeFileSync(file, makePdf([{ w: 400, h: 300, ops: solid(400, 300) }, { w: 200, h: 300, ops: solid(200, 300) }]));
  const app = await launch({ args: [file], dirs });
  const d = app.driver;
  await d.wait(() => d.executeScript(`return document.querySelectorAll(".viewer .page-main").length === 2`), 20000);
  await d.executeScript(`localStorage.setItem("vno-pdf-autosave", JSON.stringify({ on: true, every: 15 }))`);
  const wideFirst = await firstPageWidth(d);
  await dragFirstThumbToEnd(d);
  await d.wait(async () => (await firstPageWidth(d)) < wideFirst * 0.8, 10000, "the page did not move");
  // Autosave writes a snapshot within its interval.
  await d.wait(
    async () => {
      const r = await app.invoke("recovery_list");
      return r.ok && r.value.length === 1;
    },
    40000,
    "no snapshot was written",
  );
  return app;
}
