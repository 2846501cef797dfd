// The open path's performance marks: what the launch trace reads back. A step
// that happens once per page (a drawing) must leave one mark, not one per page.
import { describe, expect, it } from "vitest";

import { markOpen, openMarkPrefix } from "../src/core/openMarks";

const marksOf = (step: string) => performance.getEntriesByName(openMarkPrefix + step, "mark");

describe("open marks", () => {
  it("marks each step once, however often it happens", () => {
    for (let i = 0; i < 5; i++) markOpen("render started");
    markOpen("render finished");
    expect(marksOf("render started")).toHaveLength(1);
    expect(marksOf("render finished")).toHaveLength(1);
  });

});
