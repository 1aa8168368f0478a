# Entry points of the quick start. Each target installs what it needs first.
.PHONY: demo test build install bench clean web web-serve web-test web-bench

demo:
	scripts/demo.sh

test:
	scripts/test.sh

build:
	scripts/setup.sh && scripts/build.sh release

# Installs the program, its manual page, the bash completion and the examples
# under PREFIX (default /usr/local), staged under DESTDIR when given:
#   make install PREFIX=$$HOME/.local
# It builds the program first where needed. BUILD names another build folder
# to install from (one that is configured already).
PREFIX ?= /usr/local
DESTDIR ?=
BUILD ?= build/release

install:
	@if [ -f '$(BUILD)/CMakeCache.txt' ]; then cmake --build '$(BUILD)' --target lexmill; \
	else scripts/setup.sh && scripts/build.sh release lexmill; fi
	DESTDIR='$(DESTDIR)' cmake --install '$(BUILD)' --prefix '$(PREFIX)'

bench: build
	scripts/bench.sh

# The page in the browser: build/web/ holds static files that any web server
# can serve; web-serve serves them on this machine (PORT, default 8080).
PORT ?= 8080

web:
	scripts/build-web.sh

web-serve: web
	node web/serve.mjs build/web $(PORT)

web-test:
	scripts/test-web.sh

web-bench:
	scripts/bench-web.sh

clean:
	rm -rf build
