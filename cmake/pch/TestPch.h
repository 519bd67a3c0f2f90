// Precompiled for the test programs.
#pragma once
#include "StdPch.h"
#include <gtest/gtest.h>
