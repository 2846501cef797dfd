import { useState } from "react";

import { compressPdf, readFileBytes } from "../../core/host";
import type { CompressPreset } from "../../core/host";
import { decryptWithPrompt } from "../../core/loader";
import { baseName, byteSizeText } from "../../core/paths";
import { SegmentedControl, SettingRow } from "../../ui";
import { PickPathRow } from "../PickPathRow";
import { askOutputBeside, useWriteOutput } from "../savedOutput";
import { ToolResult } from "../ToolResult";
import { ToolFooter, ToolPanel } from "../ToolPanel";
import { useToolRun } from "../useToolRun";

export const compressStrengths = [
  { value: "low", label: "Low" },
  { value: "medium", label: "Medium" },
  { value: "high", label: "High" },
] as const;

const strengthHints: Record<CompressPreset, string> = {
  low: "150 dpi images, high quality",
  medium: "110 dpi images, good for screens",
  high: "72 dpi images, smallest file",
};

/** "1.91 MB → 488 KB (75% smaller)": whole percent, halves up, never below 0. */
export function sizeChangeText(before: number, after: number): string {
  const percent = before > 0 ? Math.max(0, Math.floor((1 - after / before) * 100 + 0.5)) : 0;
  return `${byteSizeText(before)} → ${byteSizeText(after)} (${percent}% smaller)`;
}

interface Compressed {
  path: string;
  before: number;
  after: number;
}

export function CompressTool() {
  const writeOutput = useWriteOutput();
  const { running, run } = useToolRun();
  const [file, setFile] = useState<string | null>(null);
  const [strength, setStrength] = useState<CompressPreset>("medium");
  const [result, setResult] = useState<Compressed | null>(null);

  const compress = () =>
    run(async () => {
      if (!file) return;
      const read = await readFileBytes(file);
      const bytes = await decryptWithPrompt(read, baseName(file));
      if (!bytes) return;
      const smaller = await compressPdf(bytes, strength);
      const out = await askOutputBeside(file, "_compressed.pdf");
      if (!out) return;
      const written = await writeOutput(out, smaller);
      if (!written) return;
      // The size before is the file's on disk, encrypted or not.
      setResult({ path: written, before: read.length, after: smaller.length });
    });

  return (
    <ToolPanel title="Compress" description="Shrinks oversized images and repacks the file. Text stays sharp.">
      <PickPathRow
        path={file}
        running={running}
        onPicked={(path) => {
          setFile(path);
          setResult(null);
        }}
      />
      <SettingRow label="Strength" hint={strengthHints[strength]}>
        <SegmentedControl value={strength} options={compressStrengths} onChange={setStrength} />
      </SettingRow>
      <ToolFooter>
        <button type="button" className="btn btn-primary" disabled={running || !file} onClick={() => void compress()}>
          {running ? "Compressing…" : "Compress"}
        </button>
      </ToolFooter>
      {result && !running && <ToolResult path={result.path} extra={sizeChangeText(result.before, result.after)} />}
    </ToolPanel>
  );
}
