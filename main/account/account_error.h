#pragma once
// The error of every account operation. Its text is what the status document
// shows; `status` is the HTTP status of a refused request (0 otherwise), so
// callers test "the document does not exist yet" as status 404.

#include <stdexcept>
#include <string>

namespace ondrel {

class AccountError : public std::runtime_error {
 public:
  explicit AccountError(const std::string& text, int status = 0) : std::runtime_error(text), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Texts of the account's own failures.
inline constexpr const char* NO_FIREBASE_CONFIG = "thiếu cấu hình Firebase";
inline constexpr const char* NOT_SIGNED_IN = "chưa đăng nhập";
inline constexpr const char* SESSION_EXPIRED = "phiên đăng nhập hết hạn";
inline constexpr const char* BAD_ADDRESS = "địa chỉ sai";
// A reply of the document database that is not the JSON object the call expects.
inline constexpr const char* BAD_REPLY = "câu trả lời không hợp lệ";

}  // namespace ondrel
