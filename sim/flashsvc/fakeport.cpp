// fakeport add <hardware ID>...   registers one fake "Ports" device with these hardware IDs
// fakeport remove                 removes every fake port made here
// Exit code 0 when done, 1 when the device could not be made, 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/flashsvc/FakePort.h"

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "add") == 0) {
        std::vector<std::string> ids(argv + 2, argv + argc);
        if (!flashsim::AddFakePort(ids)) {
            std::fprintf(stderr, "fakeport: the device could not be made\n");
            return 1;
        }
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "remove") == 0) {
        std::printf("removed %d\n", flashsim::RemoveFakePorts());
        return 0;
    }
    std::fprintf(stderr, "usage: fakeport add <hardware ID>... | fakeport remove\n");
    return 2;
}
