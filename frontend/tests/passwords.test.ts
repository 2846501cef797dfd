import { beforeEach, expect, it, vi } from "vitest";
import type { PasswordRequest } from "../src/model/model";

type Queue = typeof import("../src/core/passwords");
let q: Queue;
beforeEach(async () => {
  vi.resetModules();
  q = await import("../src/core/passwords");
});

it("serves overlapping questions oldest first, one at a time", async () => {
  const heads: (string | null)[] = [];
  let current: PasswordRequest | null = null;
  q.subscribePasswordPrompt((r) => {
    heads.push(r && r.name);
    current = r;
  });
  const a = q.requestPassword("a.pdf", false);
  const b = q.requestPassword("b.pdf", true);
  expect(heads).toEqual([null, "a.pdf"]);
  current!.resolve("pw-a");
  expect(current!.name).toBe("b.pdf");
  expect(current!.retry).toBe(true);
  const answeredB = current!;
  answeredB.resolve(null);
  // A second answer to the same question changes nothing.
  answeredB.resolve("late");
  expect(await a).toBe("pw-a");
  expect(await b).toBeNull();
  expect(heads).toEqual([null, "a.pdf", "b.pdf", null]);
});

it("questions asked with no listener wait for one; a new listener replaces the old", async () => {
  const pending = q.requestPassword("early.pdf", false);
  const first = vi.fn();
  const stopFirst = q.subscribePasswordPrompt(first);
  expect(first).toHaveBeenLastCalledWith(expect.objectContaining({ name: "early.pdf" }));
  const second = vi.fn();
  q.subscribePasswordPrompt(second);
  // The old listener's late unsubscribe must not remove the new one.
  stopFirst();
  const req = second.mock.lastCall![0] as PasswordRequest;
  q.requestPassword("later.pdf", false);
  req.resolve("x");
  expect(await pending).toBe("x");
  expect(second).toHaveBeenLastCalledWith(expect.objectContaining({ name: "later.pdf" }));
  expect(first).toHaveBeenCalledTimes(1);
});

it("takes a new password of at most 127 bytes in UTF-8", () => {
  const cases: [string, string, boolean][] = [
    ["127 ASCII letters", "a".repeat(127), true],
    ["128 ASCII letters", "a".repeat(128), false],
    ["130 ASCII letters", "x".repeat(130), false],
    // Three bytes each: 42 fit, 43 don't.
    ["42 CJK characters", "密".repeat(42), true],
    ["43 CJK characters", "密".repeat(43), false],
    ["a short one", "s3cret", true],
  ];
  for (const [name, password, ok] of cases) {
    expect(q.newPasswordProblem(password), name).toBe(ok ? null : q.passwordTooLongText);
  }
});
