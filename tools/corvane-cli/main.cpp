// corvane-cli: command-line access to the machine and the game adaptation.
#include <cstdio>

int main(int, char**) {
    std::fprintf(stderr, "usage: corvane-cli COMMAND ...\n");
    return 2;
}
