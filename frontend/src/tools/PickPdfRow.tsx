import type { PickedPdf } from "./usePickPdf";
import { baseName } from "../core/paths";

export interface PickPdfRowProps {
  file: PickedPdf | null;
  running: boolean;
  onPick: () => void;
}

export function PickPdfRow({ file, running, onPick }: PickPdfRowProps) {
  return (
    <div className="row-gap tool-pick">
      <button type="button" className="btn btn-secondary" disabled={running} onClick={onPick}>
        {file ? "Choose another PDF" : "Choose PDF"}
      </button>
      {file && (
        <span className="tool-picked">
          <span className="tool-file" title={file.path}>
            {baseName(file.path)}
          </span>
          <span className="text-muted">
            {" "}
            · {file.pages} {file.pages === 1 ? "page" : "pages"}
          </span>
        </span>
      )}
    </div>
  );
}
