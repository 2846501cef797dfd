// A signature drawn with the pointer in the real window, saved to the
// library, placed on a page with the Sign tool and saved into the PDF; the
// Sign tool's own list choosing which saved signature goes on; and a typed
// and an uploaded signature placed and drawn where they were put, then one
// deleted for good.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Key, Origin } from "selenium-webdriver";

import { launch, launchWithPdf, makeHome, showPage, waitForPageLayers } from "../lib/app.js";
import { answerChooser } from "../lib/chooser.js";
import { paintedPng, solidPng } from "../lib/images.js";
import { boxColours, colourPage } from "../lib/poppler.js";

const toast = (d) => d.executeScript(`const t = document.querySelector(".toast .toast-text"); return t ? t.textContent : null`);
const button = (d, text) => d.findElement({ xpath: `//button[normalize-space(.)='${text}']` });

// Presses the page with the Sign tool on, across the middle at `fy` of its
// height, waits for the placed signature and saves with Ctrl+S. The tool's
// list narrows the viewer, and a page fitted to the width grows smaller
// after it: the press waits for the page to keep its place.
async function signAndSave(d, name, fy) {
  const spot = () =>
    d.executeScript(
      `const r = document.querySelector(".viewer .page-main").getBoundingClientRect();
       return [Math.round(r.left + r.width * 0.5), Math.round(r.top + r.height * arguments[0])];`,
      fy,
    );
  let at = await spot();
  await d.wait(async () => {
    await sleep(250);
    const now = await spot();
    const same = now[0] === at[0] && now[1] === at[1];
    at = now;
    return same;
  }, 10000, "the page never stopped moving");
  const [x, y] = at;
  await d.actions({ async: true }).move({ x, y, origin: Origin.VIEWPORT }).press().release().perform();
  await d.wait(() => d.executeScript(`return !!document.querySelector(".viewer .ov-obj.kind-signature.sel")`), 10000, "nothing placed");
  await d.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
  await d.wait(async () => (await toast(d))?.startsWith(`Saved ${name}`), 30000, "no saved message");
}

// The pixel size a PNG's header gives.
function pngSize(bytes) {
  assert.equal(bytes.subarray(1, 4).toString("latin1"), "PNG");
  return { w: bytes.readUInt32BE(16), h: bytes.readUInt32BE(20) };
}

// Every image XObject of the file, and the page's content with streams uncompressed.
function imagesAndContent(path) {
  const r = spawnSync("qpdf", ["--json=2", "--json-key=qpdf", "--decode-level=generalized", "--json-stream-data=inline", path], {
    encoding: "utf8",
    maxBuffer: 64 << 20,
  });
  assert.equal(r.status, 0, r.stderr);
  const objects = Object.values(JSON.parse(r.stdout).qpdf[1]);
  const streams = objects.filter((o) => o.stream?.dict["/Subtype"] === "/Image");
  const images = streams.map((o) => o.stream.dict);
  // The decoded samples of each image, beside its dictionary.
  const pixels = streams.map((o) => ({ dict: o.stream.dict, data: Buffer.from(o.stream.data ?? "", "base64") }));
  const content = objects
    .flatMap((o) => (o.stream && !o.stream.dict["/Subtype"] && o.stream.data ? [Buffer.from(o.stream.data, "base64").toString("latin1")] : []))
    .join("\n");
  return { images, pixels, content };
}

