/*
 * Turns a stored capture and some styles into one JSON package, and brings such a package back in.
 * Both directions pass capture lines through shareLine, so a line that export packs is also one
 * import accepts; export drops a failing line, while import refuses the package for it. Import
 * runs in three steps: check everything into memory, write the styles, then the capture and its
 * settings, and log once the writes are done. A failure during the writes is undone from a record
 * of what this call has stored so far.
 */
#include "takes/share/share_packages.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "common/atomic_file.h"
#include "common/json_read.h"
#include "common/numbers.h"
#include "model/change_log.h"
#include "model/core_error.h"
#include "model/json_format.h"
#include "model/style_store.h"
#include "host/midi/capture_lines.h"
#include "host/recording/take_names.h"
#include "settings/config.h"
#include "takes/capture/capture_names.h"
#include "takes/capture/capture_reader.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

// Two kinds are read, though shareExport writes just the first of them.
bool acceptedKind(const Json& doc) {
  const auto kind = memberString(doc, "kind");
  return kind && (*kind == "pemblo.share" || *kind == "vurline.share");
}

// The fraction is cut off before comparing: 1.9 counts as format 1, while 0.9 becomes 0 and is
// refused. A missing format is refused too.
bool formatOne(const Json& doc) {
  const auto format = memberNumber(doc, "format");
  return format && std::trunc(*format) == 1;
}

// An empty array passes, so a package with "styles": [] goes on to the later check for having
// neither a capture nor a style.
bool arrayOfObjects(const Json* v) {
  return v && v->is_array() && std::all_of(v->begin(), v->end(), [](const Json& e) { return e.is_object(); });
}

// A member that is there and not null.
const Json* given(const Json& doc, std::string_view key) {
  // An explicit null counts as absent, so "capture": null imports the styles alone instead of
  // failing as a malformed capture.
  const Json* v = jsonMember(doc, key);
  return v && !v->is_null() ? v : nullptr;
}

// Compact, keys sorted; ill-formed UTF-8 (names are bytes) replaced.
std::string compactJson(const Json& doc) { return doc.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The imported capture's settings: the package's ids and its schema keys.
Json importedSettings(const Json& settings) {
  // The caller must have checked that `values` is there and is an object, since at() throws when
  // the member is missing. Keys known to neither Config lookup are dropped without an error.
  Json values = Json::object();
  for (const auto& [key, value] : settings.at("values").items()) {
    if (Config::def(key) || Config::optionDef(key)) values[key] = value;
  }
  const auto profile = memberString(settings, "profile");
  const auto mod = memberString(settings, "mod");
  // A missing profile is stored as empty text and a missing mod as "alto".
  return Json{{"profile", profile.value_or("")},
              {"mod", mod.value_or("alto")},
              {"values", std::move(values)},
              {"imported", iso8601Now()}};
}

}  // namespace

std::optional<ShareLine> shareLine(const Json& line) {
  if (!line.is_object()) return std::nullopt;
  const auto t = memberNumber(line, "t");
  // NaN needs the isfinite test, because comparing it with 0 is false and would let it through.
  if (!t || !std::isfinite(*t) || *t < 0) return std::nullopt;
  const Json* bytes = jsonMember(line, "bytes");
  if (!bytes || !bytes->is_array() || bytes->empty() || bytes->size() > 3) return std::nullopt;
  ShareLine out{*t, {}};
  for (const Json& b : *bytes) {
    // One bad byte refuses the whole line, so a shortened message is never returned.
    // {"t":0.5,"bytes":[144,60,100]} gives t 0.5 and those three bytes.
    const auto v = captureByte(b);
    if (!v) return std::nullopt;
    out.bytes.push_back(static_cast<std::uint8_t>(*v));
  }
  return out;
}

