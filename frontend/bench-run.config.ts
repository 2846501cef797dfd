// Benchmarks that measure one run of the real code beside a peer tool and
// print both (bench/*.run.ts, run from the repository root), under the front end's own test settings.
import { defineConfig, mergeConfig } from "vitest/config";

import base from "./vite.config.ts";

export default mergeConfig(base, defineConfig({ test: { include: ["bench/**/*.run.ts"], testTimeout: 900_000 } }));
