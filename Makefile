# Thin wrappers over scripts/.
.PHONY: run test build deps bench clean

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

clean:
	rm -rf build frontend/dist
