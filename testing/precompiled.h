// The test binary's precompiled header (CMakeLists.txt): the outside headers
// that nearly every test file reads, parsed once instead of once per file.
// Only headers that do not change with the tree: a header of ours here would
// rebuild the header, and then every test file, on each edit of it.
#pragma once

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>
