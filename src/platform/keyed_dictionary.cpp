/*
 * Keeps the entries in a vector, with a hash index from key to position in it. Adding and looking
 * up both go through the index first. Positions stay valid because new entries go at the end and a
 * stored one is not removed.
 */
#include "platform/keyed_dictionary.h"

#include "platform/error.h"
#include "platform/text.h"

namespace velmora {

namespace {
constexpr const char* kSource = "KeyedDictionary";

inline char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
}  // namespace

// Must treat as equal what FoldedEqual does: equal keys with different hashes could be stored
// twice.
std::size_t KeyedDictionary::FoldedHash::operator()(std::string_view key) const noexcept {
  // FNV-1a over the folded bytes.
  std::size_t hash = static_cast<std::size_t>(14695981039346656037ull);
  for (char c : key) {
    // Through unsigned char, since a negative char would sign-extend and flip the high bits too.
    hash ^= static_cast<unsigned char>(AsciiLower(c));
    hash *= static_cast<std::size_t>(1099511628211ull);
  }
  return hash;
}

bool KeyedDictionary::FoldedEqual::operator()(std::string_view a,
                                              std::string_view b) const noexcept {
  return EqualsNoCase(a, b);
}

const KeyedDictionary::Entry* KeyedDictionary::Find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

void KeyedDictionary::Add(const std::string& key, Variant value) {
  auto it = index_.find(std::string_view(key));
  if (it != index_.end()) {
    entries_[it->second].second = std::move(value);
    return;
  }
  entries_.emplace_back(key, std::move(value));
  // Takes the entry back when the index insertion throws; otherwise Entries would show a key that
  // Find misses.
  try {
    index_.emplace(key, entries_.size() - 1);
  } catch (...) {
    entries_.pop_back();
    throw;
  }
}

const Variant& KeyedDictionary::Item(std::string_view key) const {
  const Entry* entry = Find(key);
  if (!entry) throw Error(errc::kInvalidCall, kSource);
  return entry->second;
}

bool KeyedDictionary::Exists(std::string_view key) const {
  return Find(key) != nullptr;
}

}  // namespace velmora
