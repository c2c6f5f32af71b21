#include <cstdio>

#include "NimbrelEngine.h"

int main() {
    std::puts("nimbrel");
    return 0;
}
