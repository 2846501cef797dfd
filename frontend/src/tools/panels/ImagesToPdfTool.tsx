import { useState } from "react";

import { useDocs } from "../../core/docsStore";
import { readFileBytes, writeFileBytes } from "../../core/host";
import { toImageAsset } from "../../core/imageFiles";
import type { ImageAsset } from "../../model/model";
import { besidePath, imageExtensions, stemOf } from "../../core/paths";
import { askSavePath } from "../../core/saving/savePipeline";
import { SegmentedControl, SettingRow } from "../../ui";
import { FileList, useAddFiles } from "../FileList";
import type { ImagePageSize } from "../imagesToPdf";
import { imagesToPdf } from "../imagesToPdf";
import { ToolFooter, ToolPanel } from "../ToolPanel";
import { ToolResult } from "../ToolResult";
import { useToolRun } from "../useToolRun";

const pageSizes = [
  { value: "fit", label: "Fit image" },
  { value: "a4", label: "A4" },
  { value: "letter", label: "Letter" },
] as const;

const margins = [
  { value: 0, label: "None" },
  { value: 18, label: "Small" },
  { value: 36, label: "Large" },
] as const;

export function ImagesToPdfTool() {
  const { rememberRecent, confirmWrite } = useDocs();
  const { running, run } = useToolRun();
  const [files, setFiles] = useState<string[]>([]);
  const [pageSize, setPageSize] = useState<ImagePageSize>("a4");
  const [margin, setMargin] = useState<number>(18);
  const [result, setResult] = useState<string | null>(null);
  const [progress, setProgress] = useState<string | null>(null);

  const add = useAddFiles(setFiles, "Images", imageExtensions);

  const create = () =>
    run(async () => {
      const list = files;
      if (list.length === 0) return;
      const asked = await askSavePath(besidePath(list[0]!, `${stemOf(list[0]!)}.pdf`));
      const out = asked && (await confirmWrite(asked));
      if (!out) return;
      try {
        const assets: ImageAsset[] = [];
        for (let i = 0; i < list.length; i++) {
          setProgress(`Image ${i + 1} of ${list.length}…`);
          assets.push(await toImageAsset(await readFileBytes(list[i]!)));
        }
        await writeFileBytes(out, await imagesToPdf(assets, { pageSize, margin }));
      } finally {
        setProgress(null);
      }
      await rememberRecent(out);
      setResult(out);
    });

  return (
    <ToolPanel title="Images → PDF" description="One page per image, in this order. JPG, PNG, WebP, BMP and GIF.">
      <FileList files={files} onChange={setFiles} empty="No images yet." disabled={running} />
      <SettingRow label="Page size">
        <SegmentedControl value={pageSize} options={pageSizes} onChange={setPageSize} />
      </SettingRow>
      <SettingRow label="Margin" hint="Orientation follows each image.">
        <SegmentedControl value={margin} options={margins} onChange={setMargin} />
      </SettingRow>
      <ToolFooter hint={progress ?? undefined}>
        <button type="button" className="btn btn-secondary" disabled={running} onClick={() => void add()}>
          Add images
        </button>
        <button
          type="button"
          className="btn btn-primary"
          disabled={running || files.length === 0}
          onClick={() => void create()}
        >
          {running ? "Creating…" : "Create PDF"}
        </button>
      </ToolFooter>
      {result && !running && <ToolResult path={result} />}
    </ToolPanel>
  );
}
