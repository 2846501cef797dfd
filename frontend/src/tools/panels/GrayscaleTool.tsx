import { useState } from "react";

import { grayscalePdf } from "../../core/host";
import { PickPdfRow } from "../PickPdfRow";
import { askOutputBeside, useWriteOutput } from "../savedOutput";
import { ToolResult } from "../ToolResult";
import { ToolFooter, ToolPanel } from "../ToolPanel";
import { usePickPdf } from "../usePickPdf";
import { useToolRun } from "../useToolRun";

export function GrayscaleTool() {
  const writeOutput = useWriteOutput();
  const { running, run } = useToolRun();
  const { file, pick } = usePickPdf();
  const [result, setResult] = useState<string | null>(null);

  const choose = () => {
    setResult(null);
    void pick();
  };

  const convert = () =>
    run(async () => {
      if (!file) return;
      const out = await askOutputBeside(file.path, "_gray.pdf");
      if (!out) return;
      setResult(null);
      const written = await writeOutput(out, await grayscalePdf(file.bytes));
      if (written) setResult(written);
    });

  return (
    <ToolPanel
      title="Grayscale"
      description="Turns text, drawings and photos into shades of gray, for cheaper printing. Text stays text."
    >
      <PickPdfRow file={file} running={running} onPick={choose} />
      {file && (
        <ToolFooter>
          <button type="button" className="btn btn-primary" disabled={running} onClick={() => void convert()}>
            {running ? "Converting…" : "Convert to grayscale"}
          </button>
        </ToolFooter>
      )}
      {result && !running && <ToolResult path={result} />}
    </ToolPanel>
  );
}
