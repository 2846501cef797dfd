import type { KeyboardEvent } from "react";

/**
 * The key handler of an element that acts as a button (role "button",
 * focusable): Enter or Space on the element itself runs `action`. Keys on a
 * real button inside it are left to that button, which clicks on its own;
 * taking them here too would run both.
 */
export function activateOnKey(action: () => void): (e: KeyboardEvent<HTMLElement>) => void {
  return (e) => {
    if (e.target !== e.currentTarget) return;
    if (e.key !== "Enter" && e.key !== " ") return;
    // Space would also scroll the page.
    e.preventDefault();
    action();
  };
}