Json shareExport(const SharePackageServices& s, const std::string& capture, const std::vector<std::string>& styles,
                 const std::string& source) {
  const auto url = capturePath(s.captures, capture);
  if (!url) throw CoreError("không có capture '" + capture + "'");
  const Capture cap = readCapture(*url);

  // Only lines every receiver accepts are packed: the capture itself may
  // hold lines stamped before its start or longer system messages, and one
  // of those would make the whole package refused.
  Json lines = Json::array();
  // A view into cap.data, so `cap` has to outlive the loop.
  std::string_view rest(cap.data);
  while (!rest.empty()) {
    // The last line may lack its newline: "a\nbc" gives "a" with end 1, then end is npos, the
    // piece is "bc" and the rest becomes empty, which ends the loop.
    const std::size_t end = rest.find('\n');
    const std::string_view piece = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (piece.empty()) continue;
    auto value = parseJson(piece);
    // The parsed line goes in as it was, with any further members it holds. Text that does not
    // parse is skipped like a refused line.
    if (value && shareLine(*value)) lines.push_back(std::move(*value));
  }

  Json docs = Json::array();
  // Ids after the eighth are ignored without an error; the `styles` count in the result shows how
  // many went in. A style that fails to export throws here, before a file exists.
  for (std::size_t i = 0; i < styles.size() && i < kShareMaxStyles; ++i)
    docs.push_back(exportStyle(s.styles, styles[i], false));

  // A package without a message would bring the receiver nothing to replay.
  if (lines.empty()) throw CoreError(kCaptureHasNoMessages);

  const auto settings = captureSettings(s.captures, capture);
  // Counted now because `lines` is moved into the package below and cannot be counted afterwards.
  const std::size_t messages = lines.size();
  Json package{{"kind", "pemblo.share"},
               {"format", 1},
               {"app", "Ondrel"},
               {"app_version", APP_VERSION},
               {"created", iso8601Now()},
               {"capture",
                {{"name", capture}, {"lines", std::move(lines)}, {"settings", settings ? *settings : Json(nullptr)}}},
               {"styles", docs}};

  fs::path file;
  try {
    fs::create_directories(s.styles.exports);
    file = writeUniqueFile(s.styles.exports, safeName(capture, "capture"), ".pemblo-share.json", compactJson(package));
  } catch (const std::system_error& e) {
    throw CoreError("không xuất được gói chia sẻ của capture '" + capture + "': " + whyNotWritten(e));
  }
  // Reached after a successful write, so a failed export adds no entry here.
  s.styles.log.add(source, "", "Đã xuất gói chia sẻ " + file.filename().string());
  return Json{{"ok", true},
              {"file", file.string()},
              {"name", file.filename().string()},
              {"styles", docs.size()},
              {"messages", messages}};
}

