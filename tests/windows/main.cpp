// The Windows test program: GoogleTest, in a process whose main thread has
// joined the multithreaded COM apartment, as a host's worker threads have;
// --without-com leaves COM alone, for the cases that need a process where no
// thread has initialised it. ctest runs each group (test suite) in a process of
// its own, as each group expects its own state of COM and of the drive letters.
#include <gtest/gtest.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    bool withoutCom = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--without-com") == 0) withoutCom = true;
        else argv[kept++] = argv[i];
    }
    argc = kept;
    ::testing::InitGoogleTest(&argc, argv);
    if (!withoutCom && FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::printf("CoInitializeEx failed\n");
        return 2;
    }
    const int status = RUN_ALL_TESTS();
    if (!withoutCom) CoUninitialize();
    return status;
}
