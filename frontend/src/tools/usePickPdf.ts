// Choosing the one PDF a panel works on: the open dialog, the file read and
// decrypted (asking for its password), and its page count.

import { useCallback, useState } from "react";

import { useDocs } from "../core/docsStore";
import { countPages } from "../core/saving/exportClient";
import { errorText, readFileBytes } from "../core/host";
import { decryptWithPrompt } from "../core/loader";
import { baseName } from "../core/paths";
import { pickFile } from "./dialogs";

export interface PickedPdf {
  path: string;
  /** Decrypted when the file was encrypted. */
  bytes: Uint8Array;
  pages: number;
}

export function usePickPdf(): { file: PickedPdf | null; pick: () => Promise<PickedPdf | null> } {
  const { notify } = useDocs();
  const [file, setFile] = useState<PickedPdf | null>(null);
  const pick = useCallback(async () => {
    try {
      const path = await pickFile("PDF", ["pdf"]);
      if (!path) return null;
      const name = baseName(path);
      const bytes = await decryptWithPrompt(await readFileBytes(path), name);
      if (!bytes) return null;
      const picked: PickedPdf = { path, bytes, pages: await countPages(bytes, name) };
      setFile(picked);
      return picked;
    } catch (err) {
      notify(errorText(err), "error");
      return null;
    }
  }, [notify]);
  return { file, pick };
}
