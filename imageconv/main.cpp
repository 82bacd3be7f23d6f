#include <cstdio>

// Placeholder until the image converter lands.
int main() {
    std::fputs("pavimo: noch nicht gebaut\n", stderr);
    return 1;
}
