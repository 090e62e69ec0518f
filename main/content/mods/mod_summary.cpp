// The mod summary document: what the user interface shows of a mod.

#include <sys/stat.h>

#include "common/numbers.h"
#include "content/mods/mod_manifest.h"

namespace ondrel {

namespace {

// Whole seconds since 1970 of the file's modification time, fraction cut
// toward zero; 0 when it cannot be read.
std::int64_t modificationSeconds(const std::filesystem::path& file) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return 0;
  std::int64_t secs = st.st_mtim.tv_sec;
  // tv_nsec counts forward from tv_sec, so 1.5 seconds before 1970 is stored as -2 and 500000000;
  // adding one gives -1, the cut toward zero.
  if (secs < 0 && st.st_mtim.tv_nsec > 0) secs += 1;
  return secs;
}

}  // namespace

Json ModManifest::summary() const {
  static constexpr const char* kCopied[] = {
      "name",    "short",   "key",       "family", "description",    "version", "order",      "range",
      "source",  "license", "realSound", "comingSoonNote", "tags", "noise",   "vibratoSets"};
  static constexpr const char* kReferenceCopied[] = {"description", "source", "license",
                                                     "notes",       "seconds", "bundle"};
  static constexpr const char* kCredit[] = {"title",      "author",  "source", "license",
                                            "licenseUrl", "changes", "note"};

  Json s = Json::object();
  // These values are passed on as the manifest wrote them, and absent keys stay absent. An "order"
  // of 2.9 therefore appears as 2.9 here, while the order field holds 2.
  for (const char* key : kCopied)
    if (const Json* v = jsonMember(json, key)) s[key] = *v;
  s["id"] = id;
  // This is the checked status, so a manifest that claims "ready" without a bank shows as
  // "coming_soon".
  s["status"] = status;
  s["ready"] = ready();
  s["builtin"] = builtin;
  s["defaultStyle"] = defaultStyle ? Json(*defaultStyle) : Json(nullptr);

  Json refs = Json::array();
  for (const ModReference& r : references) {
    // Id and title come from the checked record, where a missing title has already been replaced
    // by the id.
    Json o = {{"id", r.id}, {"title", r.title}};
    for (const char* key : kReferenceCopied)
      if (const Json* v = jsonMember(r.json, key)) o[key] = *v;
    refs.push_back(std::move(o));
  }
  s["references"] = std::move(refs);
  s["writtenOffset"] = voicing.writtenOffset;
  s["shiftSemis"] = voicing.shiftSemis;

  if (!imageFile) {
    s["image"] = nullptr;
    return s;
  }
  Json image = Json::object();
  // The last part is always image.png, whatever the file is called on disk. The modification time
  // changes the address when the file is replaced, so a copy cached under the old one is not
  // reused.
  image["url"] = "/mods/" + id + "/image.png?v=" + formatInt(modificationSeconds(*imageFile));
  for (const char* key : {"width", "height"})
    if (const Json* v = jsonMember(imageInfo, key)) image[key] = *v;
  Json credit = Json::object();
  for (const char* key : kCredit)
    if (const Json* v = jsonMember(imageInfo, key); v && v->is_string()) credit[key] = *v;
  // Credit is left out altogether when the sidecar supplied no text for it.
  if (!credit.empty()) image["credit"] = std::move(credit);
  s["image"] = std::move(image);
  return s;
}

}  // namespace ondrel
