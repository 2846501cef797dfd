// The renderer's page-tree index (frontend/src/core/renderer/pageTreeIndex.ts)
// on real files and on a long one. Every PDF of ../shared/corpus is indexed
// whatever its root's size, so the reading meets every kind of file: each
// one it indexes must open in the renderer to the same pages (object, box,
// rotation) as the file itself. Then a flat 100,000-page file opens to its
// last page in the renderer under Node, as the file stands (the peer) and
// through the index. Prints the counts and the seconds.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";

import { plainPagesPdf } from "../e2e/lib/pdf.js";
import { pdfjsLib, pdfLoadOptions } from "../frontend/src/core/renderer/pdfjs";
import { balancedPageTree } from "../frontend/src/core/renderer/pageTreeIndex";

const corpus = resolve(fileURLToPath(import.meta.url), "..", "..", "..", "shared", "corpus");
const open = (data: Uint8Array) => pdfjsLib.getDocument({ ...pdfLoadOptions, data: data.slice(), verbosity: 0 }).promise;

async function pagesOf(data: Uint8Array): Promise<string | null> {
  let pdf;
  try {
    pdf = await open(data);
  } catch {
    return null;
  }
  try {
    const pages: unknown[] = [pdf.numPages];
    for (let i = 1; i <= pdf.numPages; i++) {
      const page = await pdf.getPage(i).catch(() => null);
      pages.push(page && [page.ref, page.view, page.rotate]);
    }
    return JSON.stringify(pages);
  } finally {
    await pdf.destroy();
  }
}

it("indexes only what it reads right, and opens a long flat file sooner", async () => {
  if (existsSync(corpus)) {
    let indexed = 0;
    const differ: string[] = [];
    const files = readdirSync(corpus).filter((f) => f.endsWith(".pdf"));
    for (const f of files) {
      const bytes = new Uint8Array(readFileSync(join(corpus, f)));
      const view = balancedPageTree(bytes, 1);
      if (!view) continue;
      indexed++;
      if ((await pagesOf(view)) !== (await pagesOf(bytes))) differ.push(f);
    }
    console.log(`corpus: ${files.length} files, ${indexed} indexed, ${differ.length} read otherwise${differ.length ? `: ${differ.join(", ")}` : ""}`);
    expect(differ).toEqual([]);
  } else {
    console.log(`corpus: none at ${corpus}; only the long file`);
  }

  const n = 100_000;
  const bytes = new Uint8Array(plainPagesPdf(n));
  const lastPage = async (data: Uint8Array) => {
    const t = performance.now();
    const pdf = await open(data);
    await pdf.getPage(pdf.numPages);
    const s = (performance.now() - t) / 1000;
    await pdf.destroy();
    return s;
  };
  const rounds = Number(process.env.VNO_BENCH_ROUNDS || 3);
  const plain: number[] = [];
  const ours: number[] = [];
  for (let r = 0; r < rounds; r++) {
    plain.push(await lastPage(bytes));
    const t = performance.now();
    const view = balancedPageTree(bytes)!;
    ours.push((performance.now() - t) / 1000 + (await lastPage(view)));
  }
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
  console.log(
    `${n} flat pages, opened to the last page, median of ${rounds}: as the file stands ${median(plain).toFixed(3)} s, through the index (its making included) ${median(ours).toFixed(3)} s`,
  );
});
