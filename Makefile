# Entry points for a fresh Debian 12 machine: `make run`, `make test` and `make clients`.
# Variables: BUILD (build folder), BUILD_TYPE (CMake build type), CMAKE_FLAGS (more cmake
# arguments, such as -DVELMOR_SANITIZE=ON), JOBS (parallel compiles and tests).
PACKAGES := cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev libmbedtls-dev ca-certificates pkg-config
BUILD ?= build
BUILD_TYPE ?= Release
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
BIN := $(BUILD)/bin

.PHONY: all deps configure build run test clients clean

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

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The server against real clients: headless Chromium and Node's ws (.ci/real-clients).
clients: configure
	JOBS=$(JOBS) .ci/real-clients $(BUILD)

clean:
	rm -rf $(BUILD)
