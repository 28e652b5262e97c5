// The Windows test program: runs the cases of one group (and optionally one case
// of it), prints each case's outcome and a closing "N passed, N failed" line.
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "bitmap_host.h"
#include "check.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::set<std::string> groups;
        for (const check::Case& c : check::Registry()) groups.insert(c.group);
        std::printf("usage: tovin_windows_tests GROUP [CASE]\ngroups:");
        for (const std::string& group : groups) std::printf(" %s", group.c_str());
        std::printf("\n");
        return 2;
    }
    std::vector<const check::Case*> selected;
    for (const check::Case& c : check::Registry())
        if (std::strcmp(c.group, argv[1]) == 0 && (argc < 3 || std::strcmp(c.name, argv[2]) == 0))
            selected.push_back(&c);
    if (selected.empty()) {
        std::printf("no such cases: %s %s\n", argv[1], argc >= 3 ? argv[2] : "");
        return 2;
    }
    const bool withoutCom = selected.front()->withoutCom;
    for (const check::Case* c : selected)
        if (c->withoutCom != withoutCom) {
            std::printf("group %s mixes cases with and without COM\n", argv[1]);
            return 2;
        }
    if (!withoutCom && FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::printf("CoInitializeEx failed\n");
        return 2;
    }

    int passed = 0, failed = 0;
    for (const check::Case* c : selected) {
        winhost::counting::Reset();
        int failures = check::RunCase(*c);
        const std::string faults = winhost::counting::Faults();
        if (!faults.empty()) {
            check::Fail(__FILE__, __LINE__, "bitmap faults: " + faults);
            ++failures;
        }
        std::printf("[%s] %s.%s\n", failures ? "FAIL" : " ok ", c->group, c->name);
        std::fflush(stdout);
        ++(failures ? failed : passed);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    if (!withoutCom) CoUninitialize();
    return failed ? 1 : 0;
}
