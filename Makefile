# Thin wrappers over scripts/.
.PHONY: run test build deps bench fuzz clean install uninstall

run:
	bash scripts/run

test:
	bash scripts/test

build:
	bash scripts/build

deps:
	bash scripts/deps

bench:
	bash scripts/bench

# The libFuzzer targets, each run for FUZZ_SECONDS (default 600).
fuzz:
	bash scripts/fuzz $(FUZZ_SECONDS)

# Per-user installation into the home folder (program, launcher, desktop entry, icons).
install:
	bash scripts/install

uninstall:
	bash scripts/install --uninstall

clean:
	rm -rf build frontend/dist
