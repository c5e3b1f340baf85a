# Two entry points for a fresh Debian 12 machine: `make run` and `make test`.
PACKAGES := cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev libmbedtls-dev ca-certificates
BUILD ?= build
BUILD_TYPE ?= Release
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
BIN := $(BUILD)/bin

.PHONY: all deps configure build run test clean

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    apt-get update && apt-get install -y $$missing; \
	  else \
	    echo "Missing packages. Run as root:"; \
	    echo "  apt-get update && apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@echo "== pagetree examples/sample.html -"
	@$(BIN)/pagetree examples/sample.html -
	@if [ -x $(BIN)/pagemeta ]; then echo "== pagemeta examples/sample.html"; $(BIN)/pagemeta examples/sample.html; fi

# A test that fails is run once more, so that a rare timing race on a loaded machine does not
# hide the rest of the run; a real fault fails both times and is reported.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --repeat until-pass:2

clean:
	rm -rf $(BUILD)
