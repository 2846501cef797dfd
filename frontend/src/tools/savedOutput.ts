// Where a panel's one output PDF goes: the save dialog proposes the input's
// stem plus the panel's suffix beside the input; the written file joins the
// recent list.

import { useCallback } from "react";

import { useDocs } from "../core/docsStore";
import { writeFileBytes } from "../core/host";
import { besidePath, stemOf } from "../core/paths";
import { askSavePath } from "../core/savePipeline";

/** The chosen path, or null when the dialog was cancelled. */
export function askOutputBeside(input: string, suffix: string): Promise<string | null> {
  return askSavePath(besidePath(input, `${stemOf(input)}${suffix}`));
}

export function useWriteOutput(): (path: string, bytes: Uint8Array) => Promise<void> {
  const { rememberRecent } = useDocs();
  return useCallback(
    async (path: string, bytes: Uint8Array) => {
      await writeFileBytes(path, bytes);
      await rememberRecent(path);
    },
    [rememberRecent],
  );
}
