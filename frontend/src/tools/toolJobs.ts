// Which tool panels stay mounted while they aren't shown. A panel is made
// afresh whenever it is shown, except one whose job is running, or whose job
// ended while the user was elsewhere: that one keeps its progress and its
// result until the user has seen it. Leaving the panel, or the Tools page,
// drops nothing else, so a Split started and left is still there to watch.

import { createContext, createElement, useContext, useLayoutEffect } from "react";
import type { ReactNode } from "react";

import type { ToolTabId } from "./toolTabs";

/** "running": its job goes on; "unseen": it ended while the panel was hidden. */
export type KeptPanels = ReadonlyMap<ToolTabId, "running" | "unseen">;

/** After panel `id` said whether its job runs; `visible` is the panel on screen, if any. */
export function afterJob(kept: KeptPanels, id: ToolTabId, running: boolean, visible: ToolTabId | null): KeptPanels {
  const now = kept.get(id);
  let want: "running" | "unseen" | undefined;
  if (running) want = "running";
  else if (id !== visible && now !== undefined) want = "unseen";
  if (want === now) return kept;
  const next = new Map(kept);
  if (want === undefined) next.delete(id);
  else next.set(id, want);
  return next;
}

/** After `visible` came on screen: an ended job there has now been seen. */
export function afterShown(kept: KeptPanels, visible: ToolTabId | null): KeptPanels {
  if (visible === null || kept.get(visible) !== "unseen") return kept;
  const next = new Map(kept);
  next.delete(visible);
  return next;
}

type Report = (running: boolean) => void;
const JobReport = createContext<Report | null>(null);

export function ToolJobScope({ report, children }: { report: Report; children?: ReactNode }) {
  return createElement(JobReport.Provider, { value: report }, children);
}

/**
 * Every panel tells its job's state through this, so a running job keeps it;
 * before the browser paints, so a page left at once still keeps the panel.
 */
export function useToolJob(running: boolean): void {
  const report = useContext(JobReport);
  useLayoutEffect(() => report?.(running), [report, running]);
}
