// The pieces the kinds' drawings share.
import type { CSSProperties, ReactNode } from "react";

import type { OverlayObject } from "../../../model/records";

/** Where an object's box stands on the shown page at `k` pixels per point, turned about its centre. */
export function objectBoxStyle(o: Pick<OverlayObject, "x" | "y" | "width" | "height" | "rotation">, k: number): CSSProperties {
  return {
    left: o.x * k,
    top: o.y * k,
    width: o.width * k,
    height: o.height * k,
    transform: o.rotation ? `rotate(${o.rotation}deg)` : undefined,
  };
}

/** An SVG in the object's own units, stretched over its box; `className` adds to its class. */
export function Svg({ o, className, children }: { o: OverlayObject; className?: string; children: ReactNode }) {
  return (
    <svg className={className ? `ov-svg ${className}` : "ov-svg"} viewBox={`0 0 ${o.width} ${o.height}`} preserveAspectRatio="none" opacity={o.opacity} overflow="visible">
      {children}
    </svg>
  );
}

export const roundStroke = { strokeLinecap: "round", strokeLinejoin: "round", fill: "none" } as const;
