// A save without a single edit, file by file: every PDF of ../shared/corpus
// and of the repository's fixtures goes through the worker's build with the
// job a plain Ctrl+S sends, and the result is compared with the original by
// independent readers (poppler and qpdf): pages, text, images, attachments,
// annotations, fields (also those no page shows), bookmarks, the catalog's
// layers, structure tree and output intents, every key of the information
// and form dictionaries, signatures (pdfsig) and article threads. A file the
// build's reader can't take goes through the host's repair, as a save does
// (build/host/vno_dispatch_cli, when built). One row per file, then a total.
//
//   node bench/save-fidelity.mjs <bundled worker build.mjs> <folder>...
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { pathToFileURL } from "node:url";

const [bundle, ...folders] = process.argv.slice(2);
const { buildPdf, isEncryptedPdf } = await import(pathToFileURL(bundle).href);
// The editor lists the pages the renderer finds, so a save asks for those.
const pdfjs = await import(pathToFileURL(join(import.meta.dirname, "..", "frontend", "node_modules", "pdfjs-dist", "legacy", "build", "pdf.mjs")).href);
const rendererPages = async (bytes) => {
  const doc = await pdfjs.getDocument({ data: bytes.slice(), verbosity: 0 }).promise;
  try {
    return doc.numPages;
  } finally {
    await doc.destroy();
  }
};

const work = mkdtempSync(join(tmpdir(), "vno-fidelity-"));
process.on("exit", () => rmSync(work, { recursive: true, force: true }));

const run = (cmd, args, opts = {}) => spawnSync(cmd, args, { maxBuffer: 256 << 20, timeout: 120000, ...opts });
const text = (cmd, args) => {
  const r = run(cmd, args, { encoding: "latin1" });
  return r.status === 0 || (cmd === "qpdf" && r.status === 3) ? r.stdout : null;
};

function qpdfFacts(path) {
  const out = text("qpdf", ["--json=1", "--json-key=objects", "--json-key=pages", "--json-key=outlines", "--json-key=acroform", path]);
  if (out === null) return null;
  let json;
  try {
    json = JSON.parse(out);
  } catch {
    return null;
  }
  const objects = json.objects ?? {};
  const get = (v) => (typeof v === "string" && /^\d+ \d+ R$/.test(v) ? objects[v] : v);
  const root = get(objects.trailer?.["/Root"]) ?? {};
  let annots = 0;
  for (const p of json.pages ?? []) {
    const list = get(get(objects[p.object])?.["/Annots"]);
    if (Array.isArray(list)) annots += list.length;
  }
  const countOutline = (items) => (items ?? []).reduce((n, o) => n + 1 + countOutline(o.kids), 0);
  const keys = (v) => Object.keys(get(v) ?? {}).filter((k) => k.startsWith("/"));
  // Fields none of whose widgets any page lists.
  const listed = new Set();
  for (const p of json.pages ?? []) for (const a of get(get(objects[p.object])?.["/Annots"]) ?? []) if (typeof a === "string") listed.add(a);
  const form = get(root["/AcroForm"]) ?? {};
  let pageless = 0;
  const onPage = (ref, depth) => {
    if (listed.has(ref)) return true;
    const kids = get(get(ref)?.["/Kids"]);
    return depth < 32 && Array.isArray(kids) && kids.some((k) => onPage(k, depth + 1));
  };
  for (const f of get(form["/Fields"]) ?? []) if (typeof f === "string" && !onPage(f, 0)) pageless++;
  let threads = 0;
  let beads = 0;
  for (const t of get(root["/Threads"]) ?? []) {
    threads++;
    const seen = new Set();
    for (let b = get(t)?.["/F"]; typeof b === "string" && !seen.has(b) && seen.size < 10000; b = get(b)?.["/N"]) seen.add(b);
    beads += seen.size;
  }
  return {
    infoKeys: keys(objects.trailer?.["/Info"]),
    formKeys: keys(root["/AcroForm"]),
    pageless,
    threads,
    beads,
    annots,
    fields: (json.acroform?.fields ?? []).length,
    outline: countOutline(json.outlines),
    OCProperties: root["/OCProperties"] !== undefined,
    StructTreeRoot: root["/StructTreeRoot"] !== undefined,
    OutputIntents: root["/OutputIntents"] !== undefined,
  };
}

