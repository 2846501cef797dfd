// Which tool panels outlive being hidden: the one whose job runs, and the
// one whose job ended while the user was elsewhere, until it has been seen.
import { describe, expect, it } from "vitest";

import { afterJob, afterShown, type KeptPanels } from "../src/tools/toolJobs";

const kept = (entries: [string, "running" | "unseen"][]) => new Map(entries) as KeptPanels;

describe("kept tool panels", () => {
  it("follow a job through running, ending hidden or shown, and being seen", () => {
    const cases = [
      { name: "a job starts on screen", from: kept([]), id: "split", running: true, visible: "split", want: [["split", "running"]] },
      { name: "it ends on screen: nothing to keep", from: kept([["split", "running"]]), id: "split", running: false, visible: "split", want: [] },
      { name: "it ends on another tab: kept unseen", from: kept([["split", "running"]]), id: "split", running: false, visible: "merge", want: [["split", "unseen"]] },
      { name: "it ends with the page left: kept unseen", from: kept([["split", "running"]]), id: "split", running: false, visible: null, want: [["split", "unseen"]] },
      { name: "an idle panel mounting keeps nothing", from: kept([]), id: "merge", running: false, visible: "merge", want: [] },
      { name: "a hidden idle panel that never ran isn't kept", from: kept([]), id: "ocr", running: false, visible: "merge", want: [] },
      { name: "two jobs at once", from: kept([["split", "running"]]), id: "ocr", running: true, visible: "ocr", want: [["split", "running"], ["ocr", "running"]] },
    ] as const;
    for (const c of cases) {
      const out = afterJob(c.from, c.id, c.running, c.visible);
      expect([...out], c.name).toEqual(c.want);
    }
  });

  it("lets go of an ended job once its panel is shown, and of nothing else", () => {
    const both = kept([["split", "unseen"], ["ocr", "running"]]);
    expect([...afterShown(both, "split")]).toEqual([["ocr", "running"]]);
    expect(afterShown(both, "ocr")).toBe(both);
    expect(afterShown(both, null)).toBe(both);
    expect(afterShown(both, "merge")).toBe(both);
  });

  it("answers with the same map when nothing changed, so no render follows", () => {
    const one = kept([["split", "running"]]);
    expect(afterJob(one, "split", true, "split")).toBe(one);
    expect(afterJob(one, "merge", false, "merge")).toBe(one);
  });
});
