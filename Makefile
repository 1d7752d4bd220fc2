# Thin wrapper around CMake for people who just want to type "make".
BUILD      ?= build
JOBS       ?= 4
CMAKEFLAGS ?=
ifeq ($(SANITIZE),1)
BUILD      := build-sanitize
CMAKEFLAGS += -DLIROTEX_SANITIZE=ON
endif

.PHONY: all configure test test-clang demo clean

all: configure
	cmake --build $(BUILD) -j$(JOBS)

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKEFLAGS) >/dev/null

test: all
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The same tests built with clang++ in a second build directory.
test-clang:
	CXX=clang++ cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build-clang -j$(JOBS)
	cd build-clang && ctest --output-on-failure -j$(JOBS)

demo: all
	@echo "lirotex demo: converting examples/demo.kar"
	./$(BUILD)/lirotex examples/demo.kar $(BUILD)/demo.mid
	@echo
	@echo "result: $(BUILD)/demo.mid"

clean:
	rm -rf build build-clang build-sanitize
