/*
 * Parses the head of an HTTP request and builds the answer to a request for a page.
 * ReadRequestHead works on bytes that may still be incomplete and has no side effects but
 * headLength, so it can be called again as more arrive. PageResponse turns the target into a file
 * name, checks it and reads the file on every request, so a changed page shows without a restart.
 */
#include "tools/gateway/web_pages.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace vorn::gateway {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t");
  const std::size_t b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// `extra` holds whole header lines, each with its own \r\n, because the blank line that ends the
// head follows it directly.
std::string Response(int status, const char* reason, const std::string& type, const std::string& body,
                     const std::string& extra = "") {
  std::ostringstream out;
  out << "HTTP/1.1 " << status << ' ' << reason << "\r\n"
      << "Content-Type: " << type << "\r\n"
      << "Content-Length: " << body.size() << "\r\n"
      << "Cache-Control: no-cache\r\n"
      << "X-Content-Type-Options: nosniff\r\n"
      << "Connection: close\r\n"
      << extra << "\r\n"
      << body;
  return out.str();
}

// The list also decides what can be served: for an ending that is not here the result is null, and
// PageResponse answers 404.
const char* TypeOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : Lower(name.substr(dot + 1));
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  return nullptr;
}

// A plain file name: letters, digits, '-', '_' and '.', not starting with '.'.
bool PlainName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.';
  });
}

}  // namespace

std::optional<RequestHead> ReadRequestHead(const std::string& bytes, std::size_t& headLength) {
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  // Counts the blank line too: "GET / HTTP/1.1" has 14 characters, so the head is 18 bytes long.
  // While the head is incomplete, headLength is left alone.
  headLength = end + 4;
  RequestHead head;
  std::istringstream in(bytes.substr(0, end));
  std::string line;
  std::getline(in, line);
  std::istringstream first(line);
  first >> head.method >> head.target;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (Lower(Trim(line.substr(0, colon))) == "upgrade" && Lower(Trim(line.substr(colon + 1))) == "websocket")
      head.upgrade = true;
  }
  return head;
}

std::string PageResponse(const RequestHead& head, const std::string& webFolder) {
  if (head.method != "GET" && head.method != "HEAD")
    return Response(405, "Method Not Allowed", "text/plain", "Only pages are served here.\n", "Allow: GET, HEAD\r\n");
  // "/app.js?v=3" becomes "/app.js", and then "app.js" below. Without a '?' find gives npos and
  // the whole target stays.
  std::string name = head.target.substr(0, head.target.find('?'));
  if (name == "/") name = "/switchboard.html";
  // substr(1) throws on an empty string, which a request line without a target would bring here.
  name = name.empty() ? name : name.substr(1);
  const char* type = TypeOf(name);
  std::string body;
  bool found = false;
  if (!webFolder.empty() && PlainName(name) && type) {
    std::ifstream file(webFolder + "/" + name, std::ios::binary);
    std::ostringstream content;
    // Inserting a stream buffer that yields no characters sets the fail bit, so an empty file ends
    // as a 404.
    if (file && (content << file.rdbuf())) {
      body = content.str();
      found = true;
    }
  }
  if (!found) return Response(404, "Not Found", "text/plain", "No such page.\n");
  std::string response = Response(200, "OK", type, body);
  // HEAD gets the same headers as GET, Content-Length included, with just the body cut off.
  if (head.method == "HEAD") response.resize(response.size() - body.size());
  return response;
}

}  // namespace vorn::gateway
