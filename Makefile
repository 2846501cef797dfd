# Thin wrappers over scripts/.
.PHONY: run test build deps bench clean install uninstall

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

# Per-user installation into the home folder (program, launcher, desktop entry, icons).
install:
	bash scripts/install

uninstall:
	bash scripts/install --uninstall

clean:
	rm -rf build frontend/dist
