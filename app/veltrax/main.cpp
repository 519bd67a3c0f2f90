// Entry point of the overlay tool; its dialog is not built yet.
#include <cstdio>

int main()
{
    std::printf("Brellin Veltrax %s: the overlay dialog is not available in this build.\n", ZELK_VERSION);
    return 0;
}