describe("signatures", () => {
  let opened;
  let app;
  let file;

  before(async () => {
    opened = await launchWithPdf("contract.pdf", { w: 400, h: 500, ops: "0.9 0.9 0.9 rg 0 0 10 10 re f" });
    ({ app, file } = opened);
  });
  after(async () => opened?.close());

  test("draw, save, sign a document with it and save: the drawn image is on the page", async () => {
    const d = app.driver;
    await showPage(d, "Signatures");
    const pad = await d.findElement({ css: "canvas.sig-pad" });
    const save = await button(d, "Save signature");
    assert.equal(await save.isEnabled(), false, "an empty pad can't be saved");

    // A real stroke: a zig-zag across the pad.
    const r = await d.executeScript(`const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height];`, pad);
    const at = (fx, fy) => ({ x: Math.round(r[0] + r[2] * fx), y: Math.round(r[1] + r[3] * fy), origin: Origin.VIEWPORT });
    let stroke = d.actions({ async: true }).move(at(0.2, 0.5)).press();
    for (const [fx, fy] of [[0.3, 0.3], [0.4, 0.7], [0.5, 0.3], [0.6, 0.7], [0.7, 0.4]]) stroke = stroke.move({ ...at(fx, fy), duration: 60 });
    await stroke.release().perform();
    await d.wait(() => save.isEnabled(), 5000, "the stroke left no ink");
    await save.click();
    await d.wait(async () => (await toast(d)) === "Signature saved", 20000).catch(async (e) => {
      throw new Error(`no saved message; the toast says ${await toast(d)}`, { cause: e });
    });

    const info = await app.invoke("portable_info");
    const folder = join(info.value.data_dir, "signatures");
    const files = readdirSync(folder).filter((f) => f.endsWith(".png"));
    assert.equal(files.length, 1);
    const stored = readFileSync(join(folder, files[0]));
    const size = pngSize(stored);
    // Cropped to the stroke with its margin: far smaller than the pad, wider than tall.
    const padPx = await d.executeScript(`return [arguments[0].width, arguments[0].height]`, pad);
    assert.ok(size.w < padPx[0] * 0.7 && size.w > padPx[0] * 0.4, `width ${size.w} of ${padPx[0]}`);
    assert.ok(size.h < padPx[1] * 0.6, `height ${size.h} of ${padPx[1]}`);
    assert.equal(
      await d.executeScript(`return [...document.querySelectorAll(".sig-tile.active")].map((t) => t.textContent).join("|")`),
      "In use",
    );
    assert.equal(await pad.isEnabled(), true);
    assert.equal(await (await button(d, "Save signature")).isEnabled(), false, "the pad is cleared after a save");

    await showPage(d, "Editor");
    await d.findElement({ css: "button[data-tool=sign]" }).click();
    await d.wait(() => d.executeScript(`return !!document.querySelector(".viewer .ov-root.creating.tool-sign")`), 10000);
    await signAndSave(d, "contract.pdf", 0.5);

    const { images, content } = imagesAndContent(file);
    const drawn = images.filter((i) => i["/Width"] === size.w && i["/Height"] === size.h);
    assert.ok(drawn.length >= 1, `no ${size.w} x ${size.h} image in ${JSON.stringify(images)}`);
    // Drawn 160 points wide with the signature's own proportions, centred where the page was clicked.
    const scales = [...content.matchAll(/(-?[\d.]+) 0 0 (-?[\d.]+) (-?[\d.]+) (-?[\d.]+) cm/g)]
      .map((m) => m.slice(1, 5).map(Number))
      .filter(([a, dd]) => a !== 1 || dd !== 1);
    assert.ok(content.includes(" Do"), `no image drawn in\n${content}`);
    assert.equal(scales.length, 1, `one scaled draw in\n${content}`);
    const [a, dd] = scales[0];
    assert.ok(Math.abs(a - 160) < 0.5, `drawn ${a} wide`);
    assert.ok(Math.abs(dd - (160 * size.h) / size.w) < 0.5, `drawn ${dd} high`);
    const [tx, ty] = [...content.matchAll(/1 0 0 1 (-?[\d.]+) (-?[\d.]+) cm/g)].map((m) => [Number(m[1]), Number(m[2])]).find(([x, y]) => x || y);
    assert.ok(Math.abs(tx + a / 2 - 200) < 2 && Math.abs(ty + dd / 2 - 250) < 2, `placed at ${tx}, ${ty}`);
  });
});

