// What a suite of window tests sets up around its tests: a scratch folder,
// the window (launched before the first test, or by a test itself), and on
// request a home kept across the window's launches. All of it goes after the
// last test, whichever window was launched last included.
import { after, before } from "node:test";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launch, makeHome } from "./app.js";

// Call inside a `describe`. The returned suite holds `dir`, `app` and `dirs`
// once its tests run. `launched: false` leaves the launch to the tests, which
// set `suite.app` to the window they start so it is closed at the end; `home:
// true` makes `suite.dirs` before the tests, for tests that launch with it.
export function withApp({ prefix = "vno-e2e-", launched = true, home = false } = {}) {
  const suite = { dir: undefined, app: undefined, dirs: undefined };
  before(async () => {
    if (home) suite.dirs = makeHome();
    suite.dir = mkdtempSync(join(tmpdir(), prefix));
    if (launched) suite.app = await launch();
  });
  after(async () => {
    await suite.app?.dispose();
    rmSync(suite.dir, { recursive: true, force: true });
    if (suite.dirs) rmSync(suite.dirs.HOME, { recursive: true, force: true });
  });
  return suite;
}
