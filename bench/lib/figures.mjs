// What every benchmark reports its rounds by.
import { readFileSync } from "node:fs";

/** The median of the rounds that measured something (a missed round is NaN or Infinity). */
export const median = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return s.length === 0 ? NaN : s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/** The machine's 1, 5 and 15 minute load averages, as /proc prints them. */
export const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
