// Entry point of the main program. The main window is not built yet; until it
// is, the program says what it would do and ends successfully.
#include <cstdio>

int main(int argc, char** argv)
{
    std::printf("Brellin Zelk %s\n", ZELK_VERSION);
    std::printf("Would start the MDI main window");
    if (argc > 1)
        std::printf(" and open %s", argv[1]);
    std::printf(". The main window is not available in this build.\n");
    return 0;
}
