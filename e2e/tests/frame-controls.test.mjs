// The frame's floating controls over a busy page in the real window: menus,
// dialogs, the palette and the find box stay readable where this machine's
// webview draws no blur, a closed menu leaves nothing behind, and the palette
// and the shortcut list run what they list. The pixels are the screen's
// (grab-screen.py), what a person sees, not a picture the engine draws afresh
// for the driver.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { isDeepStrictEqual } from "node:util";

import { chord, fitPage, launchWithPdf, stableBox, windowGeometry, windowsNamed, xdotool } from "../lib/app.js";

const python = "/usr/bin/python3";
const grabber = join(dirname(fileURLToPath(import.meta.url)), "..", "lib", "grab-screen.py");

// A page of black bars with lines of text between them: anything that shows
// the page through it shows stripes.
function busyPage() {
  let ops = "";
  for (let y = 0; y < 792; y += 12) ops += `0 0 0 rg 0 ${y} 612 5 re f\n`;
  ops += "BT /F1 7 Tf 0 0 0 rg\n";
  for (let y = 786; y > 0; y -= 12) ops += `1 0 0 1 4 ${y} Tm (Busy page text runs under every menu and dialog that opens) Tj\n`;
  ops += "ET";
  return { w: 612, h: 792, ops, resources: "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>" };
}

// The screen's pixels in a rectangle of the page (CSS pixels, the window's own).
// With VNO_E2E_SHOTS naming a folder, `name` is also saved there as a PNG.
function grab(win, r, name) {
  const g = windowGeometry(win);
  const [x, y, w, h] = [g.x + Math.round(r.x), g.y + Math.round(r.y), Math.round(r.w), Math.round(r.h)];
  const shots = process.env.VNO_E2E_SHOTS;
  const save = shots && name ? [join(shots, `${name}.png`)] : [];
  const out = spawnSync(python, [grabber, ...[x, y, w, h].map(String), ...save], { maxBuffer: 64 << 20 });
  assert.equal(out.status, 0, String(out.stderr));
  const m = /^P6\n(\d+) (\d+)\n255\n/.exec(out.stdout.subarray(0, 40).toString("latin1"));
  const data = out.stdout.subarray(m[0].length);
  return { w: Number(m[1]), h: Number(m[2]), at: (px, py) => [...data.subarray((py * w + px) * 3, (py * w + px) * 3 + 3)] };
}

const luminance = ([r, g, b]) => {
  const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};
const spread = (pixels) => Math.max(...[0, 1, 2].map((c) => Math.max(...pixels.map((p) => p[c])) - Math.min(...pixels.map((p) => p[c]))));
const rgb = (css) => css.match(/[\d.]+/g).slice(0, 3).map(Number);

// The screen lags the page by a frame or more, many on a busy machine: a
// look at its pixels is taken again until `look` finds no fault (it returns
// null) or `ms` is out, and the last fault is returned.
async function screenFault(look, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const fault = await look();
    if (fault === null || Date.now() > end) return fault;
    await sleep(100);
  }
}

