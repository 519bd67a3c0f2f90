#pragma once
// The look-ups of a polar data type that the satellite settings need as well as the polar-orbiter
// subsystem above them: defined here, where both reach them, and declared for polar code through
// polar/PolarDataTypes.h.

// The default reception mode of a data type.
int GetPolarDataTypeDefaultMode(int code);
// The data type of an orbit-element record's satellite-kind code, -1 for none.
int GetPolarDataTypeFromElementCode(int code);
