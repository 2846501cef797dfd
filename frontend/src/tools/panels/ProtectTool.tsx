import { useState } from "react";

import { protectPdf, readFileBytes } from "../../core/host";
import type { Perms } from "../../core/host";
import { decryptWithPrompt } from "../../core/loader";
import { newPasswordProblem } from "../../core/passwords";
import { baseName } from "../../core/paths";
import { SettingRow, Switch } from "../../ui";
import { PickPathRow } from "../PickPathRow";
import { askOutputBeside, useWriteOutput } from "../savedOutput";
import { TextField } from "../TextField";
import { ToolResult } from "../ToolResult";
import { ToolFooter, ToolPanel } from "../ToolPanel";
import { useToolRun } from "../useToolRun";

const permissionRows: { key: keyof Perms; label: string }[] = [
  { key: "print", label: "Allow printing" },
  { key: "copy", label: "Allow copying text" },
  { key: "modify", label: "Allow editing" },
];

export function ProtectTool() {
  const writeOutput = useWriteOutput();
  const { running, run } = useToolRun();
  const [file, setFile] = useState<string | null>(null);
  // The passwords live in these fields only and travel with the one request.
  const [password, setPassword] = useState("");
  const [repeat, setRepeat] = useState("");
  const [owner, setOwner] = useState("");
  const [perms, setPerms] = useState<Perms>({ print: true, copy: true, modify: false });
  const [result, setResult] = useState<string | null>(null);
  const mismatch = repeat !== "" && repeat !== password;
  const tooLong = newPasswordProblem(password) ?? newPasswordProblem(owner);
  const ready = !!file && password !== "" && password === repeat && tooLong === null;

  const protect = () =>
    run(async () => {
      if (!ready) return;
      // A file that already has a password is opened with it first.
      const bytes = await decryptWithPrompt(await readFileBytes(file), baseName(file));
      if (!bytes) return;
      // No owner password: the host makes one that no one is told, so the
      // permissions bind everyone who opens the file with this password.
      const locked = await protectPdf(bytes, password, owner, perms);
      const out = await askOutputBeside(file, "_protected.pdf");
      if (!out) return;
      const written = await writeOutput(out, locked);
      if (!written) return;
      setResult(written);
      setPassword("");
      setRepeat("");
    });

  return (
    <ToolPanel title="Protect with a password" description="AES-256 encryption. Anyone opening the file needs the password.">
      <PickPathRow path={file} running={running} onPicked={setFile} />
      <div className="tool-fields">
        <div className="row-gap">
          <TextField masked label="Password" placeholder="Password" value={password} onChange={setPassword} />
          <TextField masked label="Repeat password" placeholder="Repeat password" value={repeat} onChange={setRepeat} />
        </div>
        {tooLong && <div className="tool-copy text-danger">{tooLong}</div>}
        {!tooLong && mismatch && <div className="tool-copy text-danger">The passwords don't match.</div>}
      </div>
      {permissionRows.map((row, i) => (
        <SettingRow
          key={row.key}
          label={row.label}
          hint={i === 0 ? "Restrictions are honoured by PDF apps, but aren't enforced by the encryption itself." : undefined}
        >
          <Switch
            checked={perms[row.key]}
            label={row.label}
            onChange={(on) => setPerms((p) => ({ ...p, [row.key]: on }))}
          />
        </SettingRow>
      ))}
      <SettingRow label="Owner password" hint="Optional: lets you change the restrictions later. Defaults to the password above.">
        <TextField masked label="Owner password" value={owner} onChange={setOwner} />
      </SettingRow>
      <ToolFooter>
        <button
          type="button"
          className="btn btn-primary"
          disabled={running || !ready}
          onClick={() => void protect()}
        >
          {running ? "Protecting…" : "Protect"}
        </button>
      </ToolFooter>
      {result && !running && <ToolResult path={result} />}
    </ToolPanel>
  );
}