describe("the Sign tool's list", () => {
  let opened;
  // Two signatures from an earlier session: the newer one blue, the older red.
  const newer = { id: "2000", w: 40, h: 30, rgb: [20, 40, 200] };
  const older = { id: "1000", w: 60, h: 20, rgb: [200, 30, 30] };

  before(async () => {
    const dirs = makeHome();
    const folder = join(dirs.XDG_DATA_HOME, "com.vornelo.pdf", "signatures");
    mkdirSync(folder, { recursive: true });
    for (const s of [newer, older]) writeFileSync(join(folder, `${s.id}.png`), solidPng(s.w, s.h, [...s.rgb, 255]));
    opened = await launchWithPdf("form.pdf", { w: 400, h: 500, ops: "0.9 0.9 0.9 rg 0 0 10 10 re f" }, { dirs });
  });
  after(async () => opened?.close());

  test("the second of two saved signatures, chosen beside the page, is the one in the saved file", async () => {
    const { app, file } = opened;
    const d = app.driver;
    assert.equal(await d.executeScript(`return !!document.querySelector(".sign-tool")`), false, "the list shows without the Sign tool");
    await d.findElement({ css: "button[data-tool=sign]" }).click();
    const listed = () =>
      d.executeScript(`return [...document.querySelectorAll(".sign-tool .sig-tile")].map((b) => b.dataset.id + ":" + b.getAttribute("aria-selected"))`);
    await d.wait(async () => (await listed()).length === 2, 10000, "the saved signatures aren't listed");
    assert.deepEqual(await listed(), ["2000:true", "1000:false"], "newest first, and the newest in use");
    assert.ok(await d.executeScript(`return document.querySelector(".side-panel").textContent.includes("Click the page to place")`));

    await d.findElement({ css: ".sign-tool .sig-tile[data-id='1000']" }).click();
    assert.deepEqual(await listed(), ["2000:false", "1000:true"]);
    await signAndSave(d, "form.pdf", 0.4);

    const { pixels } = imagesAndContent(file);
    const colour = (data) => [...data.subarray(0, 3)];
    const placed = pixels.filter((p) => p.dict["/ColorSpace"] === "/DeviceRGB");
    assert.equal(placed.length, 1, `one colour image in ${JSON.stringify(pixels.map((p) => p.dict))}`);
    assert.deepEqual([placed[0].dict["/Width"], placed[0].dict["/Height"]], [older.w, older.h]);
    assert.deepEqual(colour(placed[0].data), older.rgb, "the image's pixels aren't the chosen signature's");
  });
});

describe("typed and uploaded signatures", () => {
  const dirs = makeHome();
  let opened;
  let app;
  let file;
  // The picture to upload: a dark red block on white paper.
  const block = { x: 100, y: 40, w: 100, h: 40, rgb: [120, 20, 20] };
  const photo = paintedPng(300, 120, (x, y) =>
    x >= block.x && x < block.x + block.w && y >= block.y && y < block.y + block.h ? block.rgb : [255, 255, 255],
  );
  // The page is grey, so paper left behind in a picture would show white on it.
  const W = 400;
  const H = 500;

  before(async () => {
    opened = await launchWithPdf("deed.pdf", { w: W, h: H, ops: "0.8 0.8 0.8 rg 0 0 400 500 re f" }, { dirs });
    ({ app, file } = opened);
  });
  after(async () => opened?.close());

  const folder = () => join(dirs.XDG_DATA_HOME, "com.vornelo.pdf", "signatures");
  const stored = () => readdirSync(folder()).filter((f) => f.endsWith(".png")).sort();
  const tiles = (d) => d.executeScript(`return [...document.querySelectorAll(".pane.signatures .sig-tile")].map((t) => t.dataset.id)`);
  const saved = async (d) =>
    d.wait(async () => (await toast(d)) === "Signature saved", 20000).catch(async (e) => {
      throw new Error(`no saved message; the toast says ${await toast(d)}`, { cause: e });
    });
  async function signWithTool(d, fy) {
    await showPage(d, "Editor");
    await d.findElement({ css: "button[data-tool=sign]" }).click();
    await d.wait(() => d.executeScript(`return !!document.querySelector(".viewer .ov-root.creating.tool-sign")`), 10000);
    await signAndSave(d, "deed.pdf", fy);
  }
  const isGrey = ([r, g, b]) => Math.abs(r - 204) < 6 && Math.abs(g - 204) < 6 && Math.abs(b - 204) < 6;
  const isWhite = ([r, g, b]) => r > 245 && g > 245 && b > 245;

  test("a typed name in the second script face and blue ink is drawn, without its paper, where the Sign tool put it", async () => {
    const d = app.driver;
    await showPage(d, "Signatures");
    await (await button(d, "Type")).click();
    const name = await d.findElement({ css: ".sig-name" });
    const save = await button(d, "Save signature");
    assert.equal(await save.isEnabled(), false, "an empty name can't be saved");
    await name.click();
    await d.actions().sendKeys("Ada Lovelace").perform();
    const faces = await d.findElements({ css: ".sig-font" });
    assert.ok(faces.length >= 2, "fewer than two script faces");
    await faces[1].click();
    assert.equal(await faces[1].getAttribute("aria-pressed"), "true");
    assert.match(await faces[1].getText(), /^Ada Lovelace/, "the face shows no sample of the name");
    await (await d.findElement({ css: `.sig-panel button[aria-label="#1a3cff"]` })).click();
    await save.click();
    await saved(d);
    assert.equal(stored().length, 1);
    assert.equal(await name.getAttribute("value"), "", "the name stays after a save");
    const size = pngSize(readFileSync(join(folder(), stored()[0])));
    assert.ok(size.w > 2 * size.h, `a typed name ${size.w} x ${size.h} is not a line`);

    await signWithTool(d, 0.3);
    // Placed 160 points wide, centred where the page was pressed.
    const h = (160 * size.h) / size.w;
    const img = colourPage(file, { dpi: 72 });
    const inBox = boxColours(img, [122, 150 - h / 2 + 2, 278, 150 + h / 2 - 2]);
    const blue = inBox.filter(([r, g, b]) => b > 180 && r < 120 && g < 150);
    assert.ok(blue.length > 100, `${blue.length} blue pixels in the signature's box`);
    assert.equal(inBox.filter(isWhite).length, 0, "the typed signature brought white paper");
    assert.ok(boxColours(img, [40, 150 - h / 2, 110, 150 + h / 2]).every(isGrey), "ink outside the signature's box");
  });

  test("an uploaded picture loses its white and is placed cropped; a deleted signature is gone, also after a restart", async () => {
    const d = app.driver;
    const picture = join(dirs.HOME, "signature-photo.png");
    writeFileSync(picture, photo);
    await showPage(d, "Signatures");
    await (await button(d, "Upload")).click();
    const save = await button(d, "Save signature");
    assert.equal(await save.isEnabled(), false, "nothing chosen can't be saved");
    await (await button(d, "Choose image")).click();
    await answerChooser("Open", picture);
    await d.wait(() => d.executeScript(`return !!document.querySelector(".sig-preview img")`), 10000, "no preview of the picture");
    await save.click();
    await saved(d);
    const before = stored();
    assert.equal(before.length, 2);
    const typedId = (await tiles(d))[1];
    const uploadedId = (await tiles(d))[0];
    const size = pngSize(readFileSync(join(folder(), `${uploadedId}.png`)));
    // The block and a margin of six pixels round it.
    assert.deepEqual([size.w, size.h], [block.w + 12, block.h + 12]);

    await signWithTool(d, 0.7);
    const k = 160 / size.w;
    const img = colourPage(file, { dpi: 72 });
    const red = ([r, g, b]) => Math.abs(r - block.rgb[0]) < 12 && g < 40 && b < 40;
    const shown = [200 - (block.w / 2) * k, 350 - (block.h / 2) * k, 200 + (block.w / 2) * k, 350 + (block.h / 2) * k];
    assert.ok(boxColours(img, [shown[0] + 1, shown[1] + 1, shown[2] - 1, shown[3] - 1]).every(red), "the block isn't drawn where it was placed");
    // The margin round the block shows the grey page through it.
    for (const margin of [
      [120, shown[1] + 2, shown[0] - 2, shown[3] - 2],
      [shown[0] + 2, 350 - 80 * (size.h / size.w) + 1, shown[2] - 2, shown[1] - 2],
    ]) {
      const px = boxColours(img, margin);
      assert.ok(px.length > 0 && px.every(isGrey), `the picture's paper shows at ${margin}: ${JSON.stringify(px.find((p) => !isGrey(p)))}`);
    }
    // The typed one from before is still on the page.
    assert.ok(boxColours(img, [122, 130, 278, 170]).some(([r, g, b]) => b > 180 && r < 120), "the typed signature went");

    await showPage(d, "Signatures");
    // Its delete button shows while the pointer is over the tile.
    const tile = await d.findElement({ css: `.pane.signatures .sig-tile[data-id="${typedId}"]` });
    await d.actions().move({ origin: tile }).perform();
    await tile.findElement({ css: `button[aria-label="Delete signature"]` }).click();
    await d.wait(async () => (await tiles(d)).length === 1, 10000, "the tile stayed");
    assert.deepEqual(await tiles(d), [uploadedId]);
    assert.deepEqual(stored(), [`${uploadedId}.png`]);

    // A new session of the program lists only the one kept.
    await app.quit();
    assert.notEqual(await app.exitCode(10000), null, "the program didn't end");
    const again = await launch({ args: [file], dirs });
    try {
      // The document opens on the Editor page first; the Signatures page is chosen after.
      await waitForPageLayers(again.driver);
      await showPage(again.driver, "Signatures");
      await again.driver.wait(async () => (await tiles(again.driver)).length > 0, 10000, "no signatures listed after the restart");
      assert.deepEqual(await tiles(again.driver), [uploadedId]);
    } finally {
      await again.quit();
    }
  });
});
