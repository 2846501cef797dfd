// @vitest-environment jsdom
import { render, act } from "@testing-library/react";
import { it } from "vitest";
import { readFileSync } from "node:fs";
import { loadSource, newSession } from "../src/core/loader";
import { ThumbnailRail } from "../src/editor/viewer/ThumbnailRail";
import { Viewer } from "../src/editor/viewer/Viewer";

it("prof", async () => {
  const bytes = new Uint8Array(readFileSync("/tmp/p100k.pdf"));
  let t = performance.now();
  const source = await loadSource(bytes, "x.pdf", undefined, { firstPageFirst: true });
  console.log("load", performance.now() - t); t = performance.now();
  const doc = newSession("x.pdf", [source]);
  console.log("session", performance.now() - t); t = performance.now();
  const r1 = render(<Viewer session={doc} zoom={{ mode: "width", value: 1 }} layoutMode="single" />);
  console.log("viewer", performance.now() - t); t = performance.now();
  r1.unmount();
  const r2 = render(<ThumbnailRail session={doc} current={0} selected={new Set()} onSelect={() => {}} onNavigate={() => {}} onMove={() => {}} />);
  console.log("rail", performance.now() - t); t = performance.now();
  r2.unmount();
  const r3 = render(<Viewer session={doc} zoom={{ mode: "width", value: 1 }} layoutMode="single" />);
  console.log("viewer again", performance.now() - t); t = performance.now();
});
