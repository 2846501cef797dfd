// Text measuring and box layout run on every keystroke of a text object and
// for every text line of a save; these keep an eye on their cost.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { bench, describe } from "vitest";

import { fontkitMetrics, standardFontMetrics } from "../frontend/src/model/text/fontMetrics";
import { layoutTextBox } from "../frontend/src/model/layout";

const lato = new Uint8Array(
  readFileSync(
    fileURLToPath(
      new URL("../frontend/node_modules/@expo-google-fonts/lato/400Regular/Lato_400Regular.ttf", import.meta.url),
    ),
  ),
);

const words = "The quick brown fox jumps over the lazy dog while the editor keeps measuring every line".split(" ");
const paragraph = Array.from({ length: 400 }, (_, i) => words[i % words.length]).join(" ");
const input = (text: string) => ({
  text,
  width: 320,
  fontSize: 12,
  lineHeight: 1.2,
  letterSpacing: 0,
  padding: 2,
  borderWidth: 1,
  align: "left",
});

describe("layoutTextBox, 400 words", () => {
  const helvetica = standardFontMetrics("helvetica", false, false);
  const font = fontkitMetrics(lato);
  bench("standard metrics", () => {
    layoutTextBox(input(paragraph), helvetica);
  });
  bench("fontkit metrics, warm piece cache", () => {
    layoutTextBox(input(paragraph), font);
  });
  let n = 0;
  bench("fontkit metrics, a new word each time", () => {
    layoutTextBox(input(`${paragraph} w${n++}`), font);
  });
});
