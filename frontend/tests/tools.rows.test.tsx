// @vitest-environment jsdom
// The rows and lists the tool panels share: the file dialogs, the file list,
// the pill, and the PDF picked through the password question.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";

import type { PasswordRequest } from "../src/model/model";
import { subscribePasswordPrompt } from "../src/core/passwords";
import { askSaveFile, pickFile, pickFiles, pickFolder } from "../src/tools/dialogs";
import { FileList } from "../src/tools/FileList";
import { PickPdfRow } from "../src/tools/PickPdfRow";
import { Pill } from "../src/tools/Pill";
import { usePickPdf } from "../src/tools/usePickPdf";
import { encryptPdf, host } from "./support/saveHost";
import { openAnswers } from "./support/toolHost";
import { button, inDocs, pdfOf, setUpToolPanels, store } from "./support/toolPanels";

vi.mock("../src/bridge", async () => (await import("./support/toolHost")).toolBridge);

setUpToolPanels();

describe("file dialogs", () => {
  it("give one path, a list, or nothing on a cancel, and add the save filter's extension when missing", async () => {
    openAnswers.push("/d/a.pdf", ["/d/a.pdf", "/d/b.pdf"], null);
    expect(await pickFile("PDF", ["pdf"])).toBe("/d/a.pdf");
    expect(await pickFile("PDF", ["pdf"])).toBeNull();
    expect(await pickFiles("PDF", ["pdf"])).toEqual([]);
    openAnswers.push("/d/a.pdf", "/d");
    expect(await pickFiles("PDF", ["pdf"])).toEqual(["/d/a.pdf"]);
    expect(await pickFolder("/home")).toBe("/d");
    for (const [answer, want] of [
      ["/d/notes", "/d/notes.txt"],
      ["/d/NOTES.TXT", "/d/NOTES.TXT"],
      ["/d/notes.txt.bak", "/d/notes.txt.bak.txt"],
      [null, null],
    ] as const) {
      host.dialogAnswer = answer;
      expect(await askSaveFile("/d/a.txt", "Text", "txt")).toBe(want);
    }
  });
});

describe("FileList", () => {
  function List({ start }: { start: string[] }) {
    const [files, setFiles] = useState(start);
    return <FileList files={files} onChange={setFiles} empty="No files yet." />;
  }
  const names = () => [...document.querySelectorAll(".file-name")].map((e) => e.getAttribute("title"));

  it("keeps names that differ only in case as two files, and moves and removes the row clicked", () => {
    render(<List start={["/d/A.pdf", "/d/a.pdf", "/d/A.pdf"]} />);
    expect(names()).toEqual(["/d/A.pdf", "/d/a.pdf", "/d/A.pdf"]);
    const ups = screen.getAllByRole("button", { name: "Move up" }) as HTMLButtonElement[];
    const downs = screen.getAllByRole("button", { name: "Move down" }) as HTMLButtonElement[];
    expect(ups[0]!.disabled).toBe(true);
    expect(downs[2]!.disabled).toBe(true);
    fireEvent.click(downs[0]!);
    expect(names()).toEqual(["/d/a.pdf", "/d/A.pdf", "/d/A.pdf"]);
    fireEvent.click(screen.getAllByRole("button", { name: "Remove" })[0]!);
    expect(names()).toEqual(["/d/A.pdf", "/d/A.pdf"]);
    expect([...document.querySelectorAll(".file-idx")].map((e) => e.textContent)).toEqual(["1", "2"]);
    fireEvent.click(screen.getAllByRole("button", { name: "Remove" })[1]!);
    fireEvent.click(screen.getAllByRole("button", { name: "Remove" })[0]!);
    expect(screen.getByText("No files yet.")).toBeTruthy();
  });
});

describe("Pill", () => {
  it("shows a dot of its tone and takes its tooltip from the title, else the text", () => {
    render(
      <>
        <Pill tone="warning">Skipped</Pill>
        <Pill tone="danger" title="Couldn't read a.pdf">Failed</Pill>
      </>,
    );
    const [a, b] = [screen.getByText("Skipped"), screen.getByText("Failed")];
    expect([a.title, a.querySelector(".dot-warning") !== null]).toEqual(["Skipped", true]);
    expect([b.title, b.querySelector(".dot-danger") !== null]).toEqual(["Couldn't read a.pdf", true]);
  });
});

describe("usePickPdf", () => {
  function Picker() {
    const { file, pick } = usePickPdf();
    return <PickPdfRow file={file} running={false} onPick={() => void pick()} />;
  }

  it("decrypts a protected pick through the password question and keeps the last choice on a cancel", async () => {
    host.files.set("/d/plain.pdf", await pdfOf([[100, 100], [100, 100]]));
    host.files.set("/d/locked.pdf", encryptPdf(await pdfOf([[100, 100]]), "pw"));
    const answers: (string | null)[] = ["wrong", "pw", null];
    const asked: boolean[] = [];
    let seen: PasswordRequest | null = null;
    const stop = subscribePasswordPrompt((req) => {
      if (!req || req === seen) return;
      seen = req;
      asked.push(req.retry);
      const answer = answers.shift() ?? null;
      setTimeout(() => req.resolve(answer), 0);
    });
    try {
      inDocs(<Picker />);
      openAnswers.push("/d/plain.pdf");
      fireEvent.click(button("Choose PDF"));
      await screen.findByText(/· 2 pages/);
      expect(screen.getByText("plain.pdf").getAttribute("title")).toBe("/d/plain.pdf");

      openAnswers.push("/d/locked.pdf");
      fireEvent.click(button("Choose another PDF"));
      await screen.findByText("locked.pdf");
      expect(asked).toEqual([false, true]);
      expect(screen.getByText(/· 1 page$/)).toBeTruthy();

      openAnswers.push("/d/locked.pdf");
      fireEvent.click(button("Choose another PDF"));
      await waitFor(() => expect(asked).toEqual([false, true, false]));
      await act(() => new Promise((r) => setTimeout(r, 20)));
      expect(screen.getByText("locked.pdf")).toBeTruthy();
      expect(store.toast).toBeNull();

      // A file that isn't a PDF: its reason as an error toast, the choice unchanged.
      host.files.set("/d/junk.pdf", new TextEncoder().encode("not a pdf"));
      openAnswers.push("/d/junk.pdf");
      fireEvent.click(button("Choose another PDF"));
      await waitFor(() => expect(store.toast?.kind).toBe("error"));
      expect(store.toast!.text).toMatch(/^Couldn't read "junk\.pdf": /);
      expect(screen.getByText("locked.pdf")).toBeTruthy();
    } finally {
      stop();
    }
  });
});
