#pragma once
#include <span>
#include <string_view>

namespace vorn {

// The status page's files (status/page/), compiled into the program.
struct PageFile {
  const char* path;  // "/index.html"
  const char* type;  // its Content-Type
  std::string_view body;
};

std::span<const PageFile> PageFiles();

}  // namespace vorn
