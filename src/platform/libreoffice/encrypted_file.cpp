#include "platform/libreoffice/encrypted_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace velmora::office {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kLastRegular = 0xFFFFFFFA;
// The office stores and reads documents of some tens of megabytes; nothing bigger is probed.
constexpr std::size_t kMaxFile = 512u << 20;
constexpr std::size_t kAll = kMaxFile;

std::uint32_t U16(const Bytes& b, std::size_t at) {
  return at + 2 <= b.size() ? b[at] | (b[at + 1] << 8) : 0;
}
std::uint32_t U32(const Bytes& b, std::size_t at) {
  return at + 4 <= b.size() ? U16(b, at) | (U16(b, at + 2) << 16) : 0;
}

// The compound file's sector tables and streams. Every chain is bounded by the number of
// sectors, so a damaged or hostile file can neither loop nor read out of bounds.
class CompoundFile {
 public:
  explicit CompoundFile(Bytes data) : data_(std::move(data)) {}

  bool Load() {
    if (data_.size() < 512 || std::memcmp(data_.data(), kSignature, 8) != 0) return false;
    const std::uint32_t shift = U16(data_, 0x1E);
    if (shift != 9 && shift != 12) return false;
    sector_ = std::size_t{1} << shift;
    sectors_ = (data_.size() - 512 + sector_ - 1) / sector_;
    // The FAT's own sectors: 109 in the header, more in the DIFAT chain.
    std::vector<std::uint32_t> fat_sectors;
    for (std::size_t i = 0; i < 109; ++i) fat_sectors.push_back(U32(data_, 0x4C + 4 * i));
    std::uint32_t difat = U32(data_, 0x44);
    for (std::size_t n = 0; difat <= kLastRegular && n < sectors_; ++n) {
      const std::size_t at = Offset(difat);
      if (at + sector_ > data_.size()) return false;
      for (std::size_t i = 0; i + 4 < sector_; i += 4) fat_sectors.push_back(U32(data_, at + i));
      difat = U32(data_, at + sector_ - 4);
    }
    for (std::uint32_t s : fat_sectors) {
      if (s > kLastRegular) continue;
      const std::size_t at = Offset(s);
      if (at + sector_ > data_.size()) return false;
      for (std::size_t i = 0; i < sector_; i += 4) fat_.push_back(U32(data_, at + i));
    }
    directory_ = Chain(U32(data_, 0x30), fat_, sector_, kAll, std::nullopt);
    if (directory_.size() < 128) return false;
    cutoff_ = U32(data_, 0x38);
    const Bytes minifat = Chain(U32(data_, 0x3C), fat_, sector_, kAll, std::nullopt);
    for (std::size_t i = 0; i + 4 <= minifat.size(); i += 4) minifat_.push_back(U32(minifat, i));
    // The root entry's stream is the mini stream that holds the small streams.
    ministream_ = Chain(U32(directory_, 0x74), fat_, sector_, kAll, std::nullopt);
    return true;
  }

  // The first limit bytes of the stream of that (ASCII) name, anywhere in the file.
  std::optional<Bytes> Stream(const char* name, std::size_t limit) const {
    for (std::size_t at = 0; at + 128 <= directory_.size(); at += 128) {
      if (directory_[at + 0x42] != 2 || !NameIs(at, name)) continue;
      const std::uint32_t start = U32(directory_, at + 0x74);
      const std::size_t size = std::min<std::size_t>(U32(directory_, at + 0x78), limit);
      if (U32(directory_, at + 0x78) < cutoff_) {
        return Chain(start, minifat_, 64, size, &ministream_);
      }
      return Chain(start, fat_, sector_, size, std::nullopt);
    }
    return std::nullopt;
  }

 private:
  std::size_t Offset(std::uint32_t sector) const { return (std::size_t{sector} + 1) * sector_; }

  bool NameIs(std::size_t at, const char* name) const {
    const std::size_t length = std::strlen(name);
    if (U16(directory_, at + 0x40) != 2 * (length + 1)) return false;
    for (std::size_t i = 0; i < length; ++i) {
      if (U16(directory_, at + 2 * i) != static_cast<unsigned char>(name[i])) return false;
    }
    return true;
  }

  // The bytes of a chain of sectors of the given size, from the file or (for the mini
  // stream) from source; at most limit bytes.
  Bytes Chain(std::uint32_t start, const std::vector<std::uint32_t>& table, std::size_t size,
              std::size_t limit, std::optional<const Bytes*> source) const {
    const Bytes& from = source ? **source : data_;
    const std::size_t base = source ? 0 : sector_;
    Bytes out;
    // A chain visits each sector at most once: a longer one loops.
    for (std::uint32_t s = start, n = 0; s < table.size() && n < table.size() && out.size() < limit;
         s = table[s], ++n) {
      const std::size_t at = base + std::size_t{s} * size;
      if (at + size > from.size()) break;
      out.insert(out.end(), from.begin() + at, from.begin() + at + size);
    }
    if (out.size() > limit) out.resize(limit);
    return out;
  }

  Bytes data_;
  std::size_t sector_ = 512;
  std::size_t sectors_ = 0;
  std::uint32_t cutoff_ = 4096;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> minifat_;
  Bytes directory_;
  Bytes ministream_;
};

// A Word 6.0-2003 document's header says whether its text is encrypted.
bool WordEncrypted(const Bytes& fib) {
  const std::uint32_t ident = U16(fib, 0);
  return (ident == 0xA5EC || ident == 0xA5DC) && (U16(fib, 0x0A) & 0x0100) != 0;
}

// An encrypted workbook has a FILEPASS record in its first substream, before its end.
bool WorkbookEncrypted(const Bytes& stream) {
  for (std::size_t at = 0; at + 4 <= stream.size();) {
    const std::uint32_t type = U16(stream, at);
    if (type == 0x002F) return true;   // FILEPASS
    if (type == 0x000A) return false;  // EOF of the workbook globals
    at += 4 + U16(stream, at + 2);
  }
  return false;
}

}  // namespace

Encryption EncryptionOf(const std::string& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Encryption::kNone;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 512 || static_cast<std::size_t>(size) > kMaxFile) return Encryption::kNone;
    in.seekg(0);
    Bytes data(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(data.data()), size)) return Encryption::kNone;
    CompoundFile file(std::move(data));
    if (!file.Load()) return Encryption::kNone;
    if (file.Stream("EncryptionInfo", 1) && file.Stream("EncryptedPackage", 1)) {
      return Encryption::kPackage;
    }
    if (auto fib = file.Stream("WordDocument", 64); fib && WordEncrypted(*fib)) {
      return Encryption::kBinary;
    }
    for (const char* name : {"Workbook", "Book"}) {
      if (auto stream = file.Stream(name, 1 << 20); stream && WorkbookEncrypted(*stream)) {
        return Encryption::kBinary;
      }
    }
  } catch (...) {
    // Out of memory on a huge file: nothing can be said about it.
  }
  return Encryption::kNone;
}

}  // namespace velmora::office
