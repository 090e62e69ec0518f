/*
 * Turns the text of a listing reply into a page of documents while the JSON parser runs, without
 * holding the whole reply as a tree. readListing feeds the text to an event handler that counts
 * the open containers, builds one document at a time and appends it to the page when its object
 * closes. Containers past the depth limit are counted but not built, so the handler finds its way
 * back and the next document starts fresh.
 */
#include "account/document_listing.h"

#include "account/account_error.h"
#include "account/document_values.h"

namespace ondrel {

namespace {

// Follows the reader's events: the root object's `nextPageToken`, and each
// object of its `documents` array built on its own, up to the depth limit.
class ListingReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return value(Json(nullptr)); }
  bool boolean(bool v) { return value(Json(v)); }
  bool number_integer(number_integer_t v) { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return value(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return value(Json(v)); }
  bool string(string_t& v) { return value(Json(std::move(v))); }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    // Changed at depth 1 only, so it still names the current root member while nested containers
    // are read.
    if (depth_ == 1) rootKey_ = k;
    else if (inElement_ && skip_ == 0) key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

  bool rootIsObject() const { return rootIsObject_; }
  ListingPage& page() { return page_; }

 private:
  static constexpr std::size_t ELEMENT_DEPTH = 3;  // root object, documents array, the document

  bool value(Json&& v) {
    if (inElement_) {
      if (skip_ == 0) place(std::move(v));
    } else if (depth_ == 1 && rootKey_ == "nextPageToken" && v.is_string()) {
      page_.next = v.get<std::string>();
    }
    return true;
  }

  bool open(bool object) {
    ++depth_;
    if (depth_ == 1) {
      rootIsObject_ = object;
    } else if (depth_ == 2) {
      inDocuments_ = rootIsObject_ && !object && rootKey_ == "documents";
    } else if (depth_ == ELEMENT_DEPTH && inDocuments_) {
      // Elements that are not objects are passed over and leave no entry in the page.
      if (object) {
        inElement_ = true;
        tooDeep_ = false;
        skip_ = 0;
        element_ = Json::object();
        stack_.assign(1, &element_);
      }
    } else if (inElement_) {
      // With a limit of N, the document is level 1 and a container at level N + 1 is not built. It
      // and those inside it each raise skip_, their ends lower it, and building resumes at zero,
      // so a `name` that follows is still read.
      if (skip_ > 0 || stack_.size() >= kMaxListedDocumentDepth) {
        tooDeep_ = true;
        ++skip_;
      } else {
        stack_.push_back(place(object ? Json::object() : Json::array()));
      }
    }
    return true;
  }

  bool close() {
    if (inElement_) {
      if (depth_ == ELEMENT_DEPTH) {
        ListedDocument d;
        // Read before the move below takes element_ away.
        if (auto name = memberString(element_, "name")) d.name = *name;
        if (tooDeep_) d.problem = TOO_DEEP;
        else d.doc = std::move(element_);
        page_.documents.push_back(std::move(d));
        inElement_ = false;
        stack_.clear();
      } else if (skip_ > 0) {
        --skip_;
      } else {
        stack_.pop_back();
      }
    }
    if (depth_ == 2) inDocuments_ = false;
    --depth_;
    return true;
  }

  // Adds the value to the innermost open container and returns where it landed. The pointers in
  // stack_ hold because a container gains nothing while a child of it is open; growing an array
  // could move its elements. A repeated key keeps the last value.
  Json* place(Json&& v) {
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    Json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }

  std::size_t depth_ = 0;
  bool rootIsObject_ = false;
  std::string rootKey_;
  bool inDocuments_ = false;
  bool inElement_ = false;
  bool tooDeep_ = false;
  std::size_t skip_ = 0;  // levels open beyond the limit
  Json element_;
  std::vector<Json*> stack_;
  std::string key_;
  ListingPage page_;
};

}  // namespace

ListingPage readListing(std::string_view body) {
  ListingReader reader;
  bool ok = false;
  try {
    ok = Json::sax_parse(body.begin(), body.end(), &reader);
  } catch (const Json::exception&) {
    ok = false;
  }
  if (!ok || !reader.rootIsObject()) throw AccountError(BAD_REPLY);
  return std::move(reader.page());
}

}  // namespace ondrel
