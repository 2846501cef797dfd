/*
 * Checks the program's own packed table: a start page, a 1024-byte window icon and a product name.
 */
#include <gtest/gtest.h>

#include "asset_table.hpp"

TEST(AssetTable, HoldsIndexHtmlAndTheIcon) {
  bool found = false;
  for (auto& a : vno::packed_assets()) found |= a.path == "/index.html";
  EXPECT_TRUE(found);
  EXPECT_EQ(vno::window_icon_rgba().size(), 1024u);
  EXPECT_NE(vno::stored_config_document().find("\"productName\""), std::string_view::npos);
}
