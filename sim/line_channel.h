#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace vorn::sim {

// A command line channel of the program: standard input with replies on
// standard output, or one control-socket connection. Lines are split here;
// each complete line goes to the executor and its reply (if any) goes back.
class LineChannel {
 public:
  using Executor = std::function<std::string(std::string_view)>;
  static constexpr std::size_t kMaxLine = 8192;  // a 1505-byte message in hex fits with room

  LineChannel(int inFd, int outFd, bool isSocket) : in_(inFd), out_(outFd), socket_(isSocket) {}
  LineChannel(const LineChannel&) = delete;
  LineChannel& operator=(const LineChannel&) = delete;

  int InFd() const { return in_; }
  // One read; every complete line is executed. False at the end of input or
  // when the peer stopped taking replies.
  bool ReadAndExecute(const Executor& execute);

 private:
  bool Reply(const std::string& line);

  int in_;
  int out_;
  bool socket_;
  bool skipping_ = false;  // inside a line that was too long
  std::string pending_;
};

}  // namespace vorn::sim
