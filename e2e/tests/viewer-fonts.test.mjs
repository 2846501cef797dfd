// Pages whose fonts once stalled the renderer in the webview for good: each
// opens in the real window, draws its page (its coloured square is checked in
// the canvas) within the page time limit, and gives its text.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launch } from "../lib/app.js";
import { stallFixtures } from "../lib/fontFixtures.js";

// The page time limit of the front end, and a little room for start-up.
const pageTimeLimit = 20000;

describe("pages with CJK fonts and predefined CMaps", () => {
  let app;
  let dir;
  const files = [];

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-fonts-"));
    stallFixtures.forEach((f, i) => {
      const file = join(dir, `fonts-${i + 1}.pdf`);
      writeFileSync(file, f.build());
      files.push(file);
    });
    app = await launch({ args: files });
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  for (const [i, fixture] of stallFixtures.entries()) {
    test(`${fixture.name}: the page draws and its text arrives`, async () => {
      const d = app.driver;
      const name = `fonts-${i + 1}.pdf`;
      await d.wait(
        () => d.executeScript(`return document.querySelectorAll(".doc-tab").length === arguments[0]`, files.length),
        20000,
        "the files never opened",
      );
      await d.executeScript(
        `[...document.querySelectorAll(".doc-tab")].find((t) => t.querySelector(".doc-tab-title").textContent === arguments[0]).click()`,
        name,
      );
      const start = Date.now();
      let state = null;
      await d.wait(
        async () => {
          state = await d.executeScript(
            `const box = document.querySelector(".viewer .page-main");
             if (!box) return null;
             const error = box.querySelector(".page-error");
             const c = box.querySelector("canvas");
             if (!c.width) return { error: error ? error.textContent : null };
             // The middle of the square in the page's lower left quarter.
             const p = c.getContext("2d").getImageData(Math.floor(c.width / 4), Math.floor(c.height * 0.75), 1, 1).data;
             return { error: null, pixel: [p[0], p[1], p[2]] };`,
          );
          return state && (state.pixel || state.error);
        },
        pageTimeLimit + 5000,
        `${name} neither drew nor showed an error`,
      );
      assert.equal(state.error, null, `${name} showed an error`);
      const want = fixture.colour.map((v) => Math.round(v * 255));
      assert.ok(
        state.pixel.every((v, k) => Math.abs(v - want[k]) <= 40),
        `${name}: ${JSON.stringify(state.pixel)} is not ${JSON.stringify(want)}`,
      );
      assert.ok(Date.now() - start < pageTimeLimit, "the page took longer than the time limit");

      const summary = await d.executeAsyncScript(
        `const done = arguments[arguments.length - 1]; window.__vnoCore.openSummary(arguments[0]).then(done);`,
        files[i],
      );
      assert.ok(summary.ok, summary.error);
      assert.equal(summary.value.inPageWorker, false, "the renderer ran without its worker");
      assert.equal(summary.value.text.replace(/\s/g, ""), fixture.text);
    });
  }
});
