# Entry points of the quick start. Each target installs what it needs first.
.PHONY: demo test build bench clean web web-serve web-test web-bench

demo:
	scripts/demo.sh

test:
	scripts/test.sh

build:
	scripts/setup.sh && scripts/build.sh release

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
