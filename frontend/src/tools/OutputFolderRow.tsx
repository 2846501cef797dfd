import { useDocs } from "../core/docsStore";
import { errorText } from "../core/host";
import { SettingRow } from "../ui";
import { pickFolder } from "./dialogs";

export interface OutputFolderRowProps {
  folder: string | null;
  disabled: boolean;
  onChange: (folder: string) => void;
}

/** "Output folder" with its Change button; a cancelled dialog keeps the folder. */
export function OutputFolderRow({ folder, disabled, onChange }: OutputFolderRowProps) {
  const { notify } = useDocs();
  const change = async () => {
    try {
      const chosen = await pickFolder(folder ?? undefined);
      if (chosen) onChange(chosen);
    } catch (err) {
      notify(errorText(err), "error");
    }
  };
  return (
    <SettingRow label="Output folder" hint={<span title={folder ?? undefined}>{folder ?? "Not chosen"}</span>}>
      <button type="button" className="btn btn-secondary" disabled={disabled} onClick={() => void change()}>
        Change
      </button>
    </SettingRow>
  );
}
