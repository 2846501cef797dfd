// @vitest-environment jsdom
// "Save as": the password pair guards "Choose location…", the choice carries
// the password only when protection is ticked, and the typed passwords are
// emptied once used while the ticks stay. Also the start view of a reopened
// file, the crop bar's offers and the question before a web link opens.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { saveFileView, setDocView } from "../src/core/viewPrefs";
import { CropBar } from "../src/editor/workspace/CropBar";
import { OpenLinkDialog } from "../src/editor/dialogs/OpenLinkDialog";
import { startView } from "../src/editor/workspace/workspaceView";
import { noSaveAsOptions, SaveAsDialog, type SaveAsOptions } from "../src/editor/dialogs/SaveAsDialog";
import { blankPage, makeDoc } from "./support/docs";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

let latest: SaveAsOptions = noSaveAsOptions;
function Harness({ onChoose, hasForms = false }: { onChoose: (o: unknown) => void; hasForms?: boolean }) {
  const [options, setOptions] = useState(noSaveAsOptions);
  latest = options;
  return <SaveAsDialog options={options} onChange={setOptions} hasForms={hasForms} onChoose={onChoose} onClose={() => {}} />;
}

const choose = () => screen.getByRole("button", { name: "Choose location…" }) as HTMLButtonElement;
const tick = (text: string) => fireEvent.click(screen.getByText(text).closest("label")!.querySelector("input")!);
const type = (placeholder: string, value: string) =>
  fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });

describe("the Save as dialog", () => {
  it("keeps Choose location disabled until the password is typed the same twice, then hands it over once", () => {
    const onChoose = vi.fn();
    render(<Harness onChoose={onChoose} />);
    expect(screen.queryByText("Flatten forms")).toBeNull();
    tick("Protect with password");
    expect(choose().disabled).toBe(true);
    type("Password", "s3cret");
    type("Repeat password", "s3cre");
    expect(screen.getByText("The passwords don't match.")).toBeTruthy();
    expect(choose().disabled).toBe(true);
    type("Repeat password", "s3cret");
    expect(screen.queryByText("The passwords don't match.")).toBeNull();
    fireEvent.click(choose());
    expect(onChoose).toHaveBeenCalledWith({ flattenForms: false, flattenAnnots: false, password: "s3cret" });
    expect(latest).toEqual({ ...noSaveAsOptions, protect: true });
  });

  it("passes no password without protection, and offers form flattening only for a document with forms", () => {
    const onChoose = vi.fn();
    render(<Harness onChoose={onChoose} hasForms />);
    tick("Flatten forms");
    tick("Flatten the PDF's own comments & annotations");
    expect(choose().disabled).toBe(false);
    fireEvent.click(choose());
    expect(onChoose).toHaveBeenCalledWith({ flattenForms: true, flattenAnnots: true });
  });
});

describe("the start view", () => {
  const doc = (id: string, path?: string) =>
    makeDoc([blankPage("a"), blankPage("b"), blankPage("c")], { id, ...(path ? { path } : {}) });

  it("takes a file's remembered page, zoom and layout, the page limited to the last one", () => {
    saveFileView("/docs/r.pdf", { page: 9, zoom: { mode: "custom", value: 1.5 }, layout: "spread" });
    expect(startView(doc("d1", "/docs/r.pdf"))).toEqual({ zoom: { mode: "custom", value: 1.5 }, layout: "spread", page: 2 });
  });

  it("prefers this run's view of the document, with no start page, and falls back to the default", () => {
    saveFileView("/docs/r.pdf", { page: 1, zoom: { mode: "custom", value: 1.5 }, layout: "spread" });
    setDocView("d2", { zoom: { mode: "page", value: 0.8 }, layout: "cover", scrollTop: 10, scrollLeft: 0 });
    expect(startView(doc("d2", "/docs/r.pdf"))).toEqual({ zoom: { mode: "page", value: 0.8 }, layout: "cover" });
    const plain = startView(doc("d3"));
    expect(plain.page).toBeUndefined();
    expect(plain.layout).toBe("single");
  });
});

describe("the crop bar and the Open link question", () => {
  const pages = () => ({ applyCrop: vi.fn(), uncrop: vi.fn() });
  const names = () => screen.queryAllByRole("button").map((b) => b.textContent);

  it("asks for a box first, then offers this page, the selected pages and all; Remove crop only while a page has one", () => {
    const p = pages();
    const { rerender } = render(<CropBar draft={null} thumbCount={3} anyCrop={false} pages={p} clearDraft={() => {}} />);
    expect(screen.getByText("Drag a box over the area to keep. Same box can then go to selected or all pages.")).toBeTruthy();
    expect(names()).toEqual([]);
    const clear = vi.fn();
    const draft = { pageKey: "a", rect: { x: 0, y: 0, width: 50, height: 50 } };
    rerender(<CropBar draft={draft} thumbCount={3} anyCrop pages={p} clearDraft={clear} />);
    expect(names()).toEqual(["Cancel", "3 selected pages", "All pages", "This page", "Remove crop"]);
    fireEvent.click(screen.getByText("3 selected pages"));
    fireEvent.click(screen.getByText("Cancel"));
    expect(p.applyCrop).toHaveBeenCalledWith("selected");
    expect(clear).toHaveBeenCalled();
    rerender(<CropBar draft={draft} thumbCount={1} anyCrop={false} pages={p} clearDraft={clear} />);
    expect(names()).toEqual(["Cancel", "All pages", "This page"]);
  });

  it("opens the address only on Open in browser; Escape just closes", () => {
    const onOpen = vi.fn();
    const onClose = vi.fn();
    const { unmount } = render(<OpenLinkDialog url="https://example.org/a?b=1" onOpen={onOpen} onClose={onClose} />);
    expect(screen.getByText("This PDF links to a web page. Only open links you trust.")).toBeTruthy();
    expect(screen.getByText("https://example.org/a?b=1")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onOpen).not.toHaveBeenCalled();
    unmount();
    render(<OpenLinkDialog url="https://example.org/" onOpen={onOpen} onClose={onClose} />);
    fireEvent.click(screen.getByText("Open in browser"));
    expect(onOpen).toHaveBeenCalledTimes(1);
  });
});
