import { useState } from "react";

import { useDocs } from "../../core/docsStore";
import { mergeFiles } from "../../core/saving/exportClient";
import { errorText, writeFileBytes } from "../../core/host";
import { decryptWithPrompt, readAsPdfBytes } from "../../core/loader";
import { baseName, besidePath, openableExtensions, stemOf } from "../../core/paths";
import { askSavePath } from "../../core/saving/savePipeline";
import { FileList, useAddFiles } from "../FileList";
import { ToolFooter, ToolPanel } from "../ToolPanel";
import { useToolJob } from "../toolJobs";

export function MergeTool() {
  const { notify, openPaths, rememberRecent, confirmWrite } = useDocs();
  const [files, setFiles] = useState<string[]>([]);
  const [running, setRunning] = useState(false);
  useToolJob(running);
  const [result, setResult] = useState<string | null>(null);

  const add = useAddFiles(setFiles, "PDFs and images", openableExtensions);

  const merge = async () => {
    const list = files;
    if (list.length < 2) return;
    let out: string | null;
    try {
      out = await askSavePath(besidePath(list[0]!, `${stemOf(list[0]!)}_merged.pdf`));
      if (out) out = await confirmWrite(out);
    } catch (err) {
      notify(errorText(err), "error");
      return;
    }
    if (!out) return;
    setRunning(true);
    try {
      const parts = [];
      for (const path of list) {
        const name = baseName(path);
        const bytes = await decryptWithPrompt(await readAsPdfBytes(path), name);
        // A dismissed password question ends the merge with nothing written.
        if (!bytes) return;
        parts.push({ name, bytes });
      }
      await writeFileBytes(out, await mergeFiles(parts));
      await rememberRecent(out);
      setResult(out);
      notify(`Merged ${list.length} files into ${baseName(out)}`);
    } catch (err) {
      notify(`Couldn't merge: ${errorText(err)}`, "error");
    } finally {
      setRunning(false);
    }
  };

  return (
    <ToolPanel title="Merge files" description="Combine PDFs (and images) into one PDF, in the order listed.">
      <FileList files={files} onChange={setFiles} empty="No files yet." disabled={running} />
      <div className="row-gap">
        <button type="button" className="btn btn-secondary" disabled={running} onClick={() => void add()}>
          Add files
        </button>
        {files.length > 0 && (
          <button type="button" className="btn btn-secondary" disabled={running} onClick={() => setFiles([])}>
            Clear
          </button>
        )}
      </div>
      <ToolFooter>
        {result && !running && (
          <button type="button" className="btn btn-secondary" onClick={() => void openPaths([result])}>
            Open result
          </button>
        )}
        <button
          type="button"
          className="btn btn-primary"
          disabled={running || files.length < 2}
          onClick={() => void merge()}
        >
          {running ? "Merging…" : "Merge"}
        </button>
      </ToolFooter>
    </ToolPanel>
  );
}
