// Precompiled for the test programs of window code.
#pragma once
#include "GuiPch.h"
#include <gtest/gtest.h>