Json shareImport(const SharePackageServices& s, const Json& package, const std::string& source) {
  if (!acceptedKind(package)) throw CoreError("không phải gói chia sẻ Pemblo");
  if (!formatOne(package)) throw CoreError("định dạng gói không hỗ trợ");

  // Everything is checked before anything is written, and a write that
  // fails takes back the ones before it: a package comes in whole or not at
  // all.
  std::vector<ImportedStyle> styles;
  if (const Json* list = given(package, "styles")) {
    if (!arrayOfObjects(list)) throw CoreError(kShareBadStyles);
    // The object check above covers the entire list, but entries after the eighth are neither
    // checked further nor imported.
    for (std::size_t i = 0; i < list->size() && i < kShareMaxStyles; ++i)
      styles.push_back(checkImportedStyle(s.styles, (*list)[i]));
  }

  std::optional<std::string> midiText;
  const Json* capture = given(package, "capture");
  if (capture) {
    // A capture that is not an object ends up with null `lines` and gets the same error as a bad
    // line.
    const Json* lines = capture->is_object() ? jsonMember(*capture, "lines") : nullptr;
    if (!lines || !lines->is_array()) throw CoreError(kShareBadLine);
    if (lines->empty()) throw CoreError(kShareEmptyCapture);
    if (lines->size() > kShareMaxLines) throw CoreError("capture quá lớn");
    // Having a value marks that the package brings a capture; without one this is an import of
    // styles alone.
    midiText.emplace();
    for (const Json& line : *lines) {
      const auto checked = shareLine(line);
      if (!checked) throw CoreError(kShareBadLine);
      // The log is written anew from the checked time and bytes, so other members of the received
      // line do not reach the file.
      appendCaptureLine(*midiText, checked->t, checked->bytes);
    }
  }
  if (!midiText && styles.empty()) throw CoreError(kShareEmpty);

  // The undo record. An id is added after its style is stored and midiFile is set after its file
  // is written, so the rollback touches nothing that was there before this call.
  std::vector<std::string> stored;
  fs::path midiFile;
  std::string base;  // the capture's name
  try {
    for (ImportedStyle& style : styles) {
      storeImportedStyle(s.styles, style);
      stored.push_back(style.style.id);
    }
    if (midiText) {
      fs::create_directories(s.captures);
      const std::string name = memberString(*capture, "name").value_or("Shared");
      const std::string wanted = tidyNameDots(safeName(name + " (nhận)", "Shared"));
      // Finding a free number does not reserve it. If the file turns out to exist when it is
      // written, the search goes on above it: losing number 2 continues from 3.
      for (int n = firstFreeCaptureNumber(s.captures, wanted);; n = firstFreeCaptureNumber(s.captures, wanted, n + 1)) {
        base = numberedBase(wanted, n);
        const fs::path file = s.captures / (base + ".midi.jsonl");
        if (writeNewFileAtomically(file, *midiText)) {
          midiFile = file;
          break;
        }
      }
      // Its settings belong to it: a capture that cannot have them is not
      // kept, as a replay without them would not sound as it was played.
      const Json* settings = jsonMember(*capture, "settings");
      // Export writes null when the capture saved no settings. Such a capture is kept without a
      // settings file.
      if (settings && settings->is_object() && jsonMember(*settings, "values") &&
          settings->at("values").is_object()) {
        const fs::path file = s.captures / (base + ".settings.json");
        // A false result means the name is taken. Throwing sends it through the rollback below,
        // which removes the MIDI file just written.
        if (!writeNewFileAtomically(file, prettyJson(importedSettings(*settings))))
          throw std::system_error(std::make_error_code(std::errc::file_exists), file.string());
      }
    }
  } catch (const std::exception& e) {
    // No settings file needs removing, as writing it is the last step of the try block. Styles go
    // in reverse order of storing, and one that cannot be removed does not stop the others.
    if (!midiFile.empty()) removeQuietly(midiFile);
    for (auto id = stored.rbegin(); id != stored.rend(); ++id) {
      try {
        s.styles.store.remove(*id);
      } catch (const std::exception&) {
        // Left as an ordinary user style the player can delete.
      }
    }
    // File system exceptions derive from std::system_error, so they get the readable message too.
    // Other errors are rethrown with their own type and text.
    if (dynamic_cast<const std::system_error*>(&e))
      throw CoreError("không lưu được capture của gói chia sẻ: " + whyNotWritten(e));
    throw;
  }

  const Json captureName = midiFile.empty() ? Json(nullptr) : Json(base);

  Json ids = Json::array();
  Json ignored = Json::array();
  for (const ImportedStyle& style : styles) {
    // Logged after the try block, so an import that was rolled back adds no entries here. A key
    // ignored in two styles is listed twice in the result.
    logImportedStyle(s.styles, style, source);
    ids.push_back(style.style.id);
    for (const auto& key : style.ignored) ignored.push_back(key);
  }
  s.styles.log.add(source, "", "Đã nhận gói chia sẻ (" + formatInt(static_cast<std::int64_t>(ids.size())) + " style)");
  return Json{{"ok", true}, {"capture", captureName}, {"styles", ids}, {"ignored", ignored}};
}

}  // namespace ondrel
