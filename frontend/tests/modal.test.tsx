// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Modal } from "../src/ui";
import type { DialogButton } from "../src/ui";

afterEach(cleanup);

const buttons = () => screen.getAllByRole("button").map((b) => b.textContent);

describe("the dialog frame's button row", () => {
  it("puts Cancel left, further choices between and the primary action right, whatever order they are given in", () => {
    const onCancel = vi.fn();
    const discard = vi.fn();
    const save = vi.fn();
    render(
      <Modal
        title="Save changes?"
        primary={{ label: "Save", onClick: save }}
        extra={[{ label: "Don't save", danger: true, onClick: discard }]}
        onCancel={onCancel}
      />,
    );
    expect(buttons()).toEqual(["Cancel", "Don't save", "Save"]);
    const [cancel, middle, primary] = screen.getAllByRole("button");
    expect([cancel!.className, middle!.className, primary!.className]).toEqual(["btn btn-secondary", "btn btn-danger", "btn btn-primary"]);
    fireEvent.click(cancel!);
    fireEvent.click(middle!);
    fireEvent.click(primary!);
    expect([onCancel.mock.calls.length, discard.mock.calls.length, save.mock.calls.length]).toEqual([1, 1, 1]);
  });

  it("renames or drops the Cancel button; its press goes to its own handler, Escape to onCancel", () => {
    const back = vi.fn();
    const onCancel = vi.fn();
    const { rerender } = render(<Modal title="Unsaved" cancel={{ label: "Go back", onClick: back }} onCancel={onCancel} primary={{ label: "Close", danger: true, onClick: () => {} }} />);
    expect(buttons()).toEqual(["Go back", "Close"]);
    fireEvent.click(screen.getByText("Go back"));
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect([back.mock.calls.length, onCancel.mock.calls.length]).toEqual([1, 1]);
    rerender(<Modal title="Notice" cancel={false} onCancel={onCancel} primary={{ label: "Got it", onClick: () => {} }} />);
    expect(buttons()).toEqual(["Got it"]);
    // A dialog without buttons has no row at all.
    rerender(<Modal title="Bare" cancel={false} onCancel={onCancel} />);
    expect(screen.queryByRole("toolbar")).toBeNull();
  });
});

describe("Enter and Escape in a dialog", () => {
  function Dialog({ primary, onCancel }: { primary: DialogButton; onCancel: () => void }) {
    return (
      <Modal title="Password required" primary={primary} onCancel={onCancel}>
        <input aria-label="Password" type="password" />
        <input aria-label="Remember" type="checkbox" />
        <textarea aria-label="Note" />
      </Modal>
    );
  }

  it("Enter in a field takes the primary action once, and so does Enter on the dialog itself", () => {
    const open = vi.fn();
    const onCancel = vi.fn();
    render(<Dialog primary={{ label: "Open", onClick: open }} onCancel={onCancel} />);
    fireEvent.keyDown(screen.getByLabelText("Password"), { key: "Enter" });
    expect(open).toHaveBeenCalledTimes(1);
    // The dialog took focus when it opened, so Enter reaches it with no field focused.
    expect(document.activeElement).toBe(screen.getByRole("dialog"));
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Enter" });
    expect(open).toHaveBeenCalledTimes(2);
    expect(onCancel).not.toHaveBeenCalled();
  });

  it.each([
    ["on the Cancel button (the button's own key)", () => screen.getByText("Cancel"), {}],
    ["on the primary button itself (its click, not a second call)", () => screen.getByText("Open"), {}],
    ["in a text area (a new line)", () => screen.getByLabelText("Note"), {}],
    ["on a check box", () => screen.getByLabelText("Remember"), {}],
    ["held down (a repeat)", () => screen.getByLabelText("Password"), { repeat: true }],
    ["with Shift", () => screen.getByLabelText("Password"), { shiftKey: true }],
    ["while composing text", () => screen.getByLabelText("Password"), { isComposing: true }],
  ])("Enter %s does not take the primary action", (_, target, init) => {
    const open = vi.fn();
    render(<Dialog primary={{ label: "Open", onClick: open }} onCancel={() => {}} />);
    fireEvent.keyDown(target(), { key: "Enter", ...init });
    expect(open).not.toHaveBeenCalled();
  });

  it("a field that handles Enter itself and prevents the default keeps it", () => {
    const open = vi.fn();
    render(
      <Modal title="Find" primary={{ label: "Go", onClick: open }} onCancel={() => {}}>
        <input aria-label="Query" onKeyDown={(e) => e.key === "Enter" && e.preventDefault()} />
      </Modal>,
    );
    fireEvent.keyDown(screen.getByLabelText("Query"), { key: "Enter" });
    expect(open).not.toHaveBeenCalled();
  });

  it.each<[string, { disabled?: boolean; busy?: boolean }]>([
    ["disabled", { disabled: true }],
    ["busy", { busy: true }],
  ])("a %s primary action takes neither Enter nor a press", (_, state) => {
    const open = vi.fn();
    render(<Dialog primary={{ label: "Open", onClick: open, ...state }} onCancel={() => {}} />);
    const button = screen.getByText("Open") as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.getAttribute("aria-busy")).toBe(state.busy ? "true" : null);
    fireEvent.keyDown(screen.getByLabelText("Password"), { key: "Enter" });
    fireEvent.click(button);
    expect(open).not.toHaveBeenCalled();
  });

  it("Escape cancels once, also from a field, and never takes the primary action", () => {
    const open = vi.fn();
    const onCancel = vi.fn();
    render(<Dialog primary={{ label: "Open", onClick: open }} onCancel={onCancel} />);
    fireEvent.keyDown(screen.getByLabelText("Password"), { key: "Escape" });
    expect([onCancel.mock.calls.length, open.mock.calls.length]).toEqual([1, 0]);
  });

  it("with one dialog over another, Enter is the topmost one's alone", () => {
    const outer = vi.fn();
    const inner = vi.fn();
    function Stack() {
      const [innerOpen, setInnerOpen] = useState(true);
      return (
        <Modal title="Outer" primary={{ label: "Outer go", onClick: outer }} onCancel={() => {}}>
          <input aria-label="outer field" />
          {innerOpen && (
            <Modal title="Inner" primary={{ label: "Inner go", onClick: () => (inner(), setInnerOpen(false)) }} onCancel={() => setInnerOpen(false)}>
              <input aria-label="inner field" />
            </Modal>
          )}
        </Modal>
      );
    }
    render(<Stack />);
    // A key in the lower dialog while the upper one is open is nobody's.
    fireEvent.keyDown(screen.getByLabelText("outer field"), { key: "Enter" });
    expect([outer.mock.calls.length, inner.mock.calls.length]).toEqual([0, 0]);
    act(() => void fireEvent.keyDown(screen.getByLabelText("inner field"), { key: "Enter" }));
    expect([outer.mock.calls.length, inner.mock.calls.length]).toEqual([0, 1]);
    fireEvent.keyDown(screen.getByLabelText("outer field"), { key: "Enter" });
    expect([outer.mock.calls.length, inner.mock.calls.length]).toEqual([1, 1]);
  });

  it("gives the keys back to the control that opened it when it closes", () => {
    function Opener() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setOpen(true)}>Print…</button>
          {open && <Modal title="Print" onCancel={() => setOpen(false)} primary={{ label: "Print", onClick: () => setOpen(false) }} />}
        </>
      );
    }
    render(<Opener />);
    const opener = screen.getByText("Print…");
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement).toBe(screen.getByRole("dialog"));
    act(() => void fireEvent.keyDown(document.body, { key: "Escape" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});
