# Front door of the build: make, make test, make run, make size.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)

.PHONY: all configure test unit-asan run size clean deps bench

all: configure
	ninja -C $(BUILD) kestrix $(if $(wildcard ftpd/CMakeLists.txt),wharfd)

configure:
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

deps:
	scripts/install-deps

# Everything: the release build with every test, then the unit tests and the
# fuzz targets again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the unit tests and applet cases of the board's 32-bit big-endian build.
test: deps configure
	ninja -C $(BUILD)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@test -f $(ASAN_BUILD)/build.ninja || CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) -G Ninja -DKX_SANITIZE=ON
	ninja -C $(ASAN_BUILD)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) cross-test

# The same unit tests and applet cases on the board's CPU: a 32-bit
# big-endian MIPS build, run under qemu-user.
.PHONY: cross-test
cross-test: deps
	@test -f build-mips/build.ninja || cmake -S . -B build-mips -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake
	ninja -C build-mips
	ctest --test-dir build-mips --output-on-failure -j $(JOBS)

run: all
	scripts/run $(BUILD)

size: configure
	ninja -C $(BUILD) size

bench: all
	@for b in bench/*.sh bench/*.py; do [ -f "$$b" ] || continue; echo "== $$b"; \
	  case "$$b" in *.py) python3 "$$b" $(BUILD);; *) bash "$$b" $(BUILD);; esac; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-mips
