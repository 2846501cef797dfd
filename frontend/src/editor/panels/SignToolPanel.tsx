// Beside the pages while the Sign tool is on: which saved signature a press
// on the page places. The choice is the signature library's own, so the
// Signatures page and this list always agree.

import { useSignatures } from "../../core/signatures";
import "../../signatures/signatures.css";
import "./signToolPanel.css";

export function SignToolPanel() {
  const { signatures, loading, activeId, setActiveId } = useSignatures();
  return (
    <div className="sign-tool">
      <p className="sign-tool-caption">Click the page to place</p>
      {/* Until the library has answered, "none yet" would be a guess. */}
      {!loading && signatures.length === 0 && (
        <p className="text-muted">No saved signatures yet. Create one in Signatures.</p>
      )}
      {signatures.length > 0 && (
        <div className="sign-tool-list" role="listbox" aria-label="Signature to place">
          {signatures.map((s) => (
            <button
              key={s.id}
              type="button"
              role="option"
              aria-selected={s.id === activeId}
              // The same tile as on the Signatures page, so a signature looks one way everywhere.
              className={s.id === activeId ? "sig-tile active" : "sig-tile"}
              data-id={s.id}
              onClick={() => setActiveId(s.id)}
            >
              <img src={s.url} alt="Signature" draggable={false} />
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
