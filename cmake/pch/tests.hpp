// Added to the common precompiled header in the test binaries.
#pragma once

#include <gtest/gtest.h>
