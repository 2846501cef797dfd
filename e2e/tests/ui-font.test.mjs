// The interface's text font in the real window: the page leads with the
// installed family the desktop's own font setting is drawn with, as
// fontconfig (fc-match) resolves it, so the engine's first family is a hit.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { launch, makeHome } from "../lib/app.js";

const fcFamily = (name) => spawnSync("fc-match", ["-f", "%{family[0]}", name], { encoding: "utf8" }).stdout.trim();

// GTK reads its settings file where no settings daemon runs, as in this session.
function homeWithFont(fontName) {
  const dirs = makeHome();
  mkdirSync(join(dirs.XDG_CONFIG_HOME, "gtk-3.0"), { recursive: true });
  writeFileSync(join(dirs.XDG_CONFIG_HOME, "gtk-3.0", "settings.ini"), `[Settings]\ngtk-font-name=${fontName}\n`);
  return dirs;
}

describe("the interface font", () => {
  for (const [setting, family] of [
    ["DejaVu Serif 11", "DejaVu Serif"],
    ["No Such Face 9", "No Such Face"],
  ]) {
    test(`a desktop font of "${setting}" leads the page's text with what fontconfig draws it with`, async () => {
      const expected = fcFamily(family);
      assert.ok(expected, `fc-match gives a family for ${family}`);
      const app = await launch({ dirs: homeWithFont(setting) });
      try {
        await app.driver.wait(() => app.driver.executeScript(`return !!document.querySelector(".home-pane")`), 10000);
        const shown = await app.driver.executeScript(
          `return getComputedStyle(document.querySelector(".home-pane")).fontFamily`,
        );
        assert.equal(shown, `"${expected}", system-ui, sans-serif`);
      } finally {
        await app.dispose();
      }
    });
  }
});
