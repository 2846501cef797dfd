// "Save as": flattening choices and an optional password, then the file
// dialog. The choices live in the workspace, so they survive between
// openings; the passwords are emptied once used.

import { newPasswordProblem } from "../../core/passwords";
import { Modal } from "../../ui/Modal";

export interface SaveAsOptions {
  flattenForms: boolean;
  flattenAnnots: boolean;
  protect: boolean;
  password: string;
  repeat: string;
}

export const noSaveAsOptions: SaveAsOptions = {
  flattenForms: false,
  flattenAnnots: false,
  protect: false,
  password: "",
  repeat: "",
};

/** Protection asks for a password typed the same twice. */
export function saveAsReady(o: SaveAsOptions): boolean {
  return !o.protect || (o.password !== "" && o.password === o.repeat && newPasswordProblem(o.password) === null);
}

export interface SaveAsDialogProps {
  options: SaveAsOptions;
  onChange: (options: SaveAsOptions) => void;
  hasForms: boolean;
  onChoose: (save: { flattenForms: boolean; flattenAnnots: boolean; password?: string }) => void;
  onClose: () => void;
}

export function SaveAsDialog({ options: o, onChange, hasForms, onChoose, onClose }: SaveAsDialogProps) {
  const set = (patch: Partial<SaveAsOptions>) => onChange({ ...o, ...patch });
  const mismatch = o.protect && o.repeat !== "" && o.repeat !== o.password;
  const tooLong = o.protect ? newPasswordProblem(o.password) : null;
  return (
    <Modal
      title="Save as"
      onCancel={onClose}
      primary={{
        label: "Choose location…",
        disabled: !saveAsReady(o),
        onClick: () => {
          onChoose({
            flattenForms: o.flattenForms,
            flattenAnnots: o.flattenAnnots,
            ...(o.protect ? { password: o.password } : {}),
          });
          onChange({ ...o, password: "", repeat: "" });
        },
      }}
    >
      <div className="save-as">
        {hasForms && (
          <label className="check-row">
            <input type="checkbox" checked={o.flattenForms} onChange={(e) => set({ flattenForms: e.target.checked })} />
            <span>
              <b>Flatten forms</b> Bake the filled-in values into the page so they can't be edited any more.
            </span>
          </label>
        )}
        <label className="check-row">
          <input type="checkbox" checked={o.flattenAnnots} onChange={(e) => set({ flattenAnnots: e.target.checked })} />
          <span>
            <b>Flatten the PDF's own comments &amp; annotations</b> Draw notes, stamps and markup from other apps into
            the page, so every reader shows them the same.
          </span>
        </label>
        <label className="check-row">
          <input type="checkbox" checked={o.protect} onChange={(e) => set({ protect: e.target.checked })} />
          <span>
            <b>Protect with password</b> AES-256; the password is needed to open the file.
          </span>
        </label>
        {o.protect && (
          <div className="save-as-passwords">
            <input
              type="password"
              className="text-input"
              placeholder="Password"
              aria-label="Password"
              autoComplete="new-password"
              value={o.password}
              onChange={(e) => set({ password: e.target.value })}
            />
            <input
              type="password"
              className="text-input"
              placeholder="Repeat password"
              aria-label="Repeat password"
              autoComplete="new-password"
              value={o.repeat}
              onChange={(e) => set({ repeat: e.target.value })}
            />
            {tooLong && <p className="field-error">{tooLong}</p>}
            {!tooLong && mismatch && <p className="field-error">The passwords don't match.</p>}
          </div>
        )}
      </div>
    </Modal>
  );
}
