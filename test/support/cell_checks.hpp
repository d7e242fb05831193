// Checks of one converted pattern cell for the loaders' effect tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "soundlib/model/PatternCell.hpp"

namespace korvane_test {

// The volume column and effect column of a cell; a value is compared only where a command is expected.
inline void expect_cell_commands(const Korvane::PatternCell& cell, Korvane::VolumeEffectType volcmd, std::uint8_t vol,
                                 Korvane::EffectType command, std::uint8_t param) {
  EXPECT_EQ(cell.volcmd, volcmd);
  if (volcmd != Korvane::VolumeEffectType::None) {
    EXPECT_EQ(cell.vol, vol);
  }
  EXPECT_EQ(cell.command, command);
  if (command != Korvane::EffectType::None) {
    EXPECT_EQ(cell.param, param);
  }
}

}  // namespace korvane_test
