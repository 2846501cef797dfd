import { useState } from "react";

import { readFileBytes, unlockPdf } from "../../core/host";
import { PickPathRow } from "../PickPathRow";
import { askOutputBeside, useWriteOutput } from "../savedOutput";
import { TextField } from "../TextField";
import { ToolResult } from "../ToolResult";
import { ToolFooter, ToolPanel } from "../ToolPanel";
import { useToolRun } from "../useToolRun";

export function UnlockTool() {
  const writeOutput = useWriteOutput();
  const { running, run } = useToolRun();
  const [file, setFile] = useState<string | null>(null);
  const [password, setPassword] = useState("");
  const [result, setResult] = useState<string | null>(null);

  const unlock = () =>
    run(async () => {
      if (!file) return;
      // The typed password goes as it is, empty too: a wrong one is the
      // host's answer, with no password question after it.
      const plain = await unlockPdf(await readFileBytes(file), password);
      const out = await askOutputBeside(file, "_unlocked.pdf");
      if (!out) return;
      const written = await writeOutput(out, plain);
      if (!written) return;
      setResult(written);
      setPassword("");
    });

  return (
    <ToolPanel title="Unlock" description="Removes the password from a PDF you have the password for.">
      <PickPathRow path={file} running={running} onPicked={setFile} />
      <TextField
        masked
        label="Password"
        placeholder="Password (leave blank if it only has editing restrictions)"
        value={password}
        onChange={setPassword}
      />
      <ToolFooter>
        <button type="button" className="btn btn-primary" disabled={running || !file} onClick={() => void unlock()}>
          {running ? "Unlocking…" : "Unlock"}
        </button>
      </ToolFooter>
      {result && !running && <ToolResult path={result} />}
    </ToolPanel>
  );
}
