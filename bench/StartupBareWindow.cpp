// A bare Qt main window, the start-up benchmark's reference: it links Qt Widgets only.
#include "StartupSteps.h"

#include <QApplication>
#include <QMainWindow>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    startupbench::Steps steps(std::atof(argv[2]));
    steps.Mark("main");
    QApplication qapp(argc, argv);
    steps.Mark("qapplication");
    QMainWindow window;
    window.resize(800, 600);
    steps.Mark("window");
    startupbench::WaitUntilShown(window);
    steps.Mark("ready");
    steps.Print();
    return 0;
}
