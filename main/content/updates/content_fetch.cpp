/*
 * Gets a catalog or a release file, either from disk when the address is a file URL or through the
 * given HttpClient. A catalog comes back in memory, capped in size when it comes over HTTP, while
 * a release file is first written to a temporary folder. Over HTTP it collects in a hidden part
 * file, which performResuming may continue over several tries, and is renamed once the response is
 * accepted. Both routes then meet at the same size and hash comparison, so a local mirror is held
 * to the same catalog entry as a server.
 */
#include "content/updates/content_fetch.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "common/atomic_file.h"
#include "common/numbers.h"
#include "content/updates/content_url.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t HASH_PIECE = 1048576;

[[noreturn]] void throwErrno(int e, const std::string& what) { throw std::system_error(e, std::generic_category(), what); }

// Owns one file descriptor. Copying is deleted because two owners would close the same descriptor
// twice. When the open fails the constructor throws, so the destructor never sees a negative
// descriptor.
class FileReader {
 public:
  explicit FileReader(const fs::path& p) : path_(p), fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throwErrno(errno, "cannot open " + p.string());
  }
  ~FileReader() { ::close(fd_); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Bytes read into `buf`; 0 at the end.
  std::size_t read(unsigned char* buf, std::size_t n) {
    while (true) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      // A read interrupted by a signal is repeated; any other error ends the loop by throwing.
      if (errno != EINTR) throwErrno(errno, "cannot read " + path_.string());
    }
  }

 private:
  fs::path path_;
  int fd_;
};

std::string readWholeFile(const fs::path& p) {
  FileReader in(p);
  std::string out;
  std::vector<unsigned char> buf(65536);
  while (std::size_t n = in.read(buf.data(), buf.size())) out.append(reinterpret_cast<const char*>(buf.data()), n);
  return out;
}

ContentError mismatch(const ContentFile& file) {
  return ContentError::bad("file " + file.sha256.substr(0, 12) + " does not match its hash");
}

// A broken download is continued from where it stopped as long as each try
// brings more of it (a stopped client's tries bring nothing); the partial
// file goes when the download is given up.
constexpr int RESUME_TRIES = 100;

// Repeats the same request while the part file keeps growing between failures. With 300 bytes
// after the first break and 500 after the second, a third try runs; if that also breaks at 500,
// the part file is removed and the error reaches the caller. The 100th failure ends it even with
// progress. The request must have bodyFile set, since it is dereferenced at once.
HttpResponse performResuming(HttpClient& client, const HttpRequest& request) {
  const fs::path& part = *request.bodyFile;
  std::int64_t had = 0;
  for (int tries = 1;; ++tries) {
    try {
      return client.perform(request);
    } catch (const TransportError&) {
      std::error_code ec;
      const auto now = static_cast<std::int64_t>(fs::file_size(part, ec));
      // A part file that was never created sets ec, which counts as no progress.
      const bool progressed = !ec && now > had;
      if (!progressed || tries >= RESUME_TRIES) {
        removeQuietly(part);
        throw;
      }
      had = now;
    } catch (...) {
      removeQuietly(part);
      throw;
    }
  }
}

}  // namespace

CatalogFetch fetchCatalog(HttpClient& client, const std::string& url, const std::optional<std::string>& ifNoneMatch) {
  // A local catalog has no ETag and is reported as new on each call.
  if (auto path = fileURLPath(url)) return CatalogFetch{readWholeFile(*path), std::nullopt, true};

  HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::seconds(60);
  // Stop at the limit instead of holding an endless body in memory.
  request.maxBody = CATALOG_MAX_BYTES;
  if (ifNoneMatch) request.headers.emplace_back("If-None-Match", *ifNoneMatch);

  HttpResponse response = client.perform(request);
  if (response.status <= 0) throw ContentError::bad("no HTTP response");
  // The 304 carries no body, so the ETag that was sent is handed back and the caller can keep it
  // with its saved catalog.
  if (response.status == 304) return CatalogFetch{std::nullopt, ifNoneMatch, false};
  if (response.status != 200) throw ContentError::bad("catalog HTTP " + formatInt(response.status));
  if (response.bodyTooLong || static_cast<std::int64_t>(response.body.size()) > CATALOG_MAX_BYTES)
    throw ContentError::bad("catalog too big");
  return CatalogFetch{std::move(response.body), response.header("etag"), true};
}

fs::path fetchBlob(HttpClient& client, const std::string& base, const ContentFile& file, const fs::path& tmp,
                   BlobFetchRules rules) {
  const std::string source = appendPathComponent(appendPathComponent(base, "blobs"), file.sha256);
  const fs::path dest = tmp / newUUID();

  if (auto path = fileURLPath(source)) {
    fs::copy_file(*path, dest);
  } else {
    HttpRequest request;
    request.url = source;
    request.timeout = std::chrono::seconds(60);
    // The limit itself is not big: with the default rules a file of 4000000 bytes may use any
    // network, one of 4000001 may not.
    request.avoidExpensiveNetwork = file.size > rules.bigFile && !rules.allowExpensive;
    // A body longer than announced is refused as soon as it passes the size.
    request.maxBody = file.size;
    request.bodyFile = tmp / ("." + dest.filename().string() + ".part");
    request.resume = true;
    HttpResponse response = performResuming(client, request);
    // 206 is the success status of a continued transfer, whose response covers only the requested
    // range.
    if (response.status != 200 && response.status != 206) {
      removeQuietly(*request.bodyFile);
      throw ContentError::bad("file HTTP " + formatInt(response.status));
    }
    if (response.bodyTooLong) {
      removeQuietly(*request.bodyFile);
      throw mismatch(file);
    }
    // Both names lie in tmp, so the rename moves no data, and dest does not exist until the
    // transfer has ended.
    fs::rename(*request.bodyFile, dest);
  }

  // The size first: a truncated or padded file is refused without hashing it.
  if (static_cast<std::int64_t>(fs::file_size(dest)) != file.size) {
    removeQuietly(dest);
    throw mismatch(file);
  }
  if (sha256Of(dest) != file.sha256) {
    removeQuietly(dest);
    throw mismatch(file);
  }
  return dest;
}

std::string sha256Of(const fs::path& file) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) throw std::runtime_error("SHA-256 is not available");
  FileReader in(file);
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> piece(HASH_PIECE);
  while (std::size_t n = in.read(piece.data(), piece.size())) crypto_hash_sha256_update(&state, piece.data(), n);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  // The 32 digest bytes give 64 digits, and sodium_bin2hex also writes a closing NUL; the returned
  // string leaves that out.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

}  // namespace ondrel