function facts(path) {
  const info = text("pdfinfo", [path]);
  const pages = info ? Number(/^Pages:\s+(\d+)/m.exec(info)?.[1] ?? NaN) : NaN;
  const words = (text("pdftotext", ["-q", "-enc", "UTF-8", path, "-"]) ?? "").split(/\s+/).filter(Boolean);
  const images = text("pdfimages", ["-list", path]);
  const attached = text("pdfdetach", ["-list", path]);
  return {
    pages,
    words,
    images: images ? Math.max(0, images.trim().split("\n").length - 2) : 0,
    attachments: attached ? Number(/^(\d+) embedded files/m.exec(attached)?.[1] ?? 0) : 0,
    signatures: ((text("pdfsig", [path]) ?? "").match(/^Signature #\d+/gm) ?? []).length,
    q: qpdfFacts(path),
  };
}

// RGB rasters of the first three pages at 36 dpi.
function pictures(path, prefix) {
  run("pdftoppm", ["-q", "-r", "36", "-f", "1", "-l", "3", path, join(work, prefix)]);
  return readdirSync(work)
    .filter((n) => n.startsWith(`${prefix}-`) && n.endsWith(".ppm"))
    .sort()
    .map((n) => readFileSync(join(work, n)));
}

// The share of pixels that differ clearly between two rasters; 1 when the sizes differ.
function pixelDiff(a, b) {
  if (a.length !== b.length) return 1;
  let off = 0;
  let seen = 0;
  for (let i = 20; i < a.length; i += 3) {
    seen++;
    if (Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]) > 96) off++;
  }
  return seen === 0 ? 0 : off / seen;
}

function lostWords(before, after) {
  const left = new Map();
  for (const w of after) left.set(w, (left.get(w) ?? 0) + 1);
  let lost = 0;
  for (const w of before) {
    const n = left.get(w) ?? 0;
    if (n > 0) left.set(w, n - 1);
    else lost++;
  }
  return lost;
}

function compare(orig, saved, origPics, savedPics) {
  const lost = [];
  if (orig.pages !== saved.pages) lost.push(`pages ${orig.pages}->${saved.pages}`);
  const missing = lostWords(orig.words, saved.words);
  if (missing > 0) lost.push(`text -${missing} words`);
  if (saved.images < orig.images) lost.push(`images ${orig.images}->${saved.images}`);
  if (saved.attachments < orig.attachments) lost.push(`attachments ${orig.attachments}->${saved.attachments}`);
  if (saved.signatures < orig.signatures) lost.push(`signatures ${orig.signatures}->${saved.signatures}`);
  if (orig.q && saved.q) {
    for (const k of ["annots", "fields", "outline", "pageless", "threads", "beads"]) if (saved.q[k] < orig.q[k]) lost.push(`${k} ${orig.q[k]}->${saved.q[k]}`);
    // The build writes who wrote the file last and when.
    const gone = (k, own) => orig.q[k].filter((key) => !own.includes(key) && !saved.q[k].includes(key));
    const info = gone("infoKeys", ["/Producer", "/ModDate"]);
    if (info.length > 0) lost.push(`info ${info.join(" ")}`);
    const form = gone("formKeys", []);
    if (form.length > 0) lost.push(`form ${form.join(" ")}`);
    for (const k of ["OCProperties", "StructTreeRoot", "OutputIntents"]) if (orig.q[k] && !saved.q[k]) lost.push(k);
  }
  origPics.forEach((pic, i) => {
    const d = savedPics[i] ? pixelDiff(pic, savedPics[i]) : 1;
    if (d > 0.005) lost.push(`page ${i + 1} look ${(d * 100).toFixed(1)}%`);
  });
  return lost;
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`${what} took over ${ms / 1000} s`)), ms))),
  ]);
}

