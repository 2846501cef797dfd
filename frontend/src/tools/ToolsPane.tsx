// The tools page: the tab row and the one panel chosen in it. A panel is
// made afresh whenever it is shown, so it always starts from its defaults,
// unless its job runs or ended unseen (toolJobs.ts): that panel stays, hidden,
// and so does the page while the user is on another.

import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ComponentType } from "react";

import { BatchTool } from "./panels/BatchTool";
import { CompressTool } from "./panels/CompressTool";
import { ConvertTool } from "./panels/ConvertTool";
import { ExtractImagesTool } from "./panels/ExtractImagesTool";
import { GrayscaleTool } from "./panels/GrayscaleTool";
import { ImagesToPdfTool } from "./panels/ImagesToPdfTool";
import { MergeTool } from "./panels/MergeTool";
import { OcrTool } from "./panels/OcrTool";
import { PdfToImagesTool } from "./panels/PdfToImagesTool";
import { ProtectTool } from "./panels/ProtectTool";
import { SplitTool } from "./panels/SplitTool";
import { afterJob, afterShown, ToolJobScope } from "./toolJobs";
import type { KeptPanels } from "./toolJobs";
import { toolTabs } from "./toolTabs";
import { UnlockTool } from "./panels/UnlockTool";
import type { ToolTabId } from "./toolTabs";
import "./tools.css";

// Each tab's panel, by the tab's id in `toolTabs`: a tab without its panel
// here, or a panel without its tab, doesn't compile.
const panels: Record<ToolTabId, ComponentType> = {
  merge: MergeTool,
  split: SplitTool,
  img2pdf: ImagesToPdfTool,
  pdf2img: PdfToImagesTool,
  compress: CompressTool,
  protect: ProtectTool,
  unlock: UnlockTool,
  ocr: OcrTool,
  totext: () => <ConvertTool format="txt" />,
  toword: () => <ConvertTool format="docx" />,
  extract: ExtractImagesTool,
  grayscale: GrayscaleTool,
  batch: BatchTool,
};

export interface ToolsPaneProps {
  panel: string;
  onPanel: (id: ToolTabId) => void;
  /** False while the user is on another page and a panel is kept. */
  shown?: boolean;
  /** Whether any panel must stay while the page isn't shown. */
  onKept?: (kept: boolean) => void;
}

export function ToolsPane({ panel, onPanel, shown = true, onKept }: ToolsPaneProps) {
  const visible = shown && panel in panels ? (panel as ToolTabId) : null;
  const visibleRef = useRef(visible);
  visibleRef.current = visible;
  const onKeptRef = useRef(onKept);
  onKeptRef.current = onKept;
  // Kept in a ref as well and told to the page at once: a job started and the
  // page left within the same frame must still find its panel kept.
  const [kept, setKept] = useState<KeptPanels>(() => new Map());
  const keptRef = useRef(kept);
  const update = useCallback((next: KeptPanels) => {
    const had = keptRef.current.size > 0;
    if (next === keptRef.current) return;
    keptRef.current = next;
    setKept(next);
    if (next.size > 0 !== had) onKeptRef.current?.(next.size > 0);
  }, []);
  useLayoutEffect(() => update(afterShown(keptRef.current, visible)), [update, visible]);

  const reports = useMemo(() => new Map<ToolTabId, (running: boolean) => void>(), []);
  const reportFor = useCallback(
    (id: ToolTabId) => {
      let report = reports.get(id);
      if (!report) {
        report = (running: boolean) => update(afterJob(keptRef.current, id, running, visibleRef.current));
        reports.set(id, report);
      }
      return report;
    },
    [reports, update],
  );
  const mounted = toolTabs.map((t) => t.id).filter((id) => id === visible || kept.has(id));

  return (
    <div className="pane scroll tools" hidden={!shown}>
      <div className="tool-tabs" role="tablist">
        {toolTabs.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={t.id === panel}
            className={t.id === panel ? "chip on" : "chip"}
            onClick={() => onPanel(t.id)}
          >
            {t.label}
          </button>
        ))}
      </div>
      {mounted.map((id) => {
        const Panel = panels[id];
        return (
          <ToolJobScope key={id} report={reportFor(id)}>
            <div className="tool-slot" hidden={id !== visible}>
              <Panel />
            </div>
          </ToolJobScope>
        );
      })}
    </div>
  );
}
