#pragma once
#include <cstddef>
#include <cstdint>

#include "applink/app_link.h"
#include "pbx/pbx_link.h"

namespace vorn {

// Group 0x00: fourteen small questions about the mirror, each answered at
// once to the asking connection with one frame of type 0: the query code,
// then the value bytes. No query talks to the PBX or changes anything.
class StatusQueries {
 public:
  // The longest reply payload: 0x09 with the code, the count and 92 lines.
  static constexpr std::size_t kMaxReply = 2 + Mirror::kSpecialLines;

  StatusQueries(AppLink& app, PbxLink& pbx) : app_(app), pbx_(pbx) {}

  // A query of a logged-on connection.
  void Handle(AppConnection& connection, std::uint8_t code, const std::uint8_t* payload, std::uint16_t length);

  // The reply payload for a query, written to `out` (kMaxReply bytes); its
  // size, or 0 when the query is not answered (its argument is missing).
  std::size_t BuildReply(std::uint8_t code, const std::uint8_t* payload, std::uint16_t length,
                         std::uint8_t* out) const;

 private:
  AppLink& app_;
  PbxLink& pbx_;
};

}  // namespace vorn
