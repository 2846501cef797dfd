// A save's build of files the viewer shows but the build's reader can't
// take: the worker names them, the host rewrites them (libqpdf rebuilds
// what is damaged), and the build runs again on the rewrites. A file even
// the rewrite doesn't mend is refused in a sentence, never in a reader's
// own words.
import type { ExportJob } from "../../model/exportMessages";
import { unreadableText } from "../../worker/errors";

export type JobBuilder = (job: ExportJob) => Promise<Uint8Array>;
export type PdfRepairer = (bytes: Uint8Array) => Promise<Uint8Array>;

// The repaired bytes of a source, kept while its bytes live: every later
// save of the document would otherwise repair it again.
const repairs = new WeakMap<Uint8Array, Promise<Uint8Array>>();
const repairedBytes = new WeakMap<Uint8Array, Uint8Array>();

function damagedIds(err: unknown): string[] | null {
  if (!(err instanceof Error) || err.name !== "DamagedSourceError") return null;
  const ids = (err as Error & { sources?: unknown }).sources;
  return Array.isArray(ids) ? ids.filter((id): id is string => typeof id === "string") : [];
}

function repaired(bytes: Uint8Array, repair: PdfRepairer): Promise<Uint8Array> {
  let pending = repairs.get(bytes);
  if (!pending) {
    pending = repair(bytes);
    repairs.set(bytes, pending);
    pending.then((fixed) => repairedBytes.set(bytes, fixed), () => {});
    pending.catch(() => repairs.delete(bytes));
  }
  return pending;
}

export async function buildWithRepair(job: ExportJob, build: JobBuilder, repair: PdfRepairer): Promise<Uint8Array> {
  // Sources repaired by an earlier save go in repaired at once.
  let current: ExportJob = {
    ...job,
    sources: job.sources.map((s) => {
      const fixed = repairedBytes.get(s.bytes);
      return fixed && !s.repaired ? { ...s, bytes: fixed, repaired: true } : s;
    }),
  };
  // Each source is repaired once at most, so this ends.
  for (;;) {
    try {
      return await build(current);
    } catch (err) {
      const ids = damagedIds(err)?.filter((id) => current.sources.some((s) => s.id === id && !s.repaired));
      if (!ids || ids.length === 0) throw err;
      const sources = [];
      for (const source of current.sources) {
        if (!ids.includes(source.id) || source.repaired) {
          sources.push(source);
          continue;
        }
        let bytes: Uint8Array;
        try {
          bytes = await repaired(source.bytes, repair);
        } catch (repairErr) {
          console.warn(`[save] the repair of "${source.name}" failed:`, repairErr);
          throw new Error(unreadableText(source.name));
        }
        sources.push({ ...source, bytes, repaired: true });
      }
      current = { ...current, sources };
    }
  }
}
