# The front door: `make run` runs the qel tool on the bundled samples, `make test` runs every test.
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
BENCH_ARGS ?=

PACKAGES       := cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
                  libcli11-dev nlohmann-json3-dev doxygen python3
BENCH_PACKAGES := libboost-dev libicu-dev libspdlog-dev mediainfo ffmpeg lame twolame sox xxd libssl-dev
CI_PACKAGES    := clang libclang-rt-14-dev clang-format
# What `make package` needs besides the build: dpkg-shlibdeps finds the packages' dependencies,
# lintian checks the result.
PACKAGE_PACKAGES := dpkg-dev file lintian
PREFIX     ?= /usr/local
DESTDIR    ?=

.PHONY: all deps bench-deps ci-deps package-deps configure build run test bench docs format clean \
        install package

all: build

# Installs what is missing when run as root (after one apt-get update), else prints the command.
define ensure_packages
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	  else \
	    echo "missing Debian packages; run:"; \
	    echo "  sudo apt-get update && sudo apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi
endef

deps:
	$(call ensure_packages,$(PACKAGES))

bench-deps:
	$(call ensure_packages,$(PACKAGES) $(BENCH_PACKAGES))

ci-deps:
	$(call ensure_packages,$(PACKAGES) $(BENCH_PACKAGES) $(CI_PACKAGES) $(PACKAGE_PACKAGES))

package-deps:
	$(call ensure_packages,$(PACKAGES) $(PACKAGE_PACKAGES))

# Configures once; CMAKE_ARGS given on the command line are applied to an existing build too.
configure: deps
	@if [ ! -f $(BUILD)/build.ninja ] || [ -n "$(CMAKE_ARGS)" ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS); \
	fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target qel
	@scripts/run_samples.sh $(BUILD)/tools/qel/qel

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: bench-deps
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BENCH=ON -DQEL_TESTS=OFF \
	  $(CMAKE_ARGS)
	cmake --build $(BUILD)-bench -j $(JOBS) --target bench_all qel
	@rows=$(CURDIR)/$(BUILD)-bench/rows.tsv; rm -f $$rows; export QEL_BENCH_ROWS=$$rows; \
	for b in $(BUILD)-bench/bench/*_bench; do echo "== $$b"; $$b $(BENCH_ARGS) || exit 1; done; \
	echo "== bench/qel_info_vs_tools.sh"; bench/qel_info_vs_tools.sh $(BUILD)-bench/tools/qel/qel; \
	echo "== bench/qel_tools_vs_tools.sh"; bench/qel_tools_vs_tools.sh $(BUILD)-bench/tools/qel/qel; \
	scripts/bench_table.sh $$rows

# Installs into PREFIX (below DESTDIR when given), as `cmake --install` does; the units, the
# tmpfiles entries and the broker's configuration name the programs under PREFIX.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@if [ -z "$(DESTDIR)" ] && [ "$$(id -u)" = 0 ]; then ldconfig; fi

# The Debian packages of this build, in $(BUILD)/packages, then lintian's verdict on them.
package: package-deps build
	cmake --build $(BUILD) --target docs
	cd $(BUILD) && cpack -G DEB --config CPackConfig.cmake
	lintian --fail-on error $(BUILD)/packages/*.deb

# The API reference from the public headers, into $(BUILD)/docs/html; fails on an undocumented
# declaration.
docs: configure
	cmake --build $(BUILD) --target docs
	@echo "API reference: $(BUILD)/docs/html/index.html"

format:
	scripts/format.sh

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz
