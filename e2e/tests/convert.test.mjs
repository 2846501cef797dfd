// PDF to text and PDF to Word through their panels in the real window: a
// two-column article with a photograph and a three-page corpus file, picked
// and saved through the real GTK choosers. The text files and the Word files
// (as LibreOffice reads them) must hold pdftotext's words in its order, and
// the article's photograph must be in its Word file.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import { launch } from "../lib/app.js";
import { answerChooser } from "../lib/chooser.js";
import { corpusPath } from "../lib/corpus.js";
import { click, openTool } from "../lib/toolsPage.js";

const sources = [
  // The article is written column after column; pdftotext's raw mode keeps
  // that order, where its default mode would rebuild the columns its own way.
  { name: "paper", from: fileURLToPath(new URL("../../tests/fixtures/two-column-paper.pdf", import.meta.url)), mode: ["-raw"], pictures: 1 },
  { name: "calgray", from: corpusPath("calgray.pdf"), mode: [], pictures: 0 },
];

// Words, with a word broken by a hyphen at a line's end joined up again.
function words(text) {
  const out = [];
  for (const word of text.split(/\s+/).filter(Boolean)) {
    const last = out[out.length - 1];
    if (last && /[A-Za-z]-$/.test(last) && /^[a-z]/.test(word)) out[out.length - 1] = last.slice(0, -1) + word;
    else out.push(word);
  }
  return out;
}

// The entry names of a ZIP file, from its central directory.
function zipNames(file) {
  const b = readFileSync(file);
  const end = b.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  assert.ok(end >= 0, `${file} is no ZIP file`);
  const names = [];
  for (let at = b.readUInt32LE(end + 16), n = b.readUInt16LE(end + 10); n > 0; n--) {
    const nameLength = b.readUInt16LE(at + 28);
    names.push(b.toString("utf8", at + 46, at + 46 + nameLength));
    at += 46 + nameLength + b.readUInt16LE(at + 30) + b.readUInt16LE(at + 32);
  }
  return names;
}

describe("PDF to text and PDF to Word", () => {
  let app;
  let dir;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "vno-convert-"));
    for (const s of sources) copyFileSync(s.from, join(dir, `${s.name}.pdf`));
    app = await launch();
  });
  after(async () => {
    await app?.dispose();
    rmSync(dir, { recursive: true, force: true });
  });

  const expected = (s) => words(execFileSync("pdftotext", [...s.mode, "-enc", "UTF-8", join(dir, `${s.name}.pdf`), "-"], { encoding: "utf8" }));

  async function convert(tab, button, source, out) {
    const d = app.driver;
    await openTool(d, tab);
    await click(d, "Choose PDF");
    await answerChooser("Open", join(dir, `${source}.pdf`));
    await d.wait(() => d.executeScript(`return !!document.querySelector(".tool-picked")`), 20000, "the PDF was never picked");
    await click(d, button);
    await answerChooser("Save", out, { save: true });
    await d.wait(() => d.executeScript(`return !!document.querySelector(".tool-result")`), 60000, "no result row");
    assert.equal(await d.executeScript(`return document.querySelector(".tool-result-saved").textContent`), `Saved ${out.replace(/^.*\//, "")}`);
  }

  test("writes text in pdftotext's word order, a section per page, CR LF and no byte-order mark", async () => {
    for (const s of sources) {
      const out = join(dir, `${s.name}-out.txt`);
      await convert("PDF → Text", "Convert to text", s.name, out);
      const text = readFileSync(out, "utf8");
      assert.notEqual(text.charCodeAt(0), 0xfeff);
      assert.ok(text.startsWith("-------- Page 1 --------\r\n\r\n"), s.name);
      assert.doesNotMatch(text.replace(/\r\n/g, ""), /[\r\n]/);
      assert.deepEqual(words(text.replace(/^-------- Page \d+ --------\r\n/gm, "")), expected(s), s.name);
    }
  });

  test("writes Word files that LibreOffice opens with the same words in order, and the photograph", async () => {
    const outs = [];
    for (const s of sources) {
      const out = join(dir, `${s.name}-out.docx`);
      await convert("PDF → Word", "Convert to Word", s.name, out);
      const media = zipNames(out).filter((n) => n.startsWith("word/media/"));
      assert.equal(media.length, s.pictures, `${s.name}: ${media}`);
      outs.push(out);
    }
    // One run for both: LibreOffice takes seconds to start. Its own profile
    // keeps it apart from any other copy on the machine.
    execFileSync(
      "soffice",
      [`-env:UserInstallation=file://${join(dir, "profile")}`, "--headless", "--convert-to", "txt:Text (encoded):UTF8", "--outdir", join(dir, "lo"), ...outs],
      { timeout: 480_000, stdio: "ignore" },
    );
    for (const s of sources) {
      const text = readFileSync(join(dir, "lo", `${s.name}-out.txt`), "utf8").replace(/^\uFEFF/, "");
      assert.deepEqual(words(text), expected(s), s.name);
    }
  });
});
