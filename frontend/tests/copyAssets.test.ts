import { existsSync } from "node:fs";
import { expect, it } from "vitest";
import { fontFiles } from "../scripts/copy-assets.mjs";
import { fontFilePaths } from "../src/model/fontCatalogue";

// Everything in public/ is compiled into the executable: the build copies
// exactly the faces the catalogue names, and each of them exists.
it("copies exactly the catalogue's font faces", () => {
  const named = Object.values(fontFilePaths).flatMap((faces) => Object.values(faces));
  expect([...fontFiles].sort()).toEqual([...new Set(named)].sort());
  expect(fontFiles).toHaveLength(25);
  for (const file of fontFiles) {
    expect(existsSync(new URL(`../node_modules/@expo-google-fonts/${file}`, import.meta.url)), file).toBe(true);
  }
});
