# Thin wrapper around CMake for people who just want to type "make".
#   make                 build build/lirotex and build/lirodump (release with debug info)
#   make test            build and run every test (the test programs are built only here)
#   make test-clang      the same with clang++, in build-clang
#   make test SANITIZE=1 the same with address and undefined-behaviour checks
#   make test-clang SANITIZE=1  those checks with clang++, and its integer checks
#   make demo            convert the bundled example
#   make forms           the README's and the manual's forms from their table
#   make clean           remove the build directories
BUILD      ?= build
CLANGBUILD ?= build-clang
JOBS       ?= 4
CMAKEFLAGS ?=
ifeq ($(SANITIZE),1)
BUILD      := build-sanitize
CLANGBUILD := build-clang-sanitize
CMAKEFLAGS += -DLIROTEX_SANITIZE=ON
endif
MAKEFLAGS  += --no-print-directory

.PHONY: all configure test test-clang demo clean

all: configure
	cmake --build $(BUILD) -j$(JOBS)

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKEFLAGS) >/dev/null

test: all
	cmake --build $(BUILD) -j$(JOBS) --target tests
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j$(JOBS)

# The same tests built with clang++ in a second build directory.
test-clang:
	CXX=clang++ cmake -S . -B $(CLANGBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKEFLAGS) >/dev/null
	cmake --build $(CLANGBUILD) -j$(JOBS) --target all tests
	cd $(CLANGBUILD) && ctest --output-on-failure --no-tests=error -j$(JOBS)

# The README's commands, run as written in a fresh clone of HEAD.
.PHONY: test-readme
test-readme:
	python3 tests/readme_check.py

# The README's table of forms and the manual's synopsis and options made
# again from the table in karaoke/forms.cpp.
.PHONY: forms
forms: configure
	cmake --build $(BUILD) -j$(JOBS) --target tables
	$(BUILD)/tables update README.md man/lirotex.1

# Converts the bundled example; without it, shows the usage text.
demo: all
	@if [ -f examples/demo.kar ]; then \
	  echo "lirotex demo: converting examples/demo.kar"; \
	  $(BUILD)/lirotex examples/demo.kar $(BUILD)/demo.mid && \
	  echo && echo "result: $(BUILD)/demo.mid"; \
	else \
	  echo "examples/demo.kar is missing; this is how lirotex is used:"; \
	  $(BUILD)/lirotex || true; \
	fi

clean:
	rm -rf build build-clang build-sanitize build-clang-sanitize build-nopass

# Throughput, memory, bytes read and instruction counts on synthetic
# karaoke files of 50 KB to 32 MB (generated into $(BUILD)/bench).
.PHONY: bench
bench: all
	cmake -S bench -B $(BUILD)/benchtools -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD)/benchtools -j$(JOBS)
	bench/bench.sh $(BUILD)/lirotex $(BUILD)/benchtools $(BUILD)/bench

# Programs, manual pages, the notavo headers and library and its CMake
# package, under $(DESTDIR)$(PREFIX).
PREFIX ?= /usr/local
.PHONY: install
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Both programs for 64-bit Windows, cross-compiled with mingw-w64 into
# build-windows/ as self-contained .exe files.
.PHONY: windows clean-windows
windows:
	@command -v x86_64-w64-mingw32-g++ >/dev/null || { echo "make windows needs the mingw-w64 cross-compiler;" \
	  "on Debian or Ubuntu: sudo apt-get install g++-mingw-w64-x86-64"; exit 1; }
	cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DLIROTEX_TESTS=OFF >/dev/null
	cmake --build build-windows -j$(JOBS) --target lirotex lirodump

clean: clean-windows
clean-windows:
	rm -rf build-windows

# The release files of this commit in dist/: the Debian package, the Linux
# tarball, the Windows zip, the page's zip and SHA256SUMS (packaging/dist.sh).
.PHONY: dist clean-dist
dist:
	JOBS=$(JOBS) packaging/dist.sh

clean: clean-dist
clean-dist:
	rm -rf build-dist dist

# Fuzzing with libFuzzer (clang++): the conversion, read-path and lyrics
# targets at the same time for FUZZ_TIME seconds at most (FUZZ_TARGETS picks
# some), FUZZ_JOBS processes of each, until FUZZ_EXECS executions in all when
# set; extra libFuzzer options in FUZZ_ARGS. Each run's logs, findings and
# summary are in build-fuzz/runs/ (build-fuzz/last-run); see fuzz/run.sh.
FUZZ_TIME ?= 60
FUZZ_ARGS ?=
FUZZ_JOBS ?= 1
FUZZ_EXECS ?= 0
.PHONY: fuzz valgrind
fuzz:
	FUZZ_JOBS=$(FUZZ_JOBS) FUZZ_EXECS=$(FUZZ_EXECS) fuzz/run.sh build-fuzz $(FUZZ_TIME) $(FUZZ_ARGS)

# The end-to-end tests under valgrind, the lirotex runs they start included.
VALGRIND = valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
  --trace-children=yes --trace-children-skip='/bin/*,/usr/bin/*'
valgrind: all
	cmake --build $(BUILD) -j$(JOBS) --target test_converter test_badinput
	cd $(BUILD)/tests && $(VALGRIND) ./test_converter --gtest_brief=1
	cd $(BUILD)/tests && $(VALGRIND) ./test_badinput --gtest_brief=1

# The page that runs lirotex in a browser: make web, serve-web, test-web.
include web/web.mk
clean: clean-web
