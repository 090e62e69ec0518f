#pragma once
// One HTTP reply: status, headers and a body that is either bytes in memory
// or a slice of an open file (takes can be gigabytes; they are sent in pieces,
// never read whole). Plain values: any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/json_read.h"

namespace ondrel::api {

// An open file and the bytes of it to send. Owns the descriptor.
class FileSlice {
 public:
  FileSlice(int fd, std::uint64_t offset, std::uint64_t length) : fd_(fd), offset_(offset), length_(length) {}
  ~FileSlice();
  FileSlice(const FileSlice&) = delete;
  FileSlice& operator=(const FileSlice&) = delete;

  int fd() const { return fd_; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t length() const { return length_; }

 private:
  int fd_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

struct HTTPResponse {
  int status = 200;
  std::map<std::string, std::string> headers;
  std::string body;
  std::shared_ptr<const FileSlice> file;  // when set, the body is these file bytes

  std::uint64_t bodySize() const { return file ? file->length() : body.size(); }

  // Compact JSON; invalid UTF-8 in strings is replaced, not refused.
  static HTTPResponse json(const Json& value, int status = 200);
  // {"ok": false, "error": message}: the error document of the whole API.
  static HTTPResponse error(std::string_view message, int status = 400);
  // The error document "không tìm thấy" with status 404.
  static const HTTPResponse& notFound();
};

// The reason phrase of a status ("OK" for any status outside the table).
std::string_view statusText(int status);

// Status line, headers and blank line as sent: Content-Length and
// "Connection: close" always, "Cache-Control: no-store" unless the reply
// sets its own.
std::string responseHead(const HTTPResponse& response);

// Compact JSON text, invalid UTF-8 replaced; "{}" if it cannot be written.
std::string serializeJson(const Json& value);

}  // namespace ondrel::api
