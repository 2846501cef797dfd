// The keyboard-shortcut list, by group. "Everywhere" keys are the frame's;
// the other groups belong to the editor.

export interface ShortcutGroup {
  group: string;
  rows: [keys: string, description: string][];
}

export const shortcutGroups: ShortcutGroup[] = [
  {
    group: "Everywhere",
    rows: [
      ["Ctrl+K", "Command palette"],
      ["F1 or ?", "This list"],
      ["Ctrl+O", "Open files"],
      ["Ctrl+N", "New blank PDF"],
      ["Ctrl+Tab / Ctrl+Shift+Tab", "Next / previous document"],
      ["Ctrl+W", "Close document"],
    ],
  },
  {
    group: "Document",
    rows: [
      ["Ctrl+S / Ctrl+Shift+S", "Save / Save as"],
      ["Ctrl+P", "Print"],
      ["Ctrl+F, F3, Shift+F3", "Find, next, previous"],
      ["Ctrl+Z / Ctrl+Y", "Undo / redo"],
      ["Ctrl+G", "Go to page"],
      ["Home / End", "First / last page"],
      ["Alt+Left / Alt+Right", "Back / forward"],
      ["F5", "Present full screen"],
    ],
  },
  {
    group: "Zoom",
    rows: [
      ["Ctrl + / Ctrl -", "Zoom in / out"],
      ["Ctrl+0 / Ctrl+1 / Ctrl+2", "Fit width / actual size / fit page"],
      ["Ctrl+wheel", "Zoom at the pointer"],
    ],
  },
  {
    group: "Tools",
    rows: [
      ["V", "Select"],
      ["T", "Add text"],
      ["E", "Edit existing text"],
      ["H / D / S / W", "Highlight / draw / shapes / whiteout"],
      ["N / P", "Sticky note / stamp"],
      ["K X . O L B", "Check, X, dot, circle, line, box marks"],
      ["C / R", "Crop / redact"],
      ["Esc", "Back to Select"],
    ],
  },
  {
    group: "Objects",
    rows: [
      ["Ctrl+C / X / V", "Copy / cut / paste"],
      ["Ctrl+D", "Duplicate"],
      ["Arrows (Shift)", "Nudge 1pt (10pt)"],
      ["Shift+drag", "Select several (or drag on a blank area)"],
      ["Ctrl+;", "Snapping on / off"],
      ["Alt while dragging", "Flip snapping for that drag"],
      ["Del", "Delete"],
      ["Ctrl+B / I / U", "Bold / italic / underline while typing"],
    ],
  },
];
