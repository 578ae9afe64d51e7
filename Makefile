# The two commands a user needs: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench sanitize fuzz install deb clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@bash scripts/run.sh $(BUILD)/wavemill $(ARGS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 600

# Installing: PREFIX (default /usr/local) and DESTDIR as usual.
PREFIX ?= /usr/local
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, checked with lintian; written into $(BUILD).
deb: build
	@bash scripts/install-deps.sh deb
	@cd $(BUILD) && cpack -G DEB
	@lintian $(BUILD)/wavemill_*.deb

# Longer runs, kept out of `make test`.
bench: build
	@cmake --build $(BUILD) --target benchmarks -j$(JOBS)
	@bash bench/run.sh $(BUILD)

sanitize: deps
	@cmake -S . -B build-asan -DWAVEMILL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build build-asan -j$(JOBS)
	@cd build-asan && LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp ctest --output-on-failure -j$(JOBS) --timeout 1200

# Fuzzing the tag readers with libFuzzer (clang): FUZZ_SECONDS per reader.
fuzz: deps
	@bash scripts/install-deps.sh fuzz
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVEMILL_FUZZ=ON \
	  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
	@cmake --build build-fuzz --target fuzzers -j$(JOBS)
	@bash fuzz/run.sh build-fuzz

clean:
	rm -rf $(BUILD) build-asan build-fuzz
