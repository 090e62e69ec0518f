/*
 * The setters only change members and can be chained; nothing reaches the disk until write(),
 * which puts down the manifest, the bank and the extra files in that order. As write() is const, a
 * builder can be changed and written again, and write() itself removes nothing left from before.
 * PNG data is assembled in memory from checksummed chunks.
 */
#include "support/mod_builder.h"

#include <array>

#include "support/temp_dir.h"

namespace ondrel::testing {
namespace fs = std::filesystem;

namespace {

// Bytes are read as unsigned char, because a negative char would sign-extend and disturb the upper
// bits of the CRC.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    // The mask is all ones when the lowest bit is set and zero otherwise, so the polynomial
    // applies without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

void putBE32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void putChunk(std::string& png, std::string_view type, std::string_view data) {
  // The length counts the data alone, the checksum type and data: 13 against 17 bytes for IHDR.
  putBE32(png, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body.append(data);
  png.append(body);
  putBE32(png, crc32(body));
}

}  // namespace

std::string pngBytes(std::uint32_t width, std::uint32_t height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  putBE32(ihdr, width);
  putBE32(ihdr, height);
  // A list, since the zero bytes would end a string literal early.
  ihdr.append({'\x08', '\x06', '\x00', '\x00', '\x00'});
  putChunk(png, "IHDR", ihdr);
  putChunk(png, "IEND", "");
  return png;
}

ModBuilder::ModBuilder(fs::path root, std::string id)
    : root_(std::move(root)), folder_(id), manifest_({{"id", id}, {"name", id}, {"version", "1.0"}}) {}

ModBuilder& ModBuilder::folder(std::string name) {
  folder_ = std::move(name);
  return *this;
}

ModBuilder& ModBuilder::set(const std::string& key, nlohmann::json value) {
  manifest_[key] = std::move(value);
  return *this;
}

ModBuilder& ModBuilder::erase(const std::string& key) {
  manifest_.erase(key);
  return *this;
}

ModBuilder& ModBuilder::rawManifest(std::string text) {
  rawManifest_ = std::move(text);
  return *this;
}

ModBuilder& ModBuilder::noManifest() {
  writeManifest_ = false;
  return *this;
}

ModBuilder& ModBuilder::bankAt(std::string relative) {
  bankDir_ = std::move(relative);
  return *this;
}

ModBuilder& ModBuilder::bank(BankSpec recipe) {
  bankSpec_ = std::move(recipe);
  return *this;
}

ModBuilder& ModBuilder::noBank() {
  bankDir_.reset();
  return *this;
}

ModBuilder& ModBuilder::brokenBank() {
  brokenBank_ = true;
  return *this;
}

ModBuilder& ModBuilder::file(std::string relative, std::string bytes) {
  files_[std::move(relative)] = std::move(bytes);
  return *this;
}

ModBuilder& ModBuilder::png(std::string relative, std::uint32_t width, std::uint32_t height) {
  return file(std::move(relative), pngBytes(width, height));
}

fs::path ModBuilder::write() const {
  fs::path dir = root_ / folder_;
  fs::create_directories(dir);
  // Raw text wins over manifest_, so set() and erase() change nothing in the written file once
  // rawManifest() was called.
  if (writeManifest_) writeBytes(dir / "manifest.json", rawManifest_ ? *rawManifest_ : manifest_.dump(2));
  if (bankDir_) {
    fs::path bank = dir / *bankDir_;
    BankFiles files = makeBank(bankSpec_);
    // Without its notes the loader must refuse it.
    if (brokenBank_) files.bank.erase("notes");
    writeBankFiles(bank, files);
  }
  for (const auto& [rel, bytes] : files_) writeBytes(dir / rel, bytes);
  return dir;
}

}  // namespace ondrel::testing
