// The sizes of the pictures the game layer publishes, named once for every layer that lays them out.
#pragma once

#include <cstdint>

// The handheld's own screen.
constexpr int32_t kScreenWidth = 160;
constexpr int32_t kScreenHeight = 144;
// The status band drawn under the picture.
constexpr int32_t kStatusBandRows = 10;
// One screen with its status band.
constexpr int32_t kScreenWithBandHeight = kScreenHeight + kStatusBandRows;  // 154
// The whole table: both halves and the band.
constexpr int32_t kWholeTableWidth = 192;
constexpr int32_t kNarrowTableWidth = 160;
constexpr int32_t kWholeTableHeight = 290;
static_assert(kScreenWithBandHeight == 154);
