import { useState } from "react";

import { useDocs } from "../../core/docsStore";
import { extractImages } from "../../core/host";
import type { ExtractResult } from "../../core/host";
import { dirName, stemOf } from "../../core/paths";
import { OutputFolderRow } from "../OutputFolderRow";
import { PickPdfRow } from "../PickPdfRow";
import { ToolFooter, ToolPanel } from "../ToolPanel";
import { usePickPdf } from "../usePickPdf";
import { useToolRun } from "../useToolRun";

/** The line a run leaves, or the toast's text when nothing was saved. */
export function extractOutcome(result: ExtractResult, folder: string): { message: string } | { toast: string } {
  const { saved, skipped } = result;
  if (saved === 0) {
    return { toast: skipped > 0 ? `No images could be saved (${skipped} skipped).` : "This PDF has no embedded images." };
  }
  const skippedNote = skipped > 0 ? ` (${skipped} skipped)` : "";
  return { message: `Saved ${saved} image${saved > 1 ? "s" : ""} to ${folder}${skippedNote}` };
}

export function ExtractImagesTool() {
  const { notify } = useDocs();
  const { running, run } = useToolRun();
  const { file, pick } = usePickPdf();
  const [folder, setFolder] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);

  const choose = async () => {
    setMessage(null);
    const picked = await pick();
    if (picked) setFolder(dirName(picked.path));
  };

  const extract = () =>
    run(async () => {
      if (!file || !folder) return;
      setMessage(null);
      const outcome = extractOutcome(await extractImages(file.bytes, folder, stemOf(file.path)), folder);
      if ("toast" in outcome) notify(outcome.toast);
      else setMessage(outcome.message);
    });

  return (
    <ToolPanel
      title="Extract images"
      description="Saves every embedded image at its original quality: photos stay .jpg, the rest become .png. Duplicates are saved once."
    >
      <PickPdfRow file={file} running={running} onPick={() => void choose()} />
      {file && (
        <>
          <OutputFolderRow folder={folder} disabled={running} onChange={setFolder} />
          <ToolFooter hint={`Files are named ${stemOf(file.path)}_p001_01.jpg…`}>
            <button type="button" className="btn btn-primary" disabled={running || !folder} onClick={() => void extract()}>
              {running ? "Extracting…" : "Extract"}
            </button>
          </ToolFooter>
          {message && !running && <div className="tool-copy tool-message">{message}</div>}
        </>
      )}
    </ToolPanel>
  );
}
