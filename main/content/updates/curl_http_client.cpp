/*
 * Runs each HTTP exchange as one blocking call on a fresh libcurl handle. perform() sets the
 * options, then curl calls back into a Transfer on the stack, which gathers the final response's
 * headers and puts its body in memory or in a file. A body callback that takes fewer bytes than
 * offered makes curl report a write error, so flags in Transfer tell a deliberate stop from a real
 * failure. Once curl returns, perform() first settles whether the file stays, then which exception
 * or response comes out.
 */
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "common/atomic_file.h"
#include "content/updates/http_client.h"

namespace ondrel {

namespace {

// curl's global set-up has to precede the first handle, and call_once keeps clients built on
// several threads from running it twice.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Receives one transfer: the final response's headers, and its body when the
// status is 200 (or 206 when continuing a file). Anything else stops the
// transfer early.
struct Transfer {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  HttpResponse response;
  // Stays -1 until body bytes are accepted, so a refused response neither creates nor truncates
  // the file.
  int fd = -1;
  std::int64_t offset = 0;  // bytes already in the file when continuing it
  // Accepted body bytes of this transfer, without `offset`; 0 also marks the first chunk, where
  // the range is checked.
  std::int64_t received = 0;
  // Set whenever body() refuses data by choice, so that perform() does not take the resulting
  // CURLE_WRITE_ERROR for a failure.
  bool stoppedOnPurpose = false;
  bool wrongRange = false;
  int writeErrno = 0;
  const std::atomic<bool>* aborted = nullptr;

  // Covers the paths that throw; perform() sets fd to -1 once it has closed the file itself, so
  // nothing is closed twice.
  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }

  // Continuing: the file is kept and the range asked from its size on.
  void openPartial() {
    // A missing or non-regular file leaves offset at 0, and then no Range header is sent.
    struct stat st {};
    if (::stat(request->bodyFile->c_str(), &st) == 0 && S_ISREG(st.st_mode)) offset = st.st_size;
  }

  bool openFile(long status) {
    if (request->resume) {
      fd = ::open(request->bodyFile->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      // A whole body replaces what was there.
      if (fd >= 0 && status == 200 && ::ftruncate(fd, 0) != 0) {
        writeErrno = errno;
        return false;
      }
      // Runs only after the truncation succeeded: the old bytes are gone and no longer count.
      if (fd >= 0 && status == 200) offset = 0;
      if (fd >= 0 && ::lseek(fd, 0, SEEK_END) < 0) {
        writeErrno = errno;
        return false;
      }
    } else {
      // O_EXCL makes an existing path an error, so without `resume` the caller must name a file
      // that is not there yet.
      fd = ::open(request->bodyFile->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
    if (fd < 0) writeErrno = errno;
    return fd >= 0;
  }

  bool writeAll(const char* p, size_t n) {
    while (n > 0) {
      // write() may take fewer bytes than asked, so the loop moves on by what it took and repeats
      // after an interrupting signal.
      ssize_t w = ::write(fd, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        writeErrno = errno;
        return false;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  // A 206 must continue exactly where the file ends.
  bool rangeStartsAtOffset() const {
    // With offset 1000, "bytes 1000-4999/5000" passes because "1000-" stands at position 6. The
    // dash in the comparison keeps 10005 from passing as 1000.
    auto range = response.header("content-range");
    if (!range || range->rfind("bytes ", 0) != 0) return false;
    const std::string start = std::to_string(offset) + "-";
    return range->compare(6, start.size(), start) == 0;
  }

  // Returning n accepts the chunk; returning 0 ends the transfer. The checks on status, range and
  // size all come before openFile(), since opening on a 200 empties the file being continued.
  size_t body(const char* data, size_t n) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400 && request->followRedirects) return n;  // a redirect's own body
    // A 206 counts only when a range was asked for, that is, when offset is above 0.
    const bool continued = status == 206 && offset > 0;
    if (status != 200 && !continued && !request->everyStatusBody) {
      stoppedOnPurpose = true;  // the caller only needs the status
      return 0;
    }
    if (continued && received == 0 && !rangeStartsAtOffset()) {
      wrongRange = true;
      stoppedOnPurpose = true;
      return 0;
    }
    // maxBody bounds the whole file, not just the new part. With 600 bytes kept, a limit of 1000
    // and a first chunk of 500, 600 + 0 + 500 passes the limit and stops a 206; a 200 starts over
    // and counts from 0.
    const std::int64_t before = status == 200 ? 0 : offset;
    if (request->maxBody && before + received + static_cast<std::int64_t>(n) > *request->maxBody) {
      // This is no exception for the caller: perform() returns the response with this flag set,
      // after removing any file.
      response.bodyTooLong = true;
      stoppedOnPurpose = true;
      return 0;
    }
    received += static_cast<std::int64_t>(n);
    if (request->bodyFile) {
      if (fd < 0 && !openFile(status)) return 0;
      if (!writeAll(data, n)) return 0;
    } else {
      response.body.append(data, n);
    }
    return n;
  }

  // curl hands over one header line per call, line end included and without a terminating null.
  void header(const char* data, size_t n) {
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
      response.headers.clear();  // a new response: after a redirect or an interim answer
      return;
    }
    auto colon = line.find(':');
    // The blank line that ends the headers has no colon and drops out here.
    if (colon == std::string::npos) return;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    auto first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? "" : value.substr(first);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    // A name that comes twice in one response keeps its last value.
    response.headers[name] = value;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->body(data, size * count);
  }
  // A nonzero result makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK, which perform()
  // turns into the "stopped" error.
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self)->aborted->load() ? 1 : 0;
  }
  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    static_cast<Transfer*>(self)->header(data, size * count);
    return size * count;
  }
};

constexpr const char* STOPPED = "the transfer was stopped";

}  // namespace

