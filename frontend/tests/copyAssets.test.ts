import { existsSync, readFileSync } from "node:fs";
import { gunzipSync } from "node:zlib";
import { expect, it } from "vitest";
import { fontFiles, ocrModel } from "../scripts/copy-assets.mjs";
import { fontFilePaths } from "../src/model/text/fontCatalogue";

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

// The recogniser reads the fast English model, the one the system's own
// tesseract reads too; the best-integer model read each page about a quarter slower.
it("ships the fast English model for text recognition", () => {
  const shipped = new URL("../public/ocr/lang/eng.traineddata.gz", import.meta.url);
  expect(existsSync(shipped), "public/ocr/lang/eng.traineddata.gz: run the build first").toBe(true);
  expect(Buffer.compare(gunzipSync(readFileSync(shipped)), readFileSync(ocrModel())), "the shipped model differs from tesseract-ocr-eng's").toBe(0);
});
