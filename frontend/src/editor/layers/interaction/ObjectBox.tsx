// One object on the page: its box, its drawing (or the text box editor while
// it is typed), and the handles its kind shows while it is the one selected.
import { handlesOf } from "../../../model/objectGestures";
import type { LineObject, OverlayObject, TextObject } from "../../../model/records";
import { kindOf } from "../../objects/objectKinds";
import { ObjectView } from "../../objects/ObjectView";
import { TextBoxEditor } from "../../objects/TextBoxEditor";
import type { StylePatch } from "../../objects/toolStyle";
import type { ObjectDrags } from "./useObjectDrags";
import type { ObjectPress } from "./objectPress";

export interface ObjectBoxProps {
  o: OverlayObject;
  k: number;
  selected: boolean;
  /** The only object selected. */
  single: boolean;
  /** Being typed in the text box editor. */
  editing: boolean;
  /** Typed as a new text box not yet in the document. */
  draftEditing: boolean;
  flash: boolean;
  press: ObjectPress;
  drags: ObjectDrags;
  onTextDone(done: TextObject, text: string): void;
  onStyle(patch: StylePatch): void;
}

export function ObjectBox({ o, k, selected, single, editing, draftEditing, flash, press, drags, onTextDone, onStyle }: ObjectBoxProps) {
  const cls = ["ov-obj", `kind-${o.kind}`, selected ? "sel" : "", editing ? "editing" : "", o.locked ? "locked" : "", flash ? "ov-flash" : ""]
    .filter(Boolean)
    .join(" ");
  const { handles } = kindOf(o);
  const changeable = selected && !o.locked;
  const boxHandles = changeable && single && handles === "box" && !draftEditing;
  return (
    <div
      className={cls}
      data-id={o.id}
      style={{
        left: o.x * k,
        top: o.y * k,
        width: o.width * k,
        // While typing, the box follows the editor's height.
        height: editing ? undefined : o.height * k,
        minHeight: editing ? o.height * k : undefined,
        transform: o.rotation ? `rotate(${o.rotation}deg)` : undefined,
      }}
      onPointerDown={(e) => press.onPointerDown(e, o)}
      onDoubleClick={() => press.onDoubleClick(o)}
      onContextMenu={(e) => press.onContextMenu(e, o)}
    >
      {editing ? <TextBoxEditor o={o as TextObject} k={k} onDone={onTextDone} onStyle={onStyle} /> : <ObjectView o={o} />}
      {changeable && handles === "ends" && (
        <>
          <div
            className="ov-handle h-p1"
            style={{ left: `${(o as LineObject).x1 * 100}%`, top: `${(o as LineObject).y1 * 100}%` }}
            onPointerDown={(e) => drags.startEndpoint(e, o as LineObject, "p1")}
          />
          <div
            className="ov-handle h-p2"
            style={{ left: `${(o as LineObject).x2 * 100}%`, top: `${(o as LineObject).y2 * 100}%` }}
            onPointerDown={(e) => drags.startEndpoint(e, o as LineObject, "p2")}
          />
        </>
      )}
      {boxHandles &&
        handlesOf(o).map((h) => <div key={h} className={`ov-handle h-${h}`} onPointerDown={(e) => drags.startResize(e, o, h)} />)}
      {boxHandles && !editing && (
        <div className="ov-rotate" title="Rotate (Shift snaps to 15°)" onPointerDown={(e) => drags.startRotate(e, o)} />
      )}
    </div>
  );
}
