// KeyedDictionary: values stored under text keys, the common library's keyed dictionary.
//
// Keys are compared with ASCII letters folded (database column names come back lower-cased
// from PostgreSQL, and the catalogue looks them up as "FMaxPrecision"). Entries keep the
// order in which their keys were first added. Lookups hash the folded key without copying
// it, so a dictionary can be asked on every call.
//
// A dictionary is not locked: fill it on one thread, then share it (through a Variant's
// object reference) with readers that only read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/variant.h"

namespace velmora {

class KeyedDictionary : public Object {
 public:
  using Entry = std::pair<std::string, Variant>;

  KeyedDictionary() = default;

  // Stores value under key. A key already present (letter case ignored) keeps its place
  // and its first spelling, and takes the new value.
  void Add(const std::string& key, Variant value);
  // The value stored under key; Error 5 when there is none.
  const Variant& Item(std::string_view key) const;
  // Whether key is stored.
  bool Exists(std::string_view key) const;

  std::size_t Count() const { return entries_.size(); }
  // The entries in the order their keys were first added.
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  // Hash and equality of keys with ASCII letters folded; transparent, so a lookup by
  // string_view needs no folded copy.
  struct FoldedHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept;
  };
  struct FoldedEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
  };

  const Entry* Find(std::string_view key) const;

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t, FoldedHash, FoldedEqual> index_;
};

}  // namespace velmora
