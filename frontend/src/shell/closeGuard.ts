// The question every road out of the program asks while work is unsaved:
// closing the window, and installing an update, which ends the program.

export function unsavedQuestion(count: number): string {
  return `${count === 1 ? "1 document has" : `${count} documents have`} unsaved changes. Close Vornelo PDF and lose them?`;
}
