# Entry points of the quick start. Each target installs what it needs first.
.PHONY: demo test build bench clean

demo:
	scripts/demo.sh

test:
	scripts/test.sh

build:
	scripts/setup.sh && scripts/build.sh release

bench: build
	scripts/bench.sh

clean:
	rm -rf build
