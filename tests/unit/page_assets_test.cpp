/*
 * Checks that AssetContentType gives a header only for plain lower-case names ending in .js or
 * .css. Paths, encoded bytes, upper case, a bare extension and other extensions get an empty
 * string, which means the name is not served.
 */
#include "http/page_assets.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PageAssets, OnlyScriptsAndStyleSheetsWithPlainNames) {
  const struct {
    const char* name;
    bool served;
  } cases[] = {
      {"upload.js", true},      {"gallery-view.css", true}, {"upload.html", false},
      {"not_found.txt", false}, {".js", false},             {"../upload.js", false},
      {"a/b.js", false},        {"A.js", false},            {"x.js%00", false},
      {"x.js.txt", false},      {"", false},                {"x%2ejs", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!http::AssetContentType(c.name).empty(), c.served) << c.name;
  }
  EXPECT_EQ(http::AssetContentType("a.js"), "Content-Type: text/javascript; charset=GBK\r\n");
}

}  // namespace