// The job a plain save of an unedited document sends: its one source, every
// page as it is, no values, no objects.
const repairCli = join(import.meta.dirname, "..", "build", "host", "vno_dispatch_cli");
const repaired = { count: 0 };

// The host's rewrite of a damaged file, as a save asks for it.
function hostRepair(bytes) {
  const request = JSON.stringify({ name: "repair_pdf", body: Buffer.from(bytes).toString("base64") });
  const r = run(repairCli, [], { input: `${request}\n`, encoding: "utf8", env: { ...process.env, XDG_DATA_HOME: work } });
  const reply = JSON.parse(r.stdout.split("\n")[0] || "{}");
  if (!reply.ok) throw new Error(`repair: ${reply.error ?? "no answer"}`);
  return new Uint8Array(Buffer.from(reply.bytes, "base64"));
}

async function plainSave(name, bytes) {
  const count = await rendererPages(bytes);
  const pages = Array.from({ length: count }, (_, i) => ({ kind: "src", key: `p${i}`, srcId: "s", srcIndex: i, rotation: 0 }));
  const title = name.replace(/\.pdf$/i, "");
  const job = (source) => ({ sources: [source], pages, formValues: {}, fonts: {}, title, fileName: name, dateText: "" });
  try {
    return await buildPdf(job({ id: "s", name, bytes }));
  } catch (err) {
    if (err?.name !== "DamagedSourceError" || !existsSync(repairCli)) throw err;
    repaired.count++;
    return buildPdf(job({ id: "s", name, bytes: hostRepair(bytes), repaired: true }));
  }
}

const files = folders.flatMap((dir) =>
  readdirSync(dir)
    .filter((n) => n.toLowerCase().endsWith(".pdf"))
    .sort()
    .map((n) => join(dir, n)),
);
const rows = [];
const width = Math.max(...files.map((f) => basename(f).length), 4);
// "build s": the save's build alone, without the readers' comparison.
console.log(`${"file".padEnd(width)}  pages  build s  result`);
for (const path of files) {
  const name = basename(path);
  let bytes = new Uint8Array(readFileSync(path));
  let started = performance.now();
  let built = 0;
  let result;
  let kind;
  try {
    if (await isEncryptedPdf(bytes)) {
      // The program decrypts with the host's qpdf before a build; a file that needs a password is left out.
      const plain = join(work, "plain.pdf");
      const r = run("qpdf", ["--decrypt", path, plain]);
      if (r.status !== 0 && r.status !== 3) throw Object.assign(new Error("needs a password"), { skip: true });
      bytes = new Uint8Array(readFileSync(plain));
    }
    started = performance.now();
    const saved = await withTimeout(plainSave(name, bytes), 120000, "the build");
    built = performance.now() - started;
    const out = join(work, "saved.pdf");
    const src = join(work, "orig.pdf");
    writeFileSync(out, saved);
    writeFileSync(src, bytes);
    const lost = compare(facts(src), facts(out), pictures(src, "o"), pictures(out, "s"));
    for (const n of readdirSync(work)) if (n.endsWith(".ppm")) rmSync(join(work, n));
    kind = lost.length === 0 ? "kept" : "lost";
    result = lost.length === 0 ? "everything kept" : `LOST ${lost.join(", ")}`;
  } catch (err) {
    kind = err.skip ? "skipped" : "failed";
    result = `${err.skip ? "skipped" : "save failed"}: ${String(err.message ?? err).split("\n")[0]}`;
  }
  const seconds = ((built || performance.now() - started) / 1000).toFixed(2);
  const pages = text("pdfinfo", [path])?.match(/^Pages:\s+(\d+)/m)?.[1] ?? "?";
  rows.push(kind);
  console.log(`${name.padEnd(width)}  ${pages.padStart(5)}  ${seconds.padStart(7)}  ${result}`);
}
const count = (k) => rows.filter((r) => r === k).length;
console.log(
  `total: ${rows.length} files, ${count("kept")} kept everything, ${count("lost")} lost something, ${count("failed")} failed to save, ${count("skipped")} skipped; ${repaired.count} went through the host's repair`,
);
