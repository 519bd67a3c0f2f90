// Calibrates a visible count with the sun's height: calibration, navigation,
// core and the platform layer, reached through one linked target.
#include "calibration/TabularCalibration.h"
#include "core/DateTime.h"
#include "navigation/SunPosition.h"
#include "platform/base/Format.h"

#include <cstdio>

int main()
{
    InstallSunPosition();
    CTabularCalibration visible;
    visible.SetPlaneKind(kPlaneVisible);
    visible.UnitKindFromPlaneKind();
    visible.SetTable({50.0});
    double value = 0;
    if (!visible.CalibrateWithGeometry(0, 0.0, 0.0, MakeUTCTime(2024, 3, 20, 12, 0, 0), &value, kCelsius))
        return 1;
    std::printf("%s\n", plat::Format("%s %.0f", visible.GetTypeIdName().c_str(), value).c_str());
    return 0;
}