// The pixels of a column just inside an element's left edge, where no text
// stands: over stripes they differ unless the surface is solid.
async function edgeColumn(d, win, selector) {
  const r = await d.executeScript(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }`,
    selector,
  );
  const shot = grab(win, { x: r.x + 4, y: r.y + 16, w: 1, h: r.h - 32 });
  return Array.from({ length: shot.h }, (_, i) => shot.at(0, i));
}

// The edge column of the surface `selector` names once the screen shows it
// solid, or with the fault the last look found.
async function solidSurface(d, win, selector, what) {
  let column;
  const fault = await screenFault(async () => {
    column = await edgeColumn(d, win, selector);
    return spread(column) <= 6 ? null : `the ${what} shows the page through it: ${JSON.stringify(column.slice(0, 12))}`;
  });
  return { column, fault };
}

// What the element's text is drawn in, against the surface the screen shows behind it.
async function textContrast(d, selector, surface) {
  const color = await d.executeScript(`return getComputedStyle(document.querySelector(arguments[0])).color`, selector);
  return contrast(rgb(color), surface);
}

describe("readable surfaces without blur", () => {
  let doc;
  let d;
  let win;
  before(async () => {
    doc = await launchWithPdf("busy.pdf", busyPage());
    d = doc.app.driver;
    win = windowsNamed("Vornelo PDF")[0];
    await fitPage(d);
  });
  after(async () => doc && (await doc.close()));

  // No dialog, menu or palette left open by an earlier test.
  const settle = async () => {
    for (let i = 0; i < 3; i++) {
      if (!(await d.executeScript(`return !!document.querySelector(".modal-backdrop, .context-menu")`))) return;
      await d.actions().sendKeys("\uE00C").perform();
      await d.wait(() => d.executeScript(`return !document.querySelector(".modal-backdrop, .context-menu")`), 2000).catch(() => {});
    }
  };
  const menuChip = (label) => d.findElement({ xpath: `//button[contains(@class,"tb-menu") and starts-with(normalize-space(),"${label}")]` });

  test("the host tells the page it draws no blur, and the page draws solid surfaces", async () => {
    assert.equal(await d.executeScript(`return window.__VNO_COMPOSITING__`), false);
    assert.equal(await d.executeScript(`return document.documentElement.classList.contains("solid-surfaces")`), true);
  });

  // Where two grabs differ most, by one colour channel, and how many pixels differ.
  const worstDiff = (a, b, area) => {
    let worst = { by: 0, x: 0, y: 0, pixels: 0 };
    for (let y = 0; y < area.h; y++) {
      for (let x = 0; x < area.w; x++) {
        const p = a.at(x, y);
        const q = b.at(x, y);
        const by = Math.max(...[0, 1, 2].map((c) => Math.abs(p[c] - q[c])));
        if (by > 8) worst.pixels++;
        if (by > worst.by) worst = { ...worst, by, x, y };
      }
    }
    return worst;
  };

  test("a menu or a notice that goes leaves no faded copy of itself behind", async () => {
    // The View menu opens over the frame's own translucent background.
    const chip = await d.executeScript(
      `const r = [...document.querySelectorAll(".tb-menu")].find((b) => b.textContent.startsWith("View")).getBoundingClientRect(); return { x: r.left, y: r.bottom }`,
    );
    // Below the chip and the focus ring it keeps once clicked.
    const area = { x: chip.x, y: chip.y + 6, w: 260, h: 300 };
    const before = grab(win, area, "frame-before");
    await (await menuChip("View")).click();
    await d.wait(() => d.executeScript(`return !!document.querySelector(".context-menu")`), 5000, "no View menu");
    // On screen before it closes, or there would be nothing to leave behind.
    assert.equal(await screenFault(() => (worstDiff(before, grab(win, area), area).by > 8 ? null : "not drawn")), null, "the menu never showed");
    await d.actions().sendKeys("\uE00C").perform();
    await d.wait(() => d.executeScript(`return !document.querySelector(".context-menu")`), 5000, "the menu stayed");
    const copyLeft = (what, name) => () => {
      const worst = worstDiff(before, grab(win, area, name), area);
      return worst.by > 8 ? `the ${what} left a copy behind: ${JSON.stringify(worst)}` : null;
    };
    const faults = [];
    const menuFault = await screenFault(copyLeft("closed menu", "frame-after-menu"));
    if (menuFault) faults.push(menuFault);

    // A notice comes and goes: the sign tool without a signature says so.
    await d.findElement({ css: `.tool-row button[data-tool="sign"]` }).click();
    await d.actions().move({ origin: await d.findElement({ css: ".viewer .page-main" }) }).click().perform();
    await d.wait(() => d.executeScript(`return !!document.querySelector(".toast")`), 5000, "no notice");
    await stableBox(d, ".toast", { message: "the notice never came to rest" });
    await d.executeScript(`document.querySelector(".toast button").click()`);
    await d.wait(() => d.executeScript(`return !document.querySelector(".toast")`), 5000, "the notice stayed");
    await d.actions().sendKeys("\uE00C").perform();
    const noticeFault = await screenFault(copyLeft("notice", "frame-after-notice"));
    if (noticeFault) faults.push(noticeFault);
    assert.deepEqual(faults, []);
  });

  test("an open menu over the page is solid and readable", async () => {
    await settle();
    const page = await d.executeScript(
      `const r = document.querySelector(".viewer .page-main").getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }`,
    );
    // The menu stands over the page's stripes.
    const at = { x: page.x + 60, y: page.y + 40 };
    const under = grab(win, { x: at.x, y: at.y, w: 10, h: 200 });
    assert.ok(spread(Array.from({ length: 150 }, (_, i) => under.at(4, i + 10))) > 100, "the page under the menu isn't busy enough to tell");

    await (await menuChip("View")).click();
    await d.wait(() => d.executeScript(`return !!document.querySelector(".context-menu")`), 5000, "no View menu");
    await d.executeScript(
      `const m = document.querySelector(".context-menu"); m.style.left = arguments[0] + "px"; m.style.top = arguments[1] + "px";`,
      at.x,
      at.y,
    );
    await stableBox(d, ".context-menu");
    const { column, fault: menuSeen } = await solidSurface(d, win, ".context-menu", "menu");
    grab(win, { x: at.x, y: at.y, w: 240, h: 200 }, "menu-open");
    assert.equal(menuSeen, null);
    const ratio = await textContrast(d, ".context-menu .context-item", column[0]);
    assert.ok(ratio >= 4.5, `menu text contrast ${ratio.toFixed(2)}`);
    await d.actions().sendKeys("\uE00C").perform();
  });

  test("an open dialog over the page is solid, readable and fits a window of the smallest size", async () => {
    await settle();
    await (await menuChip("Document")).click();
    await d
      .findElement({ xpath: `//div[contains(@class,"context-menu")]//button[starts-with(normalize-space(),"Page numbers & watermark")]` })
      .click();
    await d.wait(() => d.executeScript(`return !!document.querySelector(".modal-card .deco-dialog")`), 5000, "no dialog");
    await stableBox(d, ".modal-card");
    const { column, fault: dialogSeen } = await solidSurface(d, win, ".modal-card", "dialog");
    grab(win, { x: 0, y: 0, w: 1200, h: 800 }, "dialog-open");
    assert.equal(dialogSeen, null);
    for (const sel of [".modal-card .modal-title", ".modal-card .deco-note"]) {
      const ratio = await textContrast(d, sel, column[0]);
      assert.ok(ratio >= 4.5, `${sel} contrast ${ratio.toFixed(2)}`);
    }

    const fits = () =>
      d.executeScript(`
        const card = document.querySelector(".modal-card");
        const r = card.getBoundingClientRect();
        const cut = [...card.querySelectorAll("select, input, button")].filter((el) => {
          const e = el.getBoundingClientRect();
          return e.width > 0 && (e.right > r.right - 1 || e.left < r.left);
        }).map((el) => el.getAttribute("aria-label") || el.textContent);
        return { inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
                 sideways: card.scrollWidth > card.clientWidth, cut };`);
    assert.deepEqual(await fits(), { inside: true, sideways: false, cut: [] }, "at the default size");
    xdotool("windowsize", "--sync", win, "900", "600");
    await d.wait(() => d.executeScript(`return innerWidth === 900 && innerHeight === 600`), 5000, "the window kept its size");
    // The card is laid out again for the new size a frame or more later.
    const fitted = { inside: true, sideways: false, cut: [] };
    await d.wait(async () => isDeepStrictEqual(await fits(), fitted), 5000).catch(() => {});
    assert.deepEqual(await fits(), fitted, "at 900×600");
    await d.actions().sendKeys("\uE00C").perform();
    await d.wait(() => d.executeScript(`return !document.querySelector(".modal-card")`), 5000, "the dialog stayed");
  });

  test("a query typed in the find box shows", async () => {
    await settle();
    await chord(d, "f", "\uE009");
    const input = await d.findElement({ css: ".find-input" });
    await input.sendKeys("Busy");
    await d.wait(() => d.executeScript(`return document.querySelector(".find-input").value === "Busy"`), 5000, "the find box didn't take the query");
    const r = await stableBox(d, ".find-input");
    // The typed word stands at the box's left: its glyphs against the box.
    const fault = await screenFault(() => {
      const shot = grab(win, { x: r.x + 6, y: r.y + 5, w: 40, h: r.height - 10 });
      const lum = [];
      for (let y = 0; y < shot.h; y++) for (let x = 0; x < shot.w; x++) lum.push(luminance(shot.at(x, y)));
      const dark = lum.filter((l) => l < 0.1).length;
      const light = lum.filter((l) => l > 0.5).length;
      return dark > lum.length / 2 && light > 15 ? null : `the query doesn't stand out: ${dark} dark, ${light} light of ${lum.length}`;
    });
    assert.equal(fault, null);
  });

  test("Ctrl+K's palette is readable, names each mark once, and runs the command chosen", async () => {
    await settle();
    await d.actions().sendKeys("\uE00C").perform();
    await chord(d, "k", "\uE009");
    const input = await d.findElement({ css: ".palette-input" });
    await input.sendKeys("mark");
    const listed = () => d.executeScript(`return [...document.querySelectorAll(".palette-row .palette-label")].map((e) => e.textContent)`);
    // The list is filtered as the query comes in.
    await d.wait(async () => {
      const now = await listed();
      return now.includes("Check mark") && now.includes("X mark");
    }, 5000).catch(() => {});
    const labels = await listed();
    assert.ok(labels.includes("Check mark") && labels.includes("X mark"), labels.join(", "));
    assert.deepEqual(labels.filter((l) => /mark mark/.test(l)), []);
    await stableBox(d, ".palette");
    const { column, fault: paletteSeen } = await solidSurface(d, win, ".palette", "palette");
    assert.equal(paletteSeen, null);
    assert.ok((await textContrast(d, ".palette-row .palette-label", column[0])) >= 4.5);

    await input.clear();
    await input.sendKeys("Go to Tools");
    await d.wait(() => d.executeScript(`return document.querySelector(".palette-row.selected .palette-label")?.textContent === "Go to Tools"`), 5000);
    await input.sendKeys("\uE007");
    await d.wait(() => d.executeScript(`return !document.querySelector(".palette") && document.querySelector(".pane.tools")?.offsetParent !== null`), 5000, "Tools never showed");
    await d.executeScript(`[...document.querySelectorAll(".nav-btn")].find((b) => b.textContent.startsWith("Editor")).click()`);
    await d.wait(() => d.executeScript(`return document.querySelector(".editor-pane")?.offsetParent !== null`), 10000);
  });

  test("the shortcut list opens with F1 and ?, lists keys that work, and closes", async () => {
    await settle();
    const open = () => d.executeScript(`return !!document.querySelector(".shortcuts-card")`);
    await d.executeScript(`document.activeElement?.blur()`);
    await d.actions().sendKeys("\uE031").perform();
    await d.wait(open, 5000, "F1 showed no list");
    const rows = await d.executeScript(
      `return [...document.querySelectorAll(".shortcut-row")].map((r) => r.querySelector(".keycap").textContent + " = " + r.lastElementChild.textContent)`,
    );
    for (const r of ["Ctrl+K = Command palette", "F1 or ? = This list", "Ctrl+O = Open files"]) assert.ok(rows.includes(r), `${r} in ${rows.join("; ")}`);
    // It fits the window and scrolls, rather than running off its bottom.
    assert.equal(await d.executeScript(`return document.querySelector(".shortcuts-card").getBoundingClientRect().bottom <= innerHeight`), true);
    await d.actions().sendKeys("\uE00C").perform();
    await d.wait(async () => !(await open()), 5000, "Escape left the list open");
    await d.actions().sendKeys("?").perform();
    await d.wait(open, 5000, "? showed no list");
    await d.executeScript(`[...document.querySelectorAll(".shortcuts-card button")].find((b) => b.textContent === "Close").click()`);
    await d.wait(async () => !(await open()), 5000, "Close left the list open");
    // A key the list names works: Ctrl+K is the palette.
    await chord(d, "k", "\uE009");
    await d.wait(() => d.executeScript(`return !!document.querySelector(".palette")`), 5000, "Ctrl+K opened nothing");
    await d.actions().sendKeys("\uE00C").perform();
  });
});
