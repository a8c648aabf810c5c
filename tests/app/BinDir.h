// The folder the build puts the program and its camera libraries in.
#pragma once

#include "TestPaths.h"

#include <filesystem>

inline const std::filesystem::path kBin = QUARVEL_BIN_DIR;
