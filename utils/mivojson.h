// JsonNode: a read-mostly view of a JSON text with forgiving typed getters.
//
// Parse once, walk members and array elements, read values:
// - missing members, wrong kinds and out-of-range indexes give invalid nodes
//   and zero / false / empty values; only Parse reports failure;
// - integer getters read their own width, or a string through the strict
//   number parsers (whatever digits were read, so "12ab" reads 12);
// - AsBool accepts true/false, integers (non-zero), and the strings "true"
//   and "TRUE".
//
// A tree costs far more memory than its text (every value, however short,
// takes a 16-byte node, every member two), so replies of outside services
// are parsed with ParseReply, which refuses a text of more than
// kMaxReplyValues values instead of building its tree.
//
// Every node returned by GetMember or GetAt owns a deep copy of its value,
// so children outlive their parents. Parsing, copying and writing never
// recurse, so arbitrarily deep input from the network cannot exhaust the
// stack. A node is used by one thread at a time; copies of a node share its
// document.
#ifndef MIVO_UTILS_MIVOJSON_H_
#define MIVO_UTILS_MIVOJSON_H_

#include <stddef.h>

#include <memory>
#include <string>

#include "rapidjson/document.h"
#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivostream.h"

namespace MIVO {
namespace UTILS {

// Values (scalars, objects and arrays; member names not counted) a reply of
// an outside service may hold. The largest real replies (a document's page
// list of 10000 pages, each in a part and a page file of its own with three
// URLs, a thumbnail and a note) hold about 220000. At this bound a tree's nodes take at most about 24 MiB
// besides its strings (no longer than the text), where a 32 MiB text of tiny
// values would take 256 MiB, and as much again for a copy of a member.
constexpr size_t kMaxReplyValues = 1000000;

// Parses `length` bytes of `text` (NULs inside strings allowed; a leading
// UTF-8 byte-order mark only whole) into `document` without recursion, refusing a text of more than `max_values`
// values as above. False for malformed or refused text; the document's
// contents are then unspecified.
bool ParseBounded(const char* text, size_t length, size_t max_values,
                  rapidjson::Document* document);

class JsonNode {
 public:
  JsonNode() = default;
  // Parse(text); a null text leaves the node empty and invalid.
  explicit JsonNode(const char* text);

  // Replaces the document by the parse of `text`. On failure (null or
  // malformed text) returns false and leaves the node empty and invalid.
  bool Parse(const char* text);
  // Parse, refusing (false, node empty and invalid) a text of more than
  // `maxValues` values: the parse stops at the value past the bound, before
  // the tree grows further.
  bool Parse(const char* text, size_t maxValues);
  // Parse(text, kMaxReplyValues): for every reply of an outside service.
  bool ParseReply(const char* text) { return Parse(text, kMaxReplyValues); }
  bool IsValid() const { return valid_; }

  bool HasMember(const char* name) const;
  // A node with a copy of the member, or an invalid node.
  JsonNode GetMember(const char* name) const;
  // A node with a copy of element `index` of an array, or an invalid node.
  JsonNode GetAt(unsigned index) const;
  // Element count of an array; 0 for anything else.
  unsigned Size() const;
  // Removes the member of an object (the last member takes its place).
  void RemoveMember(const char* name);

  int AsInt() const;
  unsigned AsUInt() const;
  int64 AsInt64() const;
  u64 AsUInt64() const;
  // Any number as a double; 0 for every other kind (strings included).
  double AsDouble() const;
  bool AsBool() const;
  // The string's text up to its first 0 character; empty for other kinds.
  mivo::strutf8 AsString() const;
  std::string AsStdString() const;
  // A new shared string for a string value; null otherwise.
  std::shared_ptr<mivo::strutf8> AsSharedString() const;

  // Compact JSON of the value; empty when the node is invalid or holds a
  // number JSON cannot express (an exponent so large it parsed as infinity).
  std::string ToString() const;

  // Drops the document and the value; the node becomes invalid.
  void Reset();
  // A new document holding a deep copy of `value`; the node becomes valid.
  bool CopyFrom(const rapidjson::Value& value);

 private:
  rapidjson::Value* value_ = nullptr;
  std::shared_ptr<rapidjson::Document> document_;
  bool valid_ = false;
};

}  // namespace UTILS
}  // namespace MIVO

#endif  // MIVO_UTILS_MIVOJSON_H_
