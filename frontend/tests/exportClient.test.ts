import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeWorkerFactory } from "./support/fakeWorker";

type Client = typeof import("../src/core/saving/exportClient");

// A fresh module per test: the request counter lives for the whole run.
async function freshClient(): Promise<{ client: Client; workers: ReturnType<typeof fakeWorkerFactory> }> {
  vi.resetModules();
  const client = await import("../src/core/saving/exportClient");
  const workers = fakeWorkerFactory();
  client.setExportWorkerFactory(workers.factory);
  return { client, workers };
}

const settled = <T>(p: Promise<T>) =>
  p.then(
    (value) => ({ ok: true as const, value }),
    (error: Error) => ({ ok: false as const, error }),
  );

describe("export worker client", () => {
  let client: Client;
  let workers: ReturnType<typeof fakeWorkerFactory>;
  beforeEach(async () => ({ client, workers } = await freshClient()));

  it("starts one worker lazily and matches out-of-order replies by id", async () => {
    expect(workers.made).toHaveLength(0);
    const bytes = new TextEncoder().encode("<< /Encrypt 5 0 R >>");
    const count = client.countPages(bytes, "a.pdf");
    const enc = client.isEncrypted(bytes);
    const split = client.splitFile(bytes, "a.pdf", [[0], [1, 2]]);
    expect(workers.made).toHaveLength(1);
    const [w] = workers.made;
    expect(w.posted).toEqual([
      { op: "count", bytes, name: "a.pdf", id: 1 },
      { op: "encrypted", bytes, id: 2 },
      { op: "split", bytes, name: "a.pdf", groups: [[0], [1, 2]], id: 3 },
    ]);
    // Nothing is transferred: the caller keeps its bytes.
    expect(w.transfers).toEqual([[], [], []]);
    expect(new TextDecoder().decode(bytes)).toBe("<< /Encrypt 5 0 R >>");

    const parts = [new Uint8Array([7]), new Uint8Array([8])];
    w.reply({ id: 3, result: parts });
    w.reply({ id: 1, result: 12 });
    w.reply({ id: 99, result: "stray" });
    w.reply({ id: 2, result: true });
    expect(await count).toBe(12);
    expect(await enc).toBe(true);
    expect(await split).toEqual(parts);
    expect(pendingSize(client)).toBe(0);
  });

  it("answers for a file that never names /Encrypt without handing it to the worker", async () => {
    // A long file would be copied to the worker only to be scanned there.
    const plain = new TextEncoder().encode("%PDF-1.7 << /Type /Catalog /EncryptMetadata false >> /Encr#79 trailer");
    expect(await client.isEncrypted(plain)).toBe(false);
    expect(workers.made).toHaveLength(0);
    const named = client.isEncrypted(new TextEncoder().encode("trailer << /Encr#79pt 5 0 R >>"));
    expect(workers.made[0]?.posted.map((m) => (m as { op: string }).op)).toEqual(["encrypted"]);
    workers.made[0]!.reply({ id: 1, result: true });
    expect(await named).toBe(true);
  });

  it("hands a build copies of its sources' bytes, and keeps the caller's", async () => {
    const first = new Uint8Array([1, 2, 3, 4]);
    const whole = new Uint8Array([9, 9, 5, 6, 7, 9]);
    // A view of part of a larger buffer goes as just its own bytes.
    const part = whole.subarray(2, 5);
    const job = { sources: [{ id: "a", name: "a.pdf", bytes: first }, { id: "b", name: "b.pdf", bytes: part }], pages: [] };
    void client.buildFromJob(job);
    const [w] = workers.made;
    const sent = (w!.posted[0] as { job: typeof job }).job.sources.map((s) => [...s.bytes]);
    expect(sent).toEqual([[1, 2, 3, 4], [5, 6, 7]]);
    const moved = w!.transfers[0] as ArrayBuffer[];
    expect(moved.map((b) => b.byteLength)).toEqual([4, 3]);
    expect(moved).not.toContain(first.buffer);
    expect(moved).not.toContain(whole.buffer);
    expect(job.sources[0]!.bytes).toBe(first);
    expect([...first, ...whole]).toEqual([1, 2, 3, 4, 9, 9, 5, 6, 7, 9]);
  });

  it("sends a file's bytes for its first font look only, and again to a worker that lacks them", async () => {
    const a = new Uint8Array([1, 2, 3]);
    const b = new Uint8Array([1, 2, 3]);
    const sent = () => workers.made.flatMap((w) => w.posted).map((m) => [(m as { file: number }).file, "bytes" in m]);
    const answer = (w: number, look: unknown) => {
      const worker = workers.made[w]!;
      worker.reply({ id: (worker.posted.at(-1) as { id: number }).id, result: look });
    };
    const first = client.fontLookOf(a, 0, "F-One");
    answer(0, { bold: true });
    expect(await first).toEqual({ bold: true });
    const again = client.fontLookOf(a, 3, "F-Two");
    await Promise.resolve();
    answer(0, { italic: true });
    expect(await again).toEqual({ italic: true });
    // Equal bytes of another array are another file.
    void client.fontLookOf(b, 0, "F-One");
    expect(sent()).toEqual([[1, true], [1, false], [2, true]]);
    answer(0, null);

    // The worker lost the file (its read failed): the bytes go again.
    const lost = client.fontLookOf(b, 1, "F-One");
    await Promise.resolve();
    workers.made[0]!.reply({ id: 4, error: { name: "FileNotHeldError", message: "not held" } });
    await vi.waitFor(() => expect(sent().at(-1)).toEqual([2, true]));
    answer(0, { mono: true });
    expect(await lost).toEqual({ mono: true });

    // A new worker holds nothing.
    workers.made[0]!.crash("gone");
    void client.fontLookOf(b, 2, "F-One");
    expect(workers.made).toHaveLength(2);
    expect(workers.made[1]!.posted.map((m) => "bytes" in m)).toEqual([true]);
  });

  it("keeps the error's name and message, and a settled id stays settled", async () => {
    const w = () => workers.made[0];
    const build = settled(client.mergeFiles([{ name: "x.pdf", bytes: new Uint8Array(1) }]));
    const other = settled(client.countPages(new Uint8Array(1), "y.pdf"));
    w().reply({
      id: 1,
      error: { name: "EncryptedSourceError", message: '"x.pdf" is encrypted.' },
    });
    w().reply({ id: 1, result: "late duplicate" });
    w().reply({ id: 2, error: { name: "", message: "no kind" } });
    const b = await build;
    const o = await other;
    expect(b.ok).toBe(false);
    if (!b.ok) {
      expect(b.error).toBeInstanceOf(Error);
      expect(b.error.name).toBe("EncryptedSourceError");
      expect(b.error.message).toBe('"x.pdf" is encrypted.');
    }
    expect(o.ok === false && o.error.name).toBe("Error");
  });

  it("a crash rejects every pending call and the next call starts a new worker", async () => {
    const calls = [1, 2, 3].map((n) => settled(client.countPages(new Uint8Array(n), `f${n}.pdf`)));
    const first = workers.made[0];
    first.crash("Out of memory");
    const results = await Promise.all(calls);
    expect(results.map((r) => (r.ok ? "resolved" : r.error.message))).toEqual([
      "Out of memory",
      "Out of memory",
      "Out of memory",
    ]);
    expect(first.terminated).toBe(true);
    expect(pendingSize(client)).toBe(0);

    const next = client.countPages(new Uint8Array(1), "g.pdf");
    expect(workers.made).toHaveLength(2);
    const second = workers.made[1];
    expect(second.posted[0].id).toBe(4);
    // The dead worker's late replies reach nobody.
    first.reply({ id: 4, result: "from the dead" });
    second.reply({ id: 4, result: 7 });
    expect(await next).toBe(7);
  });

  it("hands a build's words that it is under way to its caller and settles only on its result", async () => {
    const seen: number[] = [];
    const build = settled(client.buildFromJob({ sources: [], pages: [] }, (done) => seen.push(done)));
    const other = settled(client.countPages(new Uint8Array(1), "a.pdf"));
    const w = workers.made[0];
    w.reply({ id: 1, progress: 0.25 });
    w.reply({ id: 2, progress: 0.5 });
    w.reply({ id: 1, progress: 0.5 });
    w.reply({ id: 1, result: "built" });
    w.reply({ id: 2, result: 3 });
    expect(await build).toEqual({ ok: true, value: "built" });
    expect(await other).toEqual({ ok: true, value: 3 });
    expect(seen).toEqual([0.25, 0.5]);
  });

  it("ending a stuck worker fails what waits on it and the next call gets a new one", async () => {
    const build = settled(client.buildFromJob({ sources: [], pages: [] }));
    const merge = settled(client.mergeFiles([{ name: "m.pdf", bytes: new Uint8Array(1) }]));
    const first = workers.made[0];
    client.endExportWorker("Save stuck while building the PDF (no response after 60s)");
    expect(first.terminated).toBe(true);
    expect((await build).ok === false).toBe(true);
    const m = await merge;
    expect(m.ok === false && m.error.message).toBe("Save stuck while building the PDF (no response after 60s)");
    const split = client.splitFile(new Uint8Array(1), "s.pdf", [[0]]);
    expect(workers.made).toHaveLength(2);
    first.reply({ id: 3, result: "from the stuck one" });
    workers.made[1].reply({ id: 3, result: [] });
    expect(await split).toEqual([]);
    // With no worker running there is nothing to end.
    client.endExportWorker("again");
    expect(workers.made).toHaveLength(2);
  });

  describe("a merge or split step with no answer for 60 s ends the worker", () => {
    const cases: { what: string; start: (c: Client) => Promise<unknown>; answer?: (w: ReturnType<typeof fakeWorkerFactory>["made"][number]) => void; message: string }[] = [
      { what: "merge", start: (c) => c.mergeFiles([{ name: "m.pdf", bytes: new Uint8Array(1) }]), message: "Merge stuck (no response after 60s)" },
      { what: "split", start: (c) => c.splitFile(new Uint8Array(1), "s.pdf", [[0]]), message: "Split stuck (no response after 60s)" },
      {
        what: "reading the file to split",
        start: (c) => c.splitFileInParts(new Uint8Array(1), "s.pdf", [[0]], async () => {}),
        message: "Split stuck (no response after 60s)",
      },
      {
        what: "one part of a split",
        start: (c) => c.splitFileInParts(new Uint8Array(1), "s.pdf", [[0], [1]], async () => {}),
        answer: (w) => w.reply({ id: 1, result: { handle: 7, pages: 2 } }),
        message: "Split stuck (no response after 60s)",
      },
    ];
    for (const c of cases) {
      it(c.what, async () => {
        vi.useFakeTimers();
        try {
          const call = settled(c.start(client));
          await vi.advanceTimersByTimeAsync(0);
          const first = workers.made[0];
          c.answer?.(first);
          // A save waiting behind it fails with it.
          const save = settled(client.buildFromJob({ sources: [], pages: [] }));
          await vi.advanceTimersByTimeAsync(client.stuckAfterMs - 1);
          expect(first.terminated).toBe(false);
          await vi.advanceTimersByTimeAsync(1);
          const r = await call;
          expect(r.ok === false && r.error.message).toBe(c.message);
          expect(first.terminated).toBe(true);
          const s = await save;
          expect(s.ok === false && s.error.message).toBe(c.message);
          // The next call has a worker of its own, and answers.
          const next = client.countPages(new Uint8Array(1), "n.pdf");
          expect(workers.made).toHaveLength(2);
          const { id } = workers.made[1].posted.find((m) => m.op === "count")!;
          workers.made[1].reply({ id, result: 3 });
          expect(await next).toBe(3);
        } finally {
          vi.useRealTimers();
        }
      });
    }

    it("an answer in time leaves the worker running", async () => {
      vi.useFakeTimers();
      try {
        const merge = client.mergeFiles([{ name: "m.pdf", bytes: new Uint8Array(1) }]);
        await vi.advanceTimersByTimeAsync(client.stuckAfterMs - 1);
        workers.made[0].reply({ id: 1, result: new Uint8Array([9]) });
        expect(await merge).toEqual(new Uint8Array([9]));
        await vi.advanceTimersByTimeAsync(client.stuckAfterMs);
        expect(workers.made[0].terminated).toBe(false);
      } finally {
        vi.useRealTimers();
      }
    });
  });

  describe("a split in parts", () => {
    type Fake = ReturnType<typeof fakeWorkerFactory>["made"][number];
    const flush = () => new Promise((r) => setTimeout(r, 0));
    const posts = (w: Fake, op: string) => w.posted.filter((m) => m.op === op);
    // Answers every open with a handle of its worker's own.
    const answerOpens = (made: Fake[]) =>
      made.forEach((w, i) => posts(w, "splitOpen").slice(-1).forEach((m) => w.reply({ id: m.id, result: { handle: 10 + i, pages: 9 } })));

    // Answers the given worker's part for `group`.
    const answer = (w: Fake, group: number[]) => {
      const m = posts(w, "splitPart").findLast((p) => JSON.stringify(p.group) === JSON.stringify(group))!;
      w.reply({ id: m.id, result: new Uint8Array([100 + group[0]!]) });
    };

    it("builds the parts across the workers, two at a time each, and hands them over in order", async () => {
      client.setSplitWorkerCount(3);
      const groups = [[0], [1], [2], [3], [4], [5], [6, 7], [8], [9]];
      const got: [number, number][] = [];
      let done = false;
      const run = client.splitFileInParts(new Uint8Array([5]), "s.pdf", groups, async (k, part) => void got.push([k, part[0]!]));
      void run.finally(() => (done = true));
      expect(workers.made).toHaveLength(3);
      answerOpens(workers.made);
      await flush();
      const [a, b, c] = workers.made as [Fake, Fake, Fake];
      expect(workers.made.map((w) => posts(w, "splitPart").map((m) => m.group))).toEqual([
        [[0], [1]],
        [[2], [3]],
        [[4], [5]],
      ]);
      expect(workers.made.map((w) => posts(w, "splitPart")[0]!.handle)).toEqual([10, 11, 12]);
      // Answered out of order: nothing is handed over before part 0, and
      // nothing more is asked for while six parts wait past it.
      answer(c, [4]);
      answer(b, [2]);
      await flush();
      expect(got).toEqual([]);
      expect(workers.made.flatMap((w) => posts(w, "splitPart"))).toHaveLength(6);
      answer(a, [0]);
      await flush();
      expect(got).toEqual([[0, 100]]);
      // The rest, answered as asked: each part once, never more than two a worker.
      const answered = new Set<number>();
      while (!done) {
        for (const w of workers.made) {
          const open = posts(w, "splitPart").filter((m) => !answered.has(m.id as number) && ![0, 2, 4].includes((m.group as number[])[0]!));
          expect(open.length).toBeLessThanOrEqual(2);
          for (const m of open) {
            answered.add(m.id as number);
            w.reply({ id: m.id, result: new Uint8Array([100 + (m.group as number[])[0]!]) });
          }
        }
        await flush();
      }
      await run;
      expect(got).toEqual(groups.map((g, k) => [k, 100 + g[0]!]));
      const asked = workers.made.flatMap((w) => posts(w, "splitPart").map((m) => JSON.stringify(m.group)));
      expect(asked.sort()).toEqual(groups.map((g) => JSON.stringify(g)).sort());
      await flush();
      expect(workers.made.map((w) => posts(w, "splitClose").map((m) => m.handle))).toEqual([[10], [11], [12]]);
      // The helpers stay for the next split; a short one asks no more workers than parts.
      const again = client.splitFileInParts(new Uint8Array([5]), "s.pdf", [[0], [1]], async () => {});
      expect(workers.made).toHaveLength(3);
      expect(posts(c, "splitOpen")).toHaveLength(1);
      answerOpens(workers.made.slice(0, 2));
      await flush();
      answer(a, [0]);
      answer(a, [1]);
      await again;
    });

    it("the workers started for a split ahead of it are the ones it builds in", async () => {
      client.setSplitWorkerCount(3);
      client.startSplitWorkers(2);
      client.startSplitWorkers(2);
      expect(workers.made).toHaveLength(2);
      expect(workers.made.every((w) => w.posted.length === 0)).toBe(true);
      const run = client.splitFileInParts(new Uint8Array(1), "s.pdf", [[0], [1]], async () => {});
      expect(workers.made).toHaveLength(2);
      answerOpens(workers.made);
      await flush();
      for (const w of workers.made) for (const m of posts(w, "splitPart")) w.reply({ id: m.id, result: new Uint8Array(1) });
      await run;
    });

    it("a file read ahead is split without being read again, and a newer one closes what was read", async () => {
      client.setSplitWorkerCount(2);
      const first = new Uint8Array([1]);
      client.openSplitAhead(first, "a.pdf");
      expect(workers.made).toHaveLength(2);
      expect(workers.made.map((w) => posts(w, "splitOpen").map((m) => m.name))).toEqual([["a.pdf"], ["a.pdf"]]);
      answerOpens(workers.made);
      await flush();
      // Another file chosen: the first one's sources are closed, the new one read.
      const second = new Uint8Array([2]);
      client.openSplitAhead(second, "b.pdf");
      await flush();
      expect(workers.made.map((w) => posts(w, "splitClose").map((m) => m.handle))).toEqual([[10], [11]]);
      answerOpens(workers.made);
      await flush();
      const got: number[] = [];
      const run = client.splitFileInParts(second, "b.pdf", [[0], [1], [2]], async (k) => void got.push(k));
      await flush();
      expect(workers.made.map((w) => posts(w, "splitOpen"))).toEqual(workers.made.map(() => [expect.anything(), expect.anything()]));
      const answered = new Set<unknown>();
      for (let i = 0; i < 4 && got.length < 3; i++) {
        for (const w of workers.made) for (const m of posts(w, "splitPart").filter((p) => !answered.has(p.id))) {
          expect(m.handle).toBe(10 + workers.made.indexOf(w));
          answered.add(m.id);
          w.reply({ id: m.id, result: new Uint8Array(1) });
        }
        await flush();
      }
      await run;
      expect(got).toEqual([0, 1, 2]);
      await flush();
      expect(workers.made.map((w) => posts(w, "splitClose").map((m) => m.handle))).toEqual([[10, 10], [11, 11]]);
      // Nothing is left read ahead: the next split of it reads it anew.
      void client.splitFileInParts(second, "b.pdf", [[0]], async () => {});
      expect(posts(workers.made[0]!, "splitOpen")).toHaveLength(3);
    });

    it("a worker still starting holds no part back: the others build them all", async () => {
      client.setSplitWorkerCount(2);
      const got: number[] = [];
      const groups = [[0], [1], [2], [3], [4], [5]];
      const run = client.splitFileInParts(new Uint8Array(1), "s.pdf", groups, async (k) => void got.push(k));
      const [a, b] = workers.made as [Fake, Fake];
      a.reply({ id: posts(a, "splitOpen")[0]!.id, result: { handle: 3, pages: 6 } });
      for (let i = 0; i < 4 && got.length < groups.length; i++) {
        await flush();
        for (const m of posts(a, "splitPart").slice(-2)) a.reply({ id: m.id, result: new Uint8Array(1) });
      }
      await run;
      expect(got).toEqual([0, 1, 2, 3, 4, 5]);
      expect(posts(b, "splitPart")).toHaveLength(0);
      // Once it has read the file, it is told to let it go.
      b.reply({ id: posts(b, "splitOpen")[0]!.id, result: { handle: 4, pages: 6 } });
      await flush();
      expect(posts(b, "splitClose").map((m) => m.handle)).toEqual([4]);
    });

    it("a helper's crash fails the split with its reason, starts no worker to close it, and spares the main worker", async () => {
      client.setSplitWorkerCount(2);
      const got: number[] = [];
      const run = settled(client.splitFileInParts(new Uint8Array(1), "s.pdf", [[0], [1], [2]], async (k) => void got.push(k)));
      answerOpens(workers.made);
      await flush();
      const [a, b] = workers.made as [Fake, Fake];
      const part0 = posts(a, "splitPart")[0]!;
      a.reply({ id: part0.id, result: new Uint8Array([1]) });
      b.crash("Out of memory");
      const r = await run;
      expect(r.ok === false && r.error.message).toBe("Out of memory");
      expect(got).toEqual([0]);
      await flush();
      expect(workers.made).toHaveLength(2);
      expect(b.terminated).toBe(true);
      expect(posts(b, "splitClose")).toHaveLength(0);
      expect(posts(a, "splitClose")).toHaveLength(1);
      expect(a.terminated).toBe(false);
      const count = client.countPages(new Uint8Array(1), "n.pdf");
      a.reply({ id: posts(a, "count")[0]!.id, result: 4 });
      expect(await count).toBe(4);
    });

    it("a cancel hands over no part after it", async () => {
      client.setSplitWorkerCount(2);
      const stop = new AbortController();
      const got: number[] = [];
      const run = settled(
        client.splitFileInParts(new Uint8Array(1), "s.pdf", [[0], [1], [2], [3], [4]], async (k) => {
          got.push(k);
          if (k === 1) stop.abort();
        }, stop.signal),
      );
      answerOpens(workers.made);
      await flush();
      for (const w of workers.made) for (const m of posts(w, "splitPart")) w.reply({ id: m.id, result: new Uint8Array(1) });
      const r = await run;
      expect(r.ok === false && r.error.name).toBe("AbortError");
      expect(got).toEqual([0, 1]);
    });

    it("is as many workers as the cores less one, at least one and at most four", () => {
      expect([1, 2, 3, 4, 8, 64].map(client.splitPoolSize)).toEqual([1, 1, 2, 3, 4, 4]);
    });
  });

  it("a crash without a message says the worker crashed", async () => {
    const call = settled(client.buildFromJob({ sources: [], pages: [] }));
    workers.made[0].crash();
    const r = await call;
    expect(r.ok === false && r.error.message).toBe("Export worker crashed");
  });

  it("a worker that can't be started rejects the call", async () => {
    client.setExportWorkerFactory(() => {
      throw new Error("no workers here");
    });
    const r = await settled(client.countPages(new Uint8Array(1), "a.pdf"));
    expect(r.ok === false && r.error.message).toBe("no workers here");
  });
});

function pendingSize(client: Client): number {
  return client.pendingExportCalls.size;
}
