// Whiteout and redaction marks: boxes that cover the page. Whiteout only
// hides what is under it; a redaction mark waits for "Apply redactions".
import type { RedactObject, WhiteoutObject } from "../../../model/records";
import { boxKind, has, withOpacity } from "./objectKind";

export const whiteoutKind = boxKind<WhiteoutObject>({
  draw: (o) => <div className="ov-fill" style={{ background: o.color, opacity: o.opacity }} />,
  restyle(object, patch) {
    const o = withOpacity(object, patch);
    if (has(patch, "whiteoutColor")) o.color = patch.whiteoutColor;
    return o;
  },
  panelValues: (o) => ({ opacity: o.opacity, whiteoutColor: o.color }),
  rows: ["whiteout", "rotation"],
});

export const redactKind = boxKind<RedactObject>({
  draw: () => <div className="ov-fill ov-redact" title="Marked for redaction (Document > Apply redactions)" />,
  restyle: withOpacity,
  panelValues: (o) => ({ opacity: o.opacity }),
  rows: ["redact", "rotation"],
});
