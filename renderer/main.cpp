#include <cstdio>

// Placeholder until the renderer lands.
int main() {
    std::fputs("sonaro: noch nicht gebaut\n", stderr);
    return 1;
}
