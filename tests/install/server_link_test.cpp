/*
 * Passes messages straight to the link, with no connection, and notes each event as a short text
 * in one list, so that one comparison covers both what gets through and in which order.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "install/server_link.h"
#include "platform/sim_event_loop.h"

namespace vorn::test {
namespace {

TEST(ServerLink, ShortMessagesAreDroppedAndQueryAnswersNeedQueryCode1) {
  platform::SimEventLoop loop;
  std::vector<std::string> seen;
  install::ServerLink::Events e;
  e.queryAnswer = [&](std::uint8_t i, std::uint8_t s) { seen.push_back("q" + std::to_string(i) + "=" + std::to_string(s)); };
  e.extensionList = [&](const std::uint8_t*) { seen.push_back("list"); };
  e.configRecord = [&](const std::uint8_t* r) { seen.push_back("config own " + std::to_string(r[38])); };
  e.stateEvent = [&](std::uint8_t i, std::uint8_t s) { seen.push_back("e" + std::to_string(i) + "=" + std::to_string(s)); };
  install::ServerLink link(loop, e);
  std::array<std::uint8_t, 192> big{};
  // Byte 38 is the last one read from a configuration record, so 39 bytes are the shortest that
  // pass and 38 are dropped.
  big[38] = 17;
  const std::uint8_t answer[] = {0x01, 0x22};
  const std::uint8_t other[] = {0x02, 0x22};
  const std::uint8_t event[] = {5, 0x80};
  link.HandleMessage(7, big.data(), 191);  // one byte short
  link.HandleMessage(10, big.data(), 38);
  link.HandleMessage(17, event, 1);
  link.HandleMessage(0, answer, 1);
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(link.listReceived());
  link.HandleMessage(10, big.data(), 39);
  link.HandleMessage(7, big.data(), 192);
  // Its first byte is 2, not 1, so it leaves no entry in the list.
  link.HandleMessage(0, other, 2);
  // No query was sent before this answer, and the index comes out as 255; the state 0x22 is 34.
  link.HandleMessage(0, answer, 2);
  link.HandleMessage(17, event, 2);
  link.HandleMessage(11, event, 1);  // refusals and every other type are ignored
  EXPECT_EQ(seen, (std::vector<std::string>{"config own 17", "list", "q255=34", "e5=128"}));
  EXPECT_TRUE(link.listReceived());
}

}  // namespace
}  // namespace vorn::test
