/*
 * Maps an element record's format code to a data type; the default mode is 0 throughout.
 */
#include "navigation/PolarDataTypeCodes.h"

int GetPolarDataTypeDefaultMode(int)
{
    return 0;
}

int GetPolarDataTypeFromElementCode(int code)
{
    switch (code) {
    case 7:
    case 11:
        return 0;
    case 12:
        return 1;
    case 10:
        return 2;
    default:
        return -1;
    }
}
