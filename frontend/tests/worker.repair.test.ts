// Sources the build's reader can't take: the worker hands them back, the
// page has them repaired and builds again; a refusal is a sentence.
import { describe, expect, it } from "vitest";

import type { ExportJob } from "../src/model/exportMessages";
import { buildWithRepair } from "../src/core/saving/sourceRepair";
import { buildPdf } from "../src/worker/build";
import { handleExportMessage } from "../src/worker/messages";
import { damagedPdf } from "./support/rawPdf";
import { jobOf, save, srcPages, textPages } from "./support/workerFixtures";

const failure = (p: Promise<unknown>) => p.then(() => Promise.reject(new Error("expected a failure")), (e: Error) => e);

describe("sources the build can't read", () => {
  it("are named back for a repair, without the reader's own words", async () => {
    for (const kind of ["untyped catalog", "malformed catalog"] as const) {
      const job = jobOf([{ id: "a", name: "damaged.pdf", bytes: damagedPdf(kind) }], srcPages("a", [0], 90));
      const { reply } = await handleExportMessage({ id: 7, op: "build", job });
      expect(reply.error, kind).toEqual({
        name: "DamagedSourceError",
        message: '"damaged.pdf" can\'t be saved as it stands: its inner structure is damaged and needs a repair first.',
        sources: ["a"],
      });
    }
  });

  it("builds again from the repaired bytes, and refuses in a sentence what the repair doesn't mend", async () => {
    const goodBytes = await save(await textPages(["Fine"]));
    const cases = [
      { name: "the repair mends it", repair: async () => goodBytes, want: "built" },
      { name: "the repair fails", repair: async () => Promise.reject("Couldn't read the PDF: libqpdf's words"), want: "refused" },
      { name: "the repaired file is still unreadable", repair: async (b: Uint8Array) => b, want: "refused" },
    ];
    for (const c of cases) {
      const job: ExportJob = jobOf([{ id: "a", name: "odd name.pdf", bytes: damagedPdf("untyped catalog") }], srcPages("a", [0]));
      const repaired: Uint8Array[] = [];
      const run = buildWithRepair(job, buildPdf, (b) => (repaired.push(b), c.repair(b)));
      if (c.want === "built") {
        expect((await run).length, c.name).toBeGreaterThan(0);
      } else {
        const err = await failure(run);
        expect(err.message, c.name).toBe(
          '"odd name.pdf" can\'t be saved: its inner structure is too damaged to rebuild, even after a repair. Print it to a new PDF (Print, then Print to File), or ask for a new copy of the file.',
        );
      }
      expect(repaired.length, c.name).toBe(1);
    }
  });

  it("leaves a healthy source alone", async () => {
    const bytes = await save(await textPages(["A"]));
    let repairs = 0;
    const out = await buildWithRepair(jobOf([{ id: "a", name: "a.pdf", bytes }], srcPages("a", [0])), buildPdf, async (b) => (repairs++, b));
    expect(out.length).toBeGreaterThan(0);
    expect(repairs).toBe(0);
  });
});
