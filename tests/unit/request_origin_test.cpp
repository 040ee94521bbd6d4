#include "server/request_origin.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using server::FromAnotherSite;
using server::HostNamesThisMachine;
using server::RequestAdmitted;

TEST(RequestOrigin, HostNamesThisMachine) {
  struct Case {
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1", true}, {"192.168.1.20:3333", true}, {"0.0.0.0", true},
      {"[::1]", true}, {"[::1]:3333", true}, {"[fe80::1:2]:80", true}, {"[::ffff:10.0.0.1]", true},
      {"localhost", true}, {"LocalHost:3333", true},
      {"mypc", true}, {"MyPC:3333", true}, {"mypc.lan", true}, {"mypc.fritz.box:3333", true},
      {"evil.example", false}, {"mypc2", false}, {"xmypc", false}, {"mypc.", false},
      {"localhost.evil.example", false}, {"1.2.3.4.evil.example", false},
      {"256.1.1.1", false}, {"1.2.3", false}, {"1.2.3.4.5", false}, {"01234.1.1.1", false},
      {"[evil.example]", false}, {"[::1", false}, {"", false}, {":3333", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostNamesThisMachine(c.host, "mypc.example.org"), c.allowed) << c.host;
  }
  // Without a name of its own, only addresses and localhost pass.
  EXPECT_FALSE(HostNamesThisMachine("mypc", ""));
  EXPECT_FALSE(HostNamesThisMachine(".lan", ""));
  EXPECT_TRUE(HostNamesThisMachine("localhost", ""));
}

TEST(RequestOrigin, FromAnotherSite) {
  struct Case {
    const char* headers;
    bool other_site;
  };
  const Case cases[] = {
      {"", false},  // curl, scripts
      {"Host: 10.0.0.5:3333\r\n", false},
      {"Host: 10.0.0.5:3333\r\nSec-Fetch-Site: same-origin\r\n", false},
      {"Host: 10.0.0.5:3333\r\nSec-Fetch-Site: none\r\n", false},  // typed or scanned
      {"Host: 10.0.0.5:3333\r\nSec-Fetch-Site: cross-site\r\n", true},
      // The browser's own verdict wins over a Referer that looks local.
      {"Host: 10.0.0.5\r\nSec-Fetch-Site: Cross-Site\r\nReferer: http://10.0.0.5/\r\n", true},
      {"Host: 10.0.0.5:3333\r\nOrigin: http://10.0.0.5:3333\r\n", false},
      {"Host: 10.0.0.5:3333\r\nOrigin: http://evil.example\r\n", true},
      {"Host: 10.0.0.5:3333\r\nOrigin: null\r\n", true},
      {"Host: 10.0.0.5:3333\r\nReferer: http://10.0.0.5:3333/download\r\n", false},
      {"Host: MyPC:3333\r\nReferer: http://mypc:3333/\r\n", false},
      {"Host: 10.0.0.5:3333\r\nReferer: http://evil.example/10.0.0.5\r\n", true},
      {"Host: 10.0.0.5:3333\r\nReferer: http://10.0.0.5@evil.example/\r\n", true},
      {"Host: [::1]:3333\r\nOrigin: http://[::1]:3333\r\n", false},
      {"Referer: http://evil.example/\r\n", false},  // no Host to compare with
      {"Host: 10.0.0.5\r\n\r\nReferer: http://evil.example/\r\n", false},  // body, not head
  };
  for (const Case& c : cases) {
    const std::string head = std::string("GET /shanchusuoyou HTTP/1.1\r\n") + c.headers + "\r\n";
    EXPECT_EQ(FromAnotherSite(head), c.other_site) << c.headers;
  }
}

TEST(RequestOrigin, RefusesForeignHostsAndOtherSitesChangingFiles) {
  struct Case {
    const char* route;
    const char* headers;
    bool admitted;
  };
  const char* cross = "Host: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n";
  const Case cases[] = {
      {"GET /shanchusuoyou", cross, false},
      {"GET /shanchu/", cross, false},
      {"&file_size=", cross, false},
      {"POST /xuchuan?", cross, false},
      {"GET /xuchuan?", cross, false},
      {"GET / HTTP/1.1", cross, true},  // another site may link to the pages
      {"GET /download/", cross, true},
      {"GET /shanchusuoyou", "Host: 127.0.0.1\r\nSec-Fetch-Site: same-origin\r\n", true},
      {"GET /shanchusuoyou", "", true},
      {"GET / HTTP/1.1", "Host: evil.example\r\n", false},
      {"GET /download/", "Host: attacker.example:3333\r\n", false},
      {"GET / HTTP/1.1", "Host: pc.lan:3333\r\n", true},
  };
  for (const Case& c : cases) {
    const std::string head = std::string("GET /x HTTP/1.1\r\n") + c.headers + "\r\n";
    EXPECT_EQ(RequestAdmitted(head, c.route, "pc"), c.admitted) << c.route << " " << c.headers;
  }
}

}  // namespace