CurlHttpClient::CurlHttpClient(HttpTimeouts timeouts) : timeouts_(timeouts) { initCurlOnce(); }

// curl keeps pointers to the request's body, the Transfer, the header list and the error buffer,
// so all of them must stay in place until curl_easy_perform returns.
HttpResponse CurlHttpClient::perform(const HttpRequest& request) {
  if (aborted_.load()) throw TransportError(STOPPED);
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw TransportError("cannot start an HTTP request");
  CURL* c = curl.get();

  Transfer t;
  t.curl = c;
  t.request = &request;
  t.aborted = &aborted_;
  if (request.bodyFile && request.resume) t.openPartial();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    // On failure the append returns null and leaves the old list alone, so ownership is released
    // only after success. Later appends return the same head, which reset() would free if it were
    // not released first.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) throw TransportError("cannot start an HTTP request");
    (void)headers.release();
    headers.reset(grown);
  }
  if (t.offset > 0) {
    // An open-ended range: 1000 bytes on disk ask for "bytes=1000-", everything from the 1001st
    // byte on.
    const std::string range = "Range: bytes=" + std::to_string(t.offset) + "-";
    curl_slist* grown = curl_slist_append(headers.get(), range.c_str());
    if (!grown) throw TransportError("cannot start an HTTP request");
    (void)headers.release();
    headers.reset(grown);
  }

  char errorText[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else {
      // Replaces only the verb; a body, if there is one, still goes out through the POST fields
      // below.
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body || request.method == "POST") {
      // The request outlives the transfer, so its bytes are not copied.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body ? request.body->size() : 0));
      // A POST without a body needs the empty string, or curl would ask its read callback for
      // data.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body ? request.body->c_str() : "");
    }
  }
  // Without this curl would also accept other schemes it was built with, such as file; redirects
  // have their own list below.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.followRedirects) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  }
  // curl's signal-based time-outs do not suit a program with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  auto connectLimit = std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout);
  // A download into a file is bounded only by the idle limit (and the caller's).
  std::optional<std::chrono::milliseconds> transferLimit;
  if (!request.bodyFile) transferLimit = std::chrono::duration_cast<std::chrono::milliseconds>(timeouts_.transfer);
  if (request.totalLimit) {
    connectLimit = std::min(connectLimit, *request.totalLimit);
    // The shorter limit wins: 600 s for the transfer and a total of 20 s give 20 s. A file
    // download has a limit only when totalLimit is set.
    transferLimit = transferLimit ? std::min(*transferLimit, *request.totalLimit) : *request.totalLimit;
  }
  // curl reads 0 as "use the default" here and as "no limit" for the whole transfer, so a limit
  // that rounds down to 0 becomes 1 ms.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, connectLimit.count())));
  // Together with the next option: less than one byte a second for the idle time ends the
  // transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts_.idle.count()));
  if (transferLimit)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, transferLimit->count())));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Ondrel");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  // curl calls the progress function only with this switched off, and abort() depends on that
  // call.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);

  bool ok = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.stoppedOnPurpose);
  const long status = t.response.status;
  const bool bodyWanted = status == 200 || (status == 206 && t.offset > 0);
  // A broken download that is to be continued keeps what arrived.
  const bool keepPartial = request.resume && !ok && t.writeErrno == 0;
  // A resumed download whose connection breaks keeps its file, but one answered 404 loses it: that
  // exchange counts as ok, so keepPartial is false.
  if ((!ok || !bodyWanted || t.response.bodyTooLong || t.wrongRange) && !keepPartial) {
    if (request.bodyFile) removeQuietly(*request.bodyFile);
  }
  // Must come before the checks on rc, because a failed disk write also reaches curl as a write
  // error and would be reported as a transport failure.
  if (t.writeErrno != 0) {
    throw std::system_error(t.writeErrno, std::generic_category(),
                            "cannot write " + request.bodyFile.value_or(std::filesystem::path()).string());
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK) throw TransportError(STOPPED);
  if (t.wrongRange) throw TransportError("the server continued the file at the wrong place");
  if (!ok) {
    std::string text = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc));
    throw TransportError(text);
  }
  // body() never ran, so the file was not opened; a 200 creates or empties it here, a 206 leaves
  // its contents as they were.
  if (request.bodyFile && bodyWanted && !t.response.bodyTooLong && t.fd < 0) {
    // An empty body still yields its (empty, or unchanged continued) file.
    if (!t.openFile(status))
      throw std::system_error(t.writeErrno, std::generic_category(), "cannot write " + request.bodyFile->string());
  }
  // close() can be the first to report a failed write, so its result decides whether the download
  // counts.
  if (t.fd >= 0 && ::close(t.fd) != 0) {
    int e = errno;
    t.fd = -1;
    removeQuietly(*request.bodyFile);
    throw std::system_error(e, std::generic_category(), "cannot write " + request.bodyFile->string());
  }
  t.fd = -1;
  return t.response;
}

}  // namespace ondrel
