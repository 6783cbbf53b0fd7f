#include "app/platform/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "tests/support/temp_folder.h"

namespace kesta::platform {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

std::optional<Handover> accept_within(InstanceGuard& guard, int milliseconds) {
  pollfd ready{guard.listen_fd(), POLLIN, 0};
  if (poll(&ready, 1, milliseconds) <= 0) return std::nullopt;
  return guard.accept_handover();
}

// The address of the instance socket in `temp`.
sockaddr_un socket_address(const TempFolder& temp) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (temp / "kesta.sock").string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

TEST(SingleInstance, ASecondCopyHandsOverItsArgumentsAndWorkingFolder) {
  TempFolder temp;
  InstanceClaim first = InstanceClaim::claim(temp.path(), Handover{{"kesta"}, "/"});
  ASSERT_EQ(first.role, InstanceClaim::Role::First) << first.note;
  ASSERT_TRUE(first.guard);
  EXPECT_TRUE(fs::exists(temp / "kesta.sock"));

  Handover ours{{"kesta", "--open", "a book.epub"}, "/home/reader/some folder"};
  auto second = std::async(std::launch::async, [&] { return InstanceClaim::claim(temp.path(), ours).role; });
  std::optional<Handover> received = accept_within(*first.guard, 10000);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->args, ours.args);
  EXPECT_EQ(received->cwd, ours.cwd);
  EXPECT_EQ(second.get(), InstanceClaim::Role::HandedOver);

  // When the first copy ends, its socket goes with it and the next copy is the first.
  first.guard.reset();
  EXPECT_FALSE(fs::exists(temp / "kesta.sock"));
  EXPECT_EQ(InstanceClaim::claim(temp.path(), ours).role, InstanceClaim::Role::First);
}

TEST(SingleInstance, ASocketLeftByACopyThatDiedIsTakenOver) {
  TempFolder temp;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = socket_address(temp);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(fd);  // bound, never listened: nobody answers there
  InstanceClaim claim = InstanceClaim::claim(temp.path(), Handover{{"kesta"}, "/"});
  EXPECT_EQ(claim.role, InstanceClaim::Role::First) << claim.note;
}

// A copy being killed may still accept a connection for a moment, then vanish without a
// word: the next copy, started at once (a user reopening the program), runs instead of
// handing its arguments to nobody and ending.
TEST(SingleInstance, ACopyThatEndsWithoutAnsweringIsTakenOver) {
  TempFolder temp;
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = socket_address(temp);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  auto second = std::async(std::launch::async, [&] {
    return InstanceClaim::claim(temp.path(), Handover{{"kesta"}, "/"});
  });
  pollfd waiting{listener, POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, 10000), 1);
  close(listener);  // the connection waiting on it goes unanswered
  InstanceClaim claim = second.get();
  EXPECT_EQ(claim.role, InstanceClaim::Role::First) << claim.note;
  EXPECT_TRUE(claim.guard);
}

// A copy that is alive but slow to answer (its window's thread busy) keeps its place.
TEST(SingleInstance, ARunningCopyTooBusyToAnswerKeepsItsPlace) {
  TempFolder temp;
  InstanceClaim first = InstanceClaim::claim(temp.path(), Handover{{"kesta"}, "/"});
  ASSERT_EQ(first.role, InstanceClaim::Role::First);
  // Nobody accepts: the wait for an acknowledgement runs out against a live copy.
  EXPECT_EQ(InstanceClaim::claim(temp.path(), Handover{{"kesta"}, "/"}).role, InstanceClaim::Role::HandedOver);
  EXPECT_TRUE(fs::exists(temp / "kesta.sock"));
}

TEST(SingleInstance, AConnectionThatSendsNothingUsefulIsDropped) {
  TempFolder temp;
  InstanceClaim first = InstanceClaim::claim(temp.path(), Handover{{"kesta"}, "/"});
  ASSERT_EQ(first.role, InstanceClaim::Role::First);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = socket_address(temp);
  ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(write(fd, "not json", 8), 8);
  shutdown(fd, SHUT_WR);
  EXPECT_FALSE(accept_within(*first.guard, 10000).has_value());
  close(fd);
}

// The window's thread reads a handover; one of many keys once held it for seconds (every
// key was looked up among those before it). Read in one pass it is answered long before
// the wait's bound, which only catches a return to the old ways.
TEST(SingleInstance, AHandoverOfManyKeysIsReadInOnePass) {
  TempFolder temp;
  InstanceClaim first = InstanceClaim::claim(temp.path(), Handover{{"kesta"}, "/"});
  ASSERT_EQ(first.role, InstanceClaim::Role::First);
  std::string text = "{";
  for (int i = 0; text.size() < 1000000; ++i) text += "\"k" + std::to_string(i) + "\":1,";
  text += R"("args":["kesta","a.epub"],"cwd":"/"})";
  auto sender = std::async(std::launch::async, [&] {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = socket_address(temp);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    bool sent = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    shutdown(fd, SHUT_WR);
    char acknowledgement[16];
    while (read(fd, acknowledgement, sizeof acknowledgement) > 0) {
    }
    close(fd);
    return sent;
  });
  std::optional<Handover> received = accept_within(*first.guard, 120000);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->args, (std::vector<std::string>{"kesta", "a.epub"}));
  EXPECT_TRUE(sender.get());
}

}  // namespace
}  // namespace kesta::platform
