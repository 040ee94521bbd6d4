#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/file_reader.hpp"
#include "tests/unit/scratch_dir.hpp"
#include "support/file_system.hpp"
#include "support/search_files.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

// A folder holding one plain file and every other kind of entry a PC's owner could leave in
// the download folder, with links to each.
class SpecialEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(support::WriteWholeFile(dir_.Join("f.txt"), "text"));
    ASSERT_EQ(mkfifo((dir_.Fs() / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir_.Fs() / "sub");
    fs::create_symlink("f.txt", dir_.Fs() / "to_file");
    fs::create_symlink("pipe", dir_.Fs() / "to_pipe");
    fs::create_symlink("missing", dir_.Fs() / "nowhere");
    fs::create_symlink("sub", dir_.Fs() / "to_sub");
    socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir_.Fs() / "sock").string();
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  }
  void TearDown() override { close(socket_); }

  // Runs `call` with a bound: should it hang in the FIFO's open, a writer is opened to free
  // it and the test fails rather than hangs.
  void ExpectPrompt(const std::function<void()>& call, const std::string& what) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(3)) == std::future_status::ready) return;
    int writer = open((dir_.Fs() / "pipe").c_str(), O_WRONLY | O_NONBLOCK);
    ADD_FAILURE() << what << " waited on the FIFO";
    done.wait();
    close(writer);
  }

  ScratchDir dir_;
  int socket_ = -1;
};

TEST_F(SpecialEntries, OnlyPlainFilesAndLinksToThemAreListedAndOpened) {
  std::vector<std::string> list;
  support::SearchFiles(dir_.Path(), "*", list, false, true, false);
  EXPECT_EQ(list, (std::vector<std::string>{"f.txt", "to_file"}));

  const struct {
    const char* name;
    bool plain;
  } cases[] = {{"f.txt", true},     {"to_file", true}, {"pipe", false}, {"to_pipe", false},
               {"sock", false},     {"nowhere", false}, {"sub", false}, {"to_sub", false}};
  for (const auto& c : cases) {
    const std::string path = dir_.Join(c.name);
    EXPECT_EQ(support::IsPlainFile(path), c.plain) << c.name;
    ExpectPrompt([&] {
      platform::FileReader reader;
      EXPECT_EQ(reader.Open(path), c.plain) << c.name;
      EXPECT_EQ(support::ReadWholeFile(path), c.plain ? "text" : "") << c.name;
    }, c.name);
  }
}

TEST_F(SpecialEntries, RemovingALinkLeavesItsTarget) {
  EXPECT_TRUE(support::RemoveFile(dir_.Join("to_file")));
  EXPECT_FALSE(fs::is_symlink(dir_.Fs() / "to_file"));
  EXPECT_EQ(support::ReadWholeFile(dir_.Join("f.txt")), "text");
  EXPECT_TRUE(support::RemoveFile(dir_.Join("nowhere")));
  EXPECT_FALSE(fs::is_symlink(dir_.Fs() / "nowhere"));
}

}  // namespace
