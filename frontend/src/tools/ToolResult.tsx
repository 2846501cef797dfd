import type { ReactNode } from "react";

import { useDocs } from "../core/docsStore";
import { baseName, isPdfPath } from "../core/paths";

export interface ToolResultProps {
  path: string;
  extra?: ReactNode;
}

export function ToolResult({ path, extra }: ToolResultProps) {
  const { openPaths } = useDocs();
  return (
    <div className="tool-result">
      <span className="tool-result-saved" title={path}>
        Saved {baseName(path)}
      </span>
      {extra !== undefined && extra !== null && <span className="text-muted">{extra}</span>}
      {isPdfPath(path) && (
        <button type="button" className="btn btn-small btn-secondary" onClick={() => void openPaths([path])}>
          Open
        </button>
      )}
    </div>
  );
}
