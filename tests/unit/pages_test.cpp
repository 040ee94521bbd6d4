#include "http/pages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// String literals compile to GBK, like the stored pages.
namespace {

int CountOf(std::string_view text, std::string_view part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size()))
    ++count;
  return count;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

TEST(PagesTest, StoredPagesAreGbkHtmlWithDeclaredCharset) {
  const struct {
    std::string_view page;
    std::string_view title;
  } cases[] = {
      {http::UploadPageTemplate(), "<title>文件上传</title>"},
      {http::PasswordPage(), "<title>Password Input</title>"},
      {http::SuccessPage(), "<title>文件上传成功</title>"},
      {http::ListingHead(), "<title>文件下载</title>"},
      {http::EmptiedListingPage(), "<title>文件下载</title>"},
      {http::WaitingPage(), "<title>请耐心等待</title>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.page.substr(0, 15), "<!DOCTYPE html>") << c.title;
    // Browsers only look for the charset near the start of the page.
    EXPECT_LT(c.page.find("<meta charset=\"gbk\">"), 256u) << c.title;
    EXPECT_NE(c.page.find(c.title), std::string_view::npos) << c.title;
  }
}

TEST(PagesTest, ListingPiecesJoinIntoTheEmptiedPage) {
  EXPECT_EQ(std::string(http::ListingHead()) + std::string(http::ListingFoot()), http::EmptiedListingPage());
  EXPECT_TRUE(EndsWith(http::ListingHead(), "<p>点击下面的链接以下载文件：</p> "));
  EXPECT_TRUE(EndsWith(http::ListingFoot(), "</a></p>\r\n</body>\r\n</html>"));
  EXPECT_EQ(http::NotFoundText(), "来到了宇宙边缘");
  EXPECT_EQ(http::NotFoundText().size(), 14u);
}

TEST(PagesTest, UploadPageCarriesTheStatusWording) {
  const struct {
    std::int32_t packet_count;
    std::string wording;
  } cases[] = {
      {0, "没有用户在上传可以上传文件"},
      {1, "现在有其他用户上传请耐心等待"},
      {-7, "现在有其他用户上传请耐心等待"},
      {2147483647, "现在有其他用户上传请耐心等待"},
  };
  const std::string_view stored = http::UploadPageTemplate();
  ASSERT_EQ(CountOf(stored, "文件上传"), 4);
  for (const auto& c : cases) {
    const std::string& page = http::BuildUploadPage(c.packet_count);
    EXPECT_NE(page.find("<title>" + c.wording + "</title>"), std::string::npos);
    EXPECT_NE(page.find("<div id=\"header\">" + c.wording + "</div>"), std::string::npos);
    // The two console messages, which the page's script logs, are words of the page itself.
    EXPECT_NE(page.find("done: '" + c.wording + "成功'"), std::string::npos);
    EXPECT_NE(page.find("failed: '" + c.wording + "失败'"), std::string::npos);
    EXPECT_EQ(CountOf(page, "文件上传"), 0);
    // Nothing else moves: the page grows by exactly the four replacements.
    EXPECT_EQ(page.size(), stored.size() + 4 * (c.wording.size() - std::string("文件上传").size()));
  }
  EXPECT_EQ(CountOf(http::UploadPageTemplate(), "文件上传"), 4);  // the stored page is untouched
}

TEST(PagesTest, ReplaceStepsOverWholeGbkCharacters) {
  const struct {
    std::string text, from, to, expected;
  } cases[] = {
      {"a文件上传b文件上传", "文件上传", "X", "aXbX"},
      // The bytes of 文 (CE C4) straddle two characters here: B0 CE | C4 41 is no match.
      {"\xB0\xCE\xC4" "A", "\xCE\xC4", "X", "\xB0\xCE\xC4" "A"},
      {"\xCE\xC4" "A", "\xCE\xC4", "X", "XA"},
      {"abab", "ab", "abab", "abababab"},  // replaced text is not searched again
      {"aaa", "aa", "b", "ba"},
      {"text", "", "X", "text"},
      {"", "a", "b", ""},
      {"end\xCE", "\xCE", "X", "endX"},  // a lone lead byte at the end still matches
  };
  for (const auto& c : cases) EXPECT_EQ(http::ReplaceGbkText(c.text, c.from, c.to), c.expected) << c.text;
}

TEST(PagesTest, PasswordGate) {
  const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1:3333\r\n";
  const std::string end = "Accept: */*\r\n\r\n";
  const struct {
    std::string password, cookie_line;
    bool needs_password;
  } cases[] = {
      {"", "", false},
      {"", "Cookie: auth_token=anything\r\n", false},
      {"secret", "", true},
      {"secret", "Cookie: auth_token=secret\r\n", false},
      {"secret", "Cookie: auth_token=secret; theme=dark\r\n", false},
      {"secret", "Cookie: theme=dark; auth_token=secret\r\n", false},
      {"secret", "Cookie: auth_token=wrong\r\n", true},
      {"secret", "Cookie: auth_token=secre\r\n", true},
      {"secret", "Cookie: auth_token=secretX\r\n", true},
      {"secret", "Cookie: auth_token=\r\n", true},
      {"secret", "Cookie: xauth_token=secret\r\n", true},  // another cookie's name
      {"secret", "Cookie: xauth_token=bad; auth_token=secret\r\n", false},
      {"a b", "Cookie: auth_token=a%20b\r\n", true},  // taken as it arrives, never decoded
      {"密码", "Cookie: auth_token=密码\r\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::NeedsPassword(get + c.cookie_line + end, c.password), c.needs_password)
        << c.password << " / " << c.cookie_line;
  }
  // The cookie as the very last bytes of the packet, with no line end.
  EXPECT_FALSE(http::NeedsPassword(get + "Cookie: auth_token=secret", "secret"));
}

TEST(PagesTest, PasswordMatchesIsExact) {
  const struct {
    std::string offered, password;
    bool matches;
  } cases[] = {
      {"", "", true},      {"secret", "secret", true}, {"secreT", "secret", false},
      {"Secret", "secret", false}, {"secret ", "secret", false}, {"", "secret", false},
      {std::string("se\0ret", 6), "secret", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::PasswordMatches(c.offered, c.password), c.matches) << c.offered;
}

}  // namespace
