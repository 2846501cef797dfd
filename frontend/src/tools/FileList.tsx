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

function swapped<T>(list: readonly T[], a: number, b: number): T[] {
  const next = [...list];
  [next[a], next[b]] = [next[b]!, next[a]!];
  return next;
}

export interface RowButtonsProps<T> {
  list: readonly T[];
  index: number;
  removeLabel: string;
  disabled?: boolean;
  onChange: (next: T[]) => void;
}

/** Move up, move down and remove for one row of an ordered list. */
export function RowButtons<T>({ list, index: i, removeLabel, disabled = false, onChange }: RowButtonsProps<T>) {
  return (
    <span className="file-actions">
      {[
        { label: "Move up", icon: "chevron-up" as const, off: i === 0, next: () => swapped(list, i, i - 1) },
        { label: "Move down", icon: "chevron-down" as const, off: i === list.length - 1, next: () => swapped(list, i, i + 1) },
        { label: removeLabel, icon: "close" as const, off: false, next: () => list.filter((_, j) => j !== i) },
      ].map((a) => (
        <button
          key={a.label}
          type="button"
          className="mini-btn"
          title={a.label}
          aria-label={a.label}
          disabled={disabled || a.off}
          onClick={() => onChange(a.next())}
        >
          <Icon name={a.icon} />
        </button>
      ))}
    </span>
  );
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
          <RowButtons list={files} index={i} removeLabel="Remove" disabled={disabled} onChange={onChange} />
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
