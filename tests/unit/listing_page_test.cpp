/*
 * Checks BuildListingPage, which puts one row per name, in list order, between ListingHead and
 * ListingFoot and ends each row with the closing piece it is given; an empty list gives
 * EmptiedListingPage instead.
 */
#include "http/listing_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/pages.hpp"

// String literals compile to GBK, the encoding of the names and the pages.
namespace {

// Rebuilds one expected row byte for byte: a download link and a delete link sharing the same
// href, with `closing` finishing the delete link.
std::string Row(const std::string& href, const std::string& text, std::string_view closing) {
  return "<p><a href='/download/" + href + " 'class='button' >" + text + "</a><a href='/shanchu/" + href +
         std::string(closing);
}

// Each name appears twice: percent-encoded as UTF-8 in the href, where only letters, digits and
// -_.~ stay as they are, and as GBK text, where only &, <, >, " and ' become entities.
TEST(ListingPageTest, NamesAreEscapedForLinksAndText) {
  const struct {
    std::string name, href, text;
  } cases[] = {
      {"A.txt", "A.txt", "A.txt"},
      {"a-b_c~d.e", "a-b_c~d.e", "a-b_c~d.e"},
      {"a b.txt", "a%20b.txt", "a b.txt"},
      {"1+1=2", "1%2B1%3D2", "1+1=2"},
      {"it's", "it%27s", "it&#39;s"},
      {"say \"hi\"", "say%20%22hi%22", "say &quot;hi&quot;"},
      {"<script>alert(1)</script>", "%3Cscript%3Ealert%281%29%3C%2Fscript%3E",
       "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a&b#c?d%e;f", "a%26b%23c%3Fd%25e%3Bf", "a&amp;b#c?d%e;f"},
      {"中文.txt", "%E4%B8%AD%E6%96%87.txt", "中文.txt"},  // UTF-8 in the link, GBK as text
      {"报告 (1)&附件.doc", "%E6%8A%A5%E5%91%8A%20%281%29%26%E9%99%84%E4%BB%B6.doc", "报告 (1)&amp;附件.doc"},
  };
  for (const auto& c : cases) {
    const std::string expected = std::string(http::ListingHead()) + Row(c.href, c.text, http::kListingRowEnd) +
                                 std::string(http::ListingFoot());
    EXPECT_EQ(http::BuildListingPage({c.name}, http::kListingRowEnd), expected) << c.href;
  }
}

TEST(ListingPageTest, RowsFollowTheListInOrderWithTheGivenClosingPiece) {
  // The two closing pieces differ only in the space before class.
  for (const std::string_view closing : {http::kListingRowEnd, http::kDeleteRowEnd}) {
    const std::string expected = std::string(http::ListingHead()) + Row("A.txt", "A.txt", closing) +
                                 Row("b.txt", "b.txt", closing) + std::string(http::ListingFoot());
    EXPECT_EQ(http::BuildListingPage({"A.txt", "b.txt"}, closing), expected);
  }
  EXPECT_EQ(http::kListingRowEnd, "'class='button'  >删除此文件</a></p>\r\n");
  EXPECT_EQ(http::kDeleteRowEnd, "' class='button'  >删除此文件</a></p>\r\n");
}

TEST(ListingPageTest, NoNamesGiveTheEmptiedPage) {
  EXPECT_EQ(http::BuildListingPage({}, http::kListingRowEnd), http::EmptiedListingPage());
}

}  // namespace
