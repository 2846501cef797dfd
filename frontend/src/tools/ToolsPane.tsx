// The tools page: the tab row and the one panel chosen in it. A panel is
// made afresh whenever it is shown, so it always starts from its defaults.

import type { ComponentType } from "react";

import { BatchTool } from "./BatchTool";
import { CompressTool } from "./CompressTool";
import { ConvertTool } from "./ConvertTool";
import { ExtractImagesTool } from "./ExtractImagesTool";
import { GrayscaleTool } from "./GrayscaleTool";
import { ImagesToPdfTool } from "./ImagesToPdfTool";
import { MergeTool } from "./MergeTool";
import { OcrTool } from "./OcrTool";
import { PdfToImagesTool } from "./PdfToImagesTool";
import { ProtectTool } from "./ProtectTool";
import { SplitTool } from "./SplitTool";
import { toolTabs } from "./toolTabs";
import { UnlockTool } from "./UnlockTool";
import type { ToolTabId } from "./toolTabs";
import "./tools.css";

const panels: Partial<Record<ToolTabId, ComponentType>> = {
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
}

export function ToolsPane({ panel, onPanel }: ToolsPaneProps) {
  const Panel = panels[panel as ToolTabId];
  return (
    <div className="pane scroll tools">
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
      {Panel && <Panel key={panel} />}
    </div>
  );
}
