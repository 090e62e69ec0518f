#pragma once
// The two requests of the content protocol: the channel's signed catalog,
// revalidated with its ETag, and the files of releases, addressed by their
// SHA-256 under "blobs". A file URL base is a local mirror read from disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "content/updates/content_catalog.h"
#include "content/updates/http_client.h"

namespace ondrel {

inline constexpr std::int64_t CATALOG_MAX_BYTES = 2000000;

struct CatalogFetch {
  std::optional<std::string> body;  // none after a 304
  std::optional<std::string> etag;  // the response's; after a 304 the one sent
  bool isNew = false;
};

// Throws ContentError ("no HTTP response", "catalog HTTP <code>", "catalog too
// big"), TransportError, or a file-system error for a file URL.
CatalogFetch fetchCatalog(HttpClient& client, const std::string& url, const std::optional<std::string>& ifNoneMatch);

struct BlobFetchRules {
  std::int64_t bigFile = 4000000;  // bytes; above this a download counts as big
  bool allowExpensive = false;     // big downloads may use expensive paths
};

// Downloads `file` from `<base>blobs/<sha256>` into `tmp` under a fresh UUID
// name and proves it by size and SHA-256. Returns the proven copy. A transfer
// that breaks is continued with range requests while each try brings more.
std::filesystem::path fetchBlob(HttpClient& client, const std::string& base, const ContentFile& file,
                                const std::filesystem::path& tmp, BlobFetchRules rules = {});

// SHA-256 of a file, read in pieces of at most 1 MiB, as 64 lowercase hex digits.
std::string sha256Of(const std::filesystem::path& file);

}  // namespace ondrel
