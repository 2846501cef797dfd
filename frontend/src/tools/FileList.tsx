// An ordered list of chosen files with move and remove buttons. Rows are
// told apart by position: the same path may be listed twice, and paths that
// differ only in letter case are different files.

import { useCallback } from "react";
import type { Dispatch, SetStateAction } from "react";

import { useDocs } from "../core/docsStore";
import { errorText } from "../core/host";
import { baseName } from "../core/paths";
import { Icon } from "../ui";
import { pickFiles } from "./dialogs";

export interface FileListProps {
  files: readonly string[];
  onChange: (files: string[]) => void;
  empty: string;
  disabled?: boolean;
}

function swapped(files: readonly string[], a: number, b: number): string[] {
  const next = [...files];
  [next[a], next[b]] = [next[b]!, next[a]!];
  return next;
}

export function FileList({ files, onChange, empty, disabled = false }: FileListProps) {
  if (files.length === 0) return <div className="file-empty text-muted">{empty}</div>;
  return (
    <div className="file-list">
      {files.map((path, i) => (
        <div key={i} className="file-row">
          <span className="file-idx">{i + 1}</span>
          <span className="file-name" title={path}>
            {baseName(path)}
          </span>
          <span className="file-actions">
            <button
              type="button"
              className="mini-btn"
              title="Move up"
              aria-label="Move up"
              disabled={disabled || i === 0}
              onClick={() => onChange(swapped(files, i, i - 1))}
            >
              <Icon glyph={0xe70e} />
            </button>
            <button
              type="button"
              className="mini-btn"
              title="Move down"
              aria-label="Move down"
              disabled={disabled || i === files.length - 1}
              onClick={() => onChange(swapped(files, i, i + 1))}
            >
              <Icon glyph={0xe70d} />
            </button>
            <button
              type="button"
              className="mini-btn"
              title="Remove"
              aria-label="Remove"
              disabled={disabled}
              onClick={() => onChange(files.filter((_, j) => j !== i))}
            >
              <Icon glyph={0xe8bb} />
            </button>
          </span>
        </div>
      ))}
    </div>
  );
}

/** Appends the files chosen in the open dialog to a panel's list. */
export function useAddFiles(
  setFiles: Dispatch<SetStateAction<string[]>>,
  filterName: string,
  extensions: readonly string[],
): () => Promise<void> {
  const { notify } = useDocs();
  return useCallback(async () => {
    try {
      const chosen = await pickFiles(filterName, extensions);
      if (chosen.length > 0) setFiles((list) => [...list, ...chosen]);
    } catch (err) {
      notify(errorText(err), "error");
    }
  }, [setFiles, filterName, extensions, notify]);
}
