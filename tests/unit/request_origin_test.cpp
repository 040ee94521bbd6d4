#include "server/request_origin.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/route_table.hpp"

namespace {

using server::AskedFromThisServer;
using server::HostNamesThisMachine;
using server::RequestAdmitted;

TEST(RequestOrigin, HostNamesThisMachine) {
  struct Case {
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1", true}, {"192.168.1.20:3333", true}, {"0.0.0.0", true}, {"127.0.0.1.", true},
      {"[::1]", true}, {"[::1]:3333", true}, {"[fe80::1:2]:80", true}, {"[::ffff:10.0.0.1]", true},
      {"localhost", true}, {"LocalHost:3333", true}, {"localhost.:3333", true},
      {"mypc", true}, {"MyPC:3333", true}, {"mypc.", true}, {"MYPC.:3333", true},
      // The LAN's own suffixes and the machine's own DNS domain.
      {"mypc.lan", true}, {"mypc.local:3333", true}, {"mypc.home", true}, {"mypc.HOME.ARPA.", true},
      {"mypc.localdomain", true}, {"mypc.internal:80", true},
      {"mypc.example.org", true}, {"MyPc.Example.Org.:3333", true},
      // Any other domain is one an outside DNS may point at us.
      {"mypc.attacker.example", false}, {"mypc.fritz.box:3333", false}, {"mypc.org", false},
      {"mypc.lan.attacker.example", false}, {"mypc.example.org.attacker.example", false},
      {"mypc.sub.example.org", false}, {"mypc.arpa", false}, {"mypc..", false}, {"mypc..lan", false},
      {"mypc.lan..", false}, {"mypc.lanx", false}, {"mypc.xlan", false},
      {"evil.example", false}, {"mypc2", false}, {"xmypc", false}, {"mypc2.lan", false},
      {"localhost.evil.example", false}, {"localhost.lan", false}, {"1.2.3.4.evil.example", false},
      {"256.1.1.1", false}, {"1.2.3", false}, {"1.2.3.4.5", false}, {"01234.1.1.1", false},
      {"[evil.example]", false}, {"[::1", false}, {"[::1]x", false}, {"", false}, {":3333", false},
      {".", false}, {"mypc:33a", false}, {"mypc:1:2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostNamesThisMachine(c.host, "mypc.example.org", "example.org"), c.allowed) << c.host;
  }
  // The domain as the system gives it may carry its own root dot; a host name without a
  // domain has only the LAN suffixes.
  EXPECT_TRUE(HostNamesThisMachine("mypc.corp.example", "mypc", "corp.example."));
  EXPECT_FALSE(HostNamesThisMachine("mypc.example.org", "mypc", ""));
  EXPECT_TRUE(HostNamesThisMachine("mypc.lan", "mypc", ""));
  // Without a name of its own, only addresses and localhost pass.
  EXPECT_FALSE(HostNamesThisMachine("mypc", "", ""));
  EXPECT_FALSE(HostNamesThisMachine(".lan", "", ""));
  EXPECT_FALSE(HostNamesThisMachine("lan", "", "lan"));
  EXPECT_TRUE(HostNamesThisMachine("localhost", "", ""));
}

TEST(RequestOrigin, AskedFromThisServer) {
  struct Case {
    const char* headers;
    bool ours;
  };
  const Case cases[] = {
      {"", true},  // curl, scripts
      {"Host: 10.0.0.5:3333\r\n", true},
      {"Host: 10.0.0.5:3333\r\nSec-Fetch-Site: same-origin\r\n", true},
      {"Host: 10.0.0.5:3333\r\nSec-Fetch-Site: none\r\n", true},  // typed or scanned
      {"Host: 10.0.0.5:3333\r\nSec-Fetch-Site: cross-site\r\n", false},
      // Another port of this address: another web service on this PC.
      {"Host: 10.0.0.5:3333\r\nSec-Fetch-Site: same-site\r\n", false},
      {"Host: 10.0.0.5:3333\r\nSec-Fetch-Site: bogus\r\n", false},
      // The browser's own verdict wins over a Referer that looks local.
      {"Host: 10.0.0.5\r\nSec-Fetch-Site: Cross-Site\r\nReferer: http://10.0.0.5/\r\n", false},
      {"Host: 10.0.0.5\r\nSec-Fetch-Site: Same-Origin\r\nReferer: http://evil.example/\r\n", true},
      {"Host: 10.0.0.5:3333\r\nOrigin: http://10.0.0.5:3333\r\n", true},
      {"Host: 10.0.0.5:3333\r\nOrigin: http://evil.example\r\n", false},
      {"Host: 10.0.0.5:3333\r\nOrigin: http://10.0.0.5:8080\r\n", false},
      // A page on port 80 of this PC; a script may write the bare address for any port.
      {"Host: 10.0.0.5:3333\r\nUser-Agent: Mozilla/5.0 (X11)\r\nOrigin: http://10.0.0.5\r\n", false},
      {"Host: 10.0.0.5:3333\r\nUser-Agent: Mozilla/5.0\r\nReferer: http://10.0.0.5/\r\n", false},
      {"Host: 10.0.0.5:3333\r\nOrigin: http://10.0.0.5\r\n", true},
      {"Host: 10.0.0.5:3333\r\nUser-Agent: curl/7.88.1\r\nReferer: http://10.0.0.5/\r\n", true},
      {"Host: 10.0.0.5:3333\r\nUser-Agent: curl/7.88.1\r\nReferer: http://10.0.0.6/\r\n", false},
      {"Host: 10.0.0.5:3333\r\nUser-Agent: curl/7.88.1\r\nReferer: http://10.0.0.5:80/\r\n", false},
      {"Host: 10.0.0.5:3333\r\nUser-Agent: curl/7.88.1\r\nReferer: x\r\n", false},
      {"Host: 10.0.0.5\r\nOrigin: http://10.0.0.5:80\r\n", true},
      {"Host: 10.0.0.5:3333\r\nOrigin: https://10.0.0.5:3333\r\n", false},
      {"Host: 10.0.0.5:3333\r\nOrigin: null\r\n", false},
      // Origin says it first; a Referer cannot vouch for a foreign Origin.
      {"Host: 10.0.0.5:3333\r\nOrigin: http://evil.example\r\nReferer: http://10.0.0.5:3333/\r\n", false},
      {"Host: 10.0.0.5:3333\r\nReferer: http://10.0.0.5:3333/download\r\n", true},
      {"Host: 10.0.0.5:3333\r\nReferer: http://10.0.0.5:8080/download\r\n", false},
      {"Host: MyPC.:3333\r\nReferer: HTTP://mypc:3333/\r\n", true},
      {"Host: 10.0.0.5:3333\r\nReferer: http://evil.example/10.0.0.5\r\n", false},
      {"Host: 10.0.0.5:3333\r\nReferer: http://10.0.0.5@evil.example/\r\n", false},
      {"Host: 10.0.0.5:3333\r\nReferer: http://10.0.0.5:3333@evil.example/\r\n", false},
      {"Host: [::1]:3333\r\nOrigin: http://[::1]:3333\r\n", true},
      {"Host: [::1]:3333\r\nOrigin: http://[::2]:3333\r\n", false},
      {"Referer: http://evil.example/\r\n", true},  // no Host: not a browser
      {"Host: 10.0.0.5\r\n\r\nReferer: http://evil.example/\r\n", true},  // body, not head
  };
  for (const Case& c : cases) {
    const std::string head = std::string("GET /shanchusuoyou HTTP/1.1\r\n") + c.headers + "\r\n";
    EXPECT_EQ(AskedFromThisServer(head), c.ours) << c.headers;
  }
}

// Through the route table: every route that changes files or tries the password is closed to
// other sites; the pages stay open to links.
TEST(RequestOrigin, RefusesForeignHostsAndOtherSitesChangingFilesOrGuessing) {
  struct Case {
    const char* request_line;
    const char* headers;
    bool admitted;
  };
  const char* cross = "Host: 127.0.0.1:3333\r\nSec-Fetch-Site: cross-site\r\n";
  const char* same_site = "Host: 127.0.0.1:3333\r\nSec-Fetch-Site: same-site\r\n";
  const char* other_port = "Host: 127.0.0.1:3333\r\nOrigin: http://127.0.0.1:8080\r\n";
  const Case cases[] = {
      {"GET /shanchusuoyou HTTP/1.1", cross, false},
      {"GET /shanchu/a.txt HTTP/1.1", cross, false},
      {"POST /upload/?file=a&file_size=1 HTTP/1.1", cross, false},
      {"POST /xuchuan?file=a&size=2&offset=1 HTTP/1.1", cross, false},
      {"GET /xuchuan?file=a&size=2 HTTP/1.1", cross, false},
      {"GET /?password=x HTTP/1.1", cross, false},
      {"GET /shanchusuoyou HTTP/1.1", same_site, false},
      {"POST /upload/?file=a&file_size=1 HTTP/1.1", same_site, false},
      {"GET /?password=x HTTP/1.1", same_site, false},
      {"GET /shanchu/a.txt HTTP/1.1", other_port, false},
      {"GET /?password=x HTTP/1.1", other_port, false},
      {"GET / HTTP/1.1", cross, true},  // another site may link to the pages
      {"GET /download HTTP/1.1", same_site, true},
      {"GET /download/a.txt HTTP/1.1", cross, true},
      {"GET /shanchusuoyou HTTP/1.1", "Host: 127.0.0.1:3333\r\nSec-Fetch-Site: same-origin\r\n", true},
      {"GET /?password=x HTTP/1.1", "Host: 127.0.0.1:3333\r\nSec-Fetch-Site: none\r\n", true},
      {"GET /?password=x HTTP/1.1", "Host: pc.lan:3333\r\nReferer: http://pc.lan:3333/\r\n", true},
      {"GET /shanchusuoyou HTTP/1.1", "", true},
      {"GET / HTTP/1.1", "Host: evil.example\r\n", false},
      {"GET /download/a.txt HTTP/1.1", "Host: attacker.example:3333\r\n", false},
      {"GET /shanchusuoyou HTTP/1.1",
       "Host: pc.attacker.example:3333\r\nSec-Fetch-Site: same-origin\r\n", false},
      {"GET / HTTP/1.1", "Host: pc.lan:3333\r\n", true},
  };
  for (const Case& c : cases) {
    const std::string head = std::string(c.request_line) + "\r\n" + c.headers + "\r\n";
    const server::Route* route = server::MatchRoute(head);
    ASSERT_NE(route, nullptr) << c.request_line;
    EXPECT_EQ(RequestAdmitted(head, route->askers, "pc", ""), c.admitted) << c.request_line << " " << c.headers;
  }
}

}  // namespace
