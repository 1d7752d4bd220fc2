// Installation: cmake --install of this build into a staging directory puts
// the programs, manual pages, headers, library and CMake package in place,
// and a separate project finds the package and builds against it.
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testutil;

namespace {

// A client of the installed library: counts the notes of a file, using the
// header path of an installed copy.
const char clientsource[] = R"(#include <notavo/mergingreader.h>
#include <cstdio>

class NoteCounter : public MergingReader {
public:
    explicit NoteCounter(const char *name) : MergingReader(name) {}
    void noteon(int16_t, int16_t, int16_t) override { ++notes; }
    int notes = 0;
};

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    NoteCounter counter(argv[1]);
    if (!counter.run())
        return 1;
    printf("%d notes\n", counter.notes);
    return 0;
}
)";

const char clientcmake[] = R"(cmake_minimum_required(VERSION 3.20)
project(notecounter LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(notavo 1.2 REQUIRED)
add_executable(notecounter main.cpp)
target_link_libraries(notecounter PRIVATE notavo::notavo)
)";

} // namespace

TEST(Package, InstallsAndAnotherProjectBuildsAgainstIt)
{
    TempDir dir;
    const std::string dest = dir.file("dest");
    const RunResult install =
        run({"/usr/bin/env", "DESTDIR=" + dest, "cmake", "--install", BUILD_DIR, "--prefix", "/opt/liro"});
    ASSERT_EQ(install.code, 0) << install.out << install.err;

    const std::string prefix = dest + "/opt/liro";
    const std::string libdir = prefix + "/" + INSTALL_LIBDIR;
    for (const std::string &f :
         {prefix + "/bin/lirotex", prefix + "/bin/lirodump", prefix + "/share/man/man1/lirotex.1",
          prefix + "/share/man/man1/lirodump.1", prefix + "/share/doc/notavo/LICENSE",
          prefix + "/include/notavo/midifile.h",
          prefix + "/include/notavo/midireader.h", prefix + "/include/notavo/mergingreader.h",
          prefix + "/include/notavo/midiwriter.h", libdir + "/libnotavo.a", libdir + "/cmake/notavo/notavoConfig.cmake",
          libdir + "/cmake/notavo/notavoConfigVersion.cmake", libdir + "/cmake/notavo/notavoTargets.cmake"})
        EXPECT_TRUE(exists(f)) << f;

    // The installed programs run from there.
    const RunResult version = run({prefix + "/bin/lirodump", "-version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.err.rfind("lirodump v1.2 (", 0), 0u) << version.err;

    // A project of its own, configured against the staged prefix.
    const std::string project = dir.file("client");
    ASSERT_EQ(run({"/bin/mkdir", "-p", project}).code, 0);
    writefile(project + "/CMakeLists.txt", Bytes(clientcmake, clientcmake + sizeof clientcmake - 1));
    writefile(project + "/main.cpp", Bytes(clientsource, clientsource + sizeof clientsource - 1));
    std::vector<std::string> configure = {"/usr/bin/env", "cmake", "-S", project, "-B", project + "/build",
                                          "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_CXX_COMPILER=" CXX_COMPILER};
    if (std::string(PACKAGE_LINK_FLAGS) != "")
        configure.push_back("-DCMAKE_EXE_LINKER_FLAGS=" PACKAGE_LINK_FLAGS);
    const RunResult configured = run(configure);
    ASSERT_EQ(configured.code, 0) << configured.out << configured.err;
    const RunResult built = run({"/usr/bin/env", "cmake", "--build", project + "/build"});
    ASSERT_EQ(built.code, 0) << built.out << built.err;

    // Two tracks, three notes (the velocity-0 note-on is a note-off).
    const std::string input = dir.put("notes.mid", smf(1, 96,
                                                       {"00 90 3C 40  10 90 3C 00  00 FF 2F 00",
                                                        "08 91 40 40  08 91 43 40  00 FF 2F 00"}));
    const RunResult counted = run({project + "/build/notecounter", input});
    EXPECT_EQ(counted.code, 0) << counted.err;
    EXPECT_EQ(counted.out, "3 notes\n");
}
