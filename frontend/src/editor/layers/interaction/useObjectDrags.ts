// Dragging selected objects: moving with snapping to the page and the other
// objects, resizing by handles (each kind resizes its own way), moving a
// line's end points and turning by the rotation handle. A drag changes only
// the previews while it runs and ends in at most one command.
import { useState } from "react";
import type { PointerEvent as ReactPointerEvent } from "react";

import { loadSnapSetting } from "../../../core/viewPrefs";
import { pageOverlays, updateObjectsCommand } from "../../../model/editCommands";
import { displayBounds, pageToDisplay, rotateVector } from "../../../model/geometry";
import { lineEndpoints, lineObject } from "../../../model/lineObjects";
import {
  pointerAngle,
  rotationFor,
  snapAngle,
  snapMove,
  snapTargets,
  unionBounds,
  type EndHandle,
  type ResizeHandle,
} from "../../../model/objectGestures";
import { shiftObject } from "../../../model/objectSelection";
import type { LineObject, OverlayObject } from "../../../model/records";
import { kindOf } from "../../objects/objectKinds";
import { stopEvent } from "../../objects/Pickers";
import type { LayerContext } from "./layerContext";

// A press that travels less than this (CSS pixels) is a selection, not a move.
const moveStartPx = 3;
// Snapping pulls within this many CSS pixels.
const snapPx = 6;

/** The snapping lines shown while moving, in points on the shown page. */
export interface Guides {
  x: number | null;
  y: number | null;
}

const noGuides: Guides = { x: null, y: null };

export interface ObjectDrags {
  /** The objects as the running drag has them, by id. */
  previews: ReadonlyMap<string, OverlayObject> | null;
  guides: Guides;
  startMove(e: ReactPointerEvent, moving: readonly OverlayObject[]): void;
  startResize(e: ReactPointerEvent, o: OverlayObject, handle: ResizeHandle): void;
  startEndpoint(e: ReactPointerEvent, o: LineObject, end: EndHandle): void;
  startRotate(e: ReactPointerEvent, o: OverlayObject): void;
}

export function useObjectDrags(ctx: LayerContext): ObjectDrags {
  const { session, P, g, k, rootRef, latest, run, follow } = ctx;
  const [previews, setPreviews] = useState<ReadonlyMap<string, OverlayObject> | null>(null);
  const [guides, setGuides] = useState<Guides>(noGuides);

  const startMove = (e: ReactPointerEvent, moving: readonly OverlayObject[]) => {
    const movers = moving.filter((o) => !o.locked);
    if (movers.length === 0) return;
    const geo = g;
    const scale = k;
    const ids = new Set(moving.map((o) => o.id));
    // Taken once at the press: what the objects snap to and the setting Alt inverts.
    const targets = snapTargets(geo, pageOverlays(session, P).filter((o) => !ids.has(o.id)));
    const group = unionBounds(movers.map((o) => displayBounds(geo, o)));
    const snapSetting = loadSnapSetting();
    const start = { x: e.clientX, y: e.clientY };
    let moved: OverlayObject[] | null = null;
    follow(
      e.pointerId,
      (ev) => {
        const cx = ev.clientX - start.x;
        const cy = ev.clientY - start.y;
        if (!moved && Math.hypot(cx, cy) < moveStartPx) return;
        let dx = cx / scale;
        let dy = cy / scale;
        let lines = noGuides;
        if (snapSetting !== ev.altKey) {
          const snapped = snapMove(group, dx, dy, targets, snapPx / scale);
          dx = snapped.dx;
          dy = snapped.dy;
          lines = { x: snapped.guideX, y: snapped.guideY };
        }
        const next = movers.map((o) => shiftObject(o, geo, dx, dy));
        moved = next;
        setPreviews(new Map(next.map((o) => [o.id, o])));
        setGuides(lines);
      },
      (released) => {
        setPreviews(null);
        setGuides(noGuides);
        if (!released || !moved) return;
        run(updateObjectsCommand(latest.current.session, P, moved, moved.length > 1 ? "Move objects" : "Move"));
      },
    );
  };

  /** Follows a drag that changes one object, previewing `change` of it and keeping the last on release. */
  const changeOne = (e: ReactPointerEvent, o: OverlayObject, change: (ev: PointerEvent) => OverlayObject, label: string, keep = (_r: OverlayObject) => true) => {
    let result: OverlayObject | null = null;
    follow(
      e.pointerId,
      (ev) => {
        result = change(ev);
        setPreviews(new Map([[o.id, result]]));
      },
      (released) => {
        setPreviews(null);
        if (released && result && keep(result)) run(updateObjectsCommand(latest.current.session, P, [result], label));
      },
    );
  };

  const startResize = (e: ReactPointerEvent, o: OverlayObject, handle: ResizeHandle) => {
    if (e.button !== 0) return;
    stopEvent(e);
    const start = { x: e.clientX, y: e.clientY };
    const R = g.R;
    const kind = kindOf(o);
    changeOne(e, o, (ev) => kind.resize(o, handle, (ev.clientX - start.x) / k, (ev.clientY - start.y) / k, R, ev.shiftKey), "Resize");
  };

  const startEndpoint = (e: ReactPointerEvent, o: LineObject, end: EndHandle) => {
    if (e.button !== 0) return;
    stopEvent(e);
    const start = { x: e.clientX, y: e.clientY };
    const [a, b] = lineEndpoints(o);
    const R = g.R;
    changeOne(
      e,
      o,
      (ev) => {
        const d = rotateVector((ev.clientX - start.x) / k, (ev.clientY - start.y) / k, -R);
        const p1 = end === "p1" ? { x: a.x + d.x, y: a.y + d.y } : a;
        const p2 = end === "p2" ? { x: b.x + d.x, y: b.y + d.y } : b;
        return { ...o, ...lineObject(o.id, o.kind, p1, p2, o), opacity: o.opacity };
      },
      "Resize",
    );
  };

  const startRotate = (e: ReactPointerEvent, o: OverlayObject) => {
    if (e.button !== 0) return;
    stopEvent(e);
    const c = pageToDisplay(g, o.x + o.width / 2, o.y + o.height / 2);
    const r = rootRef.current!.getBoundingClientRect();
    const centre = { x: r.left + c.x * k, y: r.top + c.y * k };
    const R = g.R;
    changeOne(
      e,
      o,
      (ev) => ({ ...o, rotation: rotationFor(snapAngle(pointerAngle(centre.x, centre.y, ev.clientX, ev.clientY), ev.shiftKey), R) }),
      "Rotate",
      (result) => result.rotation !== o.rotation,
    );
  };

  return { previews, guides, startMove, startResize, startEndpoint, startRotate };
}
