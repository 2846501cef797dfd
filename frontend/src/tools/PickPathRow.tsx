// "Choose PDF" for panels that only remember the path and read the file when
// they run. A cancelled dialog keeps the current choice.

import { useDocs } from "../core/docsStore";
import { errorText } from "../core/host";
import { baseName } from "../core/paths";
import { pickFile } from "./dialogs";

export interface PickPathRowProps {
  path: string | null;
  running: boolean;
  onPicked: (path: string) => void;
}

export function PickPathRow({ path, running, onPicked }: PickPathRowProps) {
  const { notify } = useDocs();
  const choose = async () => {
    try {
      const chosen = await pickFile("PDF", ["pdf"]);
      if (chosen) onPicked(chosen);
    } catch (err) {
      notify(errorText(err), "error");
    }
  };
  return (
    <div className="row-gap tool-pick">
      <button type="button" className="btn btn-secondary" disabled={running} onClick={() => void choose()}>
        {path ? "Choose another PDF" : "Choose PDF"}
      </button>
      {path && (
        <span className="tool-file" title={path}>
          {baseName(path)}
        </span>
      )}
    </div>
  );
}
